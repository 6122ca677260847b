/*
 * Converts text between UTF-16 and legacy code pages. UTF-8 and Windows-1252 are handled in
 * process, and so is every code page that has no iconv name here, since those fall back to
 * Windows-1252. All other code pages go through glibc iconv, with UTF-16LE on the other side.
 * IconvName turns a code page number into an iconv name, and ConverterFor opens and caches one
 * Converter per code page and direction. The two public conversions hold that converter's mutex
 * for the whole call and reset its shift state first, while HasCodePage probes with a short-lived
 * descriptor that is never cached.
 */
#include <iconv.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/code_page.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {

// glibc iconv names of the code pages that encoding names map to. glibc has no converter
// for these, which therefore decode with the default code page (Windows-1252):
//   720 (DOS Arabic), 10001 to 10006 and 10008 (Mac Japanese, Chinese, Korean, Arabic,
//   Hebrew, Greek, Simplified Chinese), 10081 (Mac Turkish), 20000 and 20002 (CNS, ETEN),
//   20105 (IA5), 20833 and 20838 (EBCDIC Korean extended, Thai), 29001 (Europa),
//   52936 (HZ-GB-2312), 57002 to 57011 (ISCII).
const std::unordered_map<int, const char*>& IconvNames() {
    // Built once on the first call; function-local static initialisation is thread-safe, so
    // callers that arrive at the same time share one table. Several numbers may map to the same
    // iconv name, as the ISO-2022-JP entries do.
    static const std::unordered_map<int, const char*> names = {
        {37, "IBM037"},         {420, "IBM420"},         {437, "IBM437"},
        {708, "ASMO-708"},      {737, "CP737"},          {775, "IBM775"},
        {850, "IBM850"},        {852, "IBM852"},         {857, "IBM857"},
        {861, "IBM861"},        {862, "IBM862"},         {866, "IBM866"},
        {869, "IBM869"},        {870, "IBM870"},         {874, "CP874"},
        {875, "IBM875"},        {932, "CP932"},          {936, "CP936"},
        {949, "CP949"},         {950, "CP950"},          {1026, "IBM1026"},
        {1140, "IBM1140"},      {1142, "IBM1142"},       {1143, "IBM1143"},
        {1144, "IBM1144"},      {1145, "IBM1145"},       {1146, "IBM1146"},
        {1147, "IBM1147"},      {1148, "IBM1148"},       {1149, "IBM1149"},
        {1200, "UTF-16LE"},     {1201, "UTF-16BE"},      {1250, "CP1250"},
        {1251, "CP1251"},       {1252, "CP1252"},        {1253, "CP1253"},
        {1254, "CP1254"},       {1255, "CP1255"},        {1256, "CP1256"},
        {1257, "CP1257"},       {1258, "CP1258"},        {1361, "JOHAB"},
        {10000, "MACINTOSH"},   {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"},
        {10079, "MAC-IS"},      {20106, "ISO646-DE"},    {20107, "ISO646-SE"},
        {20108, "ISO646-NO"},   {20127, "ASCII"},        {20273, "IBM273"},
        {20277, "IBM277"},      {20278, "IBM278"},       {20280, "IBM280"},
        {20284, "IBM284"},      {20285, "IBM285"},       {20290, "IBM290"},
        {20423, "IBM423"},      {20424, "IBM424"},       {20866, "KOI8-R"},
        {20873, "IBM871"},      {20880, "IBM880"},       {20905, "IBM905"},
        {21025, "IBM1025"},     {21866, "KOI8-U"},       {28591, "ISO-8859-1"},
        {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},   {28594, "ISO-8859-4"},
        {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},   {28597, "ISO-8859-7"},
        {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},   {28605, "ISO-8859-15"},
        {38598, "ISO-8859-8"},  {50220, "ISO-2022-JP"},  {50221, "ISO-2022-JP"},
        {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"},  {50930, "IBM930"},
        {50933, "IBM933"},      {50935, "IBM935"},       {50937, "IBM937"},
        {50939, "IBM939"},      {51932, "EUC-JP"},       {51936, "EUC-CN"},
        {51949, "EUC-KR"},      {65000, "UTF-7"},
    };
    return names;
}

// Returns nullptr for any code page not in the table. The default code page is checked before the
// lookup, so it always names CP1252 whatever the table holds.
const char* IconvName(int codePage) {
    if (codePage == kDefaultCodePage) return "CP1252";
    auto found = IconvNames().find(codePage);
    return found == IconvNames().end() ? nullptr : found->second;
}

// One converter per direction and code page, opened on first use. iconv descriptors carry
// shift state, so each use takes the lock and resets the descriptor.
class Converter {
public:
    // iconv_open returns (iconv_t)-1 on failure. The value is kept anyway and ok() reports it, so
    // the destructor closes only a real descriptor.
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(handle_);
    }
    // Not copyable, because a copy would close the same descriptor twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return handle_; }
    std::mutex& mutex() { return mutex_; }

private:
    iconv_t handle_;
    std::mutex mutex_;
};

// Returns the cached converter, or nullptr when iconv cannot open one. A failed open stays in the
// table, so it is not retried on later calls. Unknown code pages share the default code page's
// slot and use CP1252.
Converter* ConverterFor(int codePage, bool toUtf16) {
    static std::mutex tableMutex;
    static std::unordered_map<long long, std::unique_ptr<Converter>> table;
    const char* name = IconvName(codePage);
    if (name == nullptr) {
        name = "CP1252";
        codePage = kDefaultCodePage;
    }
    // Packs the code page and direction into one key: code page 932 to UTF-16 gives 932 * 2 + 1 =
    // 1865, and from UTF-16 gives 1864.
    long long key = codePage * 2LL + (toUtf16 ? 1 : 0);
    // This lock guards only lookup and creation. Entries are never erased, so the returned pointer
    // stays valid after the lock is released. Callers then take the converter's own mutex.
    std::lock_guard lock(tableMutex);
    // operator[] inserts an empty slot the first time a key is seen, and the next lines fill it.
    auto& slot = table[key];
    if (!slot) {
        slot = toUtf16 ? std::make_unique<Converter>("UTF-16LE", name) : std::make_unique<Converter>(name, "UTF-16LE");
    }
    return slot->ok() ? slot.get() : nullptr;
}

// Windows-1252 as Windows converts it: glibc's CP1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D
// undefined, where Windows maps them to the C1 controls of the same number, both ways. The code
// page is single-byte, so a table does the whole job.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsWindows1252(int codePage) {
    // Code pages without a converter here fall back to the default, which is Windows-1252.
    return codePage == 1252 || codePage == kDefaultCodePage || IconvName(codePage) == nullptr;
}

// Produces one char16_t per byte, so the output has the same length as the input. Only bytes 0x80
// to 0x9F go through the table; every other byte becomes the code point with the same value.
std::u16string DecodeWindows1252(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : static_cast<char16_t>(b);
    }
    return out;
}

// Characters below 0x80 and from 0xA0 to 0xFF pass through as their own byte. Any other character
// is searched for in the table, and one that is not found becomes '?' and sets *usedDefault.
std::string EncodeWindows1252(std::u16string_view text, bool* usedDefault) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        char byte = '?';
        for (int k = 0; k < 32; ++k) {
            if (kWindows1252High[k] == c) byte = static_cast<char>(0x80 + k);
        }
        if (byte == '?' && usedDefault != nullptr) *usedDefault = true;
        out.push_back(byte);
    }
    return out;
}

}  // namespace

// Returns false for a code page with no iconv name, even though the conversions still decode such
// a page as Windows-1252. Only the to-UTF-16 direction is probed.
bool HasCodePage(int codePage) {
    if (codePage == kUtf8CodePage || codePage == kDefaultCodePage) return true;
    const char* name = IconvName(codePage);
    if (name == nullptr) return false;
    iconv_t probe = iconv_open("UTF-16LE", name);
    if (probe == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(probe);
    return true;
}

std::u16string MultiByteToUtf16(int codePage, std::string_view bytes) {
    if (codePage == kUtf8CodePage) return Utf8ToUtf16(bytes);
    if (IsWindows1252(codePage)) return DecodeWindows1252(bytes);
    Converter* converter = ConverterFor(codePage, true);
    // Falls back to UTF-8 decoding when iconv cannot open a converter for a listed name.
    if (converter == nullptr) return Utf8ToUtf16(bytes);
    std::lock_guard lock(converter->mutex());
    // Resets the descriptor's shift state, so state left behind by an earlier call cannot change
    // this one.
    iconv(converter->handle(), nullptr, nullptr, nullptr, nullptr);

    std::u16string out;
    // Allows four output bytes, which is two UTF-16 units, per input byte plus slack. On E2BIG the
    // loop still goes on, after each full buffer has been flushed.
    std::string buffer(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    // Rebuilds code units from little-endian byte pairs: the bytes 0x41 0x00 give u'A'. The
    // division by two drops an odd trailing byte.
    auto flushBuffer = [&](char* bufferEnd) {
        std::size_t produced = static_cast<std::size_t>(bufferEnd - buffer.data()) / 2;
        for (std::size_t i = 0; i < produced; ++i) {
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[2 * i]) |
                                                static_cast<unsigned char>(buffer[2 * i + 1]) << 8));
        }
    };
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        std::size_t rc = iconv(converter->handle(), &in, &inLeft, &outPtr, &outLeft);
        flushBuffer(outPtr);
        // A result other than -1 means all the input was converted.
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // An invalid or cut-off sequence: one replacement character, then the next byte.
        out.push_back(0xFFFD);
        // EINVAL means the input ends in the middle of a sequence, so the tail gives one U+FFFD
        // and the loop stops. Otherwise exactly one byte is skipped and conversion resumes.
        if (errno == EINVAL) break;
        ++in;
        --inLeft;
    }
    return out;
}

std::string Utf16ToMultiByte(int codePage, std::u16string_view text, bool* usedDefault) {
    // Cleared first, so it ends true only when some character was replaced by '?' on the
    // Windows-1252 or iconv path.
    if (usedDefault != nullptr) *usedDefault = false;
    if (codePage == kUtf8CodePage) return Utf16ToUtf8(text);
    if (IsWindows1252(codePage)) return EncodeWindows1252(text, usedDefault);
    Converter* converter = ConverterFor(codePage, false);
    if (converter == nullptr) return Utf16ToUtf8(text);
    std::lock_guard lock(converter->mutex());
    iconv(converter->handle(), nullptr, nullptr, nullptr, nullptr);

    // Serialises the text as UTF-16LE bytes, matching the source encoding the converter was opened
    // with.
    std::string source(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        source[2 * i] = static_cast<char>(text[i] & 0xFF);
        source[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    std::string out;
    // Allows eight output bytes per UTF-16 unit plus slack, which leaves room for multibyte and
    // escape sequences.
    std::string buffer(text.size() * 8 + 16, '\0');
    char* in = source.data();
    std::size_t inLeft = source.size();
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        std::size_t rc = iconv(converter->handle(), &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer.data(), outPtr);
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        out.push_back('?');
        if (usedDefault != nullptr) *usedDefault = true;
        if (errno == EINVAL) break;
        in += 2;
        inLeft -= 2;
    }
    // Shift-state encodings (ISO-2022) end with a return to the initial state.
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    // With a null input, iconv writes only the reset sequence into the buffer. This also runs
    // after an EINVAL break.
    iconv(converter->handle(), nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer.data(), outPtr);
    return out;
}

}  // namespace kivu::platform
