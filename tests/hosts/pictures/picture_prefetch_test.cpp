#include "hosts/pictures/pictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/thread_priority.h"

namespace kivu::pictures {
namespace {

// Counts its decodes per path; a picture of width 1 for every path but "bad". Another thread
// than the one that made it stops at `hold` until Release.
class CountingDecoder final : public app::PictureDecoder {
public:
    std::unique_ptr<app::Picture> Decode(const std::u16string& path) override {
        {
            std::unique_lock lock(mutex);
            ++counts[path];
            changed.notify_all();
            if (std::this_thread::get_id() != maker) {
                workerWasIdle = platform::ThisThreadIsIdle();
                if (path == hold) changed.wait(lock, [&] { return released; });
            }
        }
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (path == u"bad") return nullptr;
        auto picture = std::make_unique<app::Picture>();
        picture->width = 1;
        return picture;
    }
    int Count(const std::u16string& path) {
        std::lock_guard lock(mutex);
        return counts[path];
    }
    void WaitForDecodeOf(const std::u16string& path) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return counts[path] > 0; });
    }
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::u16string, int> counts;
    std::atomic<bool> slow{false};
    const std::thread::id maker = std::this_thread::get_id();
    std::u16string hold;
    bool released = false;
    bool workerWasIdle = false;
};

// Every path is decoded once whichever thread gets to it first; each prefetched picture is
// handed over once, an undecodable one as nothing, and a second request decodes again.
TEST(PrefetchingDecoder, EachPictureIsDecodedOnceAndHandedOverOnce) {
    auto inner = std::make_unique<CountingDecoder>();
    CountingDecoder& counting = *inner;
    counting.slow = true;
    PrefetchingDecoder decoder(std::move(inner));
    const std::vector<std::u16string> paths{u"main", u"a", u"bad", u"b", u"c"};
    decoder.Prefetch([&] { return paths; });
    decoder.Prefetch([] { return std::vector<std::u16string>{u"other"}; });  // once only
    // Asked in another order than the prefetch's, some before the worker got to them.
    for (const char16_t* path : {u"c", u"main", u"b", u"a"}) {
        const std::unique_ptr<app::Picture> picture = decoder.Decode(path);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width, 1);
    }
    EXPECT_EQ(decoder.Decode(u"bad"), nullptr);
    for (const std::u16string& path : paths)
        EXPECT_EQ(counting.Count(path), 1) << std::string(path.begin(), path.end());
    EXPECT_EQ(counting.Count(u"other"), 0);
    EXPECT_NE(decoder.Decode(u"a"), nullptr);
    EXPECT_EQ(counting.Count(u"a"), 2);
}

// Beside the window system's start the worker runs at idle priority and nothing waits for it:
// a picture it has not finished is decoded by the caller, and the worker keeps no copy of it;
// one it has finished is handed over.
TEST(PrefetchingDecoder, BesideTheStartNothingWaitsForTheIdleWorker) {
    auto inner = std::make_unique<CountingDecoder>();
    CountingDecoder& counting = *inner;
    counting.hold = u"main";
    PrefetchingDecoder decoder(std::move(inner));
    decoder.Prefetch(
        [] {
            return std::vector<std::u16string>{u"main", u"a", u"z"};
        },
        PrefetchingDecoder::Worker::kIdleNeverWaitedFor);
    counting.WaitForDecodeOf(u"main");  // the worker is in it, and stays there
    EXPECT_NE(decoder.Decode(u"main"), nullptr);
    EXPECT_NE(decoder.Decode(u"a"), nullptr);
    counting.Release();
    counting.WaitForDecodeOf(u"z");  // the worker has gone past "a"
    decoder.Stop();
    EXPECT_EQ(counting.Count(u"main"), 2);
    EXPECT_EQ(counting.Count(u"a"), 1);  // left to the caller
    EXPECT_TRUE(counting.workerWasIdle);

    auto finishing = std::make_unique<CountingDecoder>();
    CountingDecoder& finished = *finishing;
    PrefetchingDecoder handing(std::move(finishing));
    handing.Prefetch([] { return std::vector<std::u16string>{u"x"}; }, PrefetchingDecoder::Worker::kIdleNeverWaitedFor);
    finished.WaitForDecodeOf(u"x");
    handing.Stop();  // waits for the picture in hand
    EXPECT_NE(handing.Decode(u"x"), nullptr);
    EXPECT_EQ(finished.Count(u"x"), 1);
}

// Stopping (before the window system goes) waits for the picture in hand and drops the rest;
// what was dropped is decoded when it is asked for.
TEST(PrefetchingDecoder, StopLeavesNothingRunning) {
    auto inner = std::make_unique<CountingDecoder>();
    CountingDecoder& counting = *inner;
    counting.slow = true;
    PrefetchingDecoder decoder(std::move(inner));
    // Five seconds of decoding, were it not stopped.
    std::vector<std::u16string> many;
    for (int k = 0; k < 1000; ++k) many.push_back(u"p" + std::u16string(static_cast<std::size_t>(k + 1), u'x'));
    decoder.Prefetch([&] { return many; });
    decoder.Stop();
    int decoded = 0;
    for (const std::u16string& path : many) decoded += counting.Count(path);
    EXPECT_LT(decoded, 1000);
    counting.slow = false;
    EXPECT_NE(decoder.Decode(many.back()), nullptr);
    EXPECT_EQ(counting.Count(many.back()), 1);
}

}  // namespace
}  // namespace kivu::pictures
