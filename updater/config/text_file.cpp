/*
 * Reads a whole text file into UTF-16 and records, in a status string, how it was decoded.
 * OpenText chooses the unit size and encoding from a byte-order mark, or from a declaration in the
 * first 1024 bytes, and leaves the file at the body. ReadBody reads `bytesToRead` bytes through
 * ReadBlock, which drops zero units and swaps big-endian ones. It then converts 8-bit text by code
 * page, checking it as UTF-8 when nothing named an encoding. ReadWholeFile runs these steps in
 * order and joins their statuses.
 */
#include "updater/config/text_file.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/code_page.h"
#include "platform/text.h"
#include "updater/config/scanner.h"
#include "updater/config/transcode.h"

namespace kivu::config {

static_assert(std::endian::native == std::endian::little,
              "UTF-16 files are read straight into the text as little-endian units");

namespace {

struct ByteOrderMark {
    const char* bytes;
    std::size_t length;
    const char16_t* name;
    std::uint32_t flag;
    std::int32_t unitSize;
};

constexpr ByteOrderMark kMarks[] = {
    {"\xEF\xBB\xBF", 3, u"UTF-8", kBomUtf8, 1},
    {"\xFF\xFE", 2, u"UTF-16LE", kBomUtf16Le, 2},
    {"\xFE\xFF", 2, u"UTF-16BE", kBomUtf16Be, 2},
};

// These formats produce only ASCII, so each byte becomes one unit; a negative snprintf result
// gives an empty string.
std::u16string Format(const char* format, std::int32_t value) {
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, format, value);
    return std::u16string(buffer, buffer + std::max(length, 0));
}

// Removes every 0 unit in place and returns how many there were.
template <typename Unit>
std::int32_t RemoveZeros(Unit* units, std::int32_t count) {
    // Files almost never hold a zero: find the first one before moving anything.
    Unit* first = units + count;
    if constexpr (sizeof(Unit) == 1) {
        if (void* zero = std::memchr(units, 0, static_cast<std::size_t>(count))) first = static_cast<Unit*>(zero);
    } else {
        first = std::find(units, units + count, Unit{0});
    }
    if (first == units + count) return 0;
    // std::remove keeps the order of the remaining units: "a\0b\0", 4 units, ends at 2, and 2 is
    // returned.
    Unit* end = std::remove(first, units + count, Unit{0});
    return count - static_cast<std::int32_t>(end - units);
}

// The system's reason for a failed read becomes the reader's status, which the document reports.
bool Failed(TextFileReader& reader, const std::string& why) {
    reader.status = platform::Utf8ToUtf16(why);
    return false;
}

}  // namespace

bool ReadBlock(TextFileReader& reader, void* buffer) {
    std::string why;
    if (!platform::ReadExactly(reader.file.get(), buffer, static_cast<std::size_t>(reader.bytesToRead), &why)) {
        return Failed(reader, why);
    }
    // An odd trailing byte of a UTF-16 body is dropped here: 7 bytes give 3 units.
    reader.units = reader.bytesToRead / reader.unitSize;
    reader.status = Format("length %d ", reader.units);
    std::int32_t removed = reader.unitSize == 1 ? RemoveZeros(static_cast<char*>(buffer), reader.units)
                                                : RemoveZeros(static_cast<char16_t*>(buffer), reader.units);
    if (removed > 0) {
        reader.status += Format("(%d nulls removed) ", removed);
        reader.units -= removed;
    }
    // Zeros are removed before the swap, which does not matter since a zero unit is zero in either
    // byte order.
    if (reader.unitSize == 2 && (reader.flags & kBomUtf16Be)) {
        auto* units = static_cast<char16_t*>(buffer);
        for (std::int32_t i = 0; i < reader.units; ++i) {
            units[i] = static_cast<char16_t>((units[i] << 8) | (units[i] >> 8));
        }
        reader.status += u"endian swap ";
    }
    return true;
}

bool OpenText(TextFileReader& reader, const std::u16string& path) {
    reader.status.clear();
    std::string why;
    reader.file = platform::OpenFile(path, "rb", &why);
    if (!reader.file) return Failed(reader, why);
    std::FILE* file = reader.file.get();
    long long size = 0;
    if (!platform::FileSize(file, size, &why)) return Failed(reader, why);
    if (size > INT_MAX) {
        // Our sizes are 32-bit; a file this large cannot be a configuration file.
        reader.status = u"File too large";
        return false;
    }
    reader.remaining = static_cast<std::int32_t>(size);

    bool marked = false;
    // Reading the sample moves the file, so the seek below returns to the start, or to just past
    // the mark, before the body is read.
    std::int32_t sampleSize = std::min(reader.remaining, 1024);
    if (sampleSize > 0) {
        std::string sample(static_cast<std::size_t>(sampleSize), '\0');
        if (!platform::ReadExactly(file, sample.data(), sample.size(), &why)) return Failed(reader, why);
        reader.flags &= ~(kBomUtf16Le | kBomUtf8 | kBomUtf16Be);
        reader.unitSize = 1;
        long position = 0;
        for (const ByteOrderMark& mark : kMarks) {
            if (sample.size() >= mark.length && std::memcmp(sample.data(), mark.bytes, mark.length) == 0) {
                reader.flags |= mark.flag;
                reader.remaining -= static_cast<std::int32_t>(mark.length);
                reader.unitSize = mark.unitSize;
                reader.encoding = mark.name;
                position = static_cast<long>(mark.length);
                marked = true;
                break;
            }
        }
        std::fseek(file, position, SEEK_SET);
        if (!marked) {
            // Without a mark, the sample is decoded as UTF-8 only to look for a declaration. A
            // file that declares nothing but starts with '<' is taken as UTF-8.
            reader.encoding = FindDeclaredEncoding(platform::MultiByteToUtf16(platform::kUtf8CodePage, sample));
            if (reader.encoding.empty() && sample[0] == '<') reader.encoding = u"UTF-8";
        }
    }
    if (!reader.encoding.empty()) reader.status = reader.encoding + (marked ? u" BOM + " : u" ");
    return true;
}

bool ReadBody(TextFileReader& reader, std::u16string& text) {
    reader.status.clear();
    if (reader.bytesToRead == 0) {
        reader.status = u"0 length ";
        return true;
    }
    if (reader.flags & (kBomUtf16Le | kBomUtf16Be)) {
        // The buffer is sized to hold every byte: 7 bytes need 4 units, which ReadBlock then cuts
        // to the 3 whole units read.
        text.reserve(static_cast<std::size_t>(reader.bytesToRead / 2 + reader.bytesToRead / 200));
        // One spare unit keeps an odd final byte inside the buffer.
        text.resize(static_cast<std::size_t>(reader.bytesToRead / 2 + 1));
        if (!ReadBlock(reader, text.data())) {
            text.clear();
            return false;
        }
        text.resize(static_cast<std::size_t>(reader.units));
        return true;
    }

    // Not zero-filled first: the read overwrites it, and only what was read is looked at.
    const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(reader.bytesToRead));
    if (!ReadBlock(reader, buffer.get())) return false;
    const std::string_view bytes(buffer.get(), static_cast<std::size_t>(reader.units));
    if (reader.encoding.empty()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* end = p + bytes.size();
        bool valid = true;
        // Eight bytes at a time are skipped while none has its top bit set. The first unit at or
        // above 0x80 goes to NextUtf8, and a negative result ends the check.
        while (p < end && valid) {
            // Runs of ASCII, eight bytes at a time, before a character at a time.
            std::uint64_t word;
            while (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ull) == 0)) p += 8;
            if (p < end) valid = NextUtf8(p, end) >= 0;
        }
        if (valid) reader.encoding = u"UTF-8";
        reader.status += u"(used UTF-8 detection) ";
    }
    std::int32_t codePage = std::max<std::int32_t>(CodePageOf(reader.encoding), 0);
    // A file without a mark that declares a 16- or 32-bit encoding was readable as UTF-8 to
    // find that declaration, and its bytes are 8-bit: reading them as wider units would run
    // past the buffer, so they are decoded as UTF-8.
    if (codePage == kCodePageUtf16 || codePage == 1201 || codePage == kCodePageUtf32) {
        codePage = kCodePageUtf8;
    }
    text = platform::MultiByteToUtf16(codePage, bytes);
    reader.status += Format("to %d wide chars ", static_cast<std::int32_t>(text.size()));
    return true;
}

// Runs OpenText, then reads everything after any mark. `flags` is updated whenever the file
// opened, even if the body then fails. When it did not open, `result` is OpenText's reason.
bool ReadWholeFile(const std::u16string& path, std::u16string& text, std::u16string& result, std::uint32_t& flags) {
    TextFileReader reader;
    reader.flags = flags | kReading;
    bool ok = OpenText(reader, path);
    std::u16string status = reader.status;
    text.clear();
    if (ok) {
        reader.bytesToRead = reader.remaining;
        ok = ReadBody(reader, text);
        reader.file.reset();
        reader.flags &= ~(kReading | 0x20u | 0x40u);
        // When OpenText gave no status, the encoding is named after ReadBody so that detection
        // shows. An unmarked, valid UTF-8 file not starting with '<' gives "UTF-8 length 120 (used
        // UTF-8 detection) to 118 wide chars ".
        if (status.empty()) status = reader.encoding.empty() ? u"ANSI " : reader.encoding + u" ";
        status += reader.status;
        flags = reader.flags;
    }
    result = status;
    return ok;
}

namespace {

// The name after "charset =" in the content attribute that is the cursor's token ("text/html;
// charset=utf-8"); empty when there is none.
std::u16string CharsetOfContent(ScanCursor& cursor) {
    // The value is reread as name tokens, from its own start and never past its end. The token
    // that follows a "charset" token and then an "=" token is returned, and any other token in
    // between starts the search over.
    const std::int32_t valueEnd = cursor.tokenEnd;
    cursor.next = cursor.tokenStart;
    bool charsetSeen = false;
    bool equalsSeen = false;
    while (cursor.next <= valueEnd && NextName(cursor) && cursor.tokenStart <= valueEnd) {
        if (charsetSeen && equalsSeen) return TokenText(cursor);
        if (charsetSeen && MatchName(cursor, u"=")) {
            equalsSeen = true;
            continue;
        }
        charsetSeen = MatchName(cursor, u"charset");
        equalsSeen = false;
    }
    return {};
}

}  // namespace

std::u16string FindDeclaredEncoding(const std::u16string& sample) {
    ScanCursor cursor(sample.c_str(), kScanIgnoreCase);
    ScanNode node;
    bool nameRead = false;
    bool htmlSeen = false;
    for (;;) {
        std::int32_t type = NextNode(cursor, node);
        // To read each node's name the cursor is moved back into the node, so `after` keeps where
        // the next node starts.
        const std::int32_t after = cursor.next;
        switch (type) {
            case kNodeProcessingInstruction:
                // A processing instruction is examined only when it comes before every other named
                // node. <?xml version="1.0" encoding="ISO-8859-1"?> yields "ISO-8859-1", and a
                // declaration without encoding yields empty.
                if (nameRead) break;
                cursor.next = node.start + 2;
                NextName(cursor);
                nameRead = true;
                if (MatchName(cursor, u"xml")) {
                    return SeekAttribute(cursor, u"encoding") ? TokenText(cursor) : std::u16string();
                }
                break;
            case kNodeEndTag:
                cursor.next = node.start + 2;
                NextName(cursor);
                nameRead = true;
                if (MatchName(cursor, u"head")) return {};
                break;
            case kNodeElement: {
                cursor.next = node.start + 1;
                NextName(cursor);
                nameRead = true;
                if (!htmlSeen) {
                    // The first element must be html; any other ends the search without an
                    // encoding.
                    if (!MatchName(cursor, u"html")) return {};
                    htmlSeen = true;
                    break;
                }
                if (!MatchName(cursor, u"meta")) break;
                cursor.next = node.start + 1;
                if (!SeekAttribute(cursor, u"http-equiv") || !MatchName(cursor, u"Content-Type")) break;
                cursor.next = node.start + 1;
                if (!SeekAttribute(cursor, u"content")) return {};
                return CharsetOfContent(cursor);
            }
            case kNodeError:
            case kNodeEndOfDocument: return {};
            default: break;
        }
        cursor.next = after;
    }
}

}  // namespace kivu::config
