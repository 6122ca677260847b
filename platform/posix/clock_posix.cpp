#include <sys/prctl.h>
#include <time.h>
#include <algorithm>
#include <cerrno>
#include <ctime>

#include <thread>

#include "platform/clock.h"

namespace kivu::platform {

LocalTime NowLocal() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    LocalTime result;
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    result.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return result;
}

namespace {
class SystemClock final : public LocalClock {
public:
    LocalTime Now() override { return NowLocal(); }
};
}  // namespace

LocalClock& SystemLocalClock() {
    static SystemClock clock;
    return clock;
}

std::int64_t MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {
// The kernel may add up to its timer slack (50 us by default) to every sleep; over the
// thousands of short pauses of a transfer that adds up, so each sleeping thread asks for the
// smallest slack once.
void TightenTimerSlack() {
    thread_local const bool tightened = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    static_cast<void>(tightened);
}
}  // namespace

double ProcessCpuSeconds() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

void SleepFor(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return;
    TightenTimerSlack();
    std::this_thread::sleep_for(duration);
}

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    TightenTimerSlack();
    // A sleeping thread wakes some tens of microseconds late (more in a virtual machine), and
    // over the thousands of pauses of a transfer that adds up. So the thread sleeps until a
    // little before the deadline, by what it has been seen to wake late, and yields the few
    // microseconds that remain.
    thread_local nanoseconds lateness{60us};
    const auto wakeAt = deadline - lateness - 10us;
    if (steady_clock::now() < wakeAt) {
        const auto since = wakeAt.time_since_epoch();
        const auto secs = duration_cast<seconds>(since);
        timespec at{};
        at.tv_sec = static_cast<time_t>(secs.count());
        at.tv_nsec = static_cast<long>(duration_cast<nanoseconds>(since - secs).count());
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        // libstdc++'s steady clock is CLOCK_MONOTONIC, so the two agree.
        const nanoseconds late = std::clamp<nanoseconds>(steady_clock::now() - wakeAt, 0ns, 2ms);
        lateness = (lateness * 7 + late) / 8;
    }
    while (steady_clock::now() < deadline) std::this_thread::yield();
}

}  // namespace kivu::platform
