#include "windows_text.h"

#include <algorithm>
#include <thread>

#include "platform/clock.h"

namespace kivu::platform {

LocalTime NowLocal() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LocalTime result;
    result.year = now.wYear;
    result.month = now.wMonth;
    result.day = now.wDay;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    result.millisecond = now.wMilliseconds;
    return result;
}

namespace {
class SystemClock final : public LocalClock {
public:
    LocalTime Now() override { return NowLocal(); }
};

// A high-resolution waitable timer per sleeping thread (Windows 10 1803 and later); older
// systems get an ordinary one, whose wake-ups the adaptive margin below absorbs.
HANDLE ThreadTimer() {
    thread_local win32::Handle timer([] {
        HANDLE made = CreateWaitableTimerExW(nullptr, nullptr, 0x00000002 /* CREATE_WAITABLE_TIMER_HIGH_RESOLUTION */,
                                             TIMER_ALL_ACCESS);
        return made != nullptr ? made : CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }());
    return timer.get();
}

// Sleeps for `duration` in 100 ns units; false when no timer could be had.
bool TimerSleep(std::chrono::nanoseconds duration) {
    HANDLE timer = ThreadTimer();
    if (timer == nullptr) return false;
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(std::max<long long>(duration.count() / 100, 1));  // negative: relative
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return false;
    return WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
}
}  // namespace

LocalClock& SystemLocalClock() {
    static SystemClock clock;
    return clock;
}

// The steady clock (the performance counter), which the pauses' deadlines use too: GetTickCount64
// moves in steps of up to 16 ms, so intervals timed with it could look shorter than the pauses.
std::int64_t MonotonicMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double ProcessCpuSeconds() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;  // 100 ns units
}

// Through the deadline rather than the timer alone: a waitable timer may fire a fraction of a
// millisecond before the steady clock says the time is up (seen under Wine), and a pause between
// reports must never be shorter than asked.
void SleepFor(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return;
    SleepUntil(std::chrono::steady_clock::now() + duration);
}

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    // As on Linux: sleep until a little before the deadline, by what the thread has been seen
    // to wake late, and yield the rest, so that thousands of short pauses do not add up.
    thread_local nanoseconds lateness{500us};
    const auto wakeAt = deadline - lateness - 10us;
    const auto now = steady_clock::now();
    if (now < wakeAt) {
        if (!TimerSleep(wakeAt - now)) Sleep(static_cast<DWORD>(duration_cast<milliseconds>(wakeAt - now).count()));
        const nanoseconds late = std::clamp<nanoseconds>(steady_clock::now() - wakeAt, 0ns, 2ms);
        lateness = (lateness * 7 + late) / 8;
    }
    while (steady_clock::now() < deadline) std::this_thread::yield();
}

}  // namespace kivu::platform
