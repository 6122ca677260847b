// What every window host does at a paint, whatever presents the result: the dialog invalidates
// the progress area at each tick of its poll timer while the rest of the face stays as it is,
// so only the invalidated area is composed again (the same operations, clipped), and a frame
// whose pixels did not change is not presented at all.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "updater/app/canvas.h"
#include "updater/app/main_dialog.h"
#include "updater/app/text_painter.h"

namespace kivu::app {

class FrameComposer {
public:
    explicit FrameComposer(PictureDecoder& decoder) : decoder_(decoder), pictures_(decoder) {}

    void Invalidate(const config::Rect& area);
    // A new size, a new picture, an expose: everything is painted again.
    void InvalidateAll() { wholeDirty_ = true; }
    bool Pending() const { return wholeDirty_ || !dirtyArea_.Empty(); }

    void LoadBackground(const std::u16string& path, int& width, int& height);
    void Resize(int width, int height);

    // Composes into the window's framebuffer from now on (see SoftwareCanvas::Borrow) while
    // it has the size asked for; a new framebuffer is painted whole.
    void Lend(std::uint32_t* pixels, int width, int height, int stride);
    // Composes what is pending: the face with its words, or the fallback page when the skin was
    // not read. Returns the area whose pixels changed, empty when none did.
    config::Rect Compose(const CCustomMainDlg& dialog, const TextPainters& text = {});

    // The picture of the last Compose.
    const SoftwareCanvas& canvas() const { return canvas_; }
    // Decode pictures at every paint instead of once (to measure what the cache saves).
    void set_picture_caching(bool caching) { pictures_.set_caching(caching); }
    std::uint64_t framesSkipped() const { return skipped_; }

private:
    PictureDecoder& decoder_;
    PictureCache pictures_;
    std::unique_ptr<Picture> background_;
    // Its memory is taken at the first paint, at the size asked for last: a canvas made at the
    // template's size and then at the main picture's would touch twice the memory before the
    // first frame (fresh pages cost a fault each). A lent framebuffer touches none of its own.
    SoftwareCanvas canvas_{0, 0};
    int width_ = kTemplateWidth, height_ = kTemplateHeight;
    bool wholeDirty_ = true;
    config::Rect dirtyArea_;
    std::vector<std::uint32_t> before_;  // the invalidated area's pixels before a repaint
    std::uint64_t skipped_ = 0;
};

// The paints that a window host composing through a FrameComposer offers the paint benchmark.
class ComposedPaints {
public:
    // Composes and presents the whole window now.
    void PaintNow() {
        composer().InvalidateAll();
        PresentFrame();
    }
    // Paints what was invalidated since the last paint, as a turn of the window's loop does.
    void PaintInvalidated() {
        if (composer().Pending()) PresentFrame();
    }
    // Decode pictures at every paint instead of once (to measure what the cache saves).
    void set_picture_caching(bool caching) { composer().set_picture_caching(caching); }

protected:
    ~ComposedPaints() = default;
    virtual FrameComposer& composer() = 0;
    virtual void PresentFrame() = 0;
};

// The fallback page's background and its close area (a lighter square with an X).
void PaintFallbackBackground(SoftwareCanvas& canvas);

}  // namespace kivu::app
