/*
 * Composes the dialog's face into a software canvas, repainting only the union of invalidated
 * areas unless a new size, a new framebuffer or a missing skin calls for the whole. Invalidate,
 * Resize and Lend only record what is dirty. Compose clips to that area, saves the clipped pixels,
 * paints the face or the fallback page, then compares the result to report whether anything
 * changed. PaintFallbackBackground draws the page's background and close square when the skin
 * could not be read.
 */
#include "updater/app/frame_composer.h"

#include <algorithm>
#include <utility>

#include "updater/app/painting.h"

namespace kivu::app {

void FrameComposer::Invalidate(const config::Rect& area) { dirtyArea_ = config::Union(dirtyArea_, area); }

void FrameComposer::LoadBackground(const std::u16string& path, int& width, int& height) {
    background_ = LoadSkinBitmap(decoder_, path, &width, &height);
}

void FrameComposer::Resize(int width, int height) {
    width_ = width;
    height_ = height;
    wholeDirty_ = true;
}

void FrameComposer::Lend(std::uint32_t* pixels, int width, int height, int stride) {
    // The same framebuffer lent again keeps what was composed in it; any change of buffer or
    // geometry forces a whole repaint.
    if (canvas_.borrowing() && canvas_.data() == pixels && canvas_.width() == width && canvas_.height() == height &&
        canvas_.stride() == stride) {
        return;
    }
    canvas_.Borrow(pixels, width, height, stride);
    wholeDirty_ = true;
}

config::Rect FrameComposer::Compose(const CCustomMainDlg& dialog, const TextPainters& text) {
    // The canvas is sized at the first Compose after a change, and a negative size counts as 0.
    if (canvas_.width() != std::max(width_, 0) || canvas_.height() != std::max(height_, 0)) {
        canvas_.Resize(width_, height_);
        wholeDirty_ = true;
    }
    const int width = canvas_.width();
    // Without a skin, the page is painted whole on every Compose.
    const bool whole = wholeDirty_ || !dialog.skinRead;
    canvas_.SetClip(whole ? config::Rect{0, 0, width, canvas_.height()} : dirtyArea_);
    const config::Rect area = canvas_.clip();
    wholeDirty_ = false;
    dirtyArea_ = {};
    if (area.Empty()) return area;
    const auto row = [this](int y) { return std::as_const(canvas_).Row(y); };
    if (!whole) {
        // before_ holds the clipped rows packed end to end, right - left pixels each; for example,
        // a 100 by 10 area stores 1000 pixels.
        before_.clear();
        for (int y = area.top; y < area.bottom; ++y)
            before_.insert(before_.end(), row(y) + area.left, row(y) + area.right);
    }
    if (dialog.skinRead) {
        // What the main picture covers it paints whole: the clear is for the rest.
        const Picture* background = background_.get();
        // The clear runs only when the main picture is missing or smaller than the clip, for
        // example a 400-wide picture under a clip that reaches x = 420.
        if (background == nullptr || background->width < area.right || background->height < area.bottom)
            canvas_.Clear();
        PaintFace(canvas_, pictures_, background, dialog, text.body);
    } else {
        PaintFallbackPage(canvas_, dialog, text);
    }
    canvas_.ClearClip();
    if (!whole) {
        std::size_t k = 0;
        bool same = true;
        for (int y = area.top; y < area.bottom && same; ++y) {
            same =
                std::equal(row(y) + area.left, row(y) + area.right, before_.begin() + static_cast<std::ptrdiff_t>(k));
            k += static_cast<std::size_t>(area.right - area.left);
        }
        // An unchanged partial repaint returns an empty area and counts a skipped frame, so the
        // host presents nothing.
        if (same) {
            ++skipped_;
            return {};
        }
    }
    return area;
}

void PaintFallbackBackground(SoftwareCanvas& canvas) {
    canvas.Clear(0xFF23272E);
    const config::Rect close = FallbackCloseArea(canvas.width());
    Picture square;
    square.width = close.right - close.left;
    square.height = close.bottom - close.top;
    square.pixels.assign(static_cast<std::size_t>(square.width) * static_cast<std::size_t>(square.height), 0xFF4A515C);
    canvas.Copy(square, close.left, close.top);
    Picture dot;
    dot.width = dot.height = 2;
    dot.pixels.assign(4, 0xFFFFFFFF);
    // The X is two diagonals of 2 by 2 dots, starting 7 pixels in from the square's top corners
    // and stopping 8 pixels short of its far side.
    for (int k = 7; k < square.width - 8; ++k) {
        canvas.Copy(dot, close.left + k, close.top + k);
        canvas.Copy(dot, close.right - 2 - k, close.top + k);
    }
}

}  // namespace kivu::app
