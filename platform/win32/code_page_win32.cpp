#include "windows_text.h"

#include <climits>

#include "platform/code_page.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {
// Code page 0 is the system's ANSI code page, as it is for the conversion functions.
UINT SystemCodePage(int codePage) { return codePage == kDefaultCodePage ? CP_ACP : static_cast<UINT>(codePage); }

// UTF-7 and UTF-8 take neither a default character nor its flag.
bool TakesDefaultCharacter(UINT codePage) { return codePage != CP_UTF7 && codePage != CP_UTF8; }
}  // namespace

bool HasCodePage(int codePage) {
    return codePage == kDefaultCodePage || IsValidCodePage(static_cast<UINT>(codePage)) != 0;
}

std::u16string MultiByteToUtf16(int codePage, std::string_view bytes) {
    if (bytes.empty() || bytes.size() > INT_MAX) return {};
    const UINT page = HasCodePage(codePage) ? SystemCodePage(codePage) : CP_ACP;
    // UTF-8 goes through our own decoder (one U+FFFD per maximal subpart of a bad sequence),
    // so that a file reads alike on Linux, on Windows and under Wine, whose conversion counts
    // the replacements otherwise.
    if (page == CP_UTF8) return Utf8ToUtf16(bytes);
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(page, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(page, 0, bytes.data(), size, wide.data(), length);
    return win32::FromWide(wide);
}

std::string Utf16ToMultiByte(int codePage, std::u16string_view text, bool* usedDefault) {
    if (usedDefault != nullptr) *usedDefault = false;
    if (text.empty() || text.size() > INT_MAX / 4) return {};
    const UINT page = HasCodePage(codePage) ? SystemCodePage(codePage) : CP_ACP;
    const std::wstring wide = win32::Wide(text);
    const int size = static_cast<int>(wide.size());
    BOOL defaulted = FALSE;
    BOOL* flag = TakesDefaultCharacter(page) ? &defaulted : nullptr;
    // No best fit: a character the code page lacks becomes '?', never a look-alike (which
    // would turn "Ā" into "A", and in a file name could name another file).
    const DWORD flags = TakesDefaultCharacter(page) ? WC_NO_BEST_FIT_CHARS : 0;
    const int length = WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, flag);
    if (length <= 0) return {};
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(page, flags, wide.data(), size, bytes.data(), length, nullptr, flag);
    if (usedDefault != nullptr) *usedDefault = defaulted != FALSE;
    return bytes;
}

}  // namespace kivu::platform
