#include "updater/isp/isp_library.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/text.h"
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


std::u16string LibraryRelativePath() {
    return std::u16string(u"Bin") + platform::kPathSeparator + u"MRW5160HIDISPSDK" + platform::kModuleSuffix;
}

CMRW5160HIDISPSDKTestDlg::~CMRW5160HIDISPSDKTestDlg() {
    StopWorker();
    // A bound library stays loaded until the process ends: its plug-in may still hold the window.
    platform::KeepLoadedUntilExit(std::move(library_));
}

void CMRW5160HIDISPSDKTestDlg::Bind(const std::u16string& folder, KivuWindowHandle window) {
    repeatLimit = config::kDefaultRepeatLimit;
    programFolder = folder;
    auto fail = [this](const std::u16string& message) {
        platform::ShowMessageBox(message);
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
        platform::ShowMessageBox(u"Failed to load MRW5160HIDISPSDK" + std::u16string(platform::kModuleSuffix) + u".");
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
    // A binding that failed at start-up has no entry points to call.
    WriteLog(u"MRW5160HIDISPSDK is not available: the receiver's MCU cannot be programmed");
    return false;
}

bool CMRW5160HIDISPSDKTestDlg::PrepareMcuStage(const config::UpdateSettings& settings) {
    preparedImage_.reset();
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

void CMRW5160HIDISPSDKTestDlg::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

bool CMRW5160HIDISPSDKTestDlg::ReadMcuImage(std::string& image) const {
    const std::u16string path = programFolder + firmwareFile;
    if (!platform::FileExists(path)) {
        WriteLog(u"Cannot find the MCU firmware file " + path);
        return false;
    }
    std::string why;
    // The count handed to Program is 32-bit.
    if (!platform::ReadWholeFile(path, 0xFFFFFFFFu, image, &why)) {
        WriteLog(u"Cannot read the MCU firmware file " + path + u": " + platform::Utf8ToUtf16(why));
        return false;
    }
    if (image.empty()) {
        // Programming nothing would erase the MCU and could still report success.
        WriteLog(u"The MCU firmware file " + path + u" is empty");
        return false;
    }
    // What is about to be programmed, so that the log can be matched against the file afterwards.
    std::uint16_t sum16 = 0;
    for (const char byte : image) sum16 = static_cast<std::uint16_t>(sum16 + static_cast<std::uint8_t>(byte));
    WriteLog(u"MCU image " + path + u": " + platform::Decimal(static_cast<long long>(image.size())) + u" bytes, sum16 " +
             platform::Hex(sum16, 4));
    return true;
}

bool CMRW5160HIDISPSDKTestDlg::SwitchToBootLoader(const std::string& image, const std::stop_token& stop) {
    if (openDevice(vidBoot, pidBoot) > 0) return true;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
    const auto count = static_cast<std::uint32_t>(image.size());
    for (int rounds = 1;; ++rounds) {
        const std::int32_t normal = openDevice(vid, pid);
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
        program(FirmwareLoadAddress, bytes, count);
        pacer().Pause(milliseconds(1000));
        if (openDevice(vidBoot, pidBoot) > 0) return true;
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
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
    const auto count = static_cast<std::uint32_t>(image.size());
    for (std::int32_t attempt = 1;; ++attempt) {
        const std::int32_t code = program(FirmwareLoadAddress, bytes, count);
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
