// Text on the window's canvas through SDL2_ttf, in the desktop's sans-serif font as fontconfig
// finds it. The library and the font are loaded when words are first drawn or measured: the
// idle face says nothing (the skin's own text is in its pictures), so its first frame waits for
// no font.
#pragma once

#include <cstdint>
#include <string>

#include "updater/app/text_painter.h"

typedef struct _TTF_Font TTF_Font;

namespace kivu::hosts {

struct TextFunctions;

class SdlText final : public app::TextPainter {
public:
    // `pointSize` in pixels per em; a font that cannot be found leaves the painter without one.
    explicit SdlText(int pointSize) : pointSize_(pointSize) {}
    ~SdlText() override;
    SdlText(const SdlText&) = delete;
    SdlText& operator=(const SdlText&) = delete;

    int LineHeight() const override;
    int Width(const std::u16string& text) const override;
    // Cut at the canvas's edge and clip.
    void Draw(app::Canvas& canvas, int x, int y, const std::u16string& text, std::uint32_t rgb) const override;

private:
    // Null when SDL2_ttf, fontconfig or the font is missing.
    TTF_Font* Font() const;

    int pointSize_;
    mutable bool tried_ = false;
    mutable const TextFunctions* ttf_ = nullptr;
    mutable TTF_Font* font_ = nullptr;
    mutable bool started_ = false;
};

}  // namespace kivu::hosts
