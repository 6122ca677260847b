#include "hosts/sdl/sdl_on_demand.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/dynamic_module.h"
#include "platform/text.h"

namespace kivu::hosts {

namespace {

// The libraries by the names their packages install (Debian's libsdl2-image-2.0-0,
// libsdl2-ttf-2.0-0 and libfontconfig1, which the package depends on).
constexpr const char16_t* kImageLibrary = u"libSDL2_image-2.0.so.0";
constexpr const char16_t* kTtfLibrary = u"libSDL2_ttf-2.0.so.0";
constexpr const char16_t* kFontconfigLibrary = u"libfontconfig.so.1";

// Loads the library and fills `slots` with its functions: false when it or one of them is
// missing (the reason goes to the debugger output).
class Binder {
public:
    explicit Binder(const char16_t* library) : name_(library) {
        std::string why;
        module_ = platform::LoadDynamicModule(library, &why);
        if (!module_) platform::DebugOutput(u"Cannot load " + name_ + u": " + platform::Utf8ToUtf16(why));
    }
    template <typename Function>
    bool Bind(Function& slot, const char* function) {
        slot = module_ ? platform::FindFunction<Function>(*module_, function) : nullptr;
        if (module_ && slot == nullptr)
            platform::DebugOutput(u"No " + platform::Utf8ToUtf16(function) + u" in " + name_);
        return slot != nullptr;
    }
    // The module stays loaded for the process's life: its functions are in use until its end.
    void Keep() { platform::KeepLoadedUntilExit(std::move(module_)); }

private:
    std::u16string name_;
    std::unique_ptr<platform::DynamicModule> module_;
};

}  // namespace

const ImageFunctions* ImageLibrary() {
    static const ImageFunctions* const library = []() -> const ImageFunctions* {
        static ImageFunctions f{};
        Binder image(kImageLibrary);
        if (!image.Bind(f.Load, "IMG_Load")) return nullptr;
        image.Keep();
        return &f;
    }();
    return library;
}

const TextFunctions* TextLibrary() {
    static const TextFunctions* const library = []() -> const TextFunctions* {
        static TextFunctions f{};
        Binder ttf(kTtfLibrary);
        Binder fontconfig(kFontconfigLibrary);
        const bool bound =
            ttf.Bind(f.Init, "TTF_Init") && ttf.Bind(f.Quit, "TTF_Quit") && ttf.Bind(f.OpenFont, "TTF_OpenFont") &&
            ttf.Bind(f.CloseFont, "TTF_CloseFont") && ttf.Bind(f.FontLineSkip, "TTF_FontLineSkip") &&
            ttf.Bind(f.SizeUTF8, "TTF_SizeUTF8") && ttf.Bind(f.RenderUTF8_Blended, "TTF_RenderUTF8_Blended") &&
            fontconfig.Bind(f.InitLoadConfigAndFonts, "FcInitLoadConfigAndFonts") &&
            fontconfig.Bind(f.ConfigDestroy, "FcConfigDestroy") && fontconfig.Bind(f.NameParse, "FcNameParse") &&
            fontconfig.Bind(f.ConfigSubstitute, "FcConfigSubstitute") &&
            fontconfig.Bind(f.DefaultSubstitute, "FcDefaultSubstitute") &&
            fontconfig.Bind(f.FontMatch, "FcFontMatch") && fontconfig.Bind(f.PatternGetString, "FcPatternGetString") &&
            fontconfig.Bind(f.PatternDestroy, "FcPatternDestroy");
        if (!bound) return nullptr;
        ttf.Keep();
        fontconfig.Keep();
        return &f;
    }();
    return library;
}

}  // namespace kivu::hosts
