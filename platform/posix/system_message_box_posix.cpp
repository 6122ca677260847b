// The message box of a module that has no presenter of its own: the facade library is a
// separate module with its own copy of this layer, so it finds the window's toolkit through the
// process instead. When the program has SDL's video running, SDL shows the box.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "platform/message_box.h"
#include "platform/text.h"

namespace kivu::platform {

bool RelayToProgramPresenter(std::u16string_view text, std::u16string_view caption) {
    using Relay = int (*)(const char16_t*, const char16_t*);
    auto relay = reinterpret_cast<Relay>(dlsym(RTLD_DEFAULT, kHostMessageBoxExport));
    return relay != nullptr && relay(std::u16string(text).c_str(), std::u16string(caption).c_str()) != 0;
}

bool ShowSystemMessageBox(std::u16string_view text, std::u16string_view caption) {
    // The updater's own presenter first: in its programmer host no toolkit runs, and the box
    // then travels to the updater's window.
    if (RelayToProgramPresenter(text, caption)) return true;
    using WasInit = std::uint32_t (*)(std::uint32_t);
    using Show = int (*)(std::uint32_t, const char*, const char*, void*);
    auto wasInit = reinterpret_cast<WasInit>(dlsym(RTLD_DEFAULT, "SDL_WasInit"));
    auto show = reinterpret_cast<Show>(dlsym(RTLD_DEFAULT, "SDL_ShowSimpleMessageBox"));
    constexpr std::uint32_t kVideo = 0x20;    // SDL_INIT_VIDEO
    constexpr std::uint32_t kWarning = 0x20;  // SDL_MESSAGEBOX_WARNING: every box reports a failure
    if (wasInit == nullptr || show == nullptr || (wasInit(kVideo) & kVideo) == 0) return false;
    return show(kWarning, Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str(), nullptr) == 0;
}

}  // namespace kivu::platform
