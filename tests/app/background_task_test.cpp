#include "updater/app/background_task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kivu::app {
namespace {

// A host that only counts its wake-ups, which a test may wait for.
class WakeCounter final : public DialogHost {
public:
    void SetIcons() override {}
    void SetTimer(int, std::chrono::milliseconds) override {}
    void KillTimer(int) override {}
    void Invalidate(const config::Rect&) override {}
    void EndDialog(int) override {}
    void StartWindowDrag(int, int) override {}
    void LoadBackground(const std::u16string&, int& width, int& height) override { width = height = 0; }
    void MoveWindow(int, int, int, int) override {}
    KivuWindowHandle WindowHandle() override { return nullptr; }
    HiddenControls CreateHiddenControls(const config::Rect&) override { return {}; }
    void Wake() override {
        std::lock_guard lock(mutex_);
        ++wakes_;
        woken_.notify_all();
    }
    void WaitForWakes(int count) {
        std::unique_lock lock(mutex_);
        woken_.wait(lock, [&] { return wakes_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
};

// Waits on its own thread until it is asked to stop.
std::string UntilStopped(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
    return "stopped";
}

// The work runs on a thread of its own; the host is woken once it has returned, and its result
// is then taken on the caller's thread.
TEST(BackgroundTask, TheHostIsWokenWhenTheWorkHasReturned) {
    WakeCounter host;
    BackgroundTask<std::string> task(host);
    std::thread::id worker;
    ASSERT_TRUE(task.Start([&](std::stop_token) {
        worker = std::this_thread::get_id();
        return std::string("found");
    }));
    host.WaitForWakes(1);
    EXPECT_TRUE(task.Done());
    EXPECT_EQ(task.Take(), "found");
    EXPECT_NE(worker, std::this_thread::get_id());
}

// Stop, a new Start and the task's end each ask a work that has not returned to stop, and wait
// for it: a closing window is never left with a thread that uses it.
TEST(BackgroundTask, AWorkThatHasNotReturnedIsStoppedAndAwaited) {
    WakeCounter host;
    {
        BackgroundTask<std::string> task(host);
        ASSERT_TRUE(task.Start(UntilStopped));
        task.Stop();
        host.WaitForWakes(1);  // it returned, and woke the host on its way out
        EXPECT_TRUE(task.Done());

        ASSERT_TRUE(task.Start(UntilStopped));
        EXPECT_FALSE(task.Done());
        ASSERT_TRUE(task.Start([](std::stop_token) { return std::string("second"); }));
        host.WaitForWakes(3);  // the first work, stopped, then the second
        EXPECT_EQ(task.Take(), "second");

        ASSERT_TRUE(task.Start(UntilStopped));
    }
    host.WaitForWakes(4);  // the task's end stopped its work
}

}  // namespace
}  // namespace kivu::app
