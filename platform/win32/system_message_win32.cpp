/*
 * Turns a Windows error code into one line of text: the system's message with trailing line
 * breaks, spaces and periods removed, or "Windows error" and the code when the system has none. A
 * second form puts a file's name where the message says "%1", and each form has a UTF-8 twin.
 */
#include "windows_text.h"

#include "platform/text.h"

namespace kivu::platform::win32 {

std::u16string SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and writes its address into `buffer`, hence the cast of
    // &buffer. IGNORE_INSERTS leaves "%1" in the text for the path overload, and LocalFree
    // releases the buffer in every case.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string message;
    if (length > 0 && buffer != nullptr) message = FromWide(std::wstring_view(buffer, length));
    LocalFree(buffer);
    // "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() &&
           (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' ' || message.back() == u'.')) {
        message.pop_back();
    }
    if (message.empty()) message = u"Windows error " + Decimal(static_cast<long long>(code));
    return message;
}

std::string SystemMessageUtf8(DWORD code) { return Utf16ToUtf8(SystemMessage(code)); }

std::u16string SystemMessage(DWORD code, std::u16string_view path) {
    std::u16string message = SystemMessage(code);
    // Only the last component is named: "C:\\a\\b.exe" gives "b.exe", and a path without a
    // separator is used whole.
    const std::size_t slash = path.find_last_of(u"\\/");
    const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    // The search resumes after the inserted name, so a name that itself contains "%1" is not
    // replaced again.
    for (std::size_t at = message.find(u"%1"); at != std::u16string::npos; at = message.find(u"%1", at + name.size())) {
        message.replace(at, 2, name);
    }
    return message;
}

std::string SystemMessageUtf8(DWORD code, std::u16string_view path) { return Utf16ToUtf8(SystemMessage(code, path)); }

}  // namespace kivu::platform::win32
