#include "hosts/sdl/sdl_text.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <cstring>
#include <optional>

#include "platform/text.h"

namespace kivu::hosts {

namespace {

// The file of the desktop's sans-serif font.
std::optional<std::string> SansSerifFile() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return std::nullopt;
    std::optional<std::string> file;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (pattern != nullptr) {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcChar8* path = nullptr;
        if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
            file = reinterpret_cast<const char*>(path);
        }
        if (match != nullptr) FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return file;
}

}  // namespace

SdlText::SdlText(int pointSize) {
    // Counted by SDL2_ttf: each painter starts and ends the library for itself.
    if (TTF_Init() != 0) return;
    started_ = true;
    const std::optional<std::string> file = SansSerifFile();
    if (file) font_ = TTF_OpenFont(file->c_str(), pointSize);
}

SdlText::~SdlText() {
    if (font_ != nullptr) TTF_CloseFont(font_);
    if (started_) TTF_Quit();
}

int SdlText::Draw(app::Canvas& canvas, int x, int y, const std::u16string& text, std::uint32_t rgb) const {
    if (font_ == nullptr) return 0;
    const int lineHeight = TTF_FontLineSkip(font_);
    if (text.empty()) return lineHeight;
    const SDL_Color colour{static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb), 255};
    SDL_Surface* rendered = TTF_RenderUTF8_Blended(font_, platform::Utf16ToUtf8(text).c_str(), colour);
    if (rendered == nullptr) return lineHeight;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(rendered);
    if (argb == nullptr) return lineHeight;
    app::Picture picture;
    picture.width = argb->w;
    picture.height = argb->h;
    picture.hasAlpha = true;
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
    return lineHeight;
}

}  // namespace kivu::hosts
