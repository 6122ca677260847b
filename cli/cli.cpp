#include "cli/cli.h"

#include "cli/json_output.h"

#include "cli/commands.h"
#include "emulator/hid/recording_bus.h"
#include "emulator/install.h"
#include "updater/hid/one_device_bus.h"
#include "updater/ota/update_engine.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "updater/config/firmware_folder.h"
#include "updater/config/settings.h"
#include "updater/isp/programmer.h"
#include "updater/ota/firmware_choice.h"
#include "updater/isp/programmer_host.h"
#include "updater/log/log.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace kivu::cli {

namespace {

constexpr const char* kProgrammerHostOption = "--programmer-host";

void PrintHelp() {
    struct Row {
        std::string syntax, summary;
    };
    std::vector<Row> rows = {
        {"[-BIN <file>]", "open the updater's window; -BIN comes last, the rest of the line being the file's name"},
        {"--headless [--json] [-BIN <file>]",
         "run the update without a window: exit code 0 PASS, 1 FAIL, 2 when no run could start, 130 "
         "interrupted; --json prints one JSON object per event"},
        {"... --firmware-folder <folder> ...",
         std::string("read the settings and the firmware files from <folder> (a maker's release) instead of the program "
                     "folder; with the window, --headless, check") +
             (platform::kHasUdevRules ? ", devices --probe and udev-rule" : " and devices --probe")},
        {"... --record <file> ...",
         "with --headless or devices --probe: write what the device did (who it is and every report exchanged) to "
         "<file>, for a bug report; KIVU_HID_EMULATION=<file> plays it back"},
        {"... --device <path> ...",
         "with the window, --headless or devices --probe: update or ask only the device at <path>, as devices lists it"},
        {"--headless --all [--json] ...",
         "update every device of the settings at once, a run and a log file (YYYYMMDD_Log_<path>.log) each; exit code 0 "
         "only when every device passed"},
        {"--help", "show this text"},
        {"--version", "show the version"},
    };
    for (const Subcommand& command : Subcommands()) {
        if (command.name == "udev-rule" && !platform::kHasUdevRules) continue;
        rows.push_back({std::string(command.syntax), std::string(command.summary)});
    }
    // Two columns; a syntax too long for the first puts its summary on the next line.
    constexpr std::size_t kColumn = 36, kWidth = 79;
    std::printf("Kivu Updata %.*s\nThe firmware updater for the wireless mouse and its USB receiver.\n\nUsage:\n",
                static_cast<int>(kVersion.size()), kVersion.data());
    for (const Row& row : rows) {
        std::string line = "  Kivu Updata " + row.syntax;
        if (line.size() + 2 > kColumn) {
            std::printf("%s\n", line.c_str());
            line.clear();
        }
        line.resize(kColumn, ' ');
        // Fold the summary at word boundaries within the width.
        std::size_t at = 0;
        while (at < row.summary.size()) {
            std::size_t end = row.summary.size();
            if (end - at > kWidth - kColumn) {
                end = row.summary.rfind(' ', at + (kWidth - kColumn));
                if (end == std::string::npos || end <= at) end = row.summary.size();
            }
            line += row.summary.substr(at, end - at);
            std::printf("%s\n", line.c_str());
            line.assign(kColumn, ' ');
            at = end < row.summary.size() ? end + 1 : end;
        }
    }
    const std::string separator = platform::Utf16ToUtf8(std::u16string(1, platform::kPathSeparator));
    std::printf(
        "\nEverything is found in the program's own folder: UpdataSetting.xml,\n"
        "Image%sSkin.xml, the firmware files, Bin%sMRW5160HIDISPSDK%s, and the daily log\n"
        "file YYYYMMDD_Log.log (in %s when the folder cannot be\n"
        "written). --firmware-folder names another folder for the settings and the\n"
        "firmware files.\n",
        separator.c_str(), separator.c_str(), platform::Utf16ToUtf8(platform::kModuleSuffix).c_str(),
        platform::kUserLogFolderHint);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "Kivu Updata: %s\nTry 'Kivu Updata --help'.\n", message.c_str());
    PrintJsonErrorIfAsked(message);
    return kExitUsage;
}

constexpr std::string_view kFirmwareFolderOption = "--firmware-folder";

// Takes "OPTION VALUE" (or "OPTION=VALUE") out of the arguments before the first "-BIN", whose
// rest is a file name: every VALUE, in order. False with the reason when one has no value.
bool TakeValueOption(std::vector<std::string>& args, std::string_view option, const char* what,
                     std::vector<std::string>& values, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].rfind("-BIN", 0) == 0) break;
        std::size_t taken = 0;
        if (args[i] == option) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = std::string(option) + " needs " + what;
                return false;
            }
            values.push_back(args[i + 1]);
            taken = 2;
        } else if (args[i].rfind(std::string(option) + "=", 0) == 0) {
            values.push_back(args[i].substr(option.size() + 1));
            taken = 1;
            if (values.back().empty()) {
                error = std::string(option) + " needs " + what;
                return false;
            }
        } else {
            continue;
        }
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + taken));
        --i;
    }
    return true;
}

// Takes "--firmware-folder DIR" out of the arguments and names DIR as the firmware folder. False
// with the reason when the option has no folder or DIR is not one.
bool TakeFirmwareFolder(std::vector<std::string>& args, std::string& error) {
    std::vector<std::string> folders;
    if (!TakeValueOption(args, kFirmwareFolderOption, "a folder", folders, error)) return false;
    for (const std::string& folder : folders) {
        std::error_code failed;
        const std::filesystem::path path = platform::FileSystemPath(platform::PathFromNative(folder));
        if (!std::filesystem::is_directory(path, failed)) {
            error = "the firmware folder " + folder + " is not a folder" +
                    (std::filesystem::exists(path, failed) ? "" : " (it does not exist)");
            return false;
        }
        std::u16string absolute = platform::FromFileSystemPath(std::filesystem::absolute(path, failed).lexically_normal());
        if (absolute.empty() || absolute.back() != platform::kPathSeparator) absolute += platform::kPathSeparator;
        config::SetFirmwareFolder(std::move(absolute));
    }
    return true;
}

constexpr std::string_view kRecordOption = "--record";
constexpr std::string_view kDeviceOption = "--device";
constexpr std::string_view kAllOption = "--all";
// For the runs a station starts (--all): a log and events of the device's own.
constexpr std::string_view kStationMemberOption = "--station-member";

// Takes FLAG out of the arguments before the first "-BIN"; whether it was there.
bool TakeFlag(std::vector<std::string>& args, std::string_view flag) {
    const auto end = std::find_if(args.begin(), args.end(), [](const std::string& arg) { return arg.rfind("-BIN", 0) == 0; });
    const auto found = std::find(args.begin(), end, flag);
    if (found == end) return false;
    args.erase(found);
    return true;
}

// Restricts the run to the device at `path` (--device): an error when no such device is there.
bool ChooseDevice(const std::string& id, bool stationMember, std::string& error) {
    const std::u16string path = platform::Utf8ToUtf16(id);
    const std::vector<platform::HidInterfaceInfo> present = platform::CurrentHidBus().Enumerate();
    if (std::none_of(present.begin(), present.end(), [&](const platform::HidInterfaceInfo& info) { return hid::OneDeviceBus::Names(info, path); })) {
        error = "no device " + id + " is connected (Kivu Updata devices lists the devices and their paths)";
        return false;
    }
    // Lives as long as the process, as the bus it stands in front of.
    static std::unique_ptr<hid::OneDeviceBus> bus;
    bus = std::make_unique<hid::OneDeviceBus>(platform::CurrentHidBus(), path);
    platform::SetHidBus(bus.get());
    if (stationMember) {
        SetLogNameSuffix(u"_" + hid::DeviceTag(path));
        ota::SetEventDeviceTag(hid::DeviceTag(path));
    }
    return true;
}

// A recording of the run's devices (--record FILE), written when the run ends, PASS or FAIL (the
// recording of a failure is the one a bug report needs). It goes to a new file of its own beside
// FILE, created before a device is touched so that a folder that cannot be written is said first,
// and takes FILE's place only at the end: a run cut short leaves FILE as it was. FILE must be the
// user's own regular file or absent (never a link, a FIFO or a device) and none of the run's own
// files, which the run reads first and the recording would replace.
class Recording {
public:
    Recording() = default;
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    ~Recording() {
        out_.reset();
        if (!temporary_.empty()) std::filesystem::remove(platform::FileSystemPath(temporary_), ignored_);
    }

    bool Begin(const std::string& file, const std::vector<std::u16string>& inputs, const std::string& command,
               std::string& error) {
        target_ = platform::PathFromNative(file);
        std::string why;
        if (!platform::MayReplaceFile(target_, &why)) {
            error = "the recording " + file + " cannot be written: " + why;
            return false;
        }
        if (platform::FileIdentity identity; platform::IdentifyFile(target_, identity)) {
            for (const std::u16string& input : inputs) {
                platform::FileIdentity other;
                if (!input.empty() && platform::IdentifyFile(input, other) && other == identity) {
                    error = "the recording " + file + " would replace " + platform::NativePath(input) +
                            ", which the run reads: name another file";
                    return false;
                }
            }
        }
        out_ = platform::CreateFileBeside(target_, temporary_, &why);
        if (!out_) {
            error = "cannot write the recording " + file;
            return false;
        }
        name_ = file;
        // Lives as long as the process: threads of the run may still hold its handles.
        static std::unique_ptr<emulator::RecordingBus> bus;
        bus = std::make_unique<emulator::RecordingBus>(platform::CurrentHidBus(),
                                                       "Kivu Updata " + std::string(kVersion) + " " + command);
        bus_ = bus.get();
        platform::SetHidBus(bus_);
        return true;
    }
    // Writes it and says where it went (on standard error: standard output may be JSON).
    void Finish() {
        if (!bus_) return;
        const std::string text = bus_->Json();
        bool written = std::fwrite(text.data(), 1, text.size(), out_.get()) == text.size();
        written = std::fclose(out_.release()) == 0 && written;
        std::string why;
        if (written && platform::PutInPlace(temporary_, target_, &why)) {
            temporary_.clear();
            std::fprintf(stderr, "Kivu Updata: the recording of %zu device%s is in %s\n", bus_->deviceCount(),
                         bus_->deviceCount() == 1 ? "" : "s", name_.c_str());
        } else {
            std::fprintf(stderr, "Kivu Updata: the recording %s could not be written%s%s\n", name_.c_str(),
                         why.empty() ? "" : ": ", why.c_str());
        }
    }

private:
    std::u16string target_, temporary_;
    std::string name_;
    platform::File out_;
    emulator::RecordingBus* bus_ = nullptr;
    std::error_code ignored_;
};

// The files a run reads that a recording must not replace: the program, the scenario it plays,
// the settings and the firmware files they name, and the one named after -BIN.
std::vector<std::u16string> RunInputs(std::span<const std::string> args) {
    std::vector<std::u16string> inputs;
    if (const std::optional<std::u16string> self = platform::ExecutablePath()) inputs.push_back(*self);
    if (const std::optional<std::string> scenario = platform::GetEnvironment("KIVU_HID_EMULATION")) {
        inputs.push_back(platform::PathFromNative(*scenario));
    }
    std::u16string programFolder;
    platform::GetProgramFolder(programFolder);
    const std::u16string folder = config::FirmwareFolder(programFolder);
    inputs.push_back(folder + u"UpdataSetting.xml");
    const config::SettingsFile settings = config::ReadSettings(folder);
    if (!settings.settings.BINFILE.empty()) inputs.push_back(folder + platform::Utf8ToUtf16(settings.settings.BINFILE));
    if (!settings.settings.BINFILE_BL.empty()) inputs.push_back(folder + settings.settings.BINFILE_BL);
    const auto bin = std::find_if(args.begin(), args.end(), [](const std::string& arg) { return arg.rfind("-BIN", 0) == 0; });
    if (bin != args.end()) inputs.push_back(ota::BinArgument(platform::PathFromNative(JoinArguments({bin, args.end()}))));
    return inputs;
}

}  // namespace

void SayWhereTheLogGoes(bool fellBack) {
    if (!fellBack) return;
    std::fprintf(stderr, "Kivu Updata: the program folder cannot be written; the log goes to %s\n",
                 platform::NativePath(LogTarget.folder).c_str());
}

std::string JoinArguments(std::span<const std::string> args, const std::string& skip) {
    std::string line;
    for (const std::string& arg : args) {
        if (!skip.empty() && arg == skip) continue;
        if (!line.empty()) line += ' ';
        line += arg;
    }
    return line;
}

std::span<const Subcommand> Subcommands() {
    // Diagnostic subcommands join this table as their subsystems arrive.
    static const Subcommand table[] = {
        {"check", "check [--json]", "what the updater makes of its settings, skin, firmware files and ISP library",
         RunCheckCommand},
        {"devices", "devices [--probe] [--json]",
         "the present HID interfaces, one per collection; --probe asks the device of the settings for its "
         "firmware version and transfer geometry, with the updater's handshake",
         RunDevicesCommand},
        {"image", "image FILE [--chunk N] [--object M] [--report-length L] [--json]", "the chunks the updater would send",
         RunImageCommand},
        {"udev-rule", "udev-rule [--json]", "a udev rule that lets users open the settings' devices", RunUdevRuleCommand},
        {"wait-event", "wait-event progress|finish [--device <path>] [--timeout SECONDS]",
         "wait for one pulse of the updater's event (with --device: of that device's run in a station)",
         RunWaitEventCommand},
        {"xml", "xml FILE SECTION KEY [--json]", "look a value up as the updater would", RunXmlCommand},
    };
    return table;
}

int CommandUsageError(std::string_view command, const std::string& what) {
    std::string_view syntax = command;
    for (const Subcommand& entry : Subcommands()) {
        if (entry.name == command) syntax = entry.syntax;
    }
    std::fprintf(stderr, "Kivu Updata %.*s: %s\nUsage: Kivu Updata %.*s\n", static_cast<int>(command.size()),
                 command.data(), what.c_str(), static_cast<int>(syntax.size()), syntax.data());
    PrintJsonErrorIfAsked(what);
    return kExitUsage;
}

// The command the arguments name, once the options every command shares are taken.
int RunCommand(std::span<const std::string> args, const std::string& first, bool headless, bool window);

int Main(std::span<const std::string> programArgs) {
    std::vector<std::string> taken(programArgs.begin(), programArgs.end());
    std::string folderError;
    std::vector<std::string> recordFiles, deviceIds;
    const bool folderTaken = TakeFirmwareFolder(taken, folderError) &&
                             TakeValueOption(taken, kRecordOption, "a file to write", recordFiles, folderError) &&
                             TakeValueOption(taken, kDeviceOption, "a device's path (Kivu Updata devices lists them)", deviceIds,
                                             folderError);
    const bool all = TakeFlag(taken, kAllOption);
    const bool stationMember = TakeFlag(taken, kStationMemberOption);
    const std::span<const std::string> args(taken);
    // "--json" after "-BIN" is part of a file's name.
    const auto fileNameFrom =
        std::find_if(args.begin(), args.end(), [](const std::string& arg) { return arg.rfind("-BIN", 0) == 0; });
    AskForJsonErrors(std::find(args.begin(), fileNameFrom, "--json") != fileNameFrom);
    const std::string first = args.empty() ? std::string() : args[0];
    const bool headless = std::find(args.begin(), args.end(), "--headless") != args.end();
    const bool window = !headless && (args.empty() || first.rfind("-BIN", 0) == 0);
    // The window's program (a GUI program on Windows) started for text from a console: the
    // text goes to that console.
    if (!window && first != kProgrammerHostOption) platform::UseParentConsoleIfAny();
    if (first == "--help" || first == "-h" || (platform::kSlashHelp && first == "/?")) {
        PrintHelp();
        return kExitOk;
    }
    if (first == "--version") {
        std::printf("%.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
        return kExitOk;
    }
    if (first == kProgrammerHostOption) {
        // The helper that runs the facade library for an update (started by this program only).
        if (args.size() != 2) return UsageError(std::string(kProgrammerHostOption) + " is for the updater's own use");
        return isp::RunProgrammerHost(platform::PathFromNative(args[1]));
    }
    if (!folderTaken) return UsageError(folderError);
    // "-BIN" takes the rest of the line as its file's name: alone it names nothing, and a run
    // would fall back to the settings' file the user meant to replace.
    if (const auto bin = std::find_if(args.begin(), args.end(), [](const std::string& arg) { return arg.rfind("-BIN", 0) == 0; });
        bin != args.end() && ota::BinArgument(platform::PathFromNative(JoinArguments({bin, args.end()}))).empty()) {
        return UsageError("-BIN needs the firmware file's name after it (it comes last: the rest of the line is the name)");
    }
    std::string error;
    if (!emulator::InstallHidEmulationFromEnvironment(error)) {
        std::fprintf(stderr, "Kivu Updata: KIVU_HID_EMULATION: %s\n", error.c_str());
        PrintJsonErrorIfAsked("KIVU_HID_EMULATION: " + error);
        return kExitUsage;
    }
    if (first == "udev-rule" && !platform::kHasUdevRules) {
        return UsageError("udev-rule is for Linux: Windows opens the devices to its users without a rule");
    }
    const bool probe = first == "devices" && std::find(args.begin(), args.end(), "--probe") != args.end();
    if (all) {
        if (!headless) return UsageError(std::string(kAllOption) + " goes with --headless");
        if (!deviceIds.empty() || !recordFiles.empty()) {
            return UsageError(std::string(kAllOption) + " updates every device: it goes without --device and --record");
        }
        StationOptions station{std::find(args.begin(), fileNameFrom, "--json") != fileNameFrom, {}};
        // Each device's run gets what names the firmware: the folder and the file.
        for (auto arg = programArgs.begin(); arg != programArgs.end(); ++arg) {
            if (arg->rfind("-BIN", 0) == 0) {
                station.passOn.insert(station.passOn.end(), arg, programArgs.end());
                break;
            }
            if (*arg == kFirmwareFolderOption && arg + 1 != programArgs.end()) {
                station.passOn.insert(station.passOn.end(), {*arg, *(arg + 1)});
                ++arg;
            } else if (arg->rfind(std::string(kFirmwareFolderOption) + "=", 0) == 0) {
                station.passOn.push_back(*arg);
            }
        }
        return RunStation(station);
    }
    if (!deviceIds.empty()) {
        if (deviceIds.size() > 1) return UsageError(std::string(kDeviceOption) + " names one device (--all updates them all)");
        if (first == "wait-event") {
            // The events of that device's run in a station.
            ota::SetEventDeviceTag(hid::DeviceTag(platform::Utf8ToUtf16(deviceIds.front())));
        } else if (!headless && !window && !probe) {
            return UsageError(std::string(kDeviceOption) + " goes with the window, --headless, devices --probe or wait-event");
        } else if (!ChooseDevice(deviceIds.front(), stationMember, error)) {
            std::fprintf(stderr, "Kivu Updata: %s\n", error.c_str());
            PrintJsonErrorIfAsked(error);
            return kExitUsage;
        }
    }
    Recording recording;
    if (!recordFiles.empty()) {
        if (recordFiles.size() > 1) return UsageError(std::string(kRecordOption) + " names one file");
        if (!headless && !probe) return UsageError(std::string(kRecordOption) + " goes with --headless or devices --probe");
        // The command without its arguments: a file's name is the user's, not the device's.
        if (!recording.Begin(recordFiles.front(), RunInputs(args), headless ? "--headless" : "devices --probe", error)) {
            return UsageError(error);
        }
    }
    const int status = RunCommand(args, first, headless, window);
    recording.Finish();
    return status;
}

int RunCommand(std::span<const std::string> args, const std::string& first, bool headless, bool window) {
    // A plug-in that hangs or crashes must not take the run (or check) with it: it runs in a
    // host process.
    std::optional<isp::ProgrammerHostCommand> programmerHost;
    if (const std::optional<std::u16string> self = platform::ExecutablePath()) {
        programmerHost = isp::ProgrammerHostCommand{*self, {platform::PathFromNative(kProgrammerHostOption)}};
    }
    std::unique_ptr<isp::Programmer> programmer = isp::ChooseProgrammer(std::move(programmerHost));
    for (const Subcommand& command : Subcommands()) {
        if (first == command.name) return command.run(args.subspan(1), *programmer);
    }
    // The update itself: --headless, or the window (with or without "-BIN <file>").
    if (headless) return RunHeadless(args, std::move(programmer));
    if (window) return RunWindow(args, std::move(programmer));
    if (!first.empty() && first[0] == '-') return UsageError("unknown option '" + first + "'");
    return UsageError("unknown command '" + first + "'");
}

}  // namespace kivu::cli
