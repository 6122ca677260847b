// UpdataSetting.xml: which device to update, its identifiers and its firmware files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/config/xml_document.h"

namespace kivu::config {

// DEVICE's values.
inline constexpr std::uint32_t kDeviceMouse = 0;
inline constexpr std::uint32_t kDeviceReceiver = 1;

// The dialog's settings record, fields named after their keys, with the constructor's defaults.
struct UpdateSettings {
    std::uint32_t DEVICE = kDeviceMouse;
    std::uint16_t VID = 0x093A;
    std::uint16_t PID = 0x822A;
    std::string BINFILE;              // 8-bit (UTF-8 here), relative to the program folder
    std::string callerTag = "-GUI-";  // a constant that no file changes
    std::uint16_t VID_BL = 0;
    std::uint16_t PID_BL = 0;
    std::u16string BINFILE_BL;
    // DEVICE as the file writes it when that is not a plain decimal number ("0x1", empty, digits
    // of another script): such a value names no device, whatever wcstoul would read in it.
    std::optional<std::u16string> unreadDevice;
};

// Why the settings' DEVICE cannot be updated (neither the mouse nor the receiver), or empty.
// Another value would run the receiver's MCU stage under the mouse's name.
std::u16string DeviceProblem(const UpdateSettings& settings);

inline constexpr std::int32_t kDefaultRepeatLimit = 20;
inline constexpr std::int32_t kDefaultContentPauseMs = 10;
inline constexpr std::int32_t kReceiverContentPauseMs = 40;

// What UpdataSetting.xml gave. The keys are read only when the file was read and is
// well-formed; the two numbers are set only when the file sets them, and are kept otherwise.
struct SettingsFile {
    bool read = false;
    std::u16string status;   // the document's result: how it was decoded, or why it was not
    std::u16string problem;  // why it was not read, in words (XmlDocument::ProblemInWords)
    UpdateSettings settings;
    std::optional<std::int32_t> repeatLimit;     // MRWREPEAT_MAX when it is 1 to 19
    std::optional<std::int32_t> contentPauseMs;  // 40 when DEVICE is the receiver
    // Values that are not numbers of their key's base, with what they are read as (for `check`:
    // the rule reads "ZZZZ" as 0, which would send the run after another device).
    std::vector<std::u16string> numberProblems;
};

SettingsFile ReadSettings(const std::u16string& programFolder);

}  // namespace kivu::config
