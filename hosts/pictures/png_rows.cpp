/*
 * Decodes an 8-bit, non-interlaced RGB or RGBA PNG straight into a picture already sized to its
 * header, one row at a time. The header chunk is checked first, then the chunks are walked to the
 * first IDAT, and the IDAT chunks in turn feed a zlib stream that inflates one stored row per
 * pass. Each row is unfiltered against the row before it and turned into pixel words. The two row
 * buffers then swap, so the row just finished becomes the next row's row above. Any other kind of
 * file, or broken data, gives false.
 */
#include "png_rows.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "png_reading.h"

namespace kivu::pictures {

namespace {

// The header's data: width and height words, then the depth, colour type, compression, filter and
// interlace bytes, 13 in all.
constexpr std::uint32_t kHeaderLength = 13;
constexpr unsigned char kColourRgb = 2, kColourRgba = 6;

// zlib's stream, ended whichever way the reading ends.
class Inflater {
public:
    // When inflateInit fails, ready_ stays false and the destructor never calls inflateEnd on a
    // stream that was not started.
    Inflater() { ready_ = inflateInit(&stream_) == Z_OK; }
    ~Inflater() {
        if (ready_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ready() const { return ready_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool ready_ = false;
};

// Returns whichever of the three is closest to left + up - upLeft, with ties going to left, then
// up. Example: left 10, up 20, upLeft 15 give a guess of 15 and distances 5, 5 and 0, so upLeft
// (15) is chosen.
unsigned char Paeth(int left, int up, int upLeft) {
    const int guess = left + up - upLeft;
    const int toLeft = std::abs(guess - left), toUp = std::abs(guess - up), toUpLeft = std::abs(guess - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<unsigned char>(left);
    return static_cast<unsigned char>(toUp <= toUpLeft ? up : upLeft);
}

// Undoes the row's filter in place, against the row above (all zeros above the first). `bpp`
// bytes make a pixel.
bool Unfilter(unsigned char filter, unsigned char* row, const unsigned char* above, std::size_t length,
              std::size_t bpp) {
    switch (filter) {
        case 0: return true;
        case 1:  // Sub
            // Starts at bpp: the first pixel's bytes have no left neighbour, which counts as zero,
            // so they stay as stored.
            for (std::size_t i = bpp; i < length; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
            return true;
        case 2:  // Up
            for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<unsigned char>(row[i] + above[i]);
            return true;
        case 3:  // Average
            for (std::size_t i = 0; i < length; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                // The sum is taken in int, so it can reach 510 without wrapping before it is
                // halved.
                row[i] = static_cast<unsigned char>(row[i] + ((left + above[i]) >> 1));
            }
            return true;
        case 4:  // Paeth
            for (std::size_t i = 0; i < length; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0, upLeft = i >= bpp ? above[i - bpp] : 0;
                row[i] = static_cast<unsigned char>(row[i] + Paeth(left, above[i], upLeft));
            }
            return true;
        // A filter type above 4 marks the file as broken.
        default: return false;
    }
}

}  // namespace

bool DecodeCommonPng(const std::vector<unsigned char>& png, app::Picture& picture) {
    PngChunk chunk;
    if (!PngChunkAt(png, kPngHeaderChunk, chunk) || !chunk.Is("IHDR") || chunk.length != kHeaderLength) return false;
    const unsigned char* header = chunk.data;
    const std::uint32_t width = PngWord(header), height = PngWord(header + 4);
    const unsigned char depth = header[8], colour = header[9], interlaced = header[12];
    if (depth != 8 || (colour != kColourRgb && colour != kColourRgba) || header[10] != 0 || header[11] != 0 ||
        interlaced != 0) {
        return false;
    }
    // The picture must already be allocated at exactly the header's size, with width times height
    // computed in size_t.
    if (picture.width <= 0 || picture.height <= 0 || width != static_cast<std::uint32_t>(picture.width) ||
        height != static_cast<std::uint32_t>(picture.height) ||
        picture.pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return false;
    }
    // To the first image data; a tRNS chunk before it makes one RGB colour clear.
    for (std::size_t at = chunk.next;; at = chunk.next) {
        if (!PngChunkAt(png, at, chunk)) return false;
        if (chunk.Is("IDAT")) break;
        // Either chunk sends the file to the general reader: tRNS because RGB pixels are written
        // opaque here, IEND because no pixels came before it.
        if (chunk.Is("tRNS") || chunk.Is("IEND")) return false;
    }
    Inflater inflater;
    if (!inflater.ready()) return false;
    z_stream& stream = inflater.stream();
    // Example: a width of 100 in RGB gives rowBytes 300 and buffers of 301 bytes.
    const std::size_t bpp = colour == kColourRgba ? 4 : 3;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bpp;
    // A row as stored: its filter byte, then its bytes; and the row above, unfiltered.
    std::vector<unsigned char> row(rowBytes + 1), above(rowBytes + 1, 0);
    bool streamEnded = false;
    std::uint32_t* target = picture.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        stream.next_out = row.data();
        // Output room for exactly one stored row: inflate stops at the row's end, and unused input
        // stays in avail_in for the next row.
        stream.avail_out = static_cast<uInt>(row.size());
        while (stream.avail_out > 0) {
            if (streamEnded) return false;  // fewer rows than the header says
            if (stream.avail_in == 0) {
                // The image data may be split over several chunks, which follow one another.
                if (!chunk.Is("IDAT")) return false;
                stream.next_in = const_cast<Bytef*>(chunk.data);
                stream.avail_in = chunk.length;
                // An empty chunk has a null type, so the next check fails cleanly instead of
                // reading past the file.
                if (!PngChunkAt(png, chunk.next, chunk)) chunk = PngChunk{};  // the file ends there
                continue;
            }
            const int result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                streamEnded = true;
            } else if (result != Z_OK) {
                return false;  // damaged data
            }
        }
        unsigned char* bytes = row.data() + 1;
        // row[0] is the stored filter byte.
        if (!Unfilter(row[0], bytes, above.data() + 1, rowBytes, bpp)) return false;
        PixelsFromBytes(bytes, width, static_cast<int>(bpp), target);
        target += width;
        // The old above buffer is overwritten by the next row's inflate.
        row.swap(above);
    }
    return true;
}

}  // namespace kivu::pictures
