/*
 * Draws and measures text with GDI. A memory device context holding a font built from the default
 * GUI font is made on first use, together with the line height. Width asks GDI for the extent of
 * the string. Draw renders the text white on black into a top-down 32-bit DIB section and makes
 * each pixel's brightest channel the alpha of the requested colour, then blends that picture onto
 * the canvas. When the context cannot be made, widths and line height are zero and nothing is
 * drawn.
 */
#include "hosts/win32/win32_text.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "hosts/win32/wide_text.h"

namespace kivu::hosts {

void* GdiText::Context() const {
    // Only one attempt is made; after a failure dc_ stays null and each call returns null at once.
    if (tried_) return dc_;
    tried_ = true;
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) return nullptr;
    // The dialog font's face at our size; grey anti-aliasing, since the result is blended over
    // any background (ClearType's colour fringes would not survive that).
    LOGFONTW face{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
    // A negative height asks for the em height in pixels rather than the cell height.
    face.lfHeight = -pixelHeight_;
    face.lfWidth = 0;
    face.lfWeight = bold_ ? FW_BOLD : FW_NORMAL;
    face.lfQuality = ANTIALIASED_QUALITY;
    HFONT font = CreateFontIndirectW(&face);
    if (font == nullptr) {
        DeleteDC(dc);
        return nullptr;
    }
    dc_ = dc;
    font_ = font;
    // The font that was selected before is kept so the destructor can put it back before deleting
    // ours.
    oldFont_ = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    lineHeight_ = metrics.tmHeight + metrics.tmExternalLeading;
    return dc_;
}

GdiText::~GdiText() {
    if (dc_ == nullptr) return;
    // The font is deselected first, since a font still selected into a context must not be
    // deleted.
    SelectObject(static_cast<HDC>(dc_), static_cast<HGDIOBJ>(oldFont_));
    DeleteObject(static_cast<HGDIOBJ>(font_));
    DeleteDC(static_cast<HDC>(dc_));
}

// Context is called first so that lineHeight_ has been measured before it is read.
int GdiText::LineHeight() const { return Context() != nullptr ? lineHeight_ : 0; }

int GdiText::Width(const std::u16string& text) const {
    HDC dc = static_cast<HDC>(Context());
    if (dc == nullptr || text.empty()) return 0;
    const std::wstring wide = Wide(text);
    SIZE size{};
    if (!GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size)) return 0;
    return size.cx;
}

void GdiText::Draw(app::Canvas& canvas, int x, int y, const std::u16string& text, std::uint32_t rgb) const {
    HDC dc = static_cast<HDC>(Context());
    const int width = Width(text), height = lineHeight_;
    // Empty text or a failed context or measurement draws nothing.
    if (dc == nullptr || width <= 0 || height <= 0) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) return;
    HGDIOBJ old = SelectObject(dc, bitmap);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The bitmap starts black, so pixels the text does not touch get coverage 0 and stay fully
    // transparent.
    std::fill(pixels, pixels + count, 0u);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    const std::wstring wide = Wide(text);
    TextOutW(dc, 0, 0, wide.c_str(), static_cast<int>(wide.size()));
    // GDI may batch its drawing; the flush makes the glyphs land in the bits before they are read.
    GdiFlush();
    app::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.hasAlpha = true;
    picture.pixels.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t p = pixels[k];
        // With grey anti-aliasing the three channels are equal; for example 0x00808080 gives
        // coverage 0x80, half opaque.
        const std::uint32_t coverage = std::max({p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF});
        // The coverage becomes the top byte, the requested colour fills the low 24 bits.
        picture.pixels[k] = coverage << 24 | (rgb & 0xFFFFFF);
    }
    // The text bitmap is deselected before it is deleted, leaving the context as it was.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    canvas.DrawCropped(picture, {x, y, x + width, y + height});
}

}  // namespace kivu::hosts
