/*
 * Decodes a list of pictures on a worker thread in one of two modes. In the waited-for mode,
 * Decode waits for the list and for a picture in progress. In the never-waited-for mode, Decode
 * takes only finished results, and records in taken_ each path it decodes itself, so the worker
 * skips that path or drops its copy. All state is guarded by mutex_, and decoded_ signals the
 * list's making and each finished picture.
 */
#include "hosts/pictures/pictures.h"

#include <algorithm>
#include <system_error>

#include "platform/thread_priority.h"

namespace kivu::pictures {

void PrefetchingDecoder::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    if (worker_.joinable()) worker_.join();
}

void PrefetchingDecoder::Prefetch(std::function<std::vector<std::u16string>()> paths, Worker worker) {
    if (worker_.joinable()) return;
    std::lock_guard lock(mutex_);
    listing_ = true;
    // Set under the lock before the thread starts, so every Decode sees the mode.
    neverWait_ = worker == Worker::kIdleNeverWaitedFor;
    try {
        // The mode is copied into the lambda, so the worker does not read the guarded field
        // without the lock.
        worker_ = std::thread([this, idle = neverWait_, paths = std::move(paths)] {
            if (idle) platform::LowerThisThreadToIdle();
            Work(paths());
        });
    } catch (const std::system_error&) {
        listing_ = false;  // no thread: every picture is decoded when it is drawn, as before
    }
}

void PrefetchingDecoder::Work(std::vector<std::u16string> paths) {
    std::reverse(paths.begin(), paths.end());
    std::unique_lock lock(mutex_);
    queue_ = std::move(paths);
    listing_ = false;
    decoded_.notify_all();
    while (!stopping_ && !queue_.empty()) {
        std::u16string next = std::move(queue_.back());
        queue_.pop_back();
        if (taken_.contains(next)) continue;  // asked for while the list was being made
        working_ = std::move(next);
        lock.unlock();
        std::unique_ptr<app::Picture> picture = inner_->Decode(working_);
        lock.lock();
        // If the caller took this path while it was being decoded, the worker's copy is dropped
        // here.
        if (!taken_.contains(working_)) ready_[working_] = std::move(picture);
        working_.clear();
        decoded_.notify_all();
    }
}

// The caller must hold mutex_.
bool PrefetchingDecoder::TakeReady(const std::u16string& path, std::unique_ptr<app::Picture>& picture) {
    const auto found = ready_.find(path);
    if (found == ready_.end()) return false;
    picture = std::move(found->second);
    ready_.erase(found);
    return true;
}

std::unique_ptr<app::Picture> PrefetchingDecoder::Decode(const std::u16string& path) {
    {
        std::unique_lock lock(mutex_);
        std::unique_ptr<app::Picture> picture;
        // No waiting here: if "a.png" is still being decoded, it goes into taken_, both threads
        // decode it, and the worker then discards its result.
        if (neverWait_) {
            if (TakeReady(path, picture)) return picture;
            taken_.insert(path);
            lock.unlock();
            return inner_->Decode(path);
        }
        decoded_.wait(lock, [&] { return !listing_; });
        // Not begun yet: the caller needs it now and decodes it itself.
        if (const auto queued = std::find(queue_.begin(), queue_.end(), path); queued != queue_.end()) {
            queue_.erase(queued);
        } else {
            // Waited-for mode: a picture being decoded is waited for, never decoded twice.
            decoded_.wait(lock, [&] { return working_ != path; });
            if (TakeReady(path, picture)) return picture;
        }
    }
    return inner_->Decode(path);
}

}  // namespace kivu::pictures
