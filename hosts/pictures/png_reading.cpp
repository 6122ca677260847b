/*
 * Reads a PNG file into memory and answers questions about its bytes: the header's colour type,
 * and a bounded walk over its chunks. PngChunkAt fills a chunk's length, type, data and next
 * offset only when the whole chunk fits, so loops can follow chunk.next without checks of their
 * own. PixelsFromBytes turns 3- or 4-channel byte pixels into 0xAARRGGBB words.
 */
#include "png_reading.h"

#include <cstring>

#include "platform/file.h"

namespace kivu::pictures {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The colour type in the header that must follow the signature.
constexpr std::size_t kColourTypeOffset = 25;
constexpr unsigned char kColourTypeRgb = 2;

}  // namespace

std::vector<unsigned char> ReadPngFile(const std::u16string& path, bool& isPng) {
    isPng = false;
    const platform::File file = platform::OpenFile(path, "rb");
    long long size = 0;
    // The file must hold at least the 8-byte signature and at most 64 << 20 bytes.
    if (!file || !platform::FileSize(file.get(), size) || size < 8 || size > (64ll << 20)) return {};
    // The signature first: another format's file is read by its own decoder, not twice.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    if (!platform::ReadExactly(file.get(), bytes.data(), sizeof kPngSignature)) return {};
    isPng = std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
    // A file with the signature that is no longer than 25 bytes gives empty bytes with isPng still
    // true.
    if (!isPng || bytes.size() <= kColourTypeOffset) return {};
    if (!platform::ReadExactly(file.get(), bytes.data() + sizeof kPngSignature, bytes.size() - sizeof kPngSignature))
        return {};
    return bytes;
}

bool PngHasAlpha(const std::vector<unsigned char>& png) {
    return png.size() > kColourTypeOffset && png[kColourTypeOffset] != kColourTypeRgb;
}

// Only the first four characters are compared, not the literal's terminator; a null type matches
// nothing.
bool PngChunk::Is(const char (&name)[5]) const { return type != nullptr && std::memcmp(type, name, 4) == 0; }

std::uint32_t PngWord(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

bool PngChunkAt(const std::vector<unsigned char>& png, std::size_t at, PngChunk& chunk) {
    // at is tested first, so the subtraction cannot wrap; 12 bytes are the length, type and CRC.
    if (at > png.size() || png.size() - at < 12) return false;
    chunk.length = PngWord(&png[at]);
    // With 100 bytes and at = 88, a length of 0 fits, while a length of 1 is refused.
    if (chunk.length > png.size() - at - 12) return false;
    chunk.type = &png[at + 4];
    chunk.data = &png[at + 8];
    // next never exceeds the buffer's size, given the check above.
    chunk.next = at + 12 + chunk.length;
    return true;
}

// bytes must hold count * channels bytes; any channel count other than 3 is read as 4.
void PixelsFromBytes(const unsigned char* bytes, std::size_t count, int channels, std::uint32_t* target) {
    if (channels == 3) {
        for (std::size_t i = 0; i < count; ++i, bytes += 3) {
            target[i] = 0xFF000000u | static_cast<std::uint32_t>(bytes[0]) << 16 |
                        static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
        }
        return;
    }
    // RGBA bytes become ARGB: 0A 14 1E 28 gives 0x280A141E.
    for (std::size_t i = 0; i < count; ++i, bytes += 4) {
        target[i] = static_cast<std::uint32_t>(bytes[3]) << 24 | static_cast<std::uint32_t>(bytes[0]) << 16 |
                    static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
    }
}

bool PngIsOpaqueRgb(const std::vector<unsigned char>& png) {
    if (png.size() <= kColourTypeOffset || png[kColourTypeOffset] != kColourTypeRgb) return false;
    PngChunk chunk;
    // The walk ends at the first chunk that does not fit inside the bytes.
    for (std::size_t at = kPngHeaderChunk; PngChunkAt(png, at, chunk); at = chunk.next) {
        // Any tRNS must precede IDAT, so reaching IDAT first means there is no transparent colour.
        if (chunk.Is("IDAT")) return true;
        if (chunk.Is("tRNS")) return false;
    }
    return false;
}

}  // namespace kivu::pictures
