/*
 * Builds PNG files for tests from raw RGB or RGBA bytes, filtering each row with the filter the
 * layout chooses and deflating the result through zlib. MakePng runs each byte through Predict,
 * compresses the filtered rows, then frames the header, data and end with PutChunk, which writes
 * its big-endian fields through Put32. VariedPixels supplies an input picture and AsArgb the words
 * a decoder should produce from it.
 */
#include "tests/support/png_maker.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace kivu::test {

namespace {

// Most significant byte first, as PNG stores every integer: 13 becomes 00 00 00 0D.
void Put32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// Neighbours outside the picture arrive as 0. In Paeth a tie goes to left, then up: left 10, up
// 20, up-left 15 guesses 15, which is nearest up-left, so 15 is returned. Filters other than 1 to
// 4 predict 0, as filter 0 does.
int Predict(unsigned char filter, int left, int up, int upLeft) {
    switch (filter) {
        case 1: return left;
        case 2: return up;
        case 3: return (left + up) / 2;
        case 4: {
            const int guess = left + up - upLeft;
            const int toLeft = std::abs(guess - left), toUp = std::abs(guess - up), toUpLeft = std::abs(guess - upLeft);
            if (toLeft <= toUp && toLeft <= toUpLeft) return left;
            return toUp <= toUpLeft ? up : upLeft;
        }
        default: return 0;
    }
}

}  // namespace

void PutChunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data, std::size_t length) {
    Put32(out, static_cast<std::uint32_t>(length));
    // The CRC covers the type and data but not the length, so it starts after the length field.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    Put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(4 + length))));
}

std::vector<unsigned char> MakePng(const PngLayout& layout, const std::vector<unsigned char>& pixels) {
    const std::size_t rowBytes = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.channels);
    const auto bpp = static_cast<std::size_t>(layout.channels);
    std::vector<unsigned char> filtered;
    // Each row becomes its filter byte then rowBytes bytes, so the stream holds height times
    // (rowBytes + 1) bytes; pixels must hold height times rowBytes bytes.
    for (int y = 0; y < layout.height; ++y) {
        // Filters repeat over the rows: with {1, 2}, rows 0 and 2 use sub and rows 1 and 3 use up.
        const unsigned char filter = layout.filters[static_cast<std::size_t>(y) % layout.filters.size()];
        const unsigned char* row = pixels.data() + static_cast<std::size_t>(y) * rowBytes;
        const unsigned char* above = y > 0 ? row - rowBytes : nullptr;
        filtered.push_back(filter);
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0, up = above != nullptr ? above[i] : 0;
            const int upLeft = above != nullptr && i >= bpp ? above[i - bpp] : 0;
            // The difference wraps modulo 256: byte 5 with prediction 200 gives -195, stored as
            // 61.
            filtered.push_back(static_cast<unsigned char>(row[i] - Predict(filter, left, up, upLeft)));
        }
    }
    // compress2 writes a zlib stream and lowers deflatedLength to its real size, hence the resize
    // after it.
    uLongf deflatedLength = compressBound(static_cast<uLong>(filtered.size()));
    std::vector<unsigned char> deflated(deflatedLength);
    compress2(deflated.data(), &deflatedLength, filtered.data(), static_cast<uLong>(filtered.size()), 9);
    deflated.resize(deflatedLength);

    std::vector<unsigned char> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    Put32(header, static_cast<std::uint32_t>(layout.width));
    Put32(header, static_cast<std::uint32_t>(layout.height));
    // Bit depth 8, colour type 6 (RGBA) for four channels and 2 (RGB) otherwise, then compression,
    // filter and interlace methods 0.
    header.insert(header.end(), {8, static_cast<unsigned char>(layout.channels == 4 ? 6 : 2), 0, 0, 0});
    PutChunk(out, "IHDR", header.data(), header.size());
    // An empty IDAT leads the data, then pieces of chunkSize bytes with a shorter last one: 100
    // bytes at 40 give 40, 40 and 20.
    PutChunk(out, "IDAT", nullptr, 0);
    for (std::size_t at = 0; at < deflated.size(); at += layout.chunkSize) {
        PutChunk(out, "IDAT", deflated.data() + at, std::min(layout.chunkSize, deflated.size() - at));
    }
    PutChunk(out, "IEND", nullptr, 0);
    return out;
}

std::vector<unsigned char> VariedPixels(const PngLayout& layout) {
    std::vector<unsigned char> pixels;
    for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
            // Each byte is x*37 + y*91 + c*53 + (x*y)%29 modulo 256: x 2, y 3, c 1 gives 406,
            // stored as 150.
            for (int c = 0; c < layout.channels; ++c)
                pixels.push_back(static_cast<unsigned char>(x * 37 + y * 91 + c * 53 + (x * y) % 29));
        }
    }
    return pixels;
}

std::vector<std::uint32_t> AsArgb(const PngLayout& layout, const std::vector<unsigned char>& pixels) {
    std::vector<std::uint32_t> argb;
    const auto step = static_cast<std::size_t>(layout.channels);
    // A trailing partial pixel is dropped; RGB pixels get alpha 0xFF, so bytes 10, 20, 30 become
    // 0xFF0A141E.
    for (std::size_t at = 0; at + step <= pixels.size(); at += step) {
        const std::uint32_t alpha = layout.channels == 4 ? pixels[at + 3] : 0xFFu;
        argb.push_back(alpha << 24 | static_cast<std::uint32_t>(pixels[at]) << 16 |
                       static_cast<std::uint32_t>(pixels[at + 1]) << 8 | pixels[at + 2]);
    }
    return argb;
}

}  // namespace kivu::test
