#include "hosts/picture_prefetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace kivu::hosts {
namespace {

// Counts its decodes per path; a picture of width 1 for every path but "bad".
class CountingDecoder final : public app::PictureDecoder {
public:
    std::unique_ptr<app::Picture> Decode(const std::u16string& path) override {
        {
            std::lock_guard lock(mutex);
            ++counts[path];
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
    std::mutex mutex;
    std::map<std::u16string, int> counts;
    std::atomic<bool> slow{false};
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
    for (const std::u16string& path : paths) EXPECT_EQ(counting.Count(path), 1) << std::string(path.begin(), path.end());
    EXPECT_EQ(counting.Count(u"other"), 0);
    EXPECT_NE(decoder.Decode(u"a"), nullptr);
    EXPECT_EQ(counting.Count(u"a"), 2);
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
}  // namespace kivu::hosts
