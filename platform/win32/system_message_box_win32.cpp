#include "windows_text.h"

#include <string>

namespace kivu::platform {

// The system's own box, owned by the process's active window (if any) so that it stays above it.
bool ShowSystemMessageBox(std::u16string_view text, std::u16string_view caption) {
    return MessageBoxW(GetActiveWindow(), win32::Wide(text).c_str(), win32::Wide(caption).c_str(),
                       MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND) != 0;
}

}  // namespace kivu::platform
