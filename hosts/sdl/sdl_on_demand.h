// SDL2_image, and SDL2_ttf with fontconfig, loaded the first time they are needed instead of
// with the program: a skin of PNG pictures needs neither for its first frame, and the twenty
// libraries that they bring took a tenth of the time to that frame. A driver table of the
// functions the window uses, one per library; null when the library cannot be loaded.
#pragma once

#include <SDL_image.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

namespace kivu::hosts {

struct ImageFunctions {
    decltype(&IMG_Load) Load;
};

struct TextFunctions {
    decltype(&TTF_Init) Init;
    decltype(&TTF_Quit) Quit;
    decltype(&TTF_OpenFont) OpenFont;
    decltype(&TTF_CloseFont) CloseFont;
    decltype(&TTF_FontLineSkip) FontLineSkip;
    decltype(&TTF_SizeUTF8) SizeUTF8;
    decltype(&TTF_RenderUTF8_Blended) RenderUTF8_Blended;
    // fontconfig, which finds the font.
    decltype(&FcInitLoadConfigAndFonts) InitLoadConfigAndFonts;
    decltype(&FcConfigDestroy) ConfigDestroy;
    decltype(&FcNameParse) NameParse;
    decltype(&FcConfigSubstitute) ConfigSubstitute;
    decltype(&FcDefaultSubstitute) DefaultSubstitute;
    decltype(&FcFontMatch) FontMatch;
    decltype(&FcPatternGetString) PatternGetString;
    decltype(&FcPatternDestroy) PatternDestroy;
};

// Loaded at the first call (from any thread), kept until the process ends.
const ImageFunctions* ImageLibrary();
const TextFunctions* TextLibrary();

}  // namespace kivu::hosts
