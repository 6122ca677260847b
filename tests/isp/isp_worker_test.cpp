/*
 * Drives the updater's ISP binding (`CMRW5160HIDISPSDKTestDlg`) against an in-process emulated
 * programmer and stub facade libraries, and checks the log lines, the PASS/FAIL result, the
 * recorded pauses and the programmer's call log. The fixture wires one binding to a recording
 * pacer, a memory result channel and a temporary program folder that holds a 300-byte image. Each
 * test scripts the emulator with `Scenario` and then calls `Run`, which starts the worker and
 * joins it before reading the log. The binding tests load stub libraries from a `Bin` folder and
 * capture the message boxes shown. The file ends with header-reading checks for `ModuleBits` and
 * `OtherBitnessProblem`.
 */
#include "updater/isp/isp_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "emulator/programmer/emulated_programmer.h"
#include "platform/environment.h"
#include "platform/message_box.h"
#include "platform/message_window.h"
#include "platform/os.h"
#include "platform/text.h"
#include "tests/support/log_reader.h"
#include "tests/support/programmer_thunks.h"
#include "tests/support/scoped_slots.h"
#include "tests/support/temp_dir.h"
#include "updater/log/log.h"

namespace kivu::isp {
namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// The facade library's file name on this platform.
const std::string kFacade = "MRW5160HIDISPSDK" + platform::Utf16ToUtf8(platform::kModuleSuffix);
// The message box text that every failure to load the library itself shows, for example when there
// is no library file or its start-up fails.
const std::string kFailedToLoad = "Failed to load " + kFacade + ".";

// The library's entry points, played by an in-process emulated programmer.

// A window that records the messages a plug-in sends it.
struct TestWindow {
    // Guards `messages` between the window callback that appends to it and the test that reads it
    // after the run.
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uintptr_t>> messages;
    // Records only the message and its wParam, and answers 0 to every message.
    platform::MessageWindow window{[this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
        std::lock_guard lock(mutex);
        messages.emplace_back(message, wParam);
        return std::intptr_t{0};
    }};
    KivuWindowHandle handle() const { return static_cast<KivuWindowHandle>(window.handle()); }
};

// Collects the text of each OK box in place of a real dialog once it is installed with
// `SetMessageBoxPresenter`; the title is ignored.
class RecordingBoxes final : public platform::MessageBoxPresenter {
public:
    void ShowOk(std::u16string_view text, std::u16string_view) override {
        shown.push_back(platform::Utf16ToUtf8(text));
    }
    Lines shown;
};

class IspWorkerTest : public ::testing::Test {
protected:
    // The image is 300 bytes of 0x42, so its sum is known (see `McuImageLine`). VID/PID is the
    // receiver's normal identity and VID_BL/PID_BL its boot loader identity. The binding pauses
    // through the recording pacer and reports to the memory channel, and `UseEmulatedProgrammer`
    // binds the emulated programmer as its entry points.
    void SetUp() override {
        UseLogFolder(dir_.Folder());
        dir_.Write("mcu.bin", std::string(300, '\x42'));
        settings_.VID = 0x093A;
        settings_.PID = 0x822A;
        settings_.VID_BL = 0x093A;
        settings_.PID_BL = 0x8230;
        settings_.BINFILE_BL = u"mcu.bin";
        binding_.set_pacer(&pacer_);
        binding_.resultControl = &result_;
        binding_.programFolder = dir_.Folder();
        test::UseEmulatedProgrammer(binding_, &programmer_);
    }
    // The worker is stopped before the fixture's members go away, and the log target is cleared so
    // that later tests do not write into this temporary folder.
    void TearDown() override {
        binding_.StopWorker();
        LogTarget = {};
    }

    // Any `startsIn` other than "normal" or "absent" means the boot loader. `results` are the
    // codes Program answers in turn, and `switchRounds` is how many switch requests the receiver
    // takes before it enters its boot loader.
    void Scenario(const std::string& startsIn, std::vector<std::int32_t> results, int switchRounds = 1) {
        emulator::ProgrammerScenario scenario;
        scenario.startsIn = startsIn == "normal"   ? emulator::ProgrammerScenario::Identity::kNormal
                            : startsIn == "absent" ? emulator::ProgrammerScenario::Identity::kAbsent
                                                   : emulator::ProgrammerScenario::Identity::kBootLoader;
        scenario.results = std::move(results);
        scenario.switchRounds = switchRounds;
        scenario.callLog = (dir_.path() / "calls.txt").string();
        scenario.receivedImage = (dir_.path() / "received.bin").string();
        programmer_.Configure(scenario);
    }

    // The line that names the image about to be programmed: 300 bytes of 0x42 sum to 0x4D58.
    std::string McuImageLine() const {
        // The worked sum is 300 × 0x42 = 300 × 66 = 19800 = 0x4D58; the folder string already ends
        // in a separator.
        return "MCU image " + platform::Utf16ToUtf8(dir_.Folder()) + "mcu.bin: 300 bytes, sum16 0x4D58";
    }
    // Joining before reading makes the log complete when it is read.
    Lines Run() {
        binding_.StartIspWorker(settings_);
        binding_.JoinWorker();
        return test::LogLines(dir_.path());
    }
    Lines Calls() const {
        Lines lines;
        std::ifstream in(dir_.path() / "calls.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Turns the recorded pauses into plain counts so that they compare with literals such as 200
    // and 1000.
    std::vector<long long> Pauses() const {
        std::vector<long long> out;
        for (auto p : pacer_.Pauses()) out.push_back(p.count());
        return out;
    }

    test::TempDir dir_;
    platform::RecordingPacer pacer_;
    ota::MemoryResultChannel result_;
    config::UpdateSettings settings_;
    emulator::EmulatedProgrammer programmer_;
    // Declared last, so it is destroyed first, before the pacer, result channel and programmer
    // that it points at.
    CMRW5160HIDISPSDKTestDlg binding_;
};

// The first probe finds the boot loader identity, so there is no switch request and only a single
// 200 pause before the one Program call. The emulator's copy of the image must match the file byte
// for byte.
TEST_F(IspWorkerTest, AlreadyInTheBootLoaderSkipsTheSwitch) {
    Scenario("bootloader", {0});
    EXPECT_EQ(Run(), (Lines{"Dongle MRW5160_FWUpdate....", McuImageLine(),
                            "MRW5160 FWUPDATE:Programming successfully!!!, UpdateCount:1"}));
    EXPECT_EQ(result_.Text(), u"PASS");
    EXPECT_EQ(Calls(), (Lines{"OpenDevice(0x093A, 0x8230) = 1", "Program(0x60040000, 300 bytes) = 0"}));
    EXPECT_EQ(Pauses(), (std::vector<long long>{200}));
    EXPECT_EQ(test::ReadFileBytes(dir_.path() / "received.bin"), std::string(300, '\x42'));
}

// One row of the parameterized test: the scripted Program codes, the attempt limit, and the lines
// expected after the two fixed ones.
struct AttemptCase {
    const char* label;
    std::vector<std::int32_t> results;
    std::int32_t repeatLimit;
    Lines lines;  // after "Dongle MRW5160_FWUpdate...." and the image's line
    const char16_t* outcome;
};
// Lets gtest print a case by its label instead of its raw bytes.
void PrintTo(const AttemptCase& c, std::ostream* out) { *out << c.label; }

class IspAttemptTest : public IspWorkerTest, public ::testing::WithParamInterface<AttemptCase> {};

TEST_P(IspAttemptTest, ProgrammingAttemptsAndTheirLines) {
    const AttemptCase& c = GetParam();
    Scenario("bootloader", c.results);
    // Set after the fixture's setup and before `Run`, so this limit applies to this run's worker.
    binding_.repeatLimit = c.repeatLimit;
    Lines expected{"Dongle MRW5160_FWUpdate....", McuImageLine()};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(Run(), expected);
    EXPECT_EQ(result_.Text(), c.outcome);
}

// Each test is named by its label, so labels must be distinct and valid as test names. Codes 11
// and -1 give an empty reason and an extra line. In "success_on_attempt_3", codes 5 and 6 fail the
// first two attempts and 0 passes on the third, well within the limit of 20.
INSTANTIATE_TEST_SUITE_P(
    Results, IspAttemptTest,
    ::testing::Values(
        AttemptCase{
            "code_8_with_one_attempt", {8}, 1, {"MRW5160 FWUPDATE:Data Verify Failed!!!, UpdateCount:1"}, u"FAIL"},
        AttemptCase{"code_11",
                    {11},
                    1,
                    {"MRW5160 FWUPDATE:, UpdateCount:1",
                     "The programmer answered 11, a code it does not define: the MCU may not be programmed"},
                    u"FAIL"},
        AttemptCase{"code_minus_1",
                    {-1},
                    1,
                    {"MRW5160 FWUPDATE:, UpdateCount:1",
                     "The programmer answered -1, a code it does not define: the MCU may not be programmed"},
                    u"FAIL"},
        AttemptCase{"success_on_attempt_3",
                    {5, 6, 0},
                    20,
                    {"MRW5160 FWUPDATE:Chip Erase Protocol Handshake Error!!!, UpdateCount:1",
                     "MRW5160 FWUPDATE:nable Program Failed!!!, UpdateCount:2",
                     "MRW5160 FWUPDATE:Programming successfully!!!, UpdateCount:3"},
                    u"PASS"}),
    [](const ::testing::TestParamInfo<AttemptCase>& attempt) { return std::string(attempt.param.label); });

// With a single scripted 7, every attempt fails. The limit of 20 gives 2 + 20 = 22 log lines and
// 20 pauses of 200.
TEST_F(IspWorkerTest, SevenOnEveryAttemptUpToTheLimit) {
    Scenario("bootloader", {7});
    Lines log = Run();
    ASSERT_EQ(log.size(), 22u);
    EXPECT_EQ(log[1], McuImageLine());
    EXPECT_EQ(log[2], "MRW5160 FWUPDATE:Program Failed!!!, UpdateCount:1");
    EXPECT_EQ(log[21], "MRW5160 FWUPDATE:Program Failed!!!, UpdateCount:20");
    EXPECT_EQ(result_.Text(), u"FAIL");
    EXPECT_EQ(Pauses(), std::vector<long long>(20, 200));
}

// In each round the worker probes the boot loader identity, then the normal one, then sends a
// switch request and waits 1000. Two rounds give two such waits, then the boot loader answers and
// one Program attempt is paced at 200.
TEST_F(IspWorkerTest, SwitchPhaseBringsTheReceiverIntoItsBootLoader) {
    Scenario("normal", {0}, 2);
    Run();
    EXPECT_EQ(Calls(), (Lines{"OpenDevice(0x093A, 0x8230) = 0", "OpenDevice(0x093A, 0x822A) = 1",
                              "Program(0x60040000, 300 bytes) = 0 (switch request 1)", "OpenDevice(0x093A, 0x8230) = 0",
                              "OpenDevice(0x093A, 0x822A) = 1", "Program(0x60040000, 300 bytes) = 0 (switch request 2)",
                              "OpenDevice(0x093A, 0x8230) = 1", "Program(0x60040000, 300 bytes) = 0"}));
    EXPECT_EQ(Pauses(), (std::vector<long long>{1000, 1000, 200}));
    EXPECT_EQ(result_.Text(), u"PASS");
}

// Each block reconfigures the same emulator and runs a fresh worker on the same binding.
TEST_F(IspWorkerTest, FailuresBeforeProgramming) {
    // A receiver that never reaches its boot loader: bounded at ten switch requests.
    Scenario("normal", {0}, 1000);
    // Asking for 1000 rounds shows that the worker stops on its own bound: ten switch requests,
    // each followed by a 1000 pause.
    EXPECT_EQ(Run().back(), "Receiver did not enter its boot loader after 10 switch requests");
    EXPECT_EQ(result_.Text(), u"FAIL");
    EXPECT_EQ(Pauses(), std::vector<long long>(10, 1000));

    // Found under neither identity: one OpenDevice for each.
    Scenario("absent", {0});
    const Lines absent = Run();
    EXPECT_EQ(Calls(), (Lines{"OpenDevice(0x093A, 0x8230) = 0", "OpenDevice(0x093A, 0x822A) = 0"}));
    EXPECT_EQ(
        absent.back(),
        "The receiver answers neither as 093A:822A nor as its boot loader 093A:8230: its MCU cannot be programmed");
    EXPECT_EQ(result_.Text(), u"FAIL");

    // A missing firmware file: FAIL with no call into the library, and a line that says why.
    Scenario("bootloader", {0});
    // The firmware path is the program folder joined with BINFILE_BL.
    settings_.BINFILE_BL = u"missing.bin";
    EXPECT_EQ(Run().back(),
              "Cannot find the MCU firmware file " + platform::Utf16ToUtf8(dir_.Folder()) + "missing.bin");
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(result_.Text(), u"FAIL");

    // An empty firmware file would erase the MCU and could still report success: refused with
    // a line of its own, before any call into the library.
    Scenario("bootloader", {0});
    dir_.Write("empty.bin", "");
    settings_.BINFILE_BL = u"empty.bin";
    EXPECT_EQ(Run().back(), "The MCU firmware file " + platform::Utf16ToUtf8(dir_.Folder()) + "empty.bin is empty");
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(result_.Text(), u"FAIL");
}

// A binding that lacks any one entry point is treated as no library at all, and Program is never
// reached.
TEST_F(IspWorkerTest, IncompleteBindingAndNoResultControl) {
    Scenario("bootloader", {0});
    // Two of the three entry points.
    binding_.UseProgrammer(std::make_unique<InProcessProgrammer>(
        EntryPoints{[](KivuWindowHandle) {}, [](std::int32_t, std::int32_t) { return 1; }, nullptr}));
    EXPECT_EQ(Run().back(), "MRW5160HIDISPSDK is not available: the receiver's MCU cannot be programmed");
    EXPECT_EQ(result_.Text(), u"FAIL");
    EXPECT_TRUE(Calls().empty());

    // Restores all three entry points. With `resultControl` null the run still programs the MCU
    // and only the log records the outcome.
    test::UseEmulatedProgrammer(binding_, &programmer_);
    binding_.resultControl = nullptr;  // no skin: the outcome is in the log only
    EXPECT_EQ(Run().back(), "MRW5160 FWUPDATE:Programming successfully!!!, UpdateCount:1");
}

TEST_F(IspWorkerTest, ProgressMessagesReachTheWindow) {
    Scenario("bootloader", {0});
    TestWindow window;
    programmer_.SetMainWnd(window.handle());
    Run();
    std::lock_guard lock(window.mutex);
    // Five progress messages, running from a wParam of 0 to 100.
    ASSERT_EQ(window.messages.size(), 5u);
    for (const auto& [message, wParam] : window.messages) EXPECT_EQ(message, WM_ISP_PROGRESS);
    EXPECT_EQ(window.messages.front().second, 0u);
    EXPECT_EQ(window.messages.back().second, 100u);
}

// The first worker is started with failing codes and never joined. `Run`'s own start must end it,
// so the final log line and result come from the second scenario.
TEST_F(IspWorkerTest, ANewStartEndsThePreviousWorker) {
    Scenario("bootloader", {7});
    binding_.StartIspWorker(settings_);
    Scenario("bootloader", {0});
    Lines log = Run();
    EXPECT_EQ(log.back(), "MRW5160 FWUPDATE:Programming successfully!!!, UpdateCount:1");
    EXPECT_EQ(result_.Text(), u"PASS");
}

TEST(IspBinding, EachFailingStepShowsItsMessage) {
    struct Case {
        const char* library;  // copied as the facade library into Bin; null: none
        Lines messages;
        bool setMainWndCalled;
    } cases[] = {
        {nullptr, {kFailedToLoad}, false},
        {KIVU_STUB_WITHOUT_SETMAINWND, {"Failed to get SetMainWnd address."}, false},
        {KIVU_STUB_WITHOUT_OPENDEVICE, {"Failed to get OpenDevice address."}, true},
        {KIVU_STUB_WITHOUT_PROGRAM, {"Failed to get Program address."}, true},
        {KIVU_STUB_FAILING_STARTUP, {kFailedToLoad}, false},
    };
    // Each case gets a fresh folder, presenter and binding, and the presenter is removed before
    // the binding is destroyed.
    for (const Case& c : cases) {
        test::TempDir dir;
        if (c.library != nullptr) {
            fs::create_directories(dir.path() / "Bin");
            fs::copy_file(c.library, dir.path() / "Bin" / kFacade);
        }
        RecordingBoxes boxes;
        platform::SetMessageBoxPresenter(&boxes);
        CMRW5160HIDISPSDKTestDlg binding;
        // Set to 5 only to show that `Bind` puts it back to 20 even when binding fails.
        binding.repeatLimit = 5;
        TestWindow window;
        binding.Bind(dir.Folder(), window.handle());
        platform::SetMessageBoxPresenter(nullptr);
        EXPECT_EQ(boxes.shown, c.messages) << (c.library ? c.library : "no library");
        EXPECT_FALSE(binding.bound());
        EXPECT_EQ(binding.repeatLimit, 20);
    }
}

// The window binds the library after its first frame, and only then makes the window that the
// plug-in's messages go to: the library gets that window, and nothing before.
TEST(IspBinding, ABindingLeftForLaterHandsTheLibraryTheWindowItCompletesWith) {
    // A stub that writes the window handle it is given to the file named by
    // `KIVU_TEST_MAIN_WINDOW_MARKER`.
    test::TempDir dir;
    fs::create_directories(dir.path() / "Bin");
    fs::copy_file(KIVU_STUB_WORKING, dir.path() / "Bin" / kFacade);
    const fs::path marker = dir.path() / "main-window.txt";
    platform::SetEnvironment("KIVU_TEST_MAIN_WINDOW_MARKER", marker.string());
    test::ScopedMessageBoxes boxes;
    CMRW5160HIDISPSDKTestDlg binding;
    // The third argument defers the binding: nothing is loaded and no handle is handed over until
    // `CompleteBinding`.
    binding.Bind(dir.Folder(), nullptr, true);
    EXPECT_FALSE(binding.bound());
    EXPECT_FALSE(fs::exists(marker));
    TestWindow window;
    binding.CompleteBinding(window.handle());
    // A second completion must not rebind or overwrite the marker with a null handle.
    binding.CompleteBinding(nullptr);  // once only
    // Cleared before the checks so that a failing check does not leave the variable set for later
    // tests.
    platform::SetEnvironment("KIVU_TEST_MAIN_WINDOW_MARKER", "");
    EXPECT_TRUE(binding.bound());
    EXPECT_TRUE(boxes.shown.empty());
    std::uintptr_t handed = 0;
    std::ifstream(marker) >> handed;
    EXPECT_EQ(handed, reinterpret_cast<std::uintptr_t>(window.handle()));
    EXPECT_NE(handed, 0u);
}

// A dependency that no run path leads to: Windows looks in the module's own folder, where the
// build puts it.
#ifndef _WIN32
TEST(IspBinding, AMissingDependencyOfTheLibraryShowsTheSystemsReason) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "Bin");
    fs::copy_file(KIVU_STUB_NEEDS_DEPENDENCY, dir.path() / "Bin" / kFacade);
    test::ScopedMessageBoxes boxes;
    test::ScopedDebugOutput debug;
    CMRW5160HIDISPSDKTestDlg binding;
    TestWindow window;
    binding.Bind(dir.Folder(), window.handle());
    EXPECT_EQ(boxes.shown, (Lines{kFailedToLoad}));  // the message stays as it is
    const Lines lines = debug.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(kFacade), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("libkivu_vanishing_dependency.so"), std::string::npos) << lines[0];
    EXPECT_FALSE(binding.bound());
}
#endif

// Linux's module hooks; a DLL's entry point has its own test on Windows.
#ifndef _WIN32
TEST(DynamicModule, AFailedStartUpRunsTheShutDownAndFailsTheLoad) {
    test::TempDir dir;
    const std::string marker = (dir.path() / "shut-down").string();
    setenv("KIVU_TEST_SHUTDOWN_MARKER", marker.c_str(), 1);
    std::string error;
    EXPECT_EQ(platform::LoadDynamicModule(platform::Utf8ToUtf16(KIVU_STUB_FAILING_STARTUP), &error), nullptr);
    EXPECT_EQ(error, "the module's start-up failed");
    EXPECT_TRUE(fs::exists(marker));
    unsetenv("KIVU_TEST_SHUTDOWN_MARKER");
    auto module = platform::LoadDynamicModule(platform::Utf8ToUtf16(KIVU_STUB_WITHOUT_PROGRAM));
    ASSERT_NE(module, nullptr);
    EXPECT_NE(module->FindSymbol("OpenDevice"), nullptr);
    EXPECT_EQ(module->FindSymbol("Program"), nullptr);
    EXPECT_EQ(platform::LoadDynamicModule(u"/nonexistent/module.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
}
#endif

}  // namespace
}  // namespace kivu::isp

#include "platform/path.h"
#include "updater/isp/module_bitness.h"

namespace kivu {
namespace {

// A module's first bytes: a PE header of `machine` or an ELF header of `elfClass`.
std::string PeHead(unsigned machine) {
    std::string head(0x80, '\0');
    head[0] = 'M';
    head[1] = 'Z';
    head[0x3C] = 0x40;  // the PE header follows at 0x40
    head.replace(0x40, 4, std::string("PE\0\0", 4));
    head[0x44] = static_cast<char>(machine & 0xFF);
    head[0x45] = static_cast<char>(machine >> 8);
    return head;
}
// The four magic bytes, the class byte, then 59 zeros make a 64-byte header.
std::string ElfHead(char elfClass) {
    return std::string(
               "\x7f"
               "ELF",
               4) +
           elfClass + std::string(59, '\0');
}

// The system says only that a load failed; the module's own header says when its bitness is
// the cause, for the plug-ins that makers ship as 32-bit DLLs.
TEST(ModuleBitness, ReadFromTheModulesHeaderEveryOffsetChecked) {
    test::TempDir dir;
    // Each case gives the expected bit width, with 0 for anything that cannot be read as a module
    // of a known width.
    const struct {
        const char* what;
        std::string bytes;
        int bits;
    } cases[] = {
        {"PE x86", PeHead(0x014C), 32},
        {"PE x64", PeHead(0x8664), 64},
        {"PE of another machine", PeHead(0x01C4), 0},
        {"ELF 32", ElfHead(1), 32},
        {"ELF 64", ElfHead(2), 64},
        {"text", "not a module at all, but long enough to have a header if it were one: ....................", 0},
        {"MZ whose PE header lies past the end", PeHead(0x014C).substr(0, 0x42), 0},
        {"empty", "", 0},
    };
    // The width of this test's own build, for example 64 when pointers are 8 bytes.
    const int own = static_cast<int>(sizeof(void*) * 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("module", c.bytes);
        const std::u16string path = dir.Folder() + u"module";
        EXPECT_EQ(isp::ModuleBits(path), c.bits);
        const std::string problem = isp::OtherBitnessProblem(path);
        // A width is a problem only when it is known and differs from this build's. The message
        // says "DLL" for an MZ file and "module" otherwise, and names the same width on both
        // sides, e.g. "is a 32-bit DLL; use the 32-bit Kivu Updata".
        if (c.bits == 0 || c.bits == own) {
            EXPECT_EQ(problem, "");
        } else {
            const std::string width = std::to_string(c.bits) + "-bit";
            EXPECT_EQ(problem, platform::NativePath(path) + " is a " + width +
                                   (c.bytes[0] == 'M' ? " DLL" : " module") + "; use the " + width + " Kivu Updata");
        }
    }
    EXPECT_EQ(isp::ModuleBits(dir.Folder() + u"missing"), 0);
}

}  // namespace
}  // namespace kivu
