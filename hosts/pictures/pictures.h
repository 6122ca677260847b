// The windows' pictures, whichever system draws them: a library of its own beside the window
// hosts, which use it as their toolkit's drawing uses an image library. It reads PNG files in
// the program (both windows' skins, so that both show the same pixels: a system codec takes
// longer to load than the whole first frame's drawing), guards every picture's size before its
// memory is taken, and decodes the first frame's pictures ahead on a thread of its own. A host's
// own decoder reads the other formats with its system and hands their rows over here.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "updater/app/canvas.h"

namespace kivu::pictures {

// No skin picture comes near these: 16384 pixels a side, 16 million pixels (64 MB decoded).
inline constexpr long long kMaxPictureSide = 16384;
inline constexpr long long kMaxPicturePixels = 1ll << 24;

// An empty picture of that size, or null when the size is empty or over the limits.
std::unique_ptr<app::Picture> NewPicture(long long width, long long height, bool hasAlpha);

// Fills `picture` from 32-bit 0xAARRGGBB rows `pitch` bytes apart (a system's bitmap).
void CopyPictureRows(app::Picture& picture, const std::uint8_t* rows, std::ptrdiff_t pitch);

// The picture in `path` when it is a PNG file; `isPng` tells whether it was one (a broken or
// oversized one gives null all the same). The header's size is checked against the pictures'
// limits before the pixels are decoded.
std::unique_ptr<app::Picture> DecodePngFile(const std::u16string& path, bool& isPng);

// Decodes the first frame's pictures on a thread of its own while the window system starts
// (SDL's start waits on the X server; a Windows dialog's making takes as long): the frame then
// finds them decoded instead of decoding one after another before it can show anything. The
// same pictures are decoded as without it, each once (when the worker is never waited for, one
// the window asks for before the worker has finished it is decoded twice, rather than waited for).
class PrefetchingDecoder final : public app::PictureDecoder {
public:
    explicit PrefetchingDecoder(std::unique_ptr<app::PictureDecoder> inner) : inner_(std::move(inner)) {}
    ~PrefetchingDecoder() override { Stop(); }
    PrefetchingDecoder(const PrefetchingDecoder&) = delete;
    PrefetchingDecoder& operator=(const PrefetchingDecoder&) = delete;

    // How the worker shares the processors with what runs beside it.
    enum class Worker {
        // Beside work that waits on nothing but this process (the window's own making): the
        // worker runs as any thread, and a picture it is decoding is waited for.
        kWaitedFor,
        // Beside work that waits on a server for most of its time (the window system's start):
        // the worker runs at idle priority, so that it takes the processors only when both wait,
        // and it is never waited for: a picture it has not finished is decoded by the caller
        // (and its own copy dropped), whatever the machine's load.
        kIdleNeverWaitedFor,
    };
    // Decodes the pictures that `paths` lists, in their order, on a thread of its own, which
    // also makes the list (once: a second call does nothing). The inner decoder must take calls
    // from two threads, for the same file too (see Worker::kIdleNeverWaitedFor).
    void Prefetch(std::function<std::vector<std::u16string>()> paths, Worker worker = Worker::kWaitedFor);
    // Waits for the picture being decoded and drops the rest: before the system the inner
    // decoder relies on is shut down.
    void Stop();
    // A prefetched picture is handed over once (waited for when the worker is); any other path,
    // or a second request, is decoded here.
    std::unique_ptr<app::Picture> Decode(const std::u16string& path) override;

private:
    void Work(std::vector<std::u16string> paths);
    // Hands over the worker's result for `path` (null when it could not be decoded), with the
    // mutex held; false when there is none.
    bool TakeReady(const std::u16string& path, std::unique_ptr<app::Picture>& picture);

    std::unique_ptr<app::PictureDecoder> inner_;
    std::mutex mutex_;
    std::condition_variable decoded_;
    bool listing_ = false;                      // guarded: the worker is making the list
    std::vector<std::u16string> queue_;         // guarded: not yet begun, in reverse order
    std::u16string working_;                    // guarded: the path being decoded, empty when none
    bool neverWait_ = false;                    // guarded: the worker is never waited for
    std::unordered_set<std::u16string> taken_;  // guarded: decoded by the caller, not the worker's to keep
    std::unordered_map<std::u16string, std::unique_ptr<app::Picture>> ready_;  // guarded; null: undecodable
    bool stopping_ = false;                                                    // guarded
    std::thread worker_;  // last: joined before anything it uses goes
};

}  // namespace kivu::pictures
