// Conversions between UTF-16 (the core's wide text) and UTF-8 (the Linux "ANSI" text).
#pragma once

#include <string>
#include <string_view>

namespace kivu::platform {

// Unpaired surrogates become '?', the default character of the conversion.
std::string Utf16ToUtf8(std::u16string_view text);

// Each invalid UTF-8 sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// ASCII only: for the fixed texts of the program.
std::u16string Widen(std::string_view ascii);

// A number in decimal digits, as the log lines write them.
std::u16string Decimal(long long value);

// One code point in UTF-8 (1 to 4 bytes into `bytes`; returns how many) and in UTF-16.
int EncodeUtf8(char32_t codePoint, char bytes[4]);
void AppendUtf16(std::u16string& out, char32_t codePoint);

// ASCII case folding: only A to Z change, as the file formats' rules say.
constexpr char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
bool EqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

}  // namespace kivu::platform
