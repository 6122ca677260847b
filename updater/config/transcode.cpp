/*
 * Maps encoding names to code pages and converts text between byte encodings, UTF-16 and UTF-32
 * for the text file decoder. Convert looks up both names with CodePageOf and dispatches on the
 * source encoding to one of three converters. Each converter builds the whole output in a string
 * and hands it to Deliver. Deliver either reports the count or copies the output when the room
 * held in Transcoder::count on entry suffices. Byte-to-byte conversions pass through UTF-16 by way
 * of the platform's code page functions. NextUtf8 and PutUtf8 are the UTF-8 steps shared with the
 * file reader.
 */
#include "updater/config/transcode.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/code_page.h"
#include "platform/text.h"
#include "updater/config/name_tables.h"

namespace kivu::config {

// Names starting with "UTF-32" match by that prefix alone, case-sensitively and before the length
// check, so "UTF-32LE" also maps to kCodePageUtf32.
std::int32_t CodePageOf(const std::u16string& name) {
    if (name.empty()) return 0;
    if (name.compare(0, 6, u"UTF-32") == 0) return kCodePageUtf32;
    // Names of 100 or more units could never match, since the table's length field has only two
    // decimal digits.
    if (name.size() >= 100) return -1;
    std::u16string folded(name.size(), u'\0');
    // The bucket is the sum of the lower-cased units modulo 150, so names differing only in ASCII
    // case share a bucket; for example, "ab" sums 97 + 98 = 195 and goes to bucket 45.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        folded[i] = platform::AsciiLower(name[i]);
        sum += folded[i];
    }
    // Each bucket is a run of entries ended by a 0 unit. An entry holds two decimal digits of name
    // length, five decimal digits of code page, then the lower-case name with no terminator, so
    // the next entry starts 7 + length units on.
    for (const char16_t* entry = kCharsetBuckets[sum % 150]; *entry != 0;) {
        std::size_t length = static_cast<std::size_t>((entry[0] - u'0') * 10 + (entry[1] - u'0'));
        std::int32_t codePage = 0;
        for (int k = 2; k < 7; ++k) codePage = codePage * 10 + (entry[k] - u'0');
        // A match needs the same length and the same folded units; the first matching entry in the
        // bucket wins.
        if (length == folded.size() && folded.compare(0, length, entry + 7, length) == 0) {
            return codePage;
        }
        entry += 7 + length;
    }
    return -1;
}

std::int32_t NextUtf8(const unsigned char*& position, const unsigned char* end) {
    unsigned char lead = *position;
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    // Only bits 5, 4 and 3 of a byte at or above 0x80 are tested. For example, C3 A9 takes one
    // continuation: (0x03 << 6) | 0x29 = 0xE9.
    int continuations = 0;
    std::int32_t value = 0;
    if (!(lead & 0x20)) {
        continuations = 1, value = lead & 0x1F;
    } else if (!(lead & 0x10)) {
        continuations = 2, value = lead & 0x0F;
    } else if (!(lead & 0x08)) {
        continuations = 3, value = lead & 0x07;
    } else {
        // A byte with bits 5, 4 and 3 all set, such as 0xF8, starts no sequence; position stays on
        // it, so the caller must step past it.
        return -1;
    }
    const unsigned char* p = position + 1;
    for (int k = 0; k < continuations; ++k, ++p) {
        // Only the top bit of a continuation is tested. On a short or broken sequence, position
        // rests on the offending byte, so that byte is read afresh as the next lead.
        if (p >= end || *p < 0x80) {
            position = p;
            return -1;
        }
        value = (value << 6) | (*p & 0x3F);
    }
    position = p;
    return value;
}

// With a null buffer only count advances, so a caller can size a buffer in one pass and fill it at
// the same offsets in a second.
void PutUtf8(std::uint32_t v, char* buffer, std::int32_t& count) {
    char bytes[4];
    const int length = platform::EncodeUtf8(v, bytes);
    if (buffer != nullptr) std::memcpy(buffer + count, bytes, static_cast<std::size_t>(length));
    count += length;
}

namespace {

// Copies `produced` into the destination when there is room, and returns the count; a count
// that does not fit gives 0, as the platform's conversions do.
template <typename Unit, typename Container>
std::int32_t Deliver(const Container& produced, Transcoder& t, void* destination) {
    auto size = static_cast<std::int32_t>(produced.size());
    // A null destination is the counting pass: the full size is stored and returned, whatever room
    // count held.
    if (destination == nullptr) return t.count = size;
    // Room is all or nothing: with count 3 and 5 units produced, nothing is copied and 0 is
    // returned.
    if (size > t.count) return t.count = 0;
    std::copy(produced.begin(), produced.end(), static_cast<Unit*>(destination));
    return t.count = size;
}

std::u16string FromUtf32(const char32_t* source, std::int32_t length) {
    std::u16string out;
    for (std::int32_t i = 0; i < length; ++i) {
        platform::AppendUtf16(out, source[i]);
    }
    return out;
}

}  // namespace

namespace {

// From UTF-32 only UTF-8 and UTF-16 targets are handled; any other target, UTF-32 included, yields
// count 0 and writes nothing.
std::int32_t ConvertFromUtf32(Transcoder& t, std::int32_t to, std::int32_t length, void* destination) {
    const auto* source = static_cast<const char32_t*>(t.source);
    if (to == kCodePageUtf8) {
        std::string out;
        for (std::int32_t i = 0; i < length; ++i) {
            char bytes[4];
            // Each code point goes through a 4-byte scratch buffer, and only the bytes EncodeUtf8
            // reports as filled are appended.
            out.append(bytes, static_cast<std::size_t>(platform::EncodeUtf8(source[i], bytes)));
        }
        return Deliver<char>(out, t, destination);
    }
    if (to == kCodePageUtf16) return Deliver<char16_t>(FromUtf32(source, length), t, destination);
    return t.count = 0;
}

std::int32_t ConvertFromUtf16(Transcoder& t, std::int32_t to, std::int32_t length, void* destination) {
    const auto* source = static_cast<const char16_t*>(t.source);
    const std::u16string_view text(source, static_cast<std::size_t>(length));
    if (to == kCodePageUtf32) {
        std::u32string out;
        for (std::int32_t i = 0; i < length; ++i) {
            char16_t unit = source[i];
            if (!platform::IsSurrogate(unit)) {
                out.push_back(unit);
            } else if (i + 1 >= length || source[i + 1] == 0) {
                out.push_back(U'?');
            } else {
                // Any unit after a surrogate is taken as its partner, as the conversion
                // this reproduces does.
                out.push_back(platform::CombineSurrogates(unit, source[i + 1]));
                // The partner unit was used by the combination, so the loop skips it.
                ++i;
            }
        }
        return Deliver<char32_t>(out, t, destination);
    }
    // UTF-16 to UTF-16 is a plain copy of the units.
    if (to == kCodePageUtf16) return Deliver<char16_t>(text, t, destination);
    bool usedDefault = false;
    std::string out = platform::Utf16ToMultiByte(to, text, &usedDefault);
    // The substitution flag is recorded only for targets other than UTF-8, and it is only ever set
    // here, so it stays 1 for later calls on the same Transcoder.
    if (usedDefault && to != kCodePageUtf8) t.usedDefault = 1;
    return Deliver<char>(out, t, destination);
}

// UTF-8 to UTF-32 reads leniently (NextUtf8), a '?' for each byte it cannot take.
std::u32string Utf8ToUtf32(std::string_view bytes) {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    // When NextUtf8 fails without moving (a bad lead), p is stepped by hand so the loop always
    // progresses. When it failed on a later byte, that byte is read again as a lead: bytes C3 41
    // give '?' then 'A'.
    while (p < end) {
        const unsigned char* before = p;
        std::int32_t v = NextUtf8(p, end);
        if (v < 0) {
            out.push_back(U'?');
            if (p == before) ++p;
        } else {
            out.push_back(static_cast<char32_t>(v));
        }
    }
    return out;
}

// Bytes go to UTF-16 through the platform's table for `from`. UTF-32 output is made only from
// UTF-8; any other source gives count 0. Any other target is reached through UTF-16 and then down
// to `to`.
std::int32_t ConvertFromBytes(Transcoder& t, std::int32_t from, std::int32_t to, std::int32_t length,
                              void* destination) {
    std::string_view bytes(static_cast<const char*>(t.source), static_cast<std::size_t>(length));
    if (to == kCodePageUtf16) {
        return Deliver<char16_t>(platform::MultiByteToUtf16(from, bytes), t, destination);
    }
    if (to == kCodePageUtf32) {
        if (from != kCodePageUtf8) return t.count = 0;
        return Deliver<char32_t>(Utf8ToUtf32(bytes), t, destination);
    }
    bool usedDefault = false;
    std::string out = platform::Utf16ToMultiByte(to, platform::MultiByteToUtf16(from, bytes), &usedDefault);
    if (usedDefault && to != kCodePageUtf8) t.usedDefault = 1;
    return Deliver<char>(out, t, destination);
}

}  // namespace

// Unknown (-1) and empty (0) names both become code page 0, which is neither UTF-32 nor UTF-16, so
// an unknown source is handled as bytes; a negative length gives an empty source.
std::int32_t Convert(Transcoder& t, void* destination) {
    const std::int32_t from = std::max<std::int32_t>(CodePageOf(t.fromName), 0);
    const std::int32_t to = std::max<std::int32_t>(CodePageOf(t.toName), 0);
    const std::int32_t length = std::max<std::int32_t>(t.sourceLength, 0);
    if (from == kCodePageUtf32) return ConvertFromUtf32(t, to, length, destination);
    if (from == kCodePageUtf16) return ConvertFromUtf16(t, to, length, destination);
    return ConvertFromBytes(t, from, to, length, destination);
}

}  // namespace kivu::config
