/*
 * Turns UpdataSetting.xml in the program folder into a SettingsFile. The load status and problem
 * are copied whether or not the file loads, and the INFO keys are read only when it does. Numeric
 * keys share one parser, which notes in numberProblems any value that is not wholly a number of
 * its base, along with what it is read as. DEVICE must be plain decimal, or it is kept as text for
 * DeviceProblem to refuse.
 */
#include "updater/config/settings.h"

#include "platform/text.h"
#include "updater/config/wide_number.h"

namespace kivu::config {

namespace {

// ASCII digits alone, with blanks around them as a hand-written file may have.
bool PlainDecimal(std::u16string_view text) {
    // Blanks are the space and tab through carriage return: " 12 " passes, while "0x1", "+1" and
    // an empty or all-blank value do not.
    const auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return false;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
    }
    return true;
}

}  // namespace

SettingsFile ReadSettings(const std::u16string& programFolder) {
    SettingsFile file;
    XmlDocument document;
    file.read = document.LoadFile(programFolder + u"UpdataSetting.xml");
    file.status = document.result();
    file.problem = document.ProblemInWords();
    if (!file.read) return file;

    // Trailing blanks after the number are allowed. Anything else after it, or a non-empty value
    // where the parser stopped at its first unit, is reported with what it yields. That value is
    // still returned.
    auto number = [&document, &file](const char16_t* key, int base) {
        const std::u16string text = document.LookupValue(u"INFO", key);
        const char16_t* end = nullptr;
        const std::uint32_t value = ParseWideUnsignedLong(text.c_str(), base, &end);
        std::u16string_view rest(end);
        while (!rest.empty() &&
               (rest.back() == u' ' || rest.back() == u'\t' || rest.back() == u'\r' || rest.back() == u'\n')) {
            rest.remove_suffix(1);
        }
        const bool noDigits = end == text.c_str() && !text.empty();
        if (noDigits || !rest.empty()) {
            file.numberProblems.push_back(std::u16string(key) + u" \"" + text + u"\" in UpdataSetting.xml is not a " +
                                          (base == 16 ? u"hexadecimal" : u"decimal") + u" number: it is read as " +
                                          (base == 16 ? platform::Hex(value, 4) : platform::Decimal(value)));
        }
        return value;
    };
    // PID "12345" reads as 0x12345, is reported, and becomes 0x2345; text that is not hexadecimal
    // was already reported by `number`.
    auto identifier = [&number, &file](const char16_t* key) {
        const std::uint32_t value = number(key, 16);
        if (value > 0xFFFF) {
            file.numberProblems.push_back(
                std::u16string(key) + u" " + platform::Hex(value, 4) +
                u" in UpdataSetting.xml has more than four hexadecimal digits: it is read as " +
                platform::Hex(value & 0xFFFF, 4));
        }
        return static_cast<std::uint16_t>(value & 0xFFFF);
    };

    UpdateSettings& settings = file.settings;
    bool deviceWritten = false;
    const std::u16string deviceText = document.LookupValue(u"INFO", u"DEVICE", &deviceWritten);
    // A DEVICE that is absent goes through `number` like the other keys. An unreadable one leaves
    // DEVICE at its mouse default, so the receiver's pause below is chosen only for a DEVICE read
    // as 1.
    if (deviceWritten && !PlainDecimal(deviceText)) {
        // Read as a number, "0x1" or an empty value would be the mouse: refused instead, as DEVICE 2 is.
        settings.unreadDevice = deviceText;
    } else {
        settings.DEVICE = number(u"DEVICE", 10);
    }
    if (settings.DEVICE == kDeviceReceiver) file.contentPauseMs = kReceiverContentPauseMs;
    settings.PID = identifier(u"PID");
    settings.VID = identifier(u"VID");
    settings.BINFILE = platform::Utf16ToUtf8(document.LookupValue(u"INFO", u"BINFILE"));
    settings.PID_BL = identifier(u"PID_BL");
    settings.VID_BL = identifier(u"VID_BL");
    settings.BINFILE_BL = document.LookupValue(u"INFO", u"BINFILE_BL");
    // MRWREPEAT_MAX is hexadecimal: "10" gives 16 and is kept, while "14" gives 20 and, like 0,
    // leaves repeatLimit unset.
    const std::uint32_t limit = number(u"MRWREPEAT_MAX", 16);
    if (limit >= 1 && limit <= 19) file.repeatLimit = static_cast<std::int32_t>(limit);
    return file;
}

// An unread DEVICE is checked first, since DEVICE itself still holds the mouse value then.
std::u16string DeviceProblem(const UpdateSettings& settings) {
    if (settings.unreadDevice) {
        return u"DEVICE \"" + *settings.unreadDevice +
               u"\" in UpdataSetting.xml is neither the mouse (0) nor the receiver (1): no update starts";
    }
    if (settings.DEVICE == kDeviceMouse || settings.DEVICE == kDeviceReceiver) return {};
    return u"DEVICE " + platform::Decimal(static_cast<std::int64_t>(settings.DEVICE)) +
           u" in UpdataSetting.xml is neither the mouse (0) nor the receiver (1): no update starts";
}

}  // namespace kivu::config
