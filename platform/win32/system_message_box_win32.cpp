#include "windows_text.h"

#include <string>

#include "platform/message_box.h"

namespace kivu::platform {

// The system's own box (every box here reports a failure), owned by the process's active window (if any) so that it
// stays above it.
bool RelayToProgramPresenter(std::u16string_view text, std::u16string_view caption) {
    using Relay = int (*)(const char16_t*, const char16_t*);
    // Through void*, as every looked-up function: FARPROC is no type of its own.
    void* found = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), kHostMessageBoxExport));
    auto relay = reinterpret_cast<Relay>(found);
    return relay != nullptr && relay(std::u16string(text).c_str(), std::u16string(caption).c_str()) != 0;
}

bool ShowSystemMessageBox(std::u16string_view text, std::u16string_view caption) {
    // The updater's own presenter first: in its programmer host the box then travels to the
    // updater's window.
    if (RelayToProgramPresenter(text, caption)) return true;
    return MessageBoxW(GetActiveWindow(), win32::Wide(text).c_str(), win32::Wide(caption).c_str(),
                       MB_OK | MB_ICONWARNING | MB_SETFOREGROUND) != 0;
}

}  // namespace kivu::platform
