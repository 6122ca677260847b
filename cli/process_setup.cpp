#include "cli/process_setup.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "emulator/hid/recording_bus.h"
#include "emulator/install.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/program_arguments.h"
#include "platform/text.h"
#include "updater/config/firmware_folder.h"
#include "updater/config/settings.h"
#include "updater/hid/one_device_bus.h"
#include "updater/isp/programmer_host.h"
#include "updater/log/log.h"
#include "updater/ota/firmware_choice.h"
#include "updater/ota/update_engine.h"

namespace kivu::cli {

constexpr const char* kProgrammerHostOption = "--programmer-host";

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

    // The recording bus in front of `inner`, or null with the reason.
    platform::HidBus* Begin(platform::HidBus& inner, const std::string& file, const std::vector<std::u16string>& inputs,
                            const std::string& command, std::string& error) {
        target_ = platform::PathFromNative(file);
        std::string why;
        if (!platform::MayReplaceFile(target_, &why)) {
            error = "the recording " + file + " cannot be written: " + why;
            return nullptr;
        }
        if (platform::FileIdentity identity; platform::IdentifyFile(target_, identity)) {
            for (const std::u16string& input : inputs) {
                platform::FileIdentity other;
                if (!input.empty() && platform::IdentifyFile(input, other) && other == identity) {
                    error = "the recording " + file + " would replace " + platform::NativePath(input) +
                            ", which the run reads: name another file";
                    return nullptr;
                }
            }
        }
        out_ = platform::CreateFileBeside(target_, temporary_, &why);
        if (!out_) {
            error = "cannot write the recording " + file;
            return nullptr;
        }
        name_ = file;
        bus_ = std::make_unique<emulator::RecordingBus>(inner, "Kivu Updata " + std::string(kVersion) + " " + command);
        return bus_.get();
    }
    // Writes it and says where it went (on standard error: standard output may be JSON).
    void Finish() {
        if (!bus_ || !out_) return;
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
    std::unique_ptr<emulator::RecordingBus> bus_;
    std::error_code ignored_;
};

namespace {

// The files a run reads that a recording must not replace: the program, the scenario it plays,
// the settings and the firmware files they name, and the one named after -BIN.
std::vector<std::u16string> RunInputs(const CommandLine& line) {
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
    if (!line.bin.empty()) inputs.push_back(ota::BinArgument(platform::PathFromNative(JoinArguments(line.bin))));
    return inputs;
}

// A zip file (named so, or its first bytes are a zip's local header, or an empty archive's end record):
// makers ship releases so, and the updater reads only an unpacked folder.
bool IsZipFile(const std::filesystem::path& path) {
    std::u16string extension = platform::FromFileSystemPath(path.extension());
    std::ranges::transform(extension, extension.begin(), platform::AsciiLower);
    if (extension == u".zip") return true;
    std::string head;
    if (!platform::ReadWholeFile(platform::FromFileSystemPath(path), 4, head, nullptr, platform::Oversize::kTruncate)) {
        return false;
    }
    return head == std::string("PK\x03\x04", 4) || head == std::string("PK\x05\x06", 4);
}

// Says a refusal that is not the line's wording (no "Try --help"), as JSON too when asked.
bool Refuse(const std::string& what) {
    std::fprintf(stderr, "Kivu Updata: %s\n", what.c_str());
    PrintJsonErrorIfAsked(what);
    return false;
}

}  // namespace

ProcessSetup::ProcessSetup() = default;

ProcessSetup::~ProcessSetup() { platform::SetHidBus(nullptr); }

bool ProcessSetup::Assemble(const CommandLine& line) {
    if (!UseFirmwareFolders(line)) return false;
    if (!StackHidBus(line)) return false;
    TagLogAndEvents(line);
    ChooseProgrammerBackend();
    return true;
}

void ProcessSetup::Finish() {
    if (recording_) recording_->Finish();
}

// --firmware-folder DIR: the settings and the firmware files come from DIR (the last one given).
bool ProcessSetup::UseFirmwareFolders(const CommandLine& line) {
    for (const std::string& folder : line.Values("--firmware-folder")) {
        std::error_code failed;
        const std::filesystem::path path = platform::FileSystemPath(platform::PathFromNative(folder));
        if (!std::filesystem::is_directory(path, failed)) {
            UsageError("the firmware folder " + folder + " is not a folder" +
                       (IsZipFile(path)                         ? ": it is a zip file, unpack it first and name the "
                                                                  "folder it gives"
                        : std::filesystem::exists(path, failed) ? ""
                                                                : " (it does not exist)"));
            return false;
        }
        std::u16string absolute =
            platform::FromFileSystemPath(std::filesystem::absolute(path, failed).lexically_normal());
        if (absolute.empty() || absolute.back() != platform::kPathSeparator) absolute += platform::kPathSeparator;
        config::SetFirmwareFolder(std::move(absolute));
    }
    return true;
}

// The system's bus, the emulated one in its place (KIVU_HID_EMULATION), one device of it
// (--device), and the recording of what passes (--record): each layer stands in front of the one
// before, which it was given as CurrentHidBus().
bool ProcessSetup::StackHidBus(const CommandLine& line) {
    std::string error;
    emulation_ = emulator::HidEmulationFromEnvironment(error);
    if (!error.empty()) {
        std::fprintf(stderr, "Kivu Updata: KIVU_HID_EMULATION: %s\n", error.c_str());
        PrintJsonErrorIfAsked("KIVU_HID_EMULATION: " + error);
        return false;
    }
    if (emulation_) platform::SetHidBus(emulation_.get());
    // wait-event --device follows that device's run in a station: nothing to narrow.
    if (const std::string id = line.Value("--device"); !id.empty() && line.verb->name != "wait-event") {
        const std::u16string path = platform::Utf8ToUtf16(id);
        const std::vector<platform::HidInterfaceInfo> present = platform::CurrentHidBus().Enumerate();
        if (std::none_of(present.begin(), present.end(), [&](const platform::HidInterfaceInfo& info) {
                return hid::OneDeviceBus::Names(info, path);
            })) {
            return Refuse("no device " + id + " is connected (" + platform::CommandName() +
                          " devices lists the devices and their paths)");
        }
        oneDevice_ = std::make_unique<hid::OneDeviceBus>(platform::CurrentHidBus(), path);
        platform::SetHidBus(oneDevice_.get());
    }
    if (const std::string file = line.Value("--record"); !file.empty()) {
        recording_ = std::make_unique<Recording>();
        // The command without its arguments: a file's name is the user's, not the device's.
        platform::HidBus* recorded =
            recording_->Begin(platform::CurrentHidBus(), file, RunInputs(line),
                              line.verb->name == "--headless" ? "--headless" : "devices --probe", error);
        if (recorded == nullptr) {
            UsageError(error);
            return false;
        }
        platform::SetHidBus(recorded);
    }
    return true;
}

// A station's run for one device (--station-member --device PATH) keeps a log and events of the
// device's own, which wait-event --device PATH follows.
void ProcessSetup::TagLogAndEvents(const CommandLine& line) {
    const std::string id = line.Value("--device");
    if (id.empty()) return;
    const std::u16string tag = hid::DeviceTag(platform::Utf8ToUtf16(id));
    const bool member = line.Has("--station-member");
    if (member) SetLogNameSuffix(u"_" + tag);
    if (member || line.verb->name == "wait-event") ota::SetEventDeviceTag(tag);
}

// THE PROGRAMMER BACKEND, chosen once for the process: a plug-in that hangs or crashes must not
// take the run (or check) with it, so the facade library runs in a host process, this program
// started with --programmer-host.
void ProcessSetup::ChooseProgrammerBackend() {
    std::optional<isp::ProgrammerHostCommand> host;
    if (const std::optional<std::u16string> self = platform::ExecutablePath()) {
        host = isp::ProgrammerHostCommand{*self, {platform::PathFromNative(kProgrammerHostOption)}};
    }
    programmer_ = isp::ChooseProgrammer(std::move(host));
}

int RunProgrammerHostVerb(const CommandLine& line, ProcessSetup&) {
    if (line.words.size() != 1 || !line.bin.empty())
        return UsageError(std::string(kProgrammerHostOption) + " is for the updater's own use");
    return isp::RunProgrammerHost(platform::PathFromNative(line.words.front()));
}

}  // namespace kivu::cli
