// The dialog host without a window: real time, timers run by a simple loop, the hidden controls
// in memory. `Kivu Updata --headless` uses it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "updater/app/host_core.h"

namespace kivu::app {

class HeadlessHost final : public HostCore {
public:
    // Runs the timers until the dialog ends, no timer is left, or `done` says so; `tick` is
    // called after every timer message.
    void Run(const std::function<bool()>& done, const std::function<void()>& tick);

    void SetIcons() override {}
    void Invalidate(const config::Rect&) override {}
    void StartWindowDrag(int, int) override {}
    void LoadBackground(const std::u16string&, int& width, int& height) override { width = height = 0; }
    void MoveWindow(int, int, int, int) override {}
    void Wake() override;

protected:
    std::chrono::milliseconds Now() const override;

private:
    // Waits until `due` or a wake; true for a wake.
    bool WaitUntil(std::chrono::milliseconds due);

    std::mutex wakeMutex_;
    std::condition_variable woken_;
    bool wake_ = false;
};

}  // namespace kivu::app
