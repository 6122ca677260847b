#include "hosts/png_rows.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kivu::hosts {

namespace {

constexpr std::size_t kHeaderChunk = 8;  // after the signature
constexpr std::uint32_t kHeaderLength = 13;
constexpr unsigned char kColourRgb = 2, kColourRgba = 6;

std::uint32_t BigEndian32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

struct Chunk {
    const unsigned char* type = nullptr;
    const unsigned char* data = nullptr;
    std::uint32_t length = 0;
    std::size_t next = 0;  // where the chunk after it begins
};

// The chunk at `at` when the file holds all of it (length, type, data and CRC): the length is
// the file's word, checked against what is there.
bool ChunkAt(const std::vector<unsigned char>& png, std::size_t at, Chunk& chunk) {
    if (at > png.size() || png.size() - at < 12) return false;
    chunk.length = BigEndian32(&png[at]);
    if (chunk.length > png.size() - at - 12) return false;
    chunk.type = &png[at + 4];
    chunk.data = &png[at + 8];
    chunk.next = at + 12 + chunk.length;
    return true;
}

bool Is(const Chunk& chunk, const char (&type)[5]) { return chunk.type != nullptr && std::memcmp(chunk.type, type, 4) == 0; }

// zlib's stream, ended whichever way the reading ends.
class Inflater {
public:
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

unsigned char Paeth(int left, int up, int upLeft) {
    const int guess = left + up - upLeft;
    const int toLeft = std::abs(guess - left), toUp = std::abs(guess - up), toUpLeft = std::abs(guess - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<unsigned char>(left);
    return static_cast<unsigned char>(toUp <= toUpLeft ? up : upLeft);
}

// Undoes the row's filter in place, against the row above (all zeros above the first). `bpp`
// bytes make a pixel.
bool Unfilter(unsigned char filter, unsigned char* row, const unsigned char* above, std::size_t length, std::size_t bpp) {
    switch (filter) {
        case 0:
            return true;
        case 1:  // Sub
            for (std::size_t i = bpp; i < length; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
            return true;
        case 2:  // Up
            for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<unsigned char>(row[i] + above[i]);
            return true;
        case 3:  // Average
            for (std::size_t i = 0; i < length; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                row[i] = static_cast<unsigned char>(row[i] + ((left + above[i]) >> 1));
            }
            return true;
        case 4:  // Paeth
            for (std::size_t i = 0; i < length; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0, upLeft = i >= bpp ? above[i - bpp] : 0;
                row[i] = static_cast<unsigned char>(row[i] + Paeth(left, above[i], upLeft));
            }
            return true;
        default:
            return false;
    }
}

}  // namespace

bool DecodeCommonPng(const std::vector<unsigned char>& png, app::Picture& picture) {
    Chunk chunk;
    if (!ChunkAt(png, kHeaderChunk, chunk) || !Is(chunk, "IHDR") || chunk.length != kHeaderLength) return false;
    const unsigned char* header = chunk.data;
    const std::uint32_t width = BigEndian32(header), height = BigEndian32(header + 4);
    const unsigned char depth = header[8], colour = header[9], interlaced = header[12];
    if (depth != 8 || (colour != kColourRgb && colour != kColourRgba) || header[10] != 0 || header[11] != 0 ||
        interlaced != 0) {
        return false;
    }
    if (picture.width <= 0 || picture.height <= 0 || width != static_cast<std::uint32_t>(picture.width) ||
        height != static_cast<std::uint32_t>(picture.height) ||
        picture.pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return false;
    }
    // To the first image data; a tRNS chunk before it makes one RGB colour clear.
    for (std::size_t at = chunk.next;; at = chunk.next) {
        if (!ChunkAt(png, at, chunk)) return false;
        if (Is(chunk, "IDAT")) break;
        if (Is(chunk, "tRNS") || Is(chunk, "IEND")) return false;
    }
    Inflater inflater;
    if (!inflater.ready()) return false;
    z_stream& stream = inflater.stream();
    const std::size_t bpp = colour == kColourRgba ? 4 : 3;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bpp;
    // A row as stored: its filter byte, then its bytes; and the row above, unfiltered.
    std::vector<unsigned char> row(rowBytes + 1), above(rowBytes + 1, 0);
    bool streamEnded = false;
    std::uint32_t* target = picture.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        stream.next_out = row.data();
        stream.avail_out = static_cast<uInt>(row.size());
        while (stream.avail_out > 0) {
            if (streamEnded) return false;  // fewer rows than the header says
            if (stream.avail_in == 0) {
                // The image data may be split over several chunks, which follow one another.
                if (!Is(chunk, "IDAT")) return false;
                stream.next_in = const_cast<Bytef*>(chunk.data);
                stream.avail_in = chunk.length;
                if (!ChunkAt(png, chunk.next, chunk)) chunk = Chunk{};  // the file ends there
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
        if (!Unfilter(row[0], bytes, above.data() + 1, rowBytes, bpp)) return false;
        // R, G, B(, A) bytes to the canvas's 0xAARRGGBB words.
        if (bpp == 3) {
            for (std::uint32_t x = 0; x < width; ++x, bytes += 3) {
                *target++ = 0xFF000000u | static_cast<std::uint32_t>(bytes[0]) << 16 |
                            static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
            }
        } else {
            for (std::uint32_t x = 0; x < width; ++x, bytes += 4) {
                *target++ = static_cast<std::uint32_t>(bytes[3]) << 24 | static_cast<std::uint32_t>(bytes[0]) << 16 |
                            static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
            }
        }
        row.swap(above);
    }
    return true;
}

}  // namespace kivu::hosts
