// Conversions between UTF-16 (the core's wide text) and UTF-8 (the Linux "ANSI" text).
#pragma once

#include <string>
#include <string_view>

namespace kivu::platform {

// Unpaired surrogates become '?', the default character of the conversion.
std::string Utf16ToUtf8(std::u16string_view text);

// Each maximal subpart of an invalid UTF-8 sequence becomes U+FFFD (see DecodeUtf8).
std::u16string Utf8ToUtf16(std::string_view text);

// The UTF-8 sequence that starts at `p` (before `end`): its code point and length. A sequence
// that is not well-formed (an overlong form, a surrogate, past U+10FFFF, cut short) gives no code
// point and the length of its maximal subpart, at least 1: one U+FFFD for each such part is
// what the Unicode standard recommends and what Windows' own conversion does, so both builds
// read a broken file alike.
struct Utf8Sequence {
    char32_t value = 0;
    std::size_t length = 1;
    bool valid = false;
};
Utf8Sequence DecodeUtf8(const unsigned char* p, const unsigned char* end);

// UTF-16 surrogates.
constexpr bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// The code point of a pair (the caller checked that it is one).
constexpr char32_t CombineSurrogates(char32_t high, char32_t low) {
    return 0x10000 + ((high & 0x3FF) << 10) + (low & 0x3FF);
}

// Text from outside (a device's strings, a file name) as one line of plain text: each control
// character (C0, DEL, C1) becomes an escape ("\n", "\x1B"), so that no value can start a line of
// its own or send a terminal a command. The log, the terminal and the station print through it.
std::u16string OneLine(std::u16string_view text);
// The same for UTF-8 text; what is not UTF-8 becomes U+FFFD.
std::string OneLineUtf8(std::string_view text);

// ASCII only: for the fixed texts of the program.
std::u16string Widen(std::string_view ascii);

// A number in decimal digits, as the log lines write them.
std::u16string Decimal(long long value);
// "0x" and at least `digits` upper-case hexadecimal digits: Hex(0xBEEF, 4) is "0xBEEF".
std::u16string Hex(unsigned long long value, int digits);
// A USB device's identifiers as the log and the command line name it: "093A:822A".
std::u16string UsbId(std::uint32_t vendorId, std::uint32_t productId);

// One code point in UTF-8 (1 to 4 bytes into `bytes`; returns how many) and in UTF-16.
int EncodeUtf8(char32_t codePoint, char bytes[4]);
void AppendUtf16(std::u16string& out, char32_t codePoint);

// ASCII case folding: only A to Z change, as the file formats' rules say.
constexpr char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
bool EqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

}  // namespace kivu::platform
