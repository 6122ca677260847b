// Decodes the first frame's pictures on a thread of its own while the window system starts
// (SDL's start waits on the X server; a Windows dialog's making takes as long): the frame then
// finds them decoded instead of decoding one after another before it can show anything. The
// same pictures are decoded as without it, each once (beside SDL's start, one the window asks
// for before the idle thread has finished it is decoded twice, rather than waited for).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "updater/app/canvas.h"

namespace kivu::hosts {

class PrefetchingDecoder final : public app::PictureDecoder {
public:
    explicit PrefetchingDecoder(std::unique_ptr<app::PictureDecoder> inner) : inner_(std::move(inner)) {}
    ~PrefetchingDecoder() override { Stop(); }
    PrefetchingDecoder(const PrefetchingDecoder&) = delete;
    PrefetchingDecoder& operator=(const PrefetchingDecoder&) = delete;

    // Decodes the pictures that `paths` lists, in their order, on a thread of its own, which
    // also makes the list (once: a second call does nothing). The inner decoder must take calls
    // from two threads, for the same file too (see Beside::kStart).
    enum class Beside {
        // The window's own making, which waits on nothing but this process: a picture being
        // decoded is waited for.
        kWindow,
        // The window system's start, which waits on its server for most of its time. The thread
        // runs at idle priority, so that it takes the processors only when both wait, and it is
        // never waited for: a picture it has not finished is decoded by the caller (and its
        // own copy dropped), whatever the machine's load.
        kStart,
    };
    void Prefetch(std::function<std::vector<std::u16string>()> paths, Beside beside = Beside::kWindow);
    // Waits for the picture being decoded and drops the rest: before the system the inner
    // decoder relies on is shut down.
    void Stop();
    // A prefetched picture is handed over once (waited for when it is being decoded beside the
    // window); any other path, or a second request, is decoded here.
    std::unique_ptr<app::Picture> Decode(const std::u16string& path) override;

private:
    void Work(std::vector<std::u16string> paths);
    // Hands over the worker's result for `path` (null when it could not be decoded), with the
    // mutex held; false when there is none.
    bool TakeReady(const std::u16string& path, std::unique_ptr<app::Picture>& picture);

    std::unique_ptr<app::PictureDecoder> inner_;
    std::mutex mutex_;
    std::condition_variable decoded_;
    bool listing_ = false;               // guarded: the worker is making the list
    std::vector<std::u16string> queue_;  // guarded: not yet begun, in reverse order
    std::u16string working_;             // guarded: the path being decoded, empty when none
    bool neverWait_ = false;             // guarded: the worker runs beside the start
    std::unordered_set<std::u16string> taken_;  // guarded: decoded by the caller, not the worker's to keep
    std::unordered_map<std::u16string, std::unique_ptr<app::Picture>> ready_;  // guarded; null: undecodable
    bool stopping_ = false;              // guarded
    std::thread worker_;                 // last: joined before anything it uses goes
};

}  // namespace kivu::hosts
