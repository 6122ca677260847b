#include "windows_text.h"

#include <string>

namespace kivu::platform {

// A debugger attached to the process (or DebugView) shows the line.
void SystemDebugOutput(std::u16string_view line) {
    std::wstring wide = win32::Wide(line);
    if (wide.empty() || wide.back() != L'\n') wide += L"\r\n";
    OutputDebugStringW(wide.c_str());
}

}  // namespace kivu::platform
