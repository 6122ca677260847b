// Words on the window's canvas. Each host draws them with its own text engine (SDL2_ttf, GDI);
// what is said, where, and how it wraps is decided here, the same for every host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "updater/app/canvas.h"

namespace kivu::app {

class TextPainter {
public:
    virtual ~TextPainter() = default;
    // 0 when no font could be found: nothing is drawn.
    virtual int LineHeight() const = 0;
    virtual int Width(const std::u16string& text) const = 0;
    // One line with its top-left corner at (x, y), blended over what is there.
    virtual void Draw(Canvas& canvas, int x, int y, const std::u16string& text, std::uint32_t rgb) const = 0;
};

// A host's painters: the fallback page's title, and all other words. Either may be missing.
struct TextPainters {
    const TextPainter* title = nullptr;
    const TextPainter* body = nullptr;
};

// Breaks `text` into lines no wider than `width`: at blanks, and within a word too long for a
// line (a path) after a path separator where one fits, else between characters.
std::vector<std::u16string> WrapText(const std::u16string& text, int width, const TextPainter& painter);

}  // namespace kivu::app
