#include "windows_text.h"

#include "platform/environment.h"
#include "platform/text.h"

namespace kivu::platform {

// The wide environment: the narrow one is in the ANSI code page and loses characters.
std::optional<std::string> GetEnvironment(const char* name) {
    const wchar_t* value = _wgetenv(win32::Wide(Utf8ToUtf16(name)).c_str());
    if (value == nullptr) return std::nullopt;
    return Utf16ToUtf8(win32::FromWide(value));
}

bool EnvironmentFlag(const char* name) { return GetEnvironment(name) == std::optional<std::string>("1"); }

void SetEnvironment(const char* name, const std::string& value) {
    _wputenv_s(win32::Wide(Utf8ToUtf16(name)).c_str(), win32::Wide(Utf8ToUtf16(value)).c_str());
}

}  // namespace kivu::platform
