// The updater's binding to the ISP facade library, through the programmer it is given (see
// programmer.h), and the worker that programs the receiver's USB MCU through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ispfacade/plugin/programmer_plugin.h"
#include "platform/pacer.h"
#include "updater/config/settings.h"
#include "updater/isp/in_process_programmer.h"
#include "updater/isp/programmer.h"
#include "updater/ota/channels.h"

namespace kivu::isp {

inline constexpr std::uint32_t FirmwareLoadAddress = 0x60040000;
inline constexpr int kMaxSwitchRounds = 10;

// The message for a result code of Program; empty for codes outside 0 to 10.
std::u16string ResultMessage(std::int32_t code);

// The binding: an object that is never a window; only its data is used.
class CMRW5160HIDISPSDKTestDlg {
public:
    // Binds through `programmer` (never null); by default the library loaded into this process.
    explicit CMRW5160HIDISPSDKTestDlg(std::unique_ptr<Programmer> programmer = std::make_unique<InProcessProgrammer>())
        : programmer_(std::move(programmer)) {}
    ~CMRW5160HIDISPSDKTestDlg();  // ends a running worker cooperatively
    CMRW5160HIDISPSDKTestDlg(const CMRW5160HIDISPSDKTestDlg&) = delete;
    CMRW5160HIDISPSDKTestDlg& operator=(const CMRW5160HIDISPSDKTestDlg&) = delete;

    // Binds <programFolder>Bin/MRW5160HIDISPSDK.so through the programmer, which hands it
    // `window`; a failing step shows its message box and leaves the binding incomplete. With
    // `later`, only the folder is taken now, and CompleteBinding binds with the window it is
    // given: the window shows its first frame without waiting for the library, its plug-in, the
    // programmer host or the window that their messages go to (`window` is not used).
    void Bind(const std::u16string& programFolder, KivuWindowHandle window, bool later = false);
    // The binding that Bind left for later, on the thread that shows message boxes; nothing when
    // none is pending.
    void CompleteBinding(KivuWindowHandle window);
    // The window that a binding left for later hands the library (taken on the window's thread,
    // which owns it); the binding itself waits for a run that needs it (BindForRun).
    void SetBindingWindow(KivuWindowHandle window);
    // Completes a binding left for later, or starts again a programmer host that has ended, on
    // the calling thread (a run's starter, not the window's): the message boxes it would show
    // are kept for ShowBindingMessages. `stop` ends a programmer host's start at once; the
    // binding is then left for the next run. Whether the library is bound.
    bool BindForRun(std::stop_token stop = {});
    // Shows what BindForRun kept, on the thread that shows message boxes.
    void ShowBindingMessages();
    bool bindingPending() const { return bindingPending_; }
    // Set before binding when the settings never need the library (the mouse): a failed binding
    // then shows no message box (see SayAtStartUp).
    bool quietStartUp = false;
    // Whether the programmer bound the library (tests may give one bound without a library).
    bool bound() const { return programmer_->bound(); }
    // Takes `programmer` (never null) instead of the one it had; not while a worker runs.
    void UseProgrammer(std::unique_ptr<Programmer> programmer) { programmer_ = std::move(programmer); }

    // Checks, before a receiver run touches the device, what the MCU stage needs: the bound
    // library and its MCU image, which is read now and kept for the stage (a file replaced
    // during the first stage is not what gets programmed). False, with the reason logged, when
    // the stage could not run.
    // The binding is completed first (BindForRun with `stop`).
    bool PrepareMcuStage(const config::UpdateSettings& settings, std::stop_token stop = {});
    // Logs "Dongle MRW5160_FWUpdate....", clears the result, copies the identifiers and the file
    // name, ends an earlier worker and starts a new one, which programs the prepared image or,
    // when none was prepared, the file it reads then.
    void StartIspWorker(const config::UpdateSettings& settings);
    // Waits for the running worker to end (for tests and headless runs).
    void JoinWorker();
    // Whether a worker is inside its run (it may be waiting in the plug-in's Program).
    bool WorkerRunning() const { return workerRunning_.load(); }
    void StopWorker();
    // Ends a programming in progress at once (a second Ctrl-C): the worker ends, the receiver may
    // need the update again. Only a programmer host can be ended so.
    void AbandonProgramming();

    platform::Pacer& pacer() const { return *pacer_; }
    void set_pacer(platform::Pacer* pacer) { pacer_ = pacer != nullptr ? pacer : &platform::RealPacer(); }

    ota::ResultChannel* resultControl = nullptr;
    std::int32_t repeatLimit = config::kDefaultRepeatLimit;
    std::uint16_t vid = 0, pid = 0, vidBoot = 0, pidBoot = 0;
    std::u16string firmwareFile;
    // The checked bytes of the release's MCU image, programmed in place of reading the file again.
    std::optional<std::string> verifiedMcuImage;
    std::u16string programFolder;

private:
    void IspWorker(std::stop_token stop, std::optional<std::string> prepared);
    // Whether the library is bound; logs why the MCU cannot be programmed otherwise.
    bool BoundOrSaySo() const;
    // The MCU image of firmwareFile, read whole; false (with the reason logged) when it is
    // missing, unreadable or empty.
    bool ReadMcuImage(std::string& image) const;
    // Brings the receiver into its boot-loader identity, at most kMaxSwitchRounds switch
    // requests; false (with the reason logged when there is one) when it does not get there.
    bool SwitchToBootLoader(const std::string& image, const std::stop_token& stop);
    void SetResult(const char16_t* text);
    // The image programmed at FirmwareLoadAddress; nullopt, with the reason logged, when the
    // programmer gave no answer.
    std::optional<std::int32_t> CallProgram(const std::string& image);
    void BindNow(std::stop_token stop = {});

    std::unique_ptr<Programmer> programmer_;
    KivuWindowHandle window_ = nullptr;
    void SayAtStartUp(const std::u16string& message);
    bool bindingPending_ = false;
    bool keepMessages_ = false;  // BindForRun: boxes wait for ShowBindingMessages
    std::vector<std::u16string> keptMessages_;
    platform::Pacer* pacer_ = &platform::RealPacer();
    std::atomic<bool> workerRunning_{false};
    std::optional<std::string> preparedImage_;  // by PrepareMcuStage, for the next worker
    std::jthread worker_;                       // last: joined before anything it uses goes
};

}  // namespace kivu::isp
