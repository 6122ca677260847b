/*
 * Builds size-checked pictures, fills them from a system bitmap's rows, and reads PNG files into
 * memory with a few header checks. ReadPngFile reads the whole file only once its signature
 * matches. PngHasAlpha and PngIsOpaqueRgb then inspect the returned bytes: the colour type, and
 * for an opaque check, the chunk list up to the image data.
 */
#include "hosts/picture_decoding.h"

#include <cstring>

#include "platform/file.h"

namespace kivu::hosts {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The colour type in the header that must follow the signature.
constexpr std::size_t kColourTypeOffset = 25;
// PNG colour type 2 is truecolour with no alpha channel.
constexpr unsigned char kColourTypeRgb = 2;
// The first chunk, the header chunk, starts right after the 8-byte signature.
constexpr std::size_t kFirstChunkOffset = 8;

// Reads a big-endian word: bytes 00 00 00 0D give 13.
std::uint32_t BigEndian32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

}  // namespace

// The sides are tested before their product, so the multiplication runs only on sides already
// within kMaxPictureSide.
std::unique_ptr<app::Picture> NewPicture(long long width, long long height, bool hasAlpha) {
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        width * height > kMaxPicturePixels) {
        return nullptr;
    }
    auto picture = std::make_unique<app::Picture>();
    picture->width = static_cast<int>(width);
    picture->height = static_cast<int>(height);
    picture->hasAlpha = hasAlpha;
    // One element per pixel, value-initialised by resize.
    picture->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return picture;
}

// Each of the picture's rows takes width * 4 bytes from rows + y * pitch, so the source must hold
// that many bytes per row.
void CopyPictureRows(app::Picture& picture, const std::uint8_t* rows, std::ptrdiff_t pitch) {
    const auto width = static_cast<std::size_t>(picture.width);
    for (int y = 0; y < picture.height; ++y) {
        std::memcpy(picture.pixels.data() + static_cast<std::size_t>(y) * width, rows + y * pitch, width * 4);
    }
}

std::vector<unsigned char> ReadPngFile(const std::u16string& path, bool& isPng) {
    isPng = false;
    const platform::File file = platform::OpenFile(path, "rb");
    long long size = 0;
    // The file must hold at least the 8-byte signature and at most 64 << 20 bytes (67,108,864).
    if (!file || !platform::FileSize(file.get(), size) || size < 8 || size > (64ll << 20)) return {};
    // The signature first: another format's file is read by its own decoder, not twice.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    if (!platform::ReadExactly(file.get(), bytes.data(), sizeof kPngSignature)) return {};
    isPng = std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
    // A file that has the signature but is no longer than 25 bytes gives an empty result with
    // isPng still true.
    if (!isPng || bytes.size() <= kColourTypeOffset) return {};
    if (!platform::ReadExactly(file.get(), bytes.data() + sizeof kPngSignature, bytes.size() - sizeof kPngSignature)) return {};
    return bytes;
}

bool PngHasAlpha(const std::vector<unsigned char>& png) {
    // Every colour type other than 2 is reported as having alpha.
    return png.size() > kColourTypeOffset && png[kColourTypeOffset] != kColourTypeRgb;
}

bool PngIsOpaqueRgb(const std::vector<unsigned char>& png) {
    if (png.size() <= kColourTypeOffset || png[kColourTypeOffset] != kColourTypeRgb) return false;
    // Chunks: a 4-byte length, a 4-byte type, the data and a 4-byte CRC; the length comes from
    // the file, so each step is checked against what is there.
    for (std::size_t at = kFirstChunkOffset; png.size() - at >= 12;) {
        const std::uint32_t length = BigEndian32(&png[at]);
        const unsigned char* type = &png[at + 4];
        // In PNG any tRNS chunk must come before the image data, so reaching IDAT first means
        // there is no transparent colour.
        if (std::memcmp(type, "IDAT", 4) == 0) return true;
        if (std::memcmp(type, "tRNS", 4) == 0) return false;
        // With 100 bytes, at = 33 and a length of 60, only 55 bytes are left for data, so the walk
        // gives false instead of stepping past the end.
        if (length > png.size() - at - 12) return false;
        at += 12 + static_cast<std::size_t>(length);
    }
    return false;
}

}  // namespace kivu::hosts
