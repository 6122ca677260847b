/*
 * Looks up one key's value in INI text. ReadProfileString reads at most 1 MiB of the file,
 * ProfileStringFromBytes decodes those bytes to UTF-16, and ProfileStringFromText scans the lines
 * for the section and the key. An unreadable file and a missing section or key both yield the
 * default, cut to maxChars.
 */
#include "platform/ini_file.h"

#include <cstdio>
#include <string_view>

#include "platform/file.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {

// '\r' counts as blank, so lines ending in CRLF trim the same as lines ending in LF.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Only a leading FF FE mark selects UTF-16 little-endian; for example, FF FE 41 00 gives u"A", and
// an odd trailing byte is dropped. Anything else is taken as UTF-8, without its mark if it has
// one.
std::u16string Decode(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string text;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        return text;
    }
    std::string_view body(bytes);
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    return Utf8ToUtf16(body);
}

}  // namespace

std::u16string ProfileStringFromText(const std::u16string& text, const std::u16string& section,
                                     const std::u16string& key, const std::u16string& defaultValue,
                                     std::size_t maxChars) {
    bool inSection = false;
    std::size_t start = 0;
    // The `<=` lets a last line with no newline be read. Text ending in '\n' adds one empty pass,
    // after which start is size + 1 and the loop stops.
    while (start <= text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string_view line = Trim(std::u16string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == u';') continue;
        if (line.front() == u'[') {
            const std::size_t close = line.find(u']');
            // A header with no ']' ends the current match, so its keys are skipped until the next
            // matching header. "[ Main ]" matches section "main".
            inSection =
                close != std::u16string_view::npos && EqualIgnoringAsciiCase(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        const std::size_t equals = line.find(u'=');
        // The first '=' splits the line: "a=b=c" has key "a" and value "b=c". The first matching
        // line wins, even when the section appears again later.
        if (equals == std::u16string_view::npos || !EqualIgnoringAsciiCase(Trim(line.substr(0, equals)), key)) continue;
        std::u16string_view value = Trim(line.substr(equals + 1));
        // Only one pair of matching quotes is removed: 'x' gives x, but "x' stays as it is.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // A maxChars of 0 gives an empty string.
        return std::u16string(value.substr(0, maxChars));
    }
    return defaultValue.substr(0, maxChars);
}

std::u16string ReadProfileString(const std::u16string& section, const std::u16string& key,
                                 const std::u16string& defaultValue, const std::u16string& path, std::size_t maxChars) {
    std::string bytes;
    // INI files are small; a runaway file is read no further than 1 MiB.
    if (!ReadWholeFile(path, std::size_t{1} << 20, bytes, nullptr, Oversize::kTruncate)) {
        return defaultValue.substr(0, maxChars);
    }
    return ProfileStringFromBytes(bytes, section, key, defaultValue, maxChars);
}

std::u16string ProfileStringFromBytes(const std::string& bytes, const std::u16string& section,
                                      const std::u16string& key, const std::u16string& defaultValue,
                                      std::size_t maxChars) {
    return ProfileStringFromText(Decode(bytes), section, key, defaultValue, maxChars);
}

}  // namespace kivu::platform
