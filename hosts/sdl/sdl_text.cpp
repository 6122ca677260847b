/*
 * Text is drawn with SDL2_ttf in the desktop's sans-serif font, loaded on the first call to any
 * text method. Font() loads the library, starts it, asks fontconfig for the font's file and opens
 * it at the point size. The outcome is cached in mutable members, so this is tried only once,
 * whether it succeeds or fails. The destructor closes the font and calls Quit only when Init
 * succeeded. Draw renders blended text, converts it to ARGB and copies its rows into a picture,
 * which is then drawn onto the canvas.
 */
#include "hosts/sdl/sdl_text.h"

#include <SDL.h>

#include <cstring>
#include <optional>

#include "hosts/sdl/sdl_on_demand.h"
#include "platform/text.h"

namespace kivu::hosts {

namespace {

// The file of the desktop's sans-serif font.
std::optional<std::string> SansSerifFile(const TextFunctions& fc) {
    FcConfig* config = fc.InitLoadConfigAndFonts();
    if (config == nullptr) return std::nullopt;
    std::optional<std::string> file;
    // The config substitution and then the defaults fill in the pattern before FontMatch, in that
    // order.
    FcPattern* pattern = fc.NameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (pattern != nullptr) {
        fc.ConfigSubstitute(config, pattern, FcMatchPattern);
        fc.DefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = fc.FontMatch(config, pattern, &result);
        FcChar8* path = nullptr;
        if (match != nullptr && fc.PatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
            // The path is copied while match still owns it, since PatternDestroy frees it.
            file = reinterpret_cast<const char*>(path);
        }
        if (match != nullptr) fc.PatternDestroy(match);
        fc.PatternDestroy(pattern);
    }
    fc.ConfigDestroy(config);
    return file;
}

}  // namespace

TTF_Font* SdlText::Font() const {
    // tried_ is set before anything can fail, so a missing library or font is not looked for
    // again; later calls return the same font_, null or not.
    if (tried_) return font_;
    tried_ = true;
    ttf_ = TextLibrary();
    // Counted by SDL2_ttf: each painter starts and ends the library for itself.
    if (ttf_ == nullptr || ttf_->Init() != 0) return nullptr;
    // Marks that Init succeeded, so the destructor pairs it with Quit even when no font is found.
    started_ = true;
    const std::optional<std::string> file = SansSerifFile(*ttf_);
    if (file) font_ = ttf_->OpenFont(file->c_str(), pointSize_);
    return font_;
}

SdlText::~SdlText() {
    // font_ is set only after ttf_ was found, so ttf_ is non-null here.
    if (font_ != nullptr) ttf_->CloseFont(font_);
    if (started_) ttf_->Quit();
}

int SdlText::LineHeight() const { return Font() != nullptr ? ttf_->FontLineSkip(font_) : 0; }

int SdlText::Width(const std::u16string& text) const {
    int width = 0, height = 0;
    // A missing font or a failed measurement gives a width of 0.
    if (Font() == nullptr || ttf_->SizeUTF8(font_, platform::Utf16ToUtf8(text).c_str(), &width, &height) != 0) return 0;
    return width;
}

void SdlText::Draw(app::Canvas& canvas, int x, int y, const std::u16string& text, std::uint32_t rgb) const {
    if (Font() == nullptr || text.empty()) return;
    // rgb is 0xRRGGBB, drawn opaque; for example 0x336699 becomes red 0x33, green 0x66 and blue
    // 0x99.
    const SDL_Color colour{static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb), 255};
    SDL_Surface* rendered = ttf_->RenderUTF8_Blended(font_, platform::Utf16ToUtf8(text).c_str(), colour);
    if (rendered == nullptr) return;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(rendered);
    if (argb == nullptr) return;
    app::Picture picture;
    picture.width = argb->w;
    picture.height = argb->h;
    picture.hasAlpha = true;
    // The picture has no padding, so rows are copied one at a time: the surface's pitch may be
    // wider than w * 4.
    picture.pixels.resize(static_cast<std::size_t>(argb->w) * static_cast<std::size_t>(argb->h));
    SDL_LockSurface(argb);
    for (int row = 0; row < argb->h; ++row) {
        std::memcpy(picture.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(argb->w),
                    static_cast<const std::uint8_t*>(argb->pixels) + static_cast<std::ptrdiff_t>(row) * argb->pitch,
                    static_cast<std::size_t>(argb->w) * 4);
    }
    SDL_UnlockSurface(argb);
    SDL_FreeSurface(argb);
    canvas.DrawCropped(picture, {x, y, x + picture.width, y + picture.height});
}

}  // namespace kivu::hosts
