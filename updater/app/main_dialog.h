// The main dialog's logic: its members, its initialisation in order, and the update sequence
// behind the Start button with its poll timer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "updater/app/background_task.h"
#include "updater/app/comeback_report.h"
#include "updater/app/dialog_host.h"
#include "updater/app/face_words.h"
#include "updater/config/settings.h"
#include "updater/config/skin.h"
#include "updater/config/xml_document.h"
#include "updater/isp/isp_library.h"
#include "updater/ota/update_engine.h"

namespace kivu::app {

inline constexpr int kPollTimerId = 11023;
// Ticks while a closed window waits for the MCU programming to end.
inline constexpr int kCloseWaitTimerId = 11024;
inline constexpr std::chrono::milliseconds kPollPeriod{40};

// The dialog template's size where its dialog units come to these pixels; the window's size
// while no skin picture sizes it. The system's dialog font decides the real size (see OnSize).
inline constexpr int kTemplateWidth = 464;
inline constexpr int kTemplateHeight = 286;
// Where a window without a readable skin can be closed with a click (see DescribeFallback): at
// the top right of a client area `clientWidth` pixels wide.
constexpr config::Rect FallbackCloseArea(int clientWidth) { return {clientWidth - 36, 8, clientWidth - 8, 36}; }

enum ButtonState : std::int32_t { Idle = 1, Pressed = 2, Passed = 3, Failed = 4 };
// The receiver's two stages: its radio over the OTA protocol, then its MCU through the ISP library.
enum ReceiverStage : std::int32_t { kRadioStage = 0, kMcuStage = 1 };

// What the dialog is doing about a run; the poll timer runs in the phases that follow a thread
// (see Polled). The stage of the route is kept apart (RunStage): it outlives the run, whose
// outcome is worded after it.
enum class RunPhase : std::uint8_t {
    kIdle,        // no run: none yet, its outcome is shown, or its percentage ran past 100
    kStarting,    // the start task looks for the device (and binds the programmer when needed)
    kRunning,     // a stage's worker runs; the poll timer follows its controls
    kConfirming,  // PASS is shown; the confirmation task waits for the device's return
    kClosing,     // closed during the MCU programming: the run goes on, the window ends at its verdict
    kClosed,      // the same, the verdict taken: the window ends at the next close-wait tick
};
constexpr bool Polled(RunPhase phase) {
    return phase == RunPhase::kStarting || phase == RunPhase::kRunning || phase == RunPhase::kConfirming ||
           phase == RunPhase::kClosing;
}
// The stage of its route that the current or last run is in.
enum class RunStage : std::uint8_t {
    kTransfer,           // the OTA transfer: the mouse, or the receiver's radio (receiverStage 0)
    kMcuAfterRadio,      // the receiver's MCU, its radio done (receiverStage 1)
    kMcuFromBootLoader,  // the MCU of a receiver found in its boot loader, the only stage (receiverStage 1)
};

class CCustomMainDlg {
public:
    // The binding goes through `programmer`, which the process's setup chose. `programFolder`
    // stands in for the executable's folder (tests); by default it is that folder.
    CCustomMainDlg(DialogHost& host, ota::UpdateEngine& engine, std::unique_ptr<isp::Programmer> programmer,
                   std::optional<std::u16string> programFolderOverride = std::nullopt);
    // The library loaded into this process (tests, tools).
    CCustomMainDlg(DialogHost& host, ota::UpdateEngine& engine,
                   std::optional<std::u16string> programFolderOverride = std::nullopt);
    CCustomMainDlg(const CCustomMainDlg&) = delete;
    CCustomMainDlg& operator=(const CCustomMainDlg&) = delete;

    // The initialisation, once the window exists and before it is shown.
    bool OnInitDialog();
    // A press of the left button at client coordinates.
    void OnLButtonDown(int x, int y);
    // Return or Space: what a click in the middle of the Start area does (it is the only button).
    void PressStart();
    void OnTimer(int id);
    // WM_ISP_PROGRESS; may arrive on any thread (it only sets the progress control).
    std::intptr_t OnIspProgress(std::uintptr_t wParam, std::intptr_t lParam);
    // Escape, Alt+F4 and the window's close controls.
    void OnCancel() { RequestClose(); }
    // Closes the window; during a run only when the user says so, and during the MCU stage only
    // once the programming has returned (an unplugged receiver could be left broken).
    void RequestClose();
    // The client area's size in pixels, once known and whenever it changes (after
    // OnInitDialog). Without a skin the window keeps the template's size in dialog units, whose
    // pixels depend on the system's dialog font, so the page's X follows the real right edge.
    void OnSize(int width, int height);

    bool StartUpdate();
    void StartIspWorker();

    // Whether a click on Start looks for the device on a thread of its own: a device that does
    // not answer is asked for about two minutes, and the window must keep painting and close
    // within a frame meanwhile. The poll timer takes the result over on the dialog's thread.
    // Off, the click runs StartUpdate itself (the tests of the sequence on virtual time).
    bool startInBackground = true;
    // Whether a PASS is followed by asking the device, back from the reset that starts its new
    // firmware, who it is now: on a thread of its own, whose answer the poll timer takes over
    // (comeback()). Off, the PASS ends the run (the tests of the sequence alone).
    bool confirmAfterPass = true;
    RunPhase phase() const { return phase_; }
    // Whether the device is being waited for after a PASS.
    bool confirming() const { return phase_ == RunPhase::kConfirming; }
    // What the last confirmation found; none before it ended.
    const std::optional<ComebackReport>& comeback() const { return comeback_; }
    // Whether a background start is still looking for the device.
    bool starting() const { return phase_ == RunPhase::kStarting; }
    // Ends the whole run cooperatively: the start, the OTA workers, and the ISP worker once its
    // programming returns (it cannot be interrupted). Returns when all have ended.
    void StopRun();

    // The members, in the order of the dialog's table.
    config::UpdateSettings settings;
    std::u16string programFolder;
    std::u16string firmwareFolder;  // the settings' and the firmware files' (config/firmware_folder.h)
    bool settingsRead = false;      // UpdataSetting.xml was read; else settingsStatus says why, in words
    std::u16string settingsStatus;
    config::XmlDocument skinDocument;
    bool skinRead = false;
    int backgroundWidth = 0, backgroundHeight = 0;
    ota::ResultChannel* outcomeDisplay = nullptr;
    ota::ResultChannel* resultControl = nullptr;
    ota::ProgressChannel* progressBar = nullptr;
    config::Rect exitArea;
    config::Rect startArea;
    std::int32_t buttonState = Idle;
    bool startEnabled = true;
    config::Rect progressArea;
    std::int32_t shownPercent = 0;
    std::u16string resultText;
    isp::CMRW5160HIDISPSDKTestDlg ispLibrary;
    // The skin's items, parsed when it was loaded: what painting draws.
    config::SkinFace skinFace;
    // The skin's optional areas for the window's own words (see FaceWords).
    config::WordsArea statusArea, reasonArea;
    // Why the last run failed, in words a user can act on (set with FAIL).
    std::u16string failureWords;

    ota::UpdateEngine& engine() { return engine_; }
    const ota::UpdateEngine& engine() const { return engine_; }
    bool pollTimerRunning() const { return Polled(phase_); }
    // The receiver's stage of the current or last run: kRadioStage or kMcuStage.
    std::int32_t receiverStage() const { return stage_ == RunStage::kTransfer ? kRadioStage : kMcuStage; }
    // Whether the last start found the receiver in its boot loader (only the MCU stage runs).
    bool bootLoaderRoute() const { return stage_ == RunStage::kMcuFromBootLoader; }
    // The words on the face as last painted, and the area they need repainted when they change.
    const FaceWords& faceWords() const { return faceWords_; }
    // Takes the face's words anew and has their area repainted when they changed.
    void RefreshWords();
    // Why the last StartUpdate that returned false could not start a run (its log line).
    const std::u16string& startFailure() const { return startFailure_; }
    // Whether the log went to the user's state folder because the program folder cannot be
    // written (LogTarget.folder says where).
    bool logFellBack() const { return logFellBack_; }

private:
    // The OTA worker's result control: the host's, and a wake-up for the host once the text is
    // set, because the OTA worker does nothing after it. (The ISP worker writes its log line
    // after its result; it keeps the plain control so that the dialog's line still follows.)
    struct WakingResult final : ota::ResultChannel {
        explicit WakingResult(DialogHost& owner) : host(owner) {}
        void SetText(const std::u16string& text) override {
            if (inner != nullptr) inner->SetText(text);
            host.Wake();
        }
        std::u16string Text() const override { return inner != nullptr ? inner->Text() : std::u16string(); }
        DialogHost& host;
        ota::ResultChannel* inner = nullptr;
    };
    // What looking for the device found: the OTA route with its workers started, the boot
    // loader (the ISP stage is the dialog's to start), or a refusal with its reason.
    struct StartOutcome {
        enum Route { kRefused, kOta, kBootLoader } route = kRefused;
        std::u16string reason;
    };
    // What the confirmation task found.
    struct Confirmation {
        ota::Comeback comeback;
        bool bootLoaderSeen = false;  // the receiver's boot loader was on the bus after the wait
    };
    // A click on Start while it is enabled.
    void OnStartClicked();
    bool RunInProgress() const;
    // Moves to `next`, starting or stopping the poll timer as the phases differ in it.
    void Enter(RunPhase next);
    // The poll timer stops: the run is no longer followed (and a closing window may end).
    void EndPolling();
    // Whether the settings and the firmware file they name can be sent, as far as that can be
    // told without the device: a broken release is refused before the device hears a word. Each
    // refusal that has words of its own writes them to the log.
    bool ReleaseIsSound();
    // No run: the reason goes to the log and stays as the start's failure; the button shows FAIL.
    void RefuseStart(const std::u16string& reason);
    // Holds the release folder against its manifest (when it has one) before any device is
    // touched, and hands the checked bytes to the stages. Why the release is refused, or empty.
    std::u16string CheckRelease();
    // Looks for the device on the start task; false when no thread could be made.
    bool BeginBackgroundStart();
    // Asks a background start to give up at its next attempt, and waits for it. Workers it may
    // already have started are the engine's to stop.
    void StopStarting();
    void PrepareStart();
    void ResolveProgramFolder();
    // The progress bar at `percent`, on the screen and in its hidden control.
    void ShowPercent(std::int32_t percent);
    // The part of a start that talks to the device; touches only the engine, so that it may run
    // on the start task. `stop` ends an unanswered handshake at its next attempt.
    StartOutcome FindRoute(std::int32_t stage, std::stop_token stop);
    bool ApplyStart(StartOutcome outcome);
    void LoadSkin();
    void SetProgress(int percent);
    // PASS or FAIL on the screen: the outcome display, the button's state (Start enabled for the
    // next click), the poll ends.
    void ShowOutcome(const char16_t* text, std::int32_t state);
    // After a PASS: looks for the device on the confirmation task; the poll timer takes it over.
    void BeginConfirmation();
    void TakeConfirmation();
    void StopConfirming();

    DialogHost& host_;
    WakingResult otaResult_{host_};  // after host_, which it refers to
    ota::UpdateEngine& engine_;
    std::optional<std::u16string> programFolderOverride_;
    RunPhase phase_ = RunPhase::kIdle;
    RunStage stage_ = RunStage::kTransfer;
    std::u16string startFailure_;
    bool logFellBack_ = false;
    int clientWidth_ = kTemplateWidth;
    FaceWords faceWords_;
    std::optional<ota::DeviceIdentity> confirmBefore_;
    std::chrono::milliseconds confirmWait_{0};
    std::optional<ComebackReport> comeback_;
    // Last: their threads are joined before anything they use goes.
    BackgroundTask<Confirmation> confirmation_{host_};
    BackgroundTask<StartOutcome> start_{host_};
};

}  // namespace kivu::app
