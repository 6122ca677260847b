#include "updater/isp/isp_library.h"

#include <chrono>
#include <utility>
#include <vector>

#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/text.h"
#include "updater/config/firmware_folder.h"
#include "updater/isp/module_bitness.h"
#include "updater/log/log.h"
#include "updater/ota/checksum.h"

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

CMRW5160HIDISPSDKTestDlg::~CMRW5160HIDISPSDKTestDlg() { StopWorker(); }

void CMRW5160HIDISPSDKTestDlg::Bind(const std::u16string& folder, KivuWindowHandle window, bool later) {
    repeatLimit = config::kDefaultRepeatLimit;
    programFolder = folder;
    window_ = window;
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
        // Tests may have given a programmer bound without a library.
        if (!bound()) BindNow(stop);
    } else if (programmer_->lost()) {
        // The host of an earlier run may have crashed or been ended at a time-out.
        BindNow(stop);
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
    // A library that cannot start for its plug-in has said so in a box of its own: that it
    // failed to load is the same cause, and would send the user looking for a file that is there.
    const bool plugInCause = PlugInProblem(programFolder).has_value();
    const auto say = [this, plugInCause](const std::u16string& message) {
        if (plugInCause && message == LoadFailure()) {
            platform::DebugOutput(u"Not shown (the library's own box names its plug-in): " + message);
            return;
        }
        SayAtStartUp(message);
    };
    if (programmer_->Bind(programFolder, window_, say, stop) == Programmer::BindEnd::kStopped) {
        bindingPending_ = true;  // nothing was found out: the next run binds again
    }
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
    worker_ =
        std::jthread([this, prepared = std::exchange(preparedImage_, std::nullopt)](std::stop_token stop) mutable {
            IspWorker(stop, std::move(prepared));
            workerRunning_.store(false);
        });
}

bool CMRW5160HIDISPSDKTestDlg::BoundOrSaySo() const {
    if (bound()) return true;
    if (const std::string failure = programmer_->bindFailure(); !failure.empty()) {
        std::u16string line = platform::Utf8ToUtf16(failure);
        line[0] = u'T';  // "the programmer plug-in ..." begins the line
        WriteLog(line + u": the receiver's MCU cannot be programmed");
        return false;
    }
    // A binding that failed has no entry points to call.
    if (const std::optional<std::u16string> plugIn = PlugInProblem(programFolder); plugIn && !plugIn->empty()) {
        // The library is there; what it lacks is named, with the folder it goes to.
        std::u16string line = *plugIn;
        line[0] = u'T';
        WriteLog(line + u": the receiver's MCU cannot be programmed");
        return false;
    }
    WriteLog(u"MRW5160HIDISPSDK is not available: the receiver's MCU cannot be programmed");
    // The system said only that a load failed; a module of the other bitness is the common
    // cause with a maker's plug-in.
    const std::u16string plugin =
        platform::ReadProfileString(u"Plugin", u"Module", u"", platform::HostIniPath(programFolder));
    for (const std::u16string& module :
         {programFolder + LibraryRelativePath(),
          plugin.empty() ? std::u16string() : platform::ResolveAgainst(programFolder, plugin)}) {
        if (module.empty()) continue;
        if (const std::string other = OtherBitnessProblem(module); !other.empty())
            WriteLog(platform::Utf8ToUtf16(other));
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
    programmer_->Abandon();
}

void CMRW5160HIDISPSDKTestDlg::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

bool CMRW5160HIDISPSDKTestDlg::ReadMcuImage(std::string& image) const {
    const std::u16string path = config::FirmwareFolder(programFolder) + firmwareFile;
    if (verifiedMcuImage) {
        image = *verifiedMcuImage;
    } else if (!platform::FileExists(path)) {
        WriteLog(u"Cannot find the MCU firmware file " + path);
        return false;
    }
    std::string why;
    // One byte past the bound tells an oversized file without reading it whole.
    if (!verifiedMcuImage &&
        !platform::ReadWholeFile(path, std::size_t{kMaxMcuImageSize} + 1, image, &why, platform::Oversize::kTruncate)) {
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
    WriteLog(u"MCU image " + path + u": " + platform::Decimal(static_cast<long long>(image.size())) +
             u" bytes, sum16 " + platform::Hex(sum16, 4));
    programmer_->LogHowCallsRun();
    return true;
}

std::optional<std::int32_t> CMRW5160HIDISPSDKTestDlg::CallProgram(const std::string& image) {
    return programmer_->Program(FirmwareLoadAddress, reinterpret_cast<const std::uint8_t*>(image.data()),
                                static_cast<std::uint32_t>(image.size()));
}

bool CMRW5160HIDISPSDKTestDlg::SwitchToBootLoader(const std::string& image, const std::stop_token& stop) {
    const std::optional<std::int32_t> boot = programmer_->OpenDevice(vidBoot, pidBoot);
    if (!boot) return false;
    if (*boot > 0) return true;
    for (int rounds = 1;; ++rounds) {
        const std::optional<std::int32_t> answer = programmer_->OpenDevice(vid, pid);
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
        const std::optional<std::int32_t> switched = programmer_->OpenDevice(vidBoot, pidBoot);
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
