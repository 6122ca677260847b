// Text on the window's canvas through GDI: each line is drawn white on black into a bitmap of
// its own, whose grey levels become the alpha of the colour asked for, so that the shared
// painting code blends it like any picture. The font is made when words are first needed.
#pragma once

#include <cstdint>
#include <string>

#include "updater/app/text_painter.h"

namespace kivu::hosts {

class GdiText final : public app::TextPainter {
public:
    // `pixelHeight`: the font's em height in pixels.
    explicit GdiText(int pixelHeight, bool bold = false) : pixelHeight_(pixelHeight), bold_(bold) {}
    ~GdiText() override;
    GdiText(const GdiText&) = delete;
    GdiText& operator=(const GdiText&) = delete;

    int LineHeight() const override;
    int Width(const std::u16string& text) const override;
    void Draw(app::Canvas& canvas, int x, int y, const std::u16string& text, std::uint32_t rgb) const override;

private:
    // A memory device context with the font selected; null when GDI refused either.
    void* Context() const;

    int pixelHeight_;
    bool bold_;
    mutable bool tried_ = false;
    mutable void* dc_ = nullptr;    // HDC
    mutable void* font_ = nullptr;  // HFONT
    mutable void* oldFont_ = nullptr;
    mutable int lineHeight_ = 0;
};

}  // namespace kivu::hosts
