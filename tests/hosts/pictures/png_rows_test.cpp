// The row-at-a-time PNG reader: every filter, image data cut anywhere, and everything it does
// not read itself (other kinds, broken files) left to the general reader.
#include "hosts/pictures/png_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "hosts/pictures/pictures.h"
#include "tests/support/png_maker.h"

namespace kivu::pictures {
namespace {

using test::PngLayout;

std::unique_ptr<app::Picture> PictureFor(const PngLayout& layout) {
    return NewPicture(layout.width, layout.height, layout.channels == 4);
}

TEST(PngRows, ReadsEveryFilterOverImageDataCutAnywhere) {
    const std::vector<std::vector<unsigned char>> filterings = {{0}, {1}, {2}, {3}, {4}, {4, 3, 2, 1, 0}};
    for (const int channels : {3, 4}) {
        for (const std::vector<unsigned char>& filters : filterings) {
            for (const std::size_t chunkSize : {std::size_t{7}, std::size_t{1} << 16}) {
                const PngLayout layout{23, 9, channels, filters, chunkSize};
                const std::vector<unsigned char> pixels = test::VariedPixels(layout);
                const std::unique_ptr<app::Picture> picture = PictureFor(layout);
                const std::string what = std::to_string(channels) + " channels, first filter " +
                                         std::to_string(filters[0]) + ", chunks of " + std::to_string(chunkSize);
                ASSERT_TRUE(DecodeCommonPng(test::MakePng(layout, pixels), *picture)) << what;
                EXPECT_EQ(picture->pixels, test::AsArgb(layout, pixels)) << what;
            }
        }
    }
}

TEST(PngRows, LeavesOtherKindsAndBrokenFilesToTheGeneralReader) {
    const PngLayout layout{23, 9, 3, {4, 1}, 40};
    const std::vector<unsigned char> good = test::MakePng(layout, test::VariedPixels(layout));
    // The header's fields from byte 16; the first deflated byte after the empty chunk, at 53.
    const auto with = [&](std::size_t at, unsigned char value) {
        std::vector<unsigned char> png = good;
        png[at] = value;
        return png;
    };
    const auto cut = [&](std::size_t keep) { return std::vector<unsigned char>(good.begin(), good.begin() + keep); };
    const PngLayout unknownFilter{23, 9, 3, {5}, 1 << 16};
    std::vector<unsigned char> keyed = cut(33);  // an RGB file with a transparent colour
    keyed.insert(keyed.end(), {0, 0, 0, 6, 't', 'R', 'N', 'S', 0, 0, 0, 37, 0, 74, 0, 0, 0, 0});
    keyed.insert(keyed.end(), good.begin() + 33, good.end());
    const std::pair<const char*, std::vector<unsigned char>> cases[] = {
        {"16 bits a channel", with(24, 16)},
        {"grey", with(25, 0)},
        {"interlaced", with(28, 1)},
        {"a height other than the picture's", with(23, 8)},
        {"a transparent colour", keyed},
        {"an unknown filter", test::MakePng(unknownFilter, test::VariedPixels(unknownFilter))},
        {"damaged image data", with(53, 0xFF)},
        {"cut in the image data", cut(good.size() - 30)},
        {"no image data", cut(33)},
    };
    for (const auto& [what, png] : cases) EXPECT_FALSE(DecodeCommonPng(png, *PictureFor(layout))) << what;
    // A header that claims a row more than the image data holds.
    EXPECT_FALSE(DecodeCommonPng(with(23, 10), *NewPicture(23, 10, false)));
    // The good file itself, as a check on the cases above.
    EXPECT_TRUE(DecodeCommonPng(good, *PictureFor(layout)));
}

}  // namespace
}  // namespace kivu::pictures
