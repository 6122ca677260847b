/*
 * Decodes a list of pictures on a worker thread, which first makes the list and then decodes the
 * paths one by one into ready_. On the caller's thread, Decode takes the worker's result, or
 * removes a path not yet begun and decodes it itself, or waits for the one in progress. All state
 * sits under mutex_, and decoded_ wakes waiters once the list is made and after each picture.
 */
#include "hosts/picture_prefetch.h"

#include <algorithm>
#include <system_error>

namespace kivu::hosts {

void PrefetchingDecoder::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    // The join happens outside the lock; holding it would keep the worker from relocking to leave
    // its loop.
    if (worker_.joinable()) worker_.join();
}

void PrefetchingDecoder::Prefetch(std::function<std::vector<std::u16string>()> paths) {
    if (worker_.joinable()) return;
    std::lock_guard lock(mutex_);
    // Set before the thread exists, so a Decode that gets the lock first still waits for the list.
    listing_ = true;
    try {
        worker_ = std::thread([this, paths = std::move(paths)] { Work(paths()); });
    } catch (const std::system_error&) {
        listing_ = false;  // no thread: every picture is decoded when it is drawn, as before
    }
}

void PrefetchingDecoder::Work(std::vector<std::u16string> paths) {
    // Reversed so that taking from the back pops paths in their listed order.
    std::reverse(paths.begin(), paths.end());
    std::unique_lock lock(mutex_);
    queue_ = std::move(paths);
    listing_ = false;
    decoded_.notify_all();
    while (!stopping_ && !queue_.empty()) {
        working_ = std::move(queue_.back());
        queue_.pop_back();
        // Unlocked while decoding, so callers can remove queued paths meanwhile.
        lock.unlock();
        std::unique_ptr<app::Picture> picture = inner_->Decode(working_);
        lock.lock();
        // Stored even when null, so an undecodable file is handed over as null and not decoded
        // again.
        ready_[working_] = std::move(picture);
        working_.clear();
        decoded_.notify_all();
    }
}

std::unique_ptr<app::Picture> PrefetchingDecoder::Decode(const std::u16string& path) {
    {
        std::unique_lock lock(mutex_);
        decoded_.wait(lock, [&] { return !listing_; });
        // Not begun yet: the caller needs it now and decodes it itself.
        if (const auto queued = std::find(queue_.begin(), queue_.end(), path); queued != queue_.end()) {
            queue_.erase(queued);
        } else {
            // Waits only while this very path is being decoded; a handed-over result is erased, so
            // a second request decodes afresh.
            decoded_.wait(lock, [&] { return working_ != path; });
            if (const auto found = ready_.find(path); found != ready_.end()) {
                std::unique_ptr<app::Picture> picture = std::move(found->second);
                ready_.erase(found);
                return picture;
            }
        }
    }
    return inner_->Decode(path);
}

}  // namespace kivu::hosts
