#include "updater/app/headless_host.h"

#include <gtest/gtest.h>

#include <thread>

namespace kivu::app {
namespace {

// A worker's wake runs the timers at once: with a timer an hour away, a host that waited for its
// tick would never get here.
TEST(HeadlessHost, AWorkersWakeRunsTheTimersAtOnce) {
    HeadlessHost host;
    host.SetTimer(1, std::chrono::hours(1));
    int ticks = 0;
    std::jthread worker([&] { host.Wake(); });
    host.Run([&] { return ticks > 0; }, [&] { ++ticks; });
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(host.TimerRunning(1));
}

}  // namespace
}  // namespace kivu::app
