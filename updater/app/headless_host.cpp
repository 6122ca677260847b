#include "updater/app/headless_host.h"

#include "platform/clock.h"

namespace kivu::app {

std::chrono::milliseconds HeadlessHost::Now() const {
    return std::chrono::milliseconds(platform::MonotonicMilliseconds());
}

// The poll timer runs as soon as a worker has news, instead of up to a tick later: on a route
// of a few seconds the ticks spent waiting for the start's end and for the result were a
// measurable part of the whole.
void HeadlessHost::Run(const std::function<bool()>& done, const std::function<void()>& tick) {
    while (endedWith() == 0 && !done()) {
        const auto due = NextDue();
        if (!due) break;
        const bool woken = WaitUntil(*due);
        const auto now = Now();
        if (woken && now < *due ? FireEarliestTimer(now) : FireDueTimer(std::max(now, *due))) tick();
    }
}

void HeadlessHost::Wake() {
    {
        std::lock_guard lock(wakeMutex_);
        wake_ = true;
    }
    woken_.notify_one();
}

bool HeadlessHost::WaitUntil(std::chrono::milliseconds due) {
    std::unique_lock lock(wakeMutex_);
    const auto wait = due - Now();
    if (wait.count() > 0) woken_.wait_for(lock, wait, [this] { return wake_; });
    const bool woken = wake_;
    wake_ = false;
    return woken;
}

}  // namespace kivu::app
