// Work that must not hold the window's thread (looking for a device that may not answer for
// minutes, binding a programmer plug-in that may hang, waiting for a device's return), done on
// a thread of its own: the thread wakes the host when it is done, and the window's loop takes
// the result over on its own thread. The window keeps painting and closing meanwhile.
#pragma once

#include <atomic>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "updater/app/dialog_host.h"

namespace kivu::app {

template <typename Result>
class BackgroundTask {
public:
    explicit BackgroundTask(DialogHost& host) : host_(host) {}
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Runs `work(stop)` on a new thread, after ending the task's previous work; false when no
    // thread could be made.
    template <typename Work>
    bool Start(Work work) {
        Stop();
        done_.store(false);
        try {
            thread_ = std::jthread([this, work = std::move(work)](std::stop_token stop) mutable {
                result_ = work(stop);
                done_.store(true);
                host_.Wake();
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    // Whether the work has returned; its result is then ready for Take.
    bool Done() const { return done_.load(); }
    // The work's result, once it is Done (waits for the thread's last instructions).
    Result Take() {
        if (thread_.joinable()) thread_.join();
        return std::move(result_);
    }
    // Asks the work to stop and waits for it; its result is dropped.
    void Stop() {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        thread_.join();
    }

private:
    DialogHost& host_;
    std::atomic<bool> done_{false};
    Result result_{};      // written by the thread before done_, read after the join
    std::jthread thread_;  // last: joined before anything it uses goes
};

}  // namespace kivu::app
