/*
 * Parses signed and unsigned 32-bit integers from UTF-16 text. ScanNumber does the shared work: it
 * skips whitespace, reads a sign, settles the base and accumulates the digits into a saturating
 * magnitude. The two public functions then turn that magnitude and its overflow flag into a
 * clamped or wrapped result. When no digit is read, the end pointer stays at the start of the
 * text.
 */
#include "updater/config/wide_number.h"

#include <climits>
#include <cstdint>

namespace kivu::config {

namespace {

// Whitespace as the C locale's iswspace has it.
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Letters count from 10 in either case, so 'z' is 35; 99 marks a non-digit, exceeds every base up
// to 36, and so ends the digit loop.
int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

struct Scan {
    bool negative = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;  // saturated just above 2^32
    const char16_t* end = nullptr;
};

Scan ScanNumber(const char16_t* text, int base) {
    Scan scan;
    scan.end = text;
    const char16_t* p = text;
    while (IsSpace(*p)) ++p;
    if (*p == u'+' || *p == u'-') {
        scan.negative = *p == u'-';
        ++p;
    }
    // The "0x" prefix is taken only when a hex digit follows, so "0xg" reads as the single digit
    // 0, with end just after it.
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        // With base 0, a leading '0' picks octal and anything else picks decimal; the '0' itself
        // is then read as an ordinary digit.
        base = p[0] == u'0' ? 8 : 10;
    }
    // An unsupported base returns with end still at text, as if nothing were read.
    if (base < 2 || base > 36) return scan;
    const char16_t* digits = p;
    for (; DigitValue(*p) < base; ++p) {
        scan.magnitude = scan.magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(DigitValue(*p));
        // Once past 2^32 - 1, the magnitude is pinned at 2^32, so later digits cannot overflow the
        // 64-bit accumulator: 2^32 * 36 + 35 still fits.
        if (scan.magnitude > 0xFFFFFFFFull) {
            scan.overflow = true;
            scan.magnitude = 0x100000000ull;
        }
    }
    // end moves only when a digit was read; a lone sign or only whitespace leaves it at text.
    if (p != digits) scan.end = p;
    return scan;
}

}  // namespace

std::int32_t ParseWideLong(const char16_t* text, int base, const char16_t** end) {
    Scan scan = ScanNumber(text, base);
    if (end != nullptr) *end = scan.end;
    if (scan.negative) {
        // A negative magnitude of exactly 2^31 gives INT32_MIN exactly; anything larger clamps to
        // INT32_MIN.
        if (scan.overflow || scan.magnitude > 0x80000000ull) return INT32_MIN;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(scan.magnitude));
    }
    if (scan.overflow || scan.magnitude > 0x7FFFFFFFull) return INT32_MAX;
    return static_cast<std::int32_t>(scan.magnitude);
}

std::uint32_t ParseWideUnsignedLong(const char16_t* text, int base, const char16_t** end) {
    Scan scan = ScanNumber(text, base);
    if (end != nullptr) *end = scan.end;
    if (scan.overflow) return 0xFFFFFFFFu;
    const auto value = static_cast<std::uint32_t>(scan.magnitude);
    // A minus sign negates modulo 2^32, so "-1" gives 0xFFFFFFFF; only overflow saturates, and it
    // saturates to that same value.
    return scan.negative ? static_cast<std::uint32_t>(0u - value) : value;
}

}  // namespace kivu::config
