#include "updater/app/headless_host.h"

#include <gtest/gtest.h>

#include <thread>

namespace kivu::app {
namespace {

// A worker's news (here the result control being set, or an explicit wake) runs the timers at
// once: with a timer an hour away, a host that waited for its tick would never get here.
TEST(HeadlessHost, AWorkerWithNewsRunsTheTimersAtOnce) {
    for (const bool throughTheResult : {true, false}) {
        HeadlessHost host;
        host.SetTimer(1, std::chrono::hours(1));
        int ticks = 0;
        std::jthread worker([&] {
            if (throughTheResult) {
                host.resultControl().SetText(u"PASS");
            } else {
                host.Wake();
            }
        });
        host.Run([&] { return ticks > 0; }, [&] { ++ticks; });
        EXPECT_EQ(ticks, 1) << throughTheResult;
        EXPECT_TRUE(host.TimerRunning(1));
    }
}

}  // namespace
}  // namespace kivu::app
