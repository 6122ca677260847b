// Text on the window's canvas through SDL2_ttf (loaded when first needed), in the desktop's
// sans-serif font as fontconfig finds it. Only the page shown without a readable skin uses it: the skin's own text is in its
// pictures.
#pragma once

#include <cstdint>
#include <string>

#include "updater/app/canvas.h"

typedef struct _TTF_Font TTF_Font;

namespace kivu::hosts {

struct TextFunctions;

class SdlText {
public:
    // `pointSize` in pixels per em; a font that cannot be found leaves the painter empty.
    explicit SdlText(int pointSize);
    ~SdlText();
    SdlText(const SdlText&) = delete;
    SdlText& operator=(const SdlText&) = delete;

    explicit operator bool() const { return font_ != nullptr; }
    // Draws one line with its top-left corner at (x, y), cut at the canvas's edge; returns the
    // height of a line.
    int Draw(app::Canvas& canvas, int x, int y, const std::u16string& text, std::uint32_t rgb) const;

private:
    const TextFunctions* ttf_;  // null when SDL2_ttf or fontconfig is missing
    TTF_Font* font_ = nullptr;
    bool started_ = false;
};

}  // namespace kivu::hosts
