#include "updater/config/settings.h"

#include "platform/text.h"
#include "updater/config/wide_number.h"

namespace kivu::config {

SettingsFile ReadSettings(const std::u16string& programFolder) {
    SettingsFile file;
    XmlDocument document;
    file.read = document.LoadFile(programFolder + u"UpdataSetting.xml");
    file.status = document.result();
    if (!file.read) return file;

    auto number = [&document](const char16_t* key, int base) {
        return ParseWideUnsignedLong(document.LookupValue(u"INFO", key).c_str(), base);
    };
    auto identifier = [&number](const char16_t* key) { return static_cast<std::uint16_t>(number(key, 16) & 0xFFFF); };

    UpdateSettings& settings = file.settings;
    settings.DEVICE = number(u"DEVICE", 10);
    if (settings.DEVICE == kDeviceReceiver) file.contentPauseMs = kReceiverContentPauseMs;
    settings.PID = identifier(u"PID");
    settings.VID = identifier(u"VID");
    settings.BINFILE = platform::Utf16ToUtf8(document.LookupValue(u"INFO", u"BINFILE"));
    settings.PID_BL = identifier(u"PID_BL");
    settings.VID_BL = identifier(u"VID_BL");
    settings.BINFILE_BL = document.LookupValue(u"INFO", u"BINFILE_BL");
    const std::uint32_t limit = number(u"MRWREPEAT_MAX", 16);
    if (limit >= 1 && limit <= 19) file.repeatLimit = static_cast<std::int32_t>(limit);
    return file;
}

std::u16string DeviceProblem(const UpdateSettings& settings) {
    if (settings.DEVICE == kDeviceMouse || settings.DEVICE == kDeviceReceiver) return {};
    return u"DEVICE " + platform::Decimal(static_cast<std::int64_t>(settings.DEVICE)) +
           u" in UpdataSetting.xml is neither the mouse (0) nor the receiver (1): no update starts";
}

}  // namespace kivu::config
