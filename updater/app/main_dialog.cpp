#include "updater/app/main_dialog.h"

#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"
#include "updater/app/failure_words.h"
#include "updater/config/firmware_folder.h"
#include "updater/hid/hid_device.h"
#include "updater/log/log.h"
#include "updater/ota/firmware_choice.h"
#include "updater/ota/firmware_image.h"
#include "updater/ota/protocol.h"
#include "updater/release/release_check.h"

namespace kivu::app {

CCustomMainDlg::CCustomMainDlg(DialogHost& host, ota::UpdateEngine& engine, std::unique_ptr<isp::Programmer> programmer,
                               std::optional<std::u16string> programFolderOverride)
    : ispLibrary(std::move(programmer)),
      host_(host),
      engine_(engine),
      programFolderOverride_(std::move(programFolderOverride)) {}

CCustomMainDlg::CCustomMainDlg(DialogHost& host, ota::UpdateEngine& engine,
                               std::optional<std::u16string> programFolderOverride)
    : CCustomMainDlg(host, engine, std::make_unique<isp::InProcessProgrammer>(), std::move(programFolderOverride)) {}

bool CCustomMainDlg::OnInitDialog() {
    host_.SetIcons();
    ResolveProgramFolder();
    ispLibrary.repeatLimit = config::kDefaultRepeatLimit;
    // Read before the binding, whose message boxes a mouse update does not need.
    const config::SettingsFile file = config::ReadSettings(firmwareFolder);
    ispLibrary.quietStartUp = file.read && file.settings.DEVICE == config::kDeviceMouse;
    // The binding (a programmer host, the library, its plug-in, which may take long or never
    // end) waits for a run that needs the MCU stage, and is then made on the run's starter
    // thread: the window paints and closes meanwhile, and a mouse update never loads it.
    ispLibrary.Bind(programFolder, nullptr, true);
    // An installed program folder is read-only for users: the log then goes to their state folder.
    logFellBack_ = UseProgramLog(programFolder);
    WriteLog(u"Init");

    settingsRead = file.read;
    settingsStatus = file.problem;
    if (file.read) settings = file.settings;
    if (file.repeatLimit) ispLibrary.repeatLimit = *file.repeatLimit;
    if (file.contentPauseMs) engine_.contentPause.store(*file.contentPauseMs);

    skinRead = skinDocument.LoadFile(config::PictureFolder(programFolder) + config::kSkinFileName);
    if (skinRead) {
        LoadSkin();
        const HiddenControls controls = host_.CreateHiddenControls(progressArea);
        progressBar = controls.progressBar;
        outcomeDisplay = controls.outcomeDisplay;
        resultControl = controls.resultControl;
        if (outcomeDisplay != nullptr) outcomeDisplay->SetText(u"TEST");
        if (resultControl != nullptr) resultControl->SetText(u"TEST");
        engine_.progressControl = progressBar;
        otaResult_.inner = resultControl;
        engine_.resultControl = resultControl != nullptr ? &otaResult_ : nullptr;
        ispLibrary.resultControl = resultControl;
    } else {
        WriteLog(u"Cannot Read Skin File!");
        // The window shows why instead of a black box, and a click on its X closes it.
        exitArea = FallbackCloseArea(clientWidth_);
    }
    return true;
}

void CCustomMainDlg::OnSize(int width, int) {
    clientWidth_ = width;
    if (!skinRead) exitArea = FallbackCloseArea(width);
}

void CCustomMainDlg::LoadSkin() {
    skinFace = config::ReadSkinFace(skinDocument);
    host_.LoadBackground(config::PictureFolder(programFolder) + skinFace.mainPicture, backgroundWidth,
                         backgroundHeight);
    host_.MoveWindow(0, 0, backgroundWidth, backgroundHeight);
    exitArea = skinFace.exit.rect;
    startArea = skinFace.buttonStart.rect;
    progressArea = skinFace.progress.rect;
    statusArea = config::ReadWordsArea(skinDocument, config::SkinLayout::kStatus, 0xD8DEEA);
    reasonArea = config::ReadWordsArea(skinDocument, config::SkinLayout::kReason, 0xF0B35A);
}

void CCustomMainDlg::RefreshWords() {
    FaceWords now = DescribeFaceWords(*this);
    if (now == faceWords_) return;
    const config::Rect changed = config::Union(FaceWordsArea(*this, faceWords_), FaceWordsArea(*this, now));
    if (!changed.Empty()) host_.Invalidate(changed);
    faceWords_ = std::move(now);
}

void CCustomMainDlg::SetProgress(int percent) {
    if (progressBar != nullptr) progressBar->SetPosition(percent);
}

void CCustomMainDlg::Enter(RunPhase next) {
    if (Polled(next) && !Polled(phase_)) host_.SetTimer(kPollTimerId, kPollPeriod);
    if (!Polled(next) && Polled(phase_)) host_.KillTimer(kPollTimerId);
    phase_ = next;
}

void CCustomMainDlg::EndPolling() {
    Enter(phase_ == RunPhase::kClosing || phase_ == RunPhase::kClosed ? RunPhase::kClosed : RunPhase::kIdle);
}

void CCustomMainDlg::PressStart() {
    if (startArea.Empty()) return;
    OnLButtonDown((startArea.left + startArea.right) / 2, (startArea.top + startArea.bottom) / 2);
}

void CCustomMainDlg::OnLButtonDown(int x, int y) {
    if (startArea.Contains(x, y)) {
        switch (buttonState) {
            case Idle:
                if (!startEnabled) break;
                OnStartClicked();
                return;
            case Pressed: host_.Invalidate(startArea); break;
            case Passed: startEnabled = true; break;
            case Failed:
                buttonState = Idle;
                host_.Invalidate(startArea);
                ShowPercent(0);
                startEnabled = true;
                RefreshWords();
                break;
            default: break;
        }
    }
    if (exitArea.Contains(x, y)) return RequestClose();
    if (!startArea.Contains(x, y) && !progressArea.Contains(x, y)) host_.StartWindowDrag(x, y);
}

// Waiting for the device after a PASS is not a run: closing then needs no question.
bool CCustomMainDlg::RunInProgress() const {
    return (Polled(phase_) && phase_ != RunPhase::kConfirming) || ispLibrary.WorkerRunning();
}

void CCustomMainDlg::RequestClose() {
    if (phase_ == RunPhase::kClosing || phase_ == RunPhase::kClosed) return;  // already waiting for the programming
    if (!RunInProgress()) return host_.EndDialog(IDCANCEL);
    if (!platform::AskYesNo(
            u"An update is running; stopping now may leave the device needing the update again. Stop it?")) {
        return;
    }
    // The run may have ended while the question was open (on some systems the box holds this
    // thread's timers): its verdict is taken first, so that a finished run is not said to be
    // stopped. A receiver's radio stage is not taken over: its MCU stage would begin.
    const bool radioOfAReceiver = settings.DEVICE == config::kDeviceReceiver && stage_ == RunStage::kTransfer;
    if (Polled(phase_) && !starting() && !radioOfAReceiver && resultControl != nullptr &&
        !resultControl->Text().empty()) {
        OnTimer(kPollTimerId);
    }
    if (!RunInProgress()) return host_.EndDialog(IDCANCEL);
    if (ispLibrary.WorkerRunning()) {
        // The MCU programming cannot be stopped: the window stays until it returns, so that
        // nobody takes it for the end and unplugs the receiver.
        WriteLog(u"The window closes when the MCU programming ends, which cannot be stopped");
        // A programming whose verdict is already shown only ends its worker: nothing is followed.
        Enter(phase_ == RunPhase::kRunning ? RunPhase::kClosing : RunPhase::kClosed);
        host_.SetTimer(kCloseWaitTimerId, kPollPeriod);
        return;
    }
    StopRun();
    WriteLog(u"The run was stopped by closing the window: the device may need the update again");
    host_.EndDialog(IDCANCEL);
}

void CCustomMainDlg::OnStartClicked() {
    // The window that the plug-in's messages go to belongs to the dialog's thread: made here,
    // and only for a binding still to come (under Wine a thread's first window costs a frame).
    if (ispLibrary.bindingPending()) ispLibrary.SetBindingWindow(host_.WindowHandle());
    startEnabled = false;
    buttonState = Pressed;
    // Every run starts at its first stage, whatever DEVICE says: a stage left over from a failed
    // run would skip the OTA stage's hand-over and could report a PASS for a stage that never ran.
    stage_ = RunStage::kTransfer;
    if (const std::u16string problem = config::DeviceProblem(settings); !problem.empty()) {
        return RefuseStart(problem);
    }
    if (const std::u16string refusal = CheckRelease(); !refusal.empty()) return RefuseStart(refusal);
    WriteLog(settings.DEVICE == config::kDeviceReceiver ? u"state_start--Device:RX" : u"state_start--Device:TX");
    if (!ReleaseIsSound()) return RefuseStart(u"Cannot Open Kivu Bin File!");
    if (startInBackground) {
        if (!BeginBackgroundStart()) return RefuseStart(u"Kivu Update failed!");
        host_.Invalidate(startArea);
        ShowPercent(0);
        RefreshWords();
        return;
    }
    if (!StartUpdate()) {
        ShowOutcome(u"FAIL", Failed);  // as after the background start
        return;
    }
    Enter(RunPhase::kRunning);
    host_.Invalidate(startArea);
    if (!bootLoaderRoute()) ShowPercent(0);
    RefreshWords();
}

bool CCustomMainDlg::ReleaseIsSound() {
    ResolveProgramFolder();
    // Settings that cannot be read would send the run to the built-in identifiers, which may be
    // another device's.
    if (!settingsRead) {
        WriteLog(u"The settings file " + firmwareFolder + u"UpdataSetting.xml cannot be used: " + settingsStatus);
        return false;
    }
    const std::u16string chosen = ota::BinArgument(engine_.commandLine);
    if (chosen.empty() && settings.BINFILE.empty()) return false;
    const std::u16string name = chosen.empty() ? platform::Utf8ToUtf16(settings.BINFILE) : chosen;
    const std::u16string path = chosen.empty() ? firmwareFolder + name : chosen;
    engine_.firmwarePath = path;  // what the words of the refusal name
    if (!platform::FileExists(path)) {
        if (chosen.empty()) {
            if (const std::u16string why = config::WhyNotThere(firmwareFolder, name); !why.empty()) {
                WriteLog(u"The firmware file " + path + u" is not there: " + why);
            }
        }
        return false;
    }
    // Read as the run will read it, with the largest chunks a device may ask for: what a file is
    // refused for here does not depend on the device. The run reads it again once the device
    // has said how to cut it.
    ota::FirmwareImage image;
    const ota::ImageSource source{path, static_cast<std::uint16_t>(ota::kMaxChunk), ota::kImageCapacity,
                                  static_cast<std::uint16_t>(ota::kMaxChunk + 9)};
    std::u16string refusal;
    if (ota::LoadImage(image, source, &refusal)) return true;
    if (!refusal.empty()) WriteLog(refusal);
    return false;
}

void CCustomMainDlg::RefuseStart(const std::u16string& reason) {
    WriteLog(reason);
    startFailure_ = reason;
    ShowOutcome(u"FAIL", Failed);
}

std::u16string CCustomMainDlg::CheckRelease() {
    ResolveProgramFolder();
    engine_.verifiedImagePath.clear();
    engine_.verifiedImage.clear();
    ispLibrary.verifiedMcuImage.reset();
    release::ReleaseCheck check = release::CheckRelease(
        firmwareFolder, programFolder + platform::Widen(release::kKeysFolderName) + platform::kPathSeparator,
        release::FilesTheUpdateReads(settings));
    if (!check.HasManifest()) return {};  // a release as before manifests
    if (!check.Usable()) {
        std::u16string words = u"The release in " + firmwareFolder + u" is refused: ";
        for (std::size_t k = 0; k < check.problems.size(); ++k) {
            words += (k > 0 ? u"; " : u"") + platform::Utf8ToUtf16(check.problems[k]);
        }
        return words;
    }
    const release::Manifest& manifest = check.manifest;
    WriteLog(u"Release " + platform::Utf8ToUtf16(manifest.device + " " + manifest.version.Words()) + u" in " +
             firmwareFolder + u": " +
             (check.signature == release::SignatureState::kValid ? u"signed by " + platform::Utf8ToUtf16(check.key)
                                                                 : std::u16string(u"not signed")) +
             u", every file as its manifest lists it");
    // The stages send the bytes that were checked, never the files read again.
    if (const auto image = check.contents.find(settings.BINFILE); image != check.contents.end()) {
        engine_.verifiedImagePath = firmwareFolder + platform::Utf8ToUtf16(settings.BINFILE);
        engine_.verifiedImage = std::move(image->second);
    }
    if (const auto mcu = check.contents.find(platform::Utf16ToUtf8(settings.BINFILE_BL)); mcu != check.contents.end()) {
        ispLibrary.verifiedMcuImage = std::move(mcu->second);
    }
    return {};
}

bool CCustomMainDlg::BeginBackgroundStart() {
    PrepareStart();
    const std::int32_t stage = receiverStage();
    if (!start_.Start([this, stage](std::stop_token stop) { return FindRoute(stage, stop); })) return false;
    Enter(RunPhase::kStarting);
    return true;
}

void CCustomMainDlg::ShowPercent(std::int32_t percent) {
    shownPercent = percent;
    host_.Invalidate(progressArea);
    SetProgress(percent);
}

void CCustomMainDlg::ResolveProgramFolder() {
    if (programFolderOverride_) {
        programFolder = *programFolderOverride_;
    } else {
        platform::GetProgramFolder(programFolder);
    }
    firmwareFolder = config::FirmwareFolder(programFolder);
}

bool CCustomMainDlg::StartUpdate() {
    PrepareStart();
    return ApplyStart(FindRoute(receiverStage(), {}));
}

void CCustomMainDlg::PrepareStart() {
    startFailure_.clear();
    ResolveProgramFolder();
    if (outcomeDisplay != nullptr) outcomeDisplay->SetText(u"");
    if (resultControl != nullptr) resultControl->SetText(u"");
    engine_.vendorId = settings.VID;
    engine_.productId = settings.PID;
    engine_.transportKind = ota::kTransportHid;
    engine_.firmwareFolder = firmwareFolder;
    engine_.session.ForgetGone();
}

CCustomMainDlg::StartOutcome CCustomMainDlg::FindRoute(std::int32_t stage, std::stop_token stop) {
    // A refusal writes its line and keeps it as the reason the caller may show.
    auto refuse = [](std::u16string line, bool write = true) {
        if (write && !line.empty()) WriteLog(line);
        return StartOutcome{StartOutcome::kRefused, std::move(line)};
    };

    // Before the first byte goes to the receiver: a radio updated without its MCU would be left
    // beside old MCU firmware.
    // The binding is made here too, off the window's thread; a stop (the window closed) ends it.
    const auto stoppedWhileBinding = [&] {
        return refuse(u"The start was stopped while the programmer plug-in was loading");
    };
    if (settings.DEVICE == config::kDeviceReceiver && stage == kRadioStage &&
        !ispLibrary.PrepareMcuStage(settings, stop)) {
        if (stop.stop_requested()) return stoppedWhileBinding();
        return refuse(LastLogMessage(), false);  // the reason is the line just written
    }
    engine_.session.set_stop_token(stop);
    const bool connected = engine_.Connect();
    std::string infoText;
    std::uint16_t infoNumber = 0;
    const bool identified = connected && ota::OpenAndIdentify(engine_.session, infoText, infoNumber);
    engine_.session.set_stop_token({});
    if (stop.stop_requested()) return refuse(u"The start was stopped before the device answered");

    if (!engine_.session.link.heldBy.empty()) {
        // Two updaters on one device livelock in retries and leave it half written.
        return refuse(u"The device " + platform::UsbId(settings.VID, settings.PID) + u" is being updated by " +
                      platform::Utf8ToUtf16(engine_.session.link.heldBy) + u": this run leaves it alone");
    }
    if (!connected) {
        if (stage != kRadioStage) return refuse(u"Cannot Find Device!", false);
        hid::HidInterfaceList bootLoader;
        if (hid::EnumerateInterfaces(bootLoader, settings.VID_BL, settings.PID_BL)) {
            WriteLog(u"Bootloader Found, Update Marlow Bootloader");
            // The MCU stage follows at once: bound here, not on the window's thread. A binding
            // that fails ends that stage with its reason.
            ispLibrary.BindForRun(stop);
            if (stop.stop_requested()) return stoppedWhileBinding();
            return {StartOutcome::kBootLoader, {}};
        }
        return refuse(u"Cannot Find Device!");
    }
    if (!identified) return refuse(u"the device did not answer the handshake", false);
    if (!engine_.LoadImage(firmwareFolder + platform::Utf8ToUtf16(settings.BINFILE))) {
        return refuse(u"Cannot Open Kivu Bin File!");
    }
    engine_.callerTag = settings.callerTag;
    if (!engine_.StartWorkers()) return refuse(u"Kivu Update failed!");
    return {StartOutcome::kOta, {}};
}

bool CCustomMainDlg::ApplyStart(StartOutcome outcome) {
    ispLibrary.ShowBindingMessages();  // on the dialog's thread, where its message boxes belong
    switch (outcome.route) {
        case StartOutcome::kOta: return true;
        case StartOutcome::kBootLoader:
            stage_ = RunStage::kMcuFromBootLoader;
            ShowPercent(50);
            StartIspWorker();
            return true;
        case StartOutcome::kRefused: break;
    }
    startFailure_ = std::move(outcome.reason);
    return false;
}

void CCustomMainDlg::StopStarting() {
    if (phase_ != RunPhase::kStarting) return;
    start_.Stop();
    Enter(RunPhase::kIdle);
}

void CCustomMainDlg::StopRun() {
    StopConfirming();
    StopStarting();
    engine_.StopWorkers();
    ispLibrary.StopWorker();
}

void CCustomMainDlg::StartIspWorker() { ispLibrary.StartIspWorker(settings); }

void CCustomMainDlg::ShowOutcome(const char16_t* text, std::int32_t state) {
    if (outcomeDisplay != nullptr) outcomeDisplay->SetText(text);
    buttonState = state;
    // The next click on Start may begin a run: after FAIL at once, after PASS once clicked.
    startEnabled = true;
    host_.Invalidate(startArea);
    host_.Invalidate(progressArea);
    EndPolling();
    comeback_.reset();
    // A window that closes at the verdict leaves nobody to tell what came back.
    if (state == Passed && confirmAfterPass && phase_ != RunPhase::kClosed) BeginConfirmation();
    if (state == Failed) {
        failureWords = startFailure_.empty() ? FailureInWords(*this, engine_) : StartFailureInWords(*this, engine_);
        if (failureWords.empty()) {
            failureWords = u"the update failed: " + (startFailure_.empty() ? LastLogMessage() : startFailure_);
        }
    }
    RefreshWords();
}

void CCustomMainDlg::OnTimer(int id) {
    if (id == kCloseWaitTimerId) {
        if (ispLibrary.WorkerRunning()) return;
        host_.KillTimer(kCloseWaitTimerId);
        if (phase_ == RunPhase::kClosing) OnTimer(kPollTimerId);  // the programming's verdict reaches the log first
        host_.EndDialog(IDCANCEL);
        return;
    }
    if (id != kPollTimerId) return;
    if (phase_ == RunPhase::kConfirming) {
        if (confirmation_.Done()) TakeConfirmation();
        return;
    }
    if (phase_ == RunPhase::kStarting) {
        if (!start_.Done()) return RefreshWords();  // still looking for the device
        Enter(RunPhase::kRunning);
        // No run began: FAIL, as after any failure, so that the screen answers the click and the
        // next click returns to Start (for example after plugging the device in).
        if (!ApplyStart(start_.Take())) ShowOutcome(u"FAIL", Failed);
        return;  // the run is polled from the next tick on, as after a start on this thread
    }
    shownPercent = progressBar != nullptr ? progressBar->Position() : 0;
    if (settings.DEVICE == config::kDeviceReceiver && stage_ == RunStage::kTransfer) shownPercent /= 2;
    resultText = resultControl != nullptr ? resultControl->Text() : std::u16string();

    if (resultText == u"PASS") {
        if (settings.DEVICE == config::kDeviceMouse) {
            WriteLog(u"Mouse Kivu_FWUpdate....:Pass");
            ShowOutcome(u"PASS", Passed);
        } else if (stage_ == RunStage::kTransfer) {
            WriteLog(u"Dongle Kivu_FWUpdate....:Pass");
            stage_ = RunStage::kMcuAfterRadio;
            engine_.pacer().Pause(std::chrono::milliseconds(1000));
            ShowPercent(50);
            StartIspWorker();
        } else {
            WriteLog(u"Dongle MRW5160_FWUpdate....:Pass");
            ShowOutcome(u"PASS", Passed);
        }
    } else if (resultText == u"FAIL") {
        ShowOutcome(u"FAIL", Failed);
    } else if (shownPercent > 100) {
        EndPolling();
    } else {
        buttonState = Idle;
        host_.Invalidate(progressArea);
    }
    RefreshWords();
}

void CCustomMainDlg::BeginConfirmation() {
    confirmBefore_.reset();
    if (!bootLoaderRoute()) confirmBefore_ = ota::DeviceIdentity{engine_.deviceInfoText, engine_.deviceInfoNumber};
    confirmWait_ = ota::RestartWait();
    WriteLog(u"Waiting up to " + platform::Decimal(static_cast<std::uint32_t>(confirmWait_.count() / 1000)) +
             u" s for the device to come back from its reset");
    // The receiver comes back from its MCU stage under its normal identity, its radio answering.
    const auto await = [this, wanted = settings, wait = confirmWait_](std::stop_token stop) {
        Confirmation found;
        found.comeback = ota::AwaitComeback(wanted.VID, wanted.PID, wait, engine_.pacer(), stop);
        hid::HidInterfaceList bootLoader;
        found.bootLoaderSeen =
            !found.comeback.back && hid::EnumerateInterfaces(bootLoader, wanted.VID_BL, wanted.PID_BL);
        return found;
    };
    if (!confirmation_.Start(await)) {
        WriteLog(u"The device's return cannot be awaited: no thread could be made");
        return;
    }
    Enter(RunPhase::kConfirming);
}

void CCustomMainDlg::TakeConfirmation() {
    const Confirmation found = confirmation_.Take();
    Enter(RunPhase::kIdle);
    comeback_ = DescribeComeback(settings, confirmBefore_, found.comeback, confirmWait_, found.bootLoaderSeen);
    WriteLog(comeback_->logLine);
    RefreshWords();
}

void CCustomMainDlg::StopConfirming() {
    if (phase_ != RunPhase::kConfirming) return;
    confirmation_.Stop();
    Enter(RunPhase::kIdle);
    WriteLog(u"The run ended before the device came back: its new firmware was not confirmed");
}

std::intptr_t CCustomMainDlg::OnIspProgress(std::uintptr_t wParam, std::intptr_t) {
    platform::DebugOutput(platform::Decimal(static_cast<std::uint32_t>(wParam)) + u"\n");
    SetProgress(50 + static_cast<std::int32_t>(wParam) / 2);
    return 0;
}

}  // namespace kivu::app
