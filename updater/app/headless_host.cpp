#include "updater/app/headless_host.h"

#include "platform/clock.h"

namespace kivu::app {

std::chrono::milliseconds HeadlessHost::Now() const {
    return std::chrono::milliseconds(platform::MonotonicMilliseconds());
}

void HeadlessHost::Run(const std::function<bool()>& done, const std::function<void()>& tick) {
    while (endedWith() == 0 && !done()) {
        const auto due = NextDue();
        if (!due) break;
        const auto wait = *due - Now();
        if (wait.count() > 0) platform::SleepFor(wait);
        if (FireDueTimer(std::max(Now(), *due))) tick();
    }
}

}  // namespace kivu::app
