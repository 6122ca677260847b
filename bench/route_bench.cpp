// The whole headless route and what it holds in memory, beside references measured in the same
// run:
// - the wall time of a headless update (the program started as a user starts it, best of three)
//   of the emulated mouse and of the emulated receiver in its two stages, each beside the pauses
//   that its way asks for: the same update by the dialog's logic in this process with every
//   pause recorded instead of slept, except the progress relay's, which only space the control's
//   updates beside the transfer. The emulated MCU programs at once (no progress interval), so
//   that the receiver's reference holds the pauses alone: handshakes, transfer, the stage
//   switch, the boot-loader switch and the pause after programming;
// - the peak of the headless mouse update, and of the window from start to its first frame
//   (closed by the window system's quit), beside the peak of `--version` (the program and its
//   libraries loaded, nothing done);
// - a station: eight emulated mice updated at once (--all) beside one, and the CPU per device;
// - the resident memory of one process that runs the dialog's update sequence 100 times
//   (emulated mouse, pauses recorded instead of slept), after 1, 10 and 100 runs: growth
//   across runs would be a leak.
// Linux only: it reads /proc and the children's resource usage.
// Usage: route_bench [PROGRAM_FOLDER]   (default: the staged folder of this build)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/hid/emulated_bus.h"
#include "platform/pacer.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/process.h"
#include "updater/app/headless_host.h"
#include "updater/app/main_dialog.h"
#include "updater/log/log.h"
#include "updater/ota/update_engine.h"

namespace {

namespace fs = std::filesystem;

struct ChildRun {
    double peakMb = -1;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system, with the processes it waited for
    int status = -1;        // the exit code; -1 when it did not exit normally
};

// Starts `program` with this process's environment changed by `environment`; its output is
// dropped, and its standard error too unless `errorTo` names a descriptor for it. -1 on failure.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, int errorTo = -1) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> entries = kivu::test::ChildEnvironment(environment);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errorTo >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errorTo, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A child's peak resident memory in MB and its wall time; `stopAfter` ends it (SIGTERM) after
// that long.
ChildRun RunChild(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment, std::chrono::milliseconds stopAfter = {}) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(program, args, environment);
    if (pid < 0) return {};
    if (stopAfter.count() > 0) {
        std::this_thread::sleep_for(stopAfter);
        kill(pid, SIGTERM);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    ChildRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// Milliseconds from starting the window program to its first presented frame, which it reports
// on standard error with KIVU_DEBUG_OUTPUT=1; negative when it never does.
double FirstFrameMs(const std::string& program, std::vector<std::string> environment) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    environment.emplace_back("KIVU_DEBUG_OUTPUT=1");
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(program, {}, environment, pipeEnds[1]);
    close(pipeEnds[1]);
    double ms = -1;
    if (pid > 0) {
        std::string seen;
        char buffer[256];
        ssize_t got = 0;
        while (ms < 0 && (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
            seen.append(buffer, static_cast<std::size_t>(got));
            if (seen.find("First frame presented") != std::string::npos) {
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            }
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    close(pipeEnds[0]);
    return ms;
}

double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One update by the dialog's logic, as --headless runs it, on the devices of a scenario file.
bool RunOnce(kivu::ota::UpdateEngine& engine, const std::u16string& folder, const std::string& scenario,
             kivu::platform::Pacer& pacer) {
    using namespace kivu;
    std::string error;
    const std::unique_ptr<emulator::EmulatedBus> bus = emulator::EmulatedBus::FromScenarioFile(scenario, error);
    if (!bus) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    platform::SetHidBus(bus.get());
    app::HeadlessHost host;
    bool passed = false;
    {
        app::CCustomMainDlg dialog(host, engine, folder);
        // The sequence alone, as this bench has always timed it: no wait for the device's return.
        dialog.startInBackground = false;
        dialog.confirmAfterPass = false;
        host.Attach(&dialog);
        dialog.OnInitDialog();
        dialog.ispLibrary.set_pacer(&pacer);
        const config::Rect& start = dialog.startArea;
        dialog.OnLButtonDown((start.left + start.right) / 2, (start.top + start.bottom) / 2);
        host.Run([&] { return dialog.buttonState == app::Passed || dialog.buttonState == app::Failed; }, [] {});
        engine.StopWorkers();
        dialog.ispLibrary.StopWorker();
        passed = dialog.buttonState == app::Passed;
        host.Attach(nullptr);
    }
    platform::SetHidBus(nullptr);
    return passed;
}

// The emulated MCU's scenario at `path` made to program at once.
void WithoutProgressInterval(const fs::path& from, const fs::path& to, bool keepFiles) {
    nlohmann::json scenario = nlohmann::json::parse(std::ifstream(from));
    scenario["progress_interval_ms"] = 0;
    if (!keepFiles) {
        scenario.erase("call_log");
        scenario.erase("received_image");
    }
    std::ofstream(to, std::ios::trunc) << scenario.dump();
}

struct BenchFolders {
    fs::path copy;      // removed at the end
    fs::path mouse;     // a copy of the stage
    fs::path receiver;  // a copy of the stage set up for the receiver
};

// Two copies of the staged program: one as staged (the mouse), one for the receiver, whose MCU
// programs at once.
std::optional<BenchFolders> PrepareFolders(const fs::path& stage) {
    BenchFolders folders;
    folders.copy = fs::temp_directory_path() / ("kivu-route-bench-" + std::to_string(std::random_device{}()));
    folders.mouse = folders.copy / "mouse";
    folders.receiver = folders.copy / "receiver";
    fs::create_directories(folders.copy);
    fs::copy(stage, folders.mouse, fs::copy_options::recursive);
    fs::copy(stage, folders.receiver, fs::copy_options::recursive);
    fs::copy_file(folders.receiver / "emulation" / "receiver-UpdataSetting.xml", folders.receiver / "UpdataSetting.xml",
                  fs::copy_options::overwrite_existing);
    const fs::path mcu = folders.receiver / "emulation" / "receiver-mcu.json";
    WithoutProgressInterval(mcu, mcu, true);
    // The facade loaded in this process reads route_bench.ini beside this program, which names
    // this scenario.
    const std::optional<std::u16string> self = kivu::platform::ExecutablePath();
    if (!self) return std::nullopt;
    WithoutProgressInterval(mcu, fs::path(kivu::platform::Utf16ToUtf8(*self)).parent_path() / "route_bench-mcu.json",
                            false);
    return folders;
}

constexpr const char* kEvents = "KIVU_EVENT_NAMESPACE=route-bench";

// Each route's wall time against the pauses its way asks for; hands back the mouse's best run.
std::optional<ChildRun> MeasureRoutes(kivu::ota::UpdateEngine& engine, kivu::platform::RecordingPacer& pacer,
                                      const BenchFolders& folders) {
    using namespace kivu;
    struct Route {
        const char* name;
        fs::path folder;
        const char* scenario;
    };
    const Route routes[] = {{"an update of the emulated mouse", folders.mouse, "mouse.json"},
                            {"the emulated receiver in two stages", folders.receiver, "receiver.json"}};
    platform::SleepingPacer relayPacer;
    std::printf("%-44s %10s %12s %8s\n", "the headless route (best of 3)", "wall s", "pauses s", "ratio");
    ChildRun mouseRun;
    for (const Route& route : routes) {
        // The pauses its way asks for, recorded by the dialog's logic in this process.
        const std::string scenario = (route.folder / "emulation" / route.scenario).string();
        engine.set_relay_pacer(&relayPacer);
        if (!RunOnce(engine, platform::Utf8ToUtf16(route.folder.string() + "/"), scenario, pacer)) {
            std::fprintf(stderr, "the recorded run of %s did not pass\n", route.name);
            return std::nullopt;
        }
        engine.set_relay_pacer(nullptr);
        const double asked = std::chrono::duration<double>(pacer.Total()).count();
        pacer.Clear();
        // The program's wall time on the same way.
        const std::string program = (route.folder / "Kivu Updata").string();
        ChildRun best;
        for (int round = 0; round < 3; ++round) {
            const ChildRun run = RunChild(program, {"--headless"}, {"KIVU_HID_EMULATION=" + scenario, kEvents});
            if (run.peakMb < 0 || run.status != 0) {
                std::fprintf(stderr, "the headless run of %s failed\n", route.name);
                return std::nullopt;
            }
            if (round == 0 || run.seconds < best.seconds) best = run;
        }
        std::printf("%-44s %10.3f %12.3f %8.4f\n", route.name, best.seconds, asked, best.seconds / asked);
        if (&route == &routes[0]) mouseRun = best;
    }
    std::printf("\n");
    return mouseRun;
}

// A station: eight emulated mice updated at once with --all beside one mouse by --all alone,
// best of three each, and the CPU each device's run takes (all processes of the station, user
// and system, over the wall time and the devices).
bool MeasureStation(const BenchFolders& folders) {
    const fs::path emulation = folders.mouse / "emulation";
    nlohmann::json scenario = nlohmann::json::parse(std::ifstream(emulation / "mouse.json"));
    std::ofstream(emulation / "station-1.json") << scenario.dump();
    scenario["devices"][0]["count"] = 8;
    std::ofstream(emulation / "station-8.json") << scenario.dump();
    const std::string program = (folders.mouse / "Kivu Updata").string();
    std::printf("\n%-44s %10s %12s %8s\n", "a station, --headless --all (best of 3)", "wall s", "CPU/device", "ratio");
    ChildRun best[2];
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 2; ++k) {
            const std::string scenarioFile = (emulation / (k == 0 ? "station-1.json" : "station-8.json")).string();
            const ChildRun run =
                RunChild(program, {"--headless", "--all"}, {"KIVU_HID_EMULATION=" + scenarioFile, kEvents});
            if (run.status != 0) {
                std::fprintf(stderr, "the station's run of %s failed\n", k == 0 ? "one mouse" : "eight mice");
                return false;
            }
            if (round == 0 || run.seconds < best[k].seconds) best[k] = run;
        }
    }
    for (int k = 0; k < 2; ++k) {
        const int devices = k == 0 ? 1 : 8;
        std::printf("%-44s %10.3f %11.2f%% %8.4f\n", k == 0 ? "one mouse (the reference)" : "eight mice at once",
                    best[k].seconds, 100.0 * best[k].cpuSeconds / best[k].seconds / devices,
                    best[k].seconds / best[0].seconds);
    }
    return true;
}

// Peak memory of a headless run and of the window beside --version's, and the window's start.
void MeasureMemoryAndStartUp(const BenchFolders& folders, const ChildRun& headlessRun) {
    const std::string program = (folders.mouse / "Kivu Updata").string();
    const std::string scenario = "KIVU_HID_EMULATION=" + (folders.mouse / "emulation" / "mouse.json").string();
    const double version = RunChild(program, {"--version"}, {}).peakMb;
    const double headless = headlessRun.peakMb;
    std::printf("%-44s %10s %12s %8s\n", "peak resident memory", "MB", "--version MB", "ratio");
    std::printf("%-44s %10.1f %12.1f %8.2f\n", "a headless update of the emulated mouse", headless, version,
                headless / version);
    if (std::getenv("DISPLAY") == nullptr) return;
    const double window = RunChild(program, {}, {scenario, kEvents}, std::chrono::milliseconds(1500)).peakMb;
    std::printf("%-44s %10.1f %12.1f %8.2f\n", "the window, from start to its first frame", window, version,
                window / version);
    // Start-up: the window's first frame beside a start of the same program that only loads
    // its libraries and prints its version (best of five each).
    double frame = -1, versionMs = -1;
    for (int round = 0; round < 5; ++round) {
        const double ms = FirstFrameMs(program, {scenario, kEvents});
        if (ms >= 0 && (frame < 0 || ms < frame)) frame = ms;
        const double v = RunChild(program, {"--version"}, {}).seconds * 1000;
        if (versionMs < 0 || v < versionMs) versionMs = v;
    }
    std::printf("\n%-44s %10s %12s %8s\n", "start-up (best of 5)", "ms", "--version ms", "ratio");
    std::printf("%-44s %10.1f %12.1f %8.2f\n", "process start to the window's first frame", frame, versionMs,
                frame / versionMs);
}

// The dialog's logic again and again in one process: what stays resident.
bool MeasureRepeatedRuns(kivu::ota::UpdateEngine& engine, kivu::platform::RecordingPacer& pacer,
                         const BenchFolders& folders) {
    const std::u16string folder = kivu::platform::Utf8ToUtf16(folders.mouse.string() + "/");
    std::printf("\n%-44s %10s %12s %8s\n", "resident memory of one process", "MB", "after 1 MB", "ratio");
    double first = 0;
    for (int run = 1; run <= 100; ++run) {
        if (!RunOnce(engine, folder, (folders.mouse / "emulation" / "mouse.json").string(), pacer)) {
            std::fprintf(stderr, "run %d did not pass\n", run);
            return false;
        }
        pacer.Clear();
        if (run == 1) first = ResidentMb();
        if (run == 1 || run == 10 || run == 100) {
            const double now = ResidentMb();
            std::printf("%-44s %10.1f %12.1f %8.3f\n",
                        ("after " + std::to_string(run) + (run == 1 ? " run" : " runs")).c_str(), now, first,
                        now / first);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kivu;
    setenv("KIVU_UNATTENDED", "1", 1);
    // The in-process runs install the emulated bus themselves, without KIVU_HID_EMULATION.
    setenv("KIVU_EMULATED_MCU", "1", 1);
    const fs::path stage = argc > 1 ? fs::path(argv[1]) : fs::path(KIVU_STAGE_DIR);
    const std::optional<BenchFolders> folders = PrepareFolders(stage);
    if (!folders) return 1;
    ota::UpdateEngine engine({u"Bench\\route-p", u"Bench\\route-f"});
    platform::RecordingPacer pacer;
    engine.set_pacer(&pacer);
    const std::optional<ChildRun> headlessRun = MeasureRoutes(engine, pacer, *folders);
    if (!headlessRun) return 1;
    MeasureMemoryAndStartUp(*folders, *headlessRun);
    if (!MeasureStation(*folders)) return 1;
    if (!MeasureRepeatedRuns(engine, pacer, *folders)) return 1;
    LogTarget = {};
    fs::remove_all(folders->copy);
    return 0;
}
