// What every dialog host shares: the window timers, the three hidden controls held in memory,
// the window handle for the plug-in's messages and the dialog's end. A host adds only what its
// system does differently (a clock, events, painting); the SDL, Win32, headless and test hosts
// all derive from it.
#pragma once

#include <chrono>
#include <map>
#include <optional>

#include "updater/app/dialog_host.h"
#include "updater/app/dialog_window_handle.h"
#include "updater/app/main_dialog.h"

namespace kivu::app {

class HostCore : public DialogHost {
public:
    ~HostCore() override { windowHandle_.Detach(); }

    // The dialog that the timers and the plug-in's messages reach; null detaches it, after
    // which a plug-in's message returns at once.
    void Attach(CCustomMainDlg* dialog) {
        dialog_ = dialog;
        windowHandle_.Attach(dialog);
    }

    void SetTimer(int id, std::chrono::milliseconds period) override { timers_[id] = {period, Now() + period}; }
    void KillTimer(int id) override { timers_.erase(id); }
    void EndDialog(int result) override { endedWith_ = result; }
    KivuWindowHandle WindowHandle() override { return windowHandle_.get(); }
    HiddenControls CreateHiddenControls(const config::Rect& progressArea) override;

    int endedWith() const { return endedWith_; }
    bool TimerRunning(int id) const { return timers_.count(id) != 0; }
    ota::MemoryProgressChannel& progressBar() { return progressBar_; }
    ota::MemoryResultChannel& outcomeDisplay() { return outcomeDisplay_; }
    ota::MemoryResultChannel& resultControl() { return resultControl_; }

protected:
    // The host's clock for the timers: real or virtual.
    virtual std::chrono::milliseconds Now() const = 0;
    // When the earliest timer falls due, or nothing when no timer runs.
    std::optional<std::chrono::milliseconds> NextDue() const;
    // Fires the earliest timer due at `now`, if any; returns whether one fired. A timer that
    // fell behind (the thread was busy) fires once and then keeps its period from `now`,
    // instead of firing again for every period it missed.
    bool FireDueTimer(std::chrono::milliseconds now);
    // Fires the earliest timer at `now`, due or not, and keeps its period from then (a wake).
    bool FireEarliestTimer(std::chrono::milliseconds now);

    CCustomMainDlg* dialog_ = nullptr;

private:
    // The earliest timer due at `now` (any timer, when `early`) fires.
    bool FireTimer(std::chrono::milliseconds now, bool early);

    struct Timer {
        std::chrono::milliseconds period;
        std::chrono::milliseconds due;
    };
    std::map<int, Timer> timers_;
    int endedWith_ = 0;
    DialogWindowHandle windowHandle_;
    ota::MemoryProgressChannel progressBar_;
    ota::MemoryResultChannel outcomeDisplay_;
    ota::MemoryResultChannel resultControl_;
};

}  // namespace kivu::app
