// The window's start beside the toolkit's floor, measured in the same run: milliseconds from
// starting a process to its first presented frame, for the updater (a copy of the staged
// program, the emulated mouse's settings) and for a minimal window program of this platform's
// toolkit that shows a window of the same size and nothing else. Both report that moment on
// standard error ("First frame presented"; the updater with KIVU_DEBUG_OUTPUT=1). The two
// alternate, a round each, so that a busy moment of the machine falls on both; the best and
// the median of each are printed, and their ratios. Fifteen rounds by default: on a shared
// machine fewer let one lucky start of either program decide the ratio of the bests.
// Usage: first_frame_bench [PROGRAM_FOLDER [ROUNDS]]   (default: the staged folder, 15 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"
#include "updater/config/skin.h"
#include "updater/config/xml_document.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kMilestone = "First frame presented";

#ifdef _WIN32
constexpr const char* kProgramName = "Kivu Updata.exe";
constexpr const char* kMinimalName = "minimal_window_win32.exe";
constexpr bool kMinimalTakesTheSkinsSize = false;  // a bare dialog of the template

void SetVariable(const char* name, const std::string& value) { SetEnvironmentVariableA(name, value.c_str()); }

// Starts the program with its standard error on a pipe, reads until the milestone, ends it.
double FirstFrameMs(const fs::path& program, const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    for (const std::string& arg : args) commandLine += L" " + fs::path(arg).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    const auto started = std::chrono::steady_clock::now();
    const BOOL made = CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &process);
    CloseHandle(writeEnd);
    double ms = -1;
    if (made) {
        std::string seen;
        char buffer[256];
        DWORD got = 0;
        while (ms < 0 && ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            seen.append(buffer, got);
            if (seen.find(kMilestone) != std::string::npos) {
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            }
        }
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(readEnd);
    return ms;
}
#else
constexpr const char* kProgramName = "Kivu Updata";
constexpr const char* kMinimalName = "minimal_window_sdl";
constexpr bool kMinimalTakesTheSkinsSize = true;

void SetVariable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

double FirstFrameMs(const fs::path& program, const std::vector<std::string>& args) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    const std::string path = program.string();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    pid_t pid = 0;
    const auto started = std::chrono::steady_clock::now();
    const bool made = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    double ms = -1;
    if (made) {
        std::string seen;
        char buffer[256];
        ssize_t got = 0;
        while (ms < 0 && (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
            seen.append(buffer, static_cast<std::size_t>(got));
            if (seen.find(kMilestone) != std::string::npos) {
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            }
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    close(pipeEnds[0]);
    return ms;
}
#endif

// The skin's main picture's size, from its PNG header; the template's when it cannot be read.
void MainPictureSize(const fs::path& folder, int& width, int& height) {
    width = 464;
    height = 286;
    kivu::config::XmlDocument skin;
    const std::u16string pictures =
        kivu::config::PictureFolder(kivu::platform::Utf8ToUtf16(folder.string()) + kivu::platform::kPathSeparator);
    if (!skin.LoadFile(pictures + kivu::config::kSkinFileName)) return;
    const std::u16string main = kivu::config::ReadSkinAreas(skin).mainPicture;
    std::ifstream png(fs::path(kivu::platform::Utf16ToUtf8(pictures + main)), std::ios::binary);
    unsigned char header[24] = {};
    if (!png.read(reinterpret_cast<char*>(header), sizeof header)) return;
    const auto big = [&](int at) {
        return static_cast<int>((header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3]);
    };
    if (big(16) > 0 && big(20) > 0) {
        width = big(16);
        height = big(20);
    }
}

struct Figures {
    std::vector<double> ms;
    double Best() const { return *std::min_element(ms.begin(), ms.end()); }
    double Median() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

}  // namespace

int main(int argc, char** argv) {
    const fs::path stage = argc > 1 ? fs::path(argv[1]) : fs::path(KIVU_STAGE_DIR);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    const std::optional<std::u16string> self = kivu::platform::ExecutablePath();
    if (!self) return 1;
    const fs::path minimal = fs::path(kivu::platform::Utf16ToUtf8(*self)).parent_path() / kMinimalName;
    // A copy, so that the day's log of these runs does not land in the staged folder.
    const fs::path copy = fs::temp_directory_path() / ("kivu-first-frame-" + std::to_string(std::random_device{}()));
    std::error_code failed;
    fs::copy(stage, copy, fs::copy_options::recursive, failed);
    if (failed) {
        std::fprintf(stderr, "cannot copy %s: %s\n", stage.string().c_str(), failed.message().c_str());
        return 1;
    }
    int width = 0, height = 0;
    MainPictureSize(copy, width, height);
    SetVariable("KIVU_DEBUG_OUTPUT", "1");
    SetVariable("KIVU_HID_EMULATION", (copy / "emulation" / "mouse.json").string());
    SetVariable("KIVU_EVENT_NAMESPACE", "first-frame-bench");
    const fs::path program = copy / kProgramName;
    const std::vector<std::string> minimalArgs{std::to_string(width), std::to_string(height)};
    // One round of each first, not counted: the files come into the system's cache.
    FirstFrameMs(minimal, minimalArgs);
    FirstFrameMs(program, {});
    Figures floor, updater;
    for (int round = 0; round < rounds; ++round) {
        floor.ms.push_back(FirstFrameMs(minimal, minimalArgs));
        updater.ms.push_back(FirstFrameMs(program, {}));
        if (floor.ms.back() < 0 || updater.ms.back() < 0) {
            std::fprintf(stderr, "a run showed no first frame (round %d)\n", round + 1);
            fs::remove_all(copy, failed);
            return 1;
        }
    }
    fs::remove_all(copy, failed);
    std::printf("%-44s %10s %10s\n", "process start to the first frame", "best ms", "median ms");
    const std::string minimalName =
        kMinimalTakesTheSkinsSize ? "the minimal window (" + std::to_string(width) + "x" + std::to_string(height) + ")"
                                  : "the minimal window (the dialog template)";
    std::printf("%-44s %10.1f %10.1f\n", minimalName.c_str(), floor.Best(), floor.Median());
    std::printf("%-44s %10.1f %10.1f\n", "the updater's window", updater.Best(), updater.Median());
    std::printf("%-44s %10.2f %10.2f\n", "ratio (updater / minimal)", updater.Best() / floor.Best(),
                updater.Median() / floor.Median());
    return 0;
}
