/*
 * Allocates pictures only when their size is within the limits, and fills a picture from a system
 * bitmap's rows.
 */
#include "hosts/pictures/pictures.h"

#include <cstring>

#include "platform/memory.h"

namespace kivu::pictures {

std::unique_ptr<app::Picture> NewPicture(long long width, long long height, bool hasAlpha) {
    // Sides are capped at 16384 before the product is tested: 16384 × 1024 = 2^24 passes, while
    // 16384 × 1025 gives null.
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        width * height > kMaxPicturePixels) {
        return nullptr;
    }
    auto picture = std::make_unique<app::Picture>();
    picture->width = static_cast<int>(width);
    picture->height = static_cast<int>(height);
    picture->hasAlpha = hasAlpha;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Its pages in one go, before the zeroing touches each of them.
    picture->pixels.reserve(pixels);
    // reserve allocates without touching the memory, so the pages are prepared here and then
    // zeroed by resize.
    platform::PrepareForWriting(picture->pixels.data(), pixels * sizeof(std::uint32_t));
    picture->pixels.resize(pixels);
    return picture;
}

// Rows are 0xAARRGGBB words, width * 4 bytes of each row being copied.
void CopyPictureRows(app::Picture& picture, const std::uint8_t* rows, std::ptrdiff_t pitch) {
    const auto width = static_cast<std::size_t>(picture.width);
    for (int y = 0; y < picture.height; ++y) {
        std::memcpy(picture.pixels.data() + static_cast<std::size_t>(y) * width, rows + y * pitch, width * 4);
    }
}

}  // namespace kivu::pictures
