#include "hosts/pictures/pictures.h"

#include <vector>

#include "png_reading.h"
#include "png_rows.h"

// Only the PNG reader, from memory (the file is read through the platform layer), and never a
// side over the pictures' limit, whatever the header claims.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 16384
#include <stb/stb_image.h>

namespace kivu::pictures {

namespace {

struct StbFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

}  // namespace

std::unique_ptr<app::Picture> DecodePngFile(const std::u16string& path, bool& isPng) {
    const std::vector<unsigned char> bytes = ReadPngFile(path, isPng);
    if (bytes.empty()) return nullptr;
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) == 0) return nullptr;
    std::unique_ptr<app::Picture> picture = NewPicture(width, height, PngHasAlpha(bytes));
    if (picture == nullptr) return nullptr;
    if (DecodeCommonPng(bytes, *picture)) return picture;
    // The other kinds (interlaced, 16-bit, grey, palette, a transparent colour) as a whole image.
    // An opaque RGB picture (a skin's background, as a rule) is taken as stored: stb widening it
    // to four channels costs more than the conversion below. Every other kind comes as RGBA.
    const int taken = PngIsOpaqueRgb(bytes) ? 3 : 4;
    const std::unique_ptr<stbi_uc, StbFree> decoded(
        stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, taken));
    if (decoded == nullptr || width != picture->width || height != picture->height) return nullptr;
    PixelsFromBytes(decoded.get(), picture->pixels.size(), taken, picture->pixels.data());
    return picture;
}

}  // namespace kivu::pictures
