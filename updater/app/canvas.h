// What painting needs of a drawing surface and of picture files, so that the skin is drawn by
// the same code for every host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "updater/config/rect.h"

namespace kivu::app {

// A decoded picture: 32-bit ARGB (alpha in the top byte), rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;  // the file carried an alpha channel (a 32-bit picture)
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

// Decodes picture files (SDL2_image in the window; a fake in tests).
class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;
    // Null when the file cannot be decoded.
    virtual std::unique_ptr<Picture> Decode(const std::u16string& path) = 0;
};

// Pictures by path, decoded at most once each and kept for the window's life.
class PictureCache {
public:
    explicit PictureCache(PictureDecoder& decoder) : decoder_(decoder) {}
    // Null when the file cannot be decoded (and that answer is kept too).
    const Picture* Get(const std::u16string& path);
    std::size_t decodes() const { return decodes_; }
    // Off: every Get decodes the file again (what painting would cost without the cache).
    void set_caching(bool caching) { caching_ = caching; }

private:
    PictureDecoder& decoder_;
    std::unordered_map<std::u16string, std::unique_ptr<Picture>> pictures_;
    std::size_t decodes_ = 0;
    bool caching_ = true;
};

class Canvas {
public:
    virtual ~Canvas() = default;
    // Copies the picture at (x, y): no scaling, no blending.
    virtual void Copy(const Picture& picture, int x, int y) = 0;
    // Draws the whole picture scaled into the target, blending its alpha over what is there.
    virtual void DrawScaled(const Picture& picture, const config::Rect& target) = 0;
    // Draws the picture's top-left part, the target's size, unscaled into the target, blended.
    virtual void DrawCropped(const Picture& picture, const config::Rect& target) = 0;
};

// A canvas in memory: ARGB pixels, every operation clipped to the surface. Its pixels are its
// own, or a window's framebuffer lent to it (Borrow), so that a frame is composed where the
// window system reads it instead of being copied there.
class SoftwareCanvas final : public Canvas {
public:
    SoftwareCanvas(int width, int height);
    // A copy owns its pixels, also of a canvas that borrows them.
    SoftwareCanvas(const SoftwareCanvas& other);
    SoftwareCanvas& operator=(const SoftwareCanvas& other);
    // Pixels of its own, opaque black.
    void Resize(int width, int height);
    // Draws into `pixels` from now on: `height` rows of `stride` pixels, the first `width` of
    // each row its own; they keep what they hold. The memory must outlive the borrowing.
    void Borrow(std::uint32_t* pixels, int width, int height, int stride);
    bool borrowing() const { return owned_.empty() && pixels_ != nullptr; }
    // Every operation after this changes only the pixels inside `clip` (and the surface), so
    // that a repaint of an invalidated area gives exactly the pixels a full paint gives there.
    void SetClip(const config::Rect& clip);
    void ClearClip() { SetClip({0, 0, width_, height_}); }
    const config::Rect& clip() const { return clip_; }
    void Clear(std::uint32_t argb = 0xFF000000);
    void Copy(const Picture& picture, int x, int y) override;
    void DrawScaled(const Picture& picture, const config::Rect& target) override;
    void DrawCropped(const Picture& picture, const config::Rect& target) override;

    int width() const { return width_; }
    int height() const { return height_; }
    // Pixels from one row to the next (the width, unless borrowed).
    int stride() const { return stride_; }
    std::uint32_t At(int x, int y) const { return Row(y)[x]; }
    const std::uint32_t* Row(int y) const { return pixels_ + static_cast<std::ptrdiff_t>(y) * stride_; }
    const std::uint32_t* data() const { return pixels_; }

private:
    std::uint32_t* Row(int y) { return pixels_ + static_cast<std::ptrdiff_t>(y) * stride_; }
    void Blend(int x, int y, std::uint32_t source);

    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    config::Rect clip_;
    std::vector<std::uint32_t> owned_;
    std::uint32_t* pixels_ = nullptr;  // owned_'s, or borrowed
};

// The skin's main picture as the window keeps it: 32-bit pictures with their colours
// multiplied by their alpha, so that fully transparent parts show black.
std::unique_ptr<Picture> LoadSkinBitmap(PictureDecoder& decoder, const std::u16string& path, int* width, int* height);

}  // namespace kivu::app
