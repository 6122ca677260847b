// The updater's end of its programmer host, against the test plug-in's programmers: what a
// plug-in does with the streams of its process, and what it leaves behind, cannot change the
// answers, hang the updater or outlive the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

#include "platform/os.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "updater/isp/programmer_process.h"

namespace kivu::isp {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using Outcome = ProgrammerCall::Outcome;

std::string Module(const std::string& stem) { return stem + platform::Utf16ToUtf8(platform::kModuleSuffix); }

// The host program copied into a folder of its own, with the facade library and the test
// plug-in in Bin, its INI file naming the plug-in and the plug-in's mode.
class HostFolder {
public:
    explicit HostFolder(const std::string& mode) : host_(dir_.path() / ("host" KIVU_EXECUTABLE_SUFFIX)) {
        fs::create_directories(dir_.path() / "Bin");
        fs::copy_file(KIVU_PROGRAMMER_HOST_PROBE, host_);
        const std::string facade = Module("MRW5160HIDISPSDK");
        fs::copy_file(std::string(KIVU_STAGE_DIR) + "/Bin/" + facade, dir_.path() / "Bin" / facade);
        fs::copy_file(KIVU_TEST_PLUGIN, dir_.path() / "Bin" / Module("plug"));
        std::ofstream(dir_.path() / "host.ini")
            << "[Plugin]\nModule=" << (fs::path("Bin") / Module("plug")).string() << "\nConfig=mode.txt\n";
        std::ofstream(dir_.path() / "mode.txt") << mode;
    }
    ProgrammerHostCommand command() const { return {platform::Utf8ToUtf16(host_.string()), {}}; }
    std::u16string folder() const { return dir_.Folder(); }
    // The id of the process the plug-in left behind; 0 when it left none.
    long Leftover() const {
        long id = 0;
        std::ifstream(dir_.path() / "mode.txt.leftover") >> id;
        return id;
    }

private:
    test::TempDir dir_;
    fs::path host_;
};

// Generous: a call that reaches it has hung, which is a failure here.
constexpr seconds kLimit{60};

std::unique_ptr<ProgrammerProcess> StartHost(const HostFolder& folder) {
    std::string why;
    std::unique_ptr<ProgrammerProcess> host =
        ProgrammerProcess::Start(folder.command(), folder.folder(), nullptr, kLimit, why);
    EXPECT_NE(host, nullptr) << why;
    return host;
}

// Waits until the process is gone (a zombie is gone: it runs nothing and holds nothing open).
void WaitUntilGone(long id) {
#if defined(_WIN32)
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return;
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
#else
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
        std::string pid, name, state;
        if (!(stat >> pid >> name >> state) || state == "Z") return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#endif
}

// One case: each call's outcome, and for an ending, how the host ended in its own words.
struct Expected {
    Outcome outcome;
    std::int32_t result;
};

TEST(ProgrammerProcess, WhatAPlugInDoesWithItsProcessChangesNeitherTheAnswersNorTheirEnd) {
#if defined(_WIN32)
    const std::string kAborted = "exit code 3";
    const std::string kCrashed = "exit code 0xC0000005 (access violation)";
#else
    const std::string kAborted = "killed by signal " + std::to_string(SIGABRT) + " (" + strsignal(SIGABRT) + ")";
    const std::string kCrashed = "killed by signal " + std::to_string(SIGSEGV) + " (" + strsignal(SIGSEGV) + ")";
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool kSanitized = true;
#else
    constexpr bool kSanitized = false;
#endif
    const struct {
        const char* mode;
        Expected open, program;
        std::string how;  // how the host ended during Program, when it did
    } cases[] = {
        {"programmer", {Outcome::kReturned, 5}, {Outcome::kReturned, 3}, ""},
        {"print-init", {Outcome::kReturned, 5}, {Outcome::kReturned, 3}, ""},
        {"print-open", {Outcome::kReturned, 5}, {Outcome::kReturned, 3}, ""},
        {"print-program", {Outcome::kReturned, 5}, {Outcome::kReturned, 3}, ""},
        {"read-stdin", {Outcome::kReturned, 5}, {Outcome::kReturned, 3}, ""},
        {"forge", {Outcome::kReturned, 5}, {Outcome::kEnded, 0}, kAborted},
        {"fork", {Outcome::kReturned, 5}, {Outcome::kReturned, 3}, ""},
        {"crash", {Outcome::kReturned, 5}, {Outcome::kEnded, 0}, kCrashed},
        {"fork-crash", {Outcome::kReturned, 5}, {Outcome::kEnded, 0}, kCrashed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        HostFolder folder(c.mode);
        std::unique_ptr<ProgrammerProcess> host = StartHost(folder);
        if (host == nullptr) continue;
        EXPECT_TRUE(host->bound());
        const ProgrammerCall open = host->OpenDevice(0x093A, 0x8230, kLimit);
        EXPECT_EQ(open.outcome, c.open.outcome) << open.how;
        EXPECT_EQ(open.result, c.open.result);
        const std::uint8_t image[4] = {1, 2, 3, 4};
        const ProgrammerCall program = host->Program(0x60040000, image, sizeof image, kLimit);
        EXPECT_EQ(program.outcome, c.program.outcome) << program.how;
        EXPECT_EQ(program.result, c.program.result);
        if (kSanitized && c.how == kCrashed) {
            // The sanitizer's own handler ends a crashed host, with the sanitizer's exit code.
            EXPECT_TRUE(program.how.starts_with("exit code ") && program.how != "exit code 0") << program.how;
        } else {
            EXPECT_EQ(program.how, c.how);
        }
        EXPECT_EQ(host->ended(), !c.how.empty());
        host.reset();  // as a run's end does
        // Nothing the plug-in started outlives its host.
        const long leftover = folder.Leftover();
        EXPECT_EQ(leftover != 0, std::string(c.mode).starts_with("fork"));
        if (leftover != 0) WaitUntilGone(leftover);
    }
}

// The window starts a host again from the thread of its "run again", which soon ends: the host
// lives as long as the updater's process, not as long as that thread.
TEST(ProgrammerProcess, AHostStartedFromAThreadThatEndsStillAnswers) {
    HostFolder folder("programmer");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        std::unique_ptr<ProgrammerProcess> host;
        std::thread([&] { host = StartHost(folder); }).join();
        ASSERT_NE(host, nullptr);
        const std::uint8_t image[4] = {1, 2, 3, 4};
        const ProgrammerCall program = host->Program(0x60040000, image, sizeof image, kLimit);
        EXPECT_EQ(program.outcome, Outcome::kReturned) << program.how;
        EXPECT_EQ(program.result, 3);
    }
}

}  // namespace
}  // namespace kivu::isp
