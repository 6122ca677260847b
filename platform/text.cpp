#include "platform/text.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivu::platform {

namespace {

void AppendUtf8(std::string& out, char32_t v) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(EncodeUtf8(v, bytes)));
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, CombineSurrogates(unit, text[i + 1]));
            ++i;
        } else if (IsSurrogate(unit)) {
            out.push_back('?');
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

namespace {

// Widens a run of ASCII, the common case of configuration files, sixteen bytes at a time where
// the processor has 128-bit registers (every x86-64 one), then eight at a time. Stops at the
// first other byte or where fewer than eight bytes are left; the caller takes the rest one by one.
void WidenAsciiRun(const unsigned char*& p, const unsigned char* end, char16_t*& o) {
#if defined(__SSE2__)
    // A block that holds other characters is widened all the same and kept up to its first
    // one; the rest is written again later (the output never runs ahead of the input, so
    // sixteen units fit wherever sixteen bytes are left). The eight-byte loop below then
    // stops at once on that character.
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
        const int ascii = high == 0 ? 16 : std::countr_zero(high);
        o += ascii;
        p += ascii;
        if (high != 0) return;
    }
#endif
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull) return;
        if constexpr (std::endian::native == std::endian::little) {
            // Each byte to a 16-bit unit, four at a time, instead of eight stores.
            const auto spread = [](std::uint64_t four) {
                four = (four | (four << 16)) & 0x0000FFFF0000FFFFull;
                return (four | (four << 8)) & 0x00FF00FF00FF00FFull;
            };
            const std::uint64_t low = spread(word & 0xFFFFFFFFull);
            const std::uint64_t high = spread(word >> 32);
            std::memcpy(o, &low, 8);
            std::memcpy(o + 4, &high, 8);
        } else {
            for (int k = 0; k < 8; ++k) o[k] = p[k];
        }
        o += 8;
        p += 8;
    }
}

// Converts the one character at `p` (U+FFFD for each maximal subpart of a bad sequence).
void ConvertOneCharacter(const unsigned char*& p, const unsigned char* end, char16_t*& o) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
        *o++ = lead;
        ++p;
        return;
    }
    // Two-byte characters (accented Latin letters) without the general path's bookkeeping.
    if (lead >= 0xC2 && lead <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
        *o++ = static_cast<char16_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F));
        p += 2;
        return;
    }
    const Utf8Sequence sequence = DecodeUtf8(p, end);
    p += sequence.length;
    const char32_t v = sequence.valid ? sequence.value : 0xFFFD;
    if (v >= 0x10000) {
        *o++ = static_cast<char16_t>(0xD800 | ((v - 0x10000) >> 10));
        *o++ = static_cast<char16_t>(0xDC00 | (v & 0x3FF));
    } else {
        *o++ = static_cast<char16_t>(v);
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    // Never more units than bytes; the buffer is cut to size at the end.
    std::u16string out(text.size(), u'\0');
    char16_t* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        WidenAsciiRun(p, end, o);
        if (p < end) ConvertOneCharacter(p, end, o);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

Utf8Sequence DecodeUtf8(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    if (lead < 0x80) return {lead, 1, true};
    // The bounds of the second byte: narrower than 80..BF after E0, ED, F0 and F4, which is how
    // overlong forms, surrogates and code points past U+10FFFF are told from the first two bytes.
    int extra = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, value = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    std::size_t length = 1;
    for (int k = 0; k < extra; ++k, ++length) {
        if (end - p <= static_cast<std::ptrdiff_t>(length)) return {0, length, false};
        const unsigned char next = p[length];
        if (next < low || next > high) return {0, length, false};
        value = (value << 6) | (next & 0x3F);
        low = 0x80, high = 0xBF;
    }
    return {value, length, true};
}

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string OneLine(std::u16string_view text) {
    std::u16string line;
    line.reserve(text.size());
    for (const char16_t c : text) {
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (!control) {
            line += c;
        } else if (c == u'\n') {
            line += u"\\n";
        } else if (c == u'\r') {
            line += u"\\r";
        } else if (c == u'\t') {
            line += u"\\t";
        } else {
            static constexpr char16_t kHex[] = u"0123456789ABCDEF";
            line += u"\\x";
            line += kHex[c >> 4];
            line += kHex[c & 0xF];
        }
    }
    return line;
}

std::string OneLineUtf8(std::string_view text) { return Utf16ToUtf8(OneLine(Utf8ToUtf16(text))); }

std::u16string Decimal(long long value) { return Widen(std::to_string(value)); }

std::u16string Hex(unsigned long long value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, value);
    return Widen(text);
}

std::u16string UsbId(std::uint32_t vendorId, std::uint32_t productId) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", vendorId & 0xFFFF, productId & 0xFFFF);
    return Utf8ToUtf16(text);
}

int EncodeUtf8(char32_t v, char bytes[4]) {
    if (v < 0x80) {
        bytes[0] = static_cast<char>(v);
        return 1;
    }
    if (v < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | ((v >> 6) & 0x1F));
        bytes[1] = static_cast<char>(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | ((v >> 12) & 0x0F));
        bytes[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (v & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | ((v >> 18) & 0x07));
    bytes[1] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (v & 0x3F));
    return 4;
}

void AppendUtf16(std::u16string& out, char32_t v) {
    if (v < 0x10000) {
        out.push_back(static_cast<char16_t>(v));
        return;
    }
    out.push_back(static_cast<char16_t>(0xD800 | (((v - 0x10000) >> 10) & 0x3FF)));
    out.push_back(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
}

bool EqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace kivu::platform
