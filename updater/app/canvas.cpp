#include "updater/app/canvas.h"

#include <algorithm>

namespace kivu::app {

const Picture* PictureCache::Get(const std::u16string& path) {
    auto found = pictures_.find(path);
    if (caching_ && found != pictures_.end()) return found->second.get();
    ++decodes_;
    std::unique_ptr<Picture> picture = decoder_.Decode(path);
    const Picture* result = picture.get();
    pictures_[path] = std::move(picture);
    return result;
}

SoftwareCanvas::SoftwareCanvas(int width, int height) { Resize(width, height); }

SoftwareCanvas::SoftwareCanvas(const SoftwareCanvas& other) { *this = other; }

SoftwareCanvas& SoftwareCanvas::operator=(const SoftwareCanvas& other) {
    if (this == &other) return *this;
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(other.width_) * static_cast<std::size_t>(other.height_));
    for (int y = 0; y < other.height_; ++y) pixels.insert(pixels.end(), other.Row(y), other.Row(y) + other.width_);
    width_ = other.width_;
    height_ = other.height_;
    stride_ = width_;
    owned_ = std::move(pixels);
    pixels_ = owned_.data();
    clip_ = other.clip_;
    return *this;
}

void SoftwareCanvas::Resize(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    stride_ = width_;
    owned_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0xFF000000u);
    pixels_ = owned_.data();
    ClearClip();
}

void SoftwareCanvas::Borrow(std::uint32_t* pixels, int width, int height, int stride) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    stride_ = std::max(stride, width_);
    std::vector<std::uint32_t>().swap(owned_);  // its memory goes: the window's is drawn into now
    pixels_ = pixels;
    ClearClip();
}

void SoftwareCanvas::SetClip(const config::Rect& clip) {
    clip_ = {std::max(clip.left, 0), std::max(clip.top, 0), std::min(clip.right, width_),
             std::min(clip.bottom, height_)};
    if (clip_.right < clip_.left) clip_.right = clip_.left;
    if (clip_.bottom < clip_.top) clip_.bottom = clip_.top;
}

void SoftwareCanvas::Clear(std::uint32_t argb) {
    for (int y = clip_.top; y < clip_.bottom; ++y) {
        std::fill_n(Row(y) + clip_.left, clip_.right - clip_.left, argb);
    }
}

void SoftwareCanvas::Copy(const Picture& picture, int x, int y) {
    const int row0 = std::max(0, clip_.top - y), row1 = std::min(picture.height, clip_.bottom - y);
    const int column0 = std::max(0, clip_.left - x), column1 = std::min(picture.width, clip_.right - x);
    if (column1 <= column0) return;
    for (int row = row0; row < row1; ++row) {
        // Whole rows at a time: the main picture covers the window at every full paint.
        const std::uint32_t* source =
            &picture.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(picture.width) +
                            static_cast<std::size_t>(column0)];
        std::uint32_t* target = Row(y + row) + x + column0;
        for (int k = 0; k < column1 - column0; ++k) target[k] = source[k] | 0xFF000000u;
    }
}

namespace {

// v / 255 for v up to 65535, without a division: every blend and premultiply of a skin runs
// through it, pixel by pixel, before the first frame.
constexpr std::uint32_t Div255(std::uint32_t v) { return (v + 1 + (v >> 8)) >> 8; }

// `source` (premultiplied or opaque ARGB) over `target`, rounded; the result is opaque.
inline void BlendOver(std::uint32_t& target, std::uint32_t source) {
    const std::uint32_t alpha = source >> 24;
    if (alpha == 0) return;
    if (alpha == 255) {
        target = source;
        return;
    }
    std::uint32_t out = 0xFF000000u;
    for (int shift : {0, 8, 16}) {
        const std::uint32_t s = (source >> shift) & 0xFF;
        const std::uint32_t d = (target >> shift) & 0xFF;
        out |= Div255(s * alpha + d * (255 - alpha) + 127) << shift;
    }
    target = out;
}

}  // namespace

void SoftwareCanvas::Blend(int x, int y, std::uint32_t source) { BlendOver(Row(y)[x], source); }

void SoftwareCanvas::DrawScaled(const Picture& picture, const config::Rect& target) {
    const int w = target.right - target.left;
    const int h = target.bottom - target.top;
    if (w <= 0 || h <= 0 || picture.width <= 0 || picture.height <= 0) return;
    // At its own size the centre rule below picks each element itself: the skin's pictures are
    // mostly drawn so, row by row.
    if (w == picture.width && h == picture.height) {
        DrawCropped(picture, target);
        return;
    }
    const int x0 = std::max(target.left, clip_.left), x1 = std::min(target.right, clip_.right);
    const int y0 = std::max(target.top, clip_.top), y1 = std::min(target.bottom, clip_.bottom);
    for (int y = y0; y < y1; ++y) {
        // The source element under the centre of each target element.
        const int sy = static_cast<int>((static_cast<std::int64_t>(y - target.top) * 2 + 1) * picture.height / (2 * h));
        for (int x = x0; x < x1; ++x) {
            const int sx =
                static_cast<int>((static_cast<std::int64_t>(x - target.left) * 2 + 1) * picture.width / (2 * w));
            Blend(x, y, picture.At(sx, sy));
        }
    }
}

void SoftwareCanvas::DrawCropped(const Picture& picture, const config::Rect& target) {
    const int x0 = std::max(target.left, clip_.left);
    const int x1 = std::min({target.right, clip_.right, target.left + picture.width});
    const int y1 = std::min({target.bottom, clip_.bottom, target.top + picture.height});
    for (int y = std::max(target.top, clip_.top); y < y1; ++y) {
        std::uint32_t* row = Row(y);
        const std::uint32_t* source =
            &picture.pixels[static_cast<std::size_t>(y - target.top) * static_cast<std::size_t>(picture.width)];
        for (int x = x0; x < x1; ++x) BlendOver(row[x], source[x - target.left]);
    }
}

std::unique_ptr<Picture> LoadSkinBitmap(PictureDecoder& decoder, const std::u16string& path, int* width, int* height) {
    std::unique_ptr<Picture> picture = decoder.Decode(path);
    if (picture && picture->hasAlpha) {
        for (std::uint32_t& p : picture->pixels) {
            const std::uint32_t a = p >> 24;
            // Most of a skin is opaque or clear: only the edges between need the arithmetic.
            if (a == 255) continue;
            if (a == 0) {
                p = 0;
                continue;
            }
            std::uint32_t out = p & 0xFF000000u;
            for (int shift : {0, 8, 16}) out |= Div255(((p >> shift) & 0xFF) * a) << shift;
            p = out;
        }
    }
    if (width != nullptr) *width = picture ? picture->width : 0;
    if (height != nullptr) *height = picture ? picture->height : 0;
    return picture;
}

}  // namespace kivu::app
