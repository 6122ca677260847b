#include "updater/isp/isp_library.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/debug_output.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/text.h"
#include "updater/config/firmware_folder.h"
#include "updater/isp/module_bitness.h"
#include "updater/ota/checksum.h"
#include "updater/log/log.h"

namespace kivu::isp {

namespace {
using std::chrono::milliseconds;
}

std::u16string ResultMessage(std::int32_t code) {
    static const char16_t* const messages[] = {
        u"Programming successfully!!!",
        u"Fail to open device!!!",
        u"Return Boot Mode Failed!!!",
        u"Firmware Version is not for this chip!!!",
        u"Code Option Erase Protocol Handshake Error!!!",
        u"Chip Erase Protocol Handshake Error!!!",
        u"nable Program Failed!!!",
        u"Program Failed!!!",
        u"Data Verify Failed!!!",
        u"Code Option Program Failed!!!",
        u"Return User Mode Failed!!!",
    };
    return code >= 0 && code <= 10 ? messages[code] : u"";
}


namespace {

std::optional<ProgrammerHostCommand>& HostCommand() {
    static std::optional<ProgrammerHostCommand> command;
    return command;
}

std::u16string LoadFailure() { return u"Failed to load MRW5160HIDISPSDK" + std::u16string(platform::kModuleSuffix) + u"."; }

}  // namespace

void UseProgrammerHost(std::optional<ProgrammerHostCommand> command) { HostCommand() = std::move(command); }
std::optional<ProgrammerHostCommand> ProgrammerHost() { return HostCommand(); }

std::chrono::seconds ProgrammerCallLimit(bool* clamped) {
    if (clamped != nullptr) *clamped = false;
    const std::optional<std::string> text = platform::GetEnvironment("KIVU_PROGRAM_TIMEOUT");
    char* end = nullptr;
    // Past the range of long long, strtoll gives its largest value: clamped below like any other.
    const long long seconds = text ? std::strtoll(text->c_str(), &end, 10) : 0;
    if (!text || end == text->c_str() || *end != '\0' || seconds <= 0) return std::chrono::seconds(600);
    if (seconds > kMaxProgrammerCallLimit) {
        if (clamped != nullptr) *clamped = true;
        return std::chrono::seconds(kMaxProgrammerCallLimit);
    }
    return std::chrono::seconds(seconds);
}

std::string HostStartProblem(ProgrammerProcess::StartFailure failure, std::chrono::seconds limit, const std::string& why) {
    switch (failure) {
        case ProgrammerProcess::StartFailure::kTimedOut:
            return "the programmer plug-in did not finish loading within " + std::to_string(limit.count()) + " s";
        case ProgrammerProcess::StartFailure::kEnded: {
            // The host's own words end with how its process ended ("killed by signal 11 (...)").
            const std::size_t colon = why.find(": ");
            return "the programmer plug-in crashed while loading (its process: " +
                   (colon == std::string::npos ? why : why.substr(colon + 2)) + ")";
        }
        default:
            return {};
    }
}

std::u16string LibraryRelativePath() {
    return std::u16string(u"Bin") + platform::kPathSeparator + u"MRW5160HIDISPSDK" + platform::kModuleSuffix;
}

CMRW5160HIDISPSDKTestDlg::~CMRW5160HIDISPSDKTestDlg() {
    StopWorker();
    // A bound library stays loaded until the process ends: its plug-in may still hold the window.
    platform::KeepLoadedUntilExit(std::move(library_));
}

void CMRW5160HIDISPSDKTestDlg::Bind(const std::u16string& folder, KivuWindowHandle window, bool later) {
    repeatLimit = config::kDefaultRepeatLimit;
    programFolder = folder;
    window_ = window;
    callLimit_ = ProgrammerCallLimit(&callLimitClamped_);
    bindingPending_ = later;
    if (!later) BindNow();
}

void CMRW5160HIDISPSDKTestDlg::CompleteBinding(KivuWindowHandle window) {
    if (!std::exchange(bindingPending_, false)) return;
    window_ = window;
    BindNow();
}

void CMRW5160HIDISPSDKTestDlg::SetBindingWindow(KivuWindowHandle window) {
    if (bindingPending_) window_ = window;
}

bool CMRW5160HIDISPSDKTestDlg::BindForRun(std::stop_token stop) {
    keepMessages_ = true;
    if (std::exchange(bindingPending_, false)) {
        // Tests may have set the entry points themselves.
        if (!bound()) BindNow(stop);
    } else if (host_ && host_->bound() && host_->ended()) {
        // The host of an earlier run may have crashed or been ended at a time-out. One that could
        // not bind the library ended at once, and said why: starting it again would only say so
        // again, a second message box at every click.
        StartHost(stop);
    }
    keepMessages_ = false;
    return bound();
}

void CMRW5160HIDISPSDKTestDlg::ShowBindingMessages() {
    for (const std::u16string& message : std::exchange(keptMessages_, {})) platform::ShowMessageBox(message);
}

void CMRW5160HIDISPSDKTestDlg::SayAtStartUp(const std::u16string& message) {
    // Settings that never need the library (the mouse's) keep its start-up quiet: a box about a
    // missing plug-in would only alarm the user of a mouse update. `check` still names it.
    if (quietStartUp) {
        platform::DebugOutput(u"Not shown (the settings never need the ISP library): " + message);
        return;
    }
    if (keepMessages_) return keptMessages_.push_back(message);
    platform::ShowMessageBox(message);
}

void CMRW5160HIDISPSDKTestDlg::BindNow(std::stop_token stop) {
    const std::u16string& folder = programFolder;
    KivuWindowHandle window = window_;
    if (HostCommand()) {
        StartHost(stop);
        return;
    }
    auto fail = [this](const std::u16string& message) {
        SayAtStartUp(message);
        library_.reset();
        setMainWnd = nullptr;
        openDevice = nullptr;
        program = nullptr;
    };
    const std::u16string path = folder + LibraryRelativePath();
    std::string why;
    library_ = platform::LoadDynamicModule(path, &why);
    if (!library_) {
        // The system's reason (a missing dependency, a wrong architecture) is for developers.
        platform::DebugOutput(u"Cannot load " + path + u": " + platform::Utf8ToUtf16(why));
        // The message names the file actually looked for.
        SayAtStartUp(LoadFailure());
        return;
    }
    setMainWnd = platform::FindFunction<SetMainWndFunction>(*library_, kSetMainWndExport);
    if (setMainWnd == nullptr) return fail(u"Failed to get SetMainWnd address.");
    setMainWnd(window);
    openDevice = platform::FindFunction<OpenDeviceFunction>(*library_, kOpenDeviceExport);
    if (openDevice == nullptr) return fail(u"Failed to get OpenDevice address.");
    program = platform::FindFunction<ProgramFunction>(*library_, kProgramExport);
    if (program == nullptr) return fail(u"Failed to get Program address.");
}

bool CMRW5160HIDISPSDKTestDlg::StartHost(std::stop_token stop) {
    host_.reset();
    bindFailure_.clear();
    std::string why;
    ProgrammerProcess::StartFailure failure = ProgrammerProcess::StartFailure::kNone;
    host_ = ProgrammerProcess::Start(*HostCommand(), programFolder, window_, callLimit_, why, stop, &failure);
    if (!host_) {
        platform::DebugOutput(u"Cannot start the programmer host: " + platform::Utf8ToUtf16(why));
        if (failure == ProgrammerProcess::StartFailure::kStopped) {
            bindingPending_ = true;  // nothing was found out: the next run binds again
            return false;
        }
        // A plug-in that hangs or crashes while loading is named as such in the run's words.
        bindFailure_ = HostStartProblem(failure, callLimit_, why);
        SayAtStartUp(LoadFailure());
        return false;
    }
    // A crash while loading that the system contained (Windows' loader) is named as the crash
    // it is, as one that ended the host is.
    if (!host_->bound() && host_->details().libraryReason.starts_with(platform::kStartUpCrashed)) {
        bindFailure_ = "the programmer plug-in crashed while loading (" + host_->details().libraryReason + ")";
    }
    // What the binding in the host would have shown, shown here, where the user looks.
    for (const std::u16string& message : host_->messages()) SayAtStartUp(message);
    return host_->bound();
}

void CMRW5160HIDISPSDKTestDlg::SetResult(const char16_t* text) {
    // Without a skin there is no result control; the outcome is then in the log only.
    if (resultControl != nullptr) resultControl->SetText(text);
}

void CMRW5160HIDISPSDKTestDlg::StartIspWorker(const config::UpdateSettings& settings) {
    WriteLog(u"Dongle MRW5160_FWUpdate....");
    SetResult(u"");
    StopWorker();
    vid = settings.VID;
    pid = settings.PID;
    vidBoot = settings.VID_BL;
    pidBoot = settings.PID_BL;
    firmwareFile = settings.BINFILE_BL;
    workerRunning_.store(true);
    worker_ = std::jthread([this, prepared = std::exchange(preparedImage_, std::nullopt)](std::stop_token stop) mutable {
        IspWorker(stop, std::move(prepared));
        workerRunning_.store(false);
    });
}

bool CMRW5160HIDISPSDKTestDlg::BoundOrSaySo() const {
    if (bound()) return true;
    if (!bindFailure_.empty()) {
        std::u16string line = platform::Utf8ToUtf16(bindFailure_);
        line[0] = u'T';  // "the programmer plug-in ..." begins the line
        WriteLog(line + u": the receiver's MCU cannot be programmed");
        return false;
    }
    // A binding that failed has no entry points to call.
    WriteLog(u"MRW5160HIDISPSDK is not available: the receiver's MCU cannot be programmed");
    // The system said only that a load failed; a module of the other bitness is the common
    // cause with a maker's plug-in.
    const std::u16string plugin = platform::ReadProfileString(u"Plugin", u"Module", u"", platform::HostIniPath(programFolder));
    for (const std::u16string& module : {programFolder + LibraryRelativePath(),
                                         plugin.empty() ? std::u16string() : platform::ResolveAgainst(programFolder, plugin)}) {
        if (module.empty()) continue;
        if (const std::string other = OtherBitnessProblem(module); !other.empty()) WriteLog(platform::Utf8ToUtf16(other));
    }
    return false;
}

bool CMRW5160HIDISPSDKTestDlg::PrepareMcuStage(const config::UpdateSettings& settings, std::stop_token stop) {
    preparedImage_.reset();
    BindForRun(stop);
    if (stop.stop_requested()) return false;  // the caller says that the start was stopped
    if (!BoundOrSaySo()) return false;
    firmwareFile = settings.BINFILE_BL;
    std::string image;
    if (!ReadMcuImage(image)) return false;
    preparedImage_ = std::move(image);
    return true;
}

void CMRW5160HIDISPSDKTestDlg::StopWorker() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

void CMRW5160HIDISPSDKTestDlg::AbandonProgramming() {
    worker_.request_stop();
    if (host_) host_->Abandon();
}

void CMRW5160HIDISPSDKTestDlg::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

bool CMRW5160HIDISPSDKTestDlg::ReadMcuImage(std::string& image) const {
    const std::u16string path = config::FirmwareFolder(programFolder) + firmwareFile;
    if (!platform::FileExists(path)) {
        WriteLog(u"Cannot find the MCU firmware file " + path);
        return false;
    }
    std::string why;
    // One byte past the bound tells an oversized file without reading it whole.
    if (!platform::ReadWholeFile(path, std::size_t{kMaxMcuImageSize} + 1, image, &why, platform::Oversize::kTruncate)) {
        WriteLog(u"Cannot read the MCU firmware file " + path + u": " + platform::Utf8ToUtf16(why));
        return false;
    }
    if (image.size() > kMaxMcuImageSize) {
        image.clear();
        WriteLog(u"The MCU firmware file " + path + u" is larger than " + platform::Decimal(kMaxMcuImageSize) +
                 u" bytes, more than the receiver's MCU holds: it is not programmed");
        return false;
    }
    if (image.empty()) {
        // Programming nothing would erase the MCU and could still report success.
        WriteLog(u"The MCU firmware file " + path + u" is empty");
        return false;
    }
    // What is about to be programmed, so that the log can be matched against the file afterwards.
    const std::uint16_t sum16 = ota::ByteSum16({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
    WriteLog(u"MCU image " + path + u": " + platform::Decimal(static_cast<long long>(image.size())) + u" bytes, sum16 " +
             platform::Hex(sum16, 4));
    if (host_) {
        WriteLog(u"The programmer runs in a process of its own and is given " + platform::Decimal(callLimit_.count()) +
                 u" s for each call");
        if (callLimitClamped_) {
            WriteLog(u"KIVU_PROGRAM_TIMEOUT is above " + platform::Decimal(kMaxProgrammerCallLimit) +
                     u" s, the longest a call may be given: that is the limit");
        }
    }
    return true;
}

std::optional<std::int32_t> CMRW5160HIDISPSDKTestDlg::Answer(const ProgrammerCall& call, const char16_t* operation) {
    switch (call.outcome) {
        case ProgrammerCall::Outcome::kReturned:
            return call.result;
        case ProgrammerCall::Outcome::kTimedOut:
            WriteLog(u"MRW5160 FWUPDATE:the programmer did not return within " + platform::Decimal(callLimit_.count()) +
                     u" s (" + operation + u"): the MCU may not be programmed");
            break;
        case ProgrammerCall::Outcome::kEnded:
            WriteLog(u"MRW5160 FWUPDATE:the programmer stopped during " + std::u16string(operation) + u" (its process: " +
                     platform::Utf8ToUtf16(call.how) + u"): the MCU may not be programmed");
            break;
        case ProgrammerCall::Outcome::kAbandoned:
            WriteLog(u"MRW5160 FWUPDATE:the programming was abandoned during " + std::u16string(operation) +
                     u": the receiver may need the update again");
            break;
    }
    return std::nullopt;
}

std::optional<std::int32_t> CMRW5160HIDISPSDKTestDlg::CallOpenDevice(std::int32_t vendorId, std::int32_t productId) {
    if (!host_) return openDevice(vendorId, productId);
    return Answer(host_->OpenDevice(vendorId, productId, callLimit_), u"OpenDevice");
}

std::optional<std::int32_t> CMRW5160HIDISPSDKTestDlg::CallProgram(const std::string& image) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
    const auto count = static_cast<std::uint32_t>(image.size());
    if (!host_) return program(FirmwareLoadAddress, bytes, count);
    return Answer(host_->Program(FirmwareLoadAddress, bytes, count, callLimit_), u"Program");
}

bool CMRW5160HIDISPSDKTestDlg::SwitchToBootLoader(const std::string& image, const std::stop_token& stop) {
    const std::optional<std::int32_t> boot = CallOpenDevice(vidBoot, pidBoot);
    if (!boot) return false;
    if (*boot > 0) return true;
    for (int rounds = 1;; ++rounds) {
        const std::optional<std::int32_t> answer = CallOpenDevice(vid, pid);
        if (!answer) return false;
        const std::int32_t normal = *answer;
        if (normal == 0) {
            WriteLog(u"The receiver answers neither as " + platform::UsbId(vid, pid) + u" nor as its boot loader " +
                     platform::UsbId(vidBoot, pidBoot) + u": its MCU cannot be programmed");
            return false;
        }
        // OpenDevice gives 1 for "found" and 0 for "not found"; a plug-in's own negative codes
        // end the switch phase as "found", so that programming reports what went wrong.
        if (normal < 0) return true;
        if (stop.stop_requested()) return false;
        if (rounds > kMaxSwitchRounds) {
            WriteLog(u"Receiver did not enter its boot loader after " + platform::Decimal(kMaxSwitchRounds) +
                     u" switch requests");
            return false;
        }
        if (!CallProgram(image)) return false;
        pacer().Pause(milliseconds(1000));
        const std::optional<std::int32_t> switched = CallOpenDevice(vidBoot, pidBoot);
        if (!switched) return false;
        if (*switched > 0) return true;
    }
}

void CMRW5160HIDISPSDKTestDlg::IspWorker(std::stop_token stop, std::optional<std::string> prepared) {
    if (!BoundOrSaySo()) return SetResult(u"FAIL");
    std::string image;
    if (prepared) {
        image = std::move(*prepared);
    } else if (!ReadMcuImage(image)) {
        return SetResult(u"FAIL");
    }
    // Switch phase: bring the receiver into its boot-loader identity, for a bounded number of rounds.
    if (!SwitchToBootLoader(image, stop)) return SetResult(u"FAIL");

    // Programming phase.
    for (std::int32_t attempt = 1;; ++attempt) {
        const std::optional<std::int32_t> answer = CallProgram(image);
        if (!answer) return SetResult(u"FAIL");
        const std::int32_t code = *answer;
        if (code == 0) SetResult(u"PASS");
        WriteLog(u"MRW5160 FWUPDATE:" + ResultMessage(code) + u", UpdateCount:" + platform::Decimal(attempt));
        if (ResultMessage(code).empty()) {
            WriteLog(u"The programmer answered " + platform::Decimal(code) +
                     u", a code it does not define: the MCU may not be programmed");
        }
        pacer().Pause(milliseconds(200));
        if (code == 0) return;
        if (attempt >= repeatLimit || stop.stop_requested()) return SetResult(u"FAIL");
    }
}

}  // namespace kivu::isp
