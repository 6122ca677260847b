// Kivu Updata --headless --all: a station's run. Every present device of the settings' ids is
// updated at once, each by a run of its own in a process of its own (this program with
// --headless --json --device ID): the engine, the log and the events are one per process by
// design, and a process per device keeps a device's fault, hang or crash away from the others.
// Each run writes YYYYMMDD_Log_<device>.log and pulses the events named "...#<device>"; this
// process tags each run's JSON events with its device, pulses the usual events for the station
// as a whole, and ends with a verdict per device. Exit code 0 only when every device passed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "platform/child_process.h"
#include "platform/hid_bus.h"
#include "platform/named_event.h"
#include "platform/path.h"
#include "platform/program_arguments.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "updater/config/firmware_folder.h"
#include "updater/config/settings.h"
#include "updater/hid/one_device_bus.h"
#include "updater/ota/report_layout.h"
#include "updater/ota/update_engine.h"

namespace kivu::cli {

namespace {

// One device's run, followed through its JSON events.
struct Member {
    std::string id;
    std::unique_ptr<platform::ChildProcess> process;
    std::string ended;              // how the process ended
    nlohmann::ordered_json result;  // its "result" event; null when it gave none
    int shownTenth = -1;            // the progress last shown in text, in tenths
};

// The present devices the settings name, with the collection a run would select, each by the
// id that finds it again after its reset (hid::StableId).
std::vector<std::u16string> StationDevices(std::uint16_t vid, std::uint16_t pid) {
    std::vector<std::u16string> ids;
    const std::vector<platform::HidInterfaceInfo> present = platform::CurrentHidBus().Enumerate();
    for (const platform::HidInterfaceInfo& info : present) {
        const auto& feature = info.collection.valueCaps[static_cast<int>(platform::HidReportType::kFeature)];
        if (info.vendorId != vid || info.productId != pid || feature.empty() ||
            feature.front().reportId != ota::kReportId)
            continue;
        const std::u16string id = hid::StableId(info, present);
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

class Station {
public:
    explicit Station(bool json) : json_(json) {
        progress_ = platform::CreateNamedEvent(ota::EventName(ota::kProgressEventName));
        finish_ = platform::CreateNamedEvent(ota::EventName(ota::kFinishEventName));
    }

    // Follows a member's events until its process ends.
    void Follow(Member& member) {
        std::string line;
        char c = 0;
        while (member.process->Read(&c, 1)) {
            if (c != '\n') {
                line += c;
                continue;
            }
            Event(member, line);
            line.clear();
        }
        member.ended = member.process->WaitForEnd();
        {
            std::lock_guard lock(mutex_);
            ++ended_;
        }
        endedChanged_.notify_all();
    }

    // Waits until `runs` members have ended, and answers each Ctrl-C meanwhile.
    void AwaitRuns(std::size_t runs) {
        int answered = 0;
        std::unique_lock lock(mutex_);
        // The handler only counts: the count is looked at a few times a second.
        while (!endedChanged_.wait_for(lock, std::chrono::milliseconds(200), [&] { return ended_ >= runs; })) {
            const int interrupts = platform::InterruptCount();
            if (interrupts == answered) continue;
            answered = interrupts;
            std::fprintf(stderr,
                         "Kivu Updata: the devices' runs are not cut short, as an update cut short may leave a device "
                         "without firmware: waiting for the %zu still running to end, each with its verdict\n",
                         runs - ended_);
            std::fflush(stderr);
        }
    }

    void Summary(const std::vector<std::unique_ptr<Member>>& members, int passed) {
        std::lock_guard lock(mutex_);
        if (json_) {
            nlohmann::ordered_json devices = nlohmann::ordered_json::array();
            for (const auto& member : members) {
                nlohmann::ordered_json entry{{"path", member->id}};
                entry["result"] = member->result.is_object() ? member->result.value("result", "FAIL") : "FAIL";
                if (member->result.is_object()) {
                    entry["log"] = member->result.value("log", "");
                    entry["reason"] = member->result.value("reason", "");
                } else {
                    entry["reason"] = "the run ended without a verdict (" + member->ended + ")";
                }
                devices.push_back(std::move(entry));
            }
            PrintJsonLine({{"event", "summary"},
                           {"devices", std::move(devices)},
                           {"passed", passed},
                           {"failed", static_cast<int>(members.size()) - passed}});
        } else {
            std::printf("%d of %zu devices passed\n", passed, members.size());
        }
        std::fflush(stdout);
        if (finish_) finish_->Pulse();
    }

private:
    void Event(Member& member, const std::string& line) {
        // Ordered, so that each event keeps its fields in the run's order after the path.
        nlohmann::ordered_json event = nlohmann::ordered_json::parse(line, nullptr, false);
        if (!event.is_object()) return;  // not an event: the run's own words went to standard error
        const std::string kind = event.value("event", "");
        std::lock_guard lock(mutex_);
        if (kind == "result") member.result = event;
        if (kind == "progress" && progress_) progress_->Pulse();
        if (json_) {
            nlohmann::ordered_json tagged{{"path", member.id}};
            for (auto& [key, value] : event.items()) tagged[key] = value;
            PrintJsonLine(tagged);
        } else if (kind == "start") {
            std::printf("%s: updating %s\n", Shown(member.id).c_str(), Shown(event.value("firmware", "")).c_str());
        } else if (kind == "progress" && event.contains("percent") && event["percent"].is_number_integer()) {
            // A line per device at each tenth: the devices' lines interleave, and a bar per
            // device would be redrawn over another's.
            const int tenth = std::clamp(event["percent"].get<int>(), 0, 100) / 10;
            if (tenth == member.shownTenth) return;
            member.shownTenth = tenth;
            std::printf("%s: %d%%\n", Shown(member.id).c_str(), tenth * 10);
        } else if (kind == "result") {
            std::string verdict = event.value("result", "");
            if (verdict == "PASS" && event.contains("before") && event["before"].is_object() &&
                event.contains("after") && event["after"].is_object()) {
                verdict += " (" + Identity(event["before"]) + " -> " + Identity(event["after"]) + ")";
            }
            const std::string words = event.value("words", event.value("reason", ""));
            // The devices' own words reach the terminal: escaped, as in the log.
            std::printf("%s: %s%s%s; the log is %s\n", Shown(member.id).c_str(), Shown(verdict).c_str(),
                        words.empty() ? "" : ": ", Shown(words).c_str(), Shown(event.value("log", "")).c_str());
            if (event.contains("warning") && event["warning"].is_string()) {
                std::printf("%s: %s\n", Shown(member.id).c_str(), Shown(event["warning"].get<std::string>()).c_str());
            }
        }
        std::fflush(stdout);
    }
    static std::string Shown(const std::string& text) { return platform::OneLineUtf8(text); }
    static std::string Identity(const nlohmann::ordered_json& identity) {
        return identity.value("info_text", "") + " " + std::to_string(identity.value("info_number", 0));
    }
    static void PrintJsonLine(const nlohmann::ordered_json& value) {
        std::printf("%s\n", value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    }

    bool json_;
    std::mutex mutex_;  // one line at a time, the members' results, and ended_
    std::condition_variable endedChanged_;
    std::size_t ended_ = 0;  // members whose process has ended
    std::unique_ptr<platform::NamedEvent> progress_, finish_;
};

}  // namespace

// The station from the line to its verdict: long, as the runs it starts, follows and awaits share
// the one report, which split steps would only pass from hand to hand.
int RunStation(const CommandLine& line, ProcessSetup&) {
    const bool json = line.Has("--json");
    // Each device's run gets what names the firmware: the folder and the file.
    std::vector<std::string> passOn;
    for (const std::string& folder : line.Values("--firmware-folder"))
        passOn.insert(passOn.end(), {"--firmware-folder", folder});
    passOn.insert(passOn.end(), line.bin.begin(), line.bin.end());
    std::u16string folder;
    platform::GetProgramFolder(folder);
    const config::UpdateSettings settings = config::ReadSettings(config::FirmwareFolder(folder)).settings;
    const std::vector<std::u16string> paths = StationDevices(settings.VID, settings.PID);
    if (paths.empty()) {
        const std::string why = "no device " + UsbIdText(settings.VID, settings.PID) +
                                " is connected: plug the devices in and run again (" + platform::CommandName() +
                                " devices lists what is there)";
        std::fprintf(stderr, "Kivu Updata: %s\n", why.c_str());
        PrintJsonErrorIfAsked(why);
        return kExitUsage;
    }
    const std::optional<std::u16string> self = platform::ExecutablePath();
    if (!self) {
        std::fprintf(stderr, "Kivu Updata: this program's own file cannot be found to start the devices' runs\n");
        return kExitUsage;
    }
    if (!json)
        std::printf("Updating %zu devices %s at once\n", paths.size(), UsbIdText(settings.VID, settings.PID).c_str());
    std::fflush(stdout);
    // The runs go on when Ctrl-C comes: an update cut short may leave a device without firmware.
    // Each run is in a process group of its own, which a terminal's Ctrl-C does not reach, and
    // this process says what Ctrl-C does. A request to end (SIGTERM) is taken alike: the runs end
    // by themselves, and this process stays to say how. A closed terminal or reader changes
    // nothing either: the runs' logs and this process's events still tell.
    platform::IgnoreStraySignals();
    platform::CatchInterrupt();
    platform::KeepRunningWithoutTerminal();
    Station station(json);
    std::vector<std::unique_ptr<Member>> members;
    for (const std::u16string& path : paths) {
        auto member = std::make_unique<Member>();
        member->id = platform::Utf16ToUtf8(path);
        std::vector<std::u16string> arguments;
        for (const char* fixed : {"--headless", "--json", "--station-member", "--device"})
            arguments.push_back(platform::Utf8ToUtf16(fixed));
        arguments.push_back(path);
        for (const std::string& arg : passOn) arguments.push_back(platform::PathFromNative(arg));
        std::string error;
        member->process = platform::StartChildProcess(*self, arguments, &error);
        if (!member->process) member->ended = "it could not start: " + error;
        members.push_back(std::move(member));
    }
    std::vector<std::thread> followers;
    for (auto& member : members) {
        if (member->process) followers.emplace_back([&station, &member] { station.Follow(*member); });
    }
    station.AwaitRuns(followers.size());
    for (std::thread& follower : followers) follower.join();
    int passed = 0;
    for (const auto& member : members) {
        if (member->result.is_object() && member->result.value("result", "") == "PASS") ++passed;
    }
    station.Summary(members, passed);
    return passed == static_cast<int>(members.size()) ? kExitOk : kExitFailure;
}

}  // namespace kivu::cli
