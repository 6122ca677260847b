// Kivu Updata check [--json]: what the updater would use of the program folder's settings,
// skin, firmware files and ISP library, and what is missing for an update.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/check_isp.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/process_setup.h"
#include "hosts/window_host.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"
#include "updater/config/firmware_folder.h"
#include "updater/config/settings.h"
#include "updater/config/skin.h"
#include "updater/isp/isp_library.h"
#include "updater/log/log.h"
#include "updater/ota/firmware_image.h"

namespace kivu::cli {

namespace {

struct CheckedItem {
    std::string section;
    std::string item;
    std::string value;
    config::Rect rect;
    std::string picture;
    bool pictureFound = false;
    bool pictureRead = false;  // the window's decoder takes it
};

std::string Hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04X", value);
    return buffer;
}

struct FirmwareFile {
    std::string key;   // the setting that names it
    std::string name;  // as the settings name it
    bool found = false;
};

// Everything `check` finds, gathered once and then rendered as text or JSON.
struct CheckReport {
    std::u16string folder;
    std::u16string firmwareFolder;  // the settings' and the firmware files' (--firmware-folder)
    config::UpdateSettings settings;
    std::int32_t repeatLimit = config::kDefaultRepeatLimit;
    std::int32_t contentPause = config::kDefaultContentPauseMs;
    bool settingsRead = false;
    std::string settingsResult;
    bool skinRead = false;
    std::string skinResult;
    std::vector<CheckedItem> items;
    std::vector<std::string> problems;
    // What the release's DEVICE does not need (the mouse never loads the ISP plug-in nor reads
    // BINFILE_BL): said, but no reason to refuse the release.
    std::vector<std::string> notes;
    bool allFound = true;
    bool firmwareOk = true;
    std::vector<FirmwareFile> firmware;
    IspCheck isp;
    std::u16string logFolder;
    bool logFellBack = false;

    bool deviceKnown = true;
    bool numbersOk = true;

    // Whether the settings name the mouse, which an update sends over OTA alone.
    bool mouseOnly() const { return settingsRead && deviceKnown && settings.DEVICE == config::kDeviceMouse; }

    bool passed() const {
        return settingsRead && numbersOk && deviceKnown && skinRead && allFound && firmwareOk &&
               (mouseOnly() || isp.usable());
    }
};

void CheckSettings(CheckReport& report) {
    const config::SettingsFile file = config::ReadSettings(report.firmwareFolder);
    report.settingsRead = file.read;
    report.settingsResult = Utf8(file.status);
    if (file.read) report.settings = file.settings;
    report.repeatLimit = file.repeatLimit.value_or(report.repeatLimit);
    report.contentPause = file.contentPauseMs.value_or(report.contentPause);
    if (!report.settingsRead) {
        report.problems.push_back("settings file UpdataSetting.xml not read: " + report.settingsResult);
    }
    for (const std::u16string& problem : file.numberProblems) report.problems.push_back(Utf8(problem));
    report.numbersOk = file.numberProblems.empty();
    if (const std::u16string problem = config::DeviceProblem(report.settings); !problem.empty()) {
        report.deviceKnown = false;
        report.problems.push_back(Utf8(problem));
    }
}

// A file of the skin's folder as the user finds it there ("Image\\Skin.xml" on Windows).
std::string InImageFolder(const std::string& name) {
    return "Image" + Utf8(std::u16string(1, platform::kPathSeparator)) + name;
}

void CheckSkin(CheckReport& report) {
    const std::u16string imageFolder = config::PictureFolder(report.folder);
    config::XmlDocument skin;
    report.skinRead = skin.LoadFile(imageFolder + config::kSkinFileName);
    report.skinResult = Utf8(skin.result());
    if (!report.skinRead)
        report.problems.push_back("skin file " + InImageFolder("Skin.xml") + " not read: " + report.skinResult);
    // A picture that is there but cannot be decoded leaves its part of the window empty: it is
    // decoded as the window would, once however many items name it.
    const std::unique_ptr<app::PictureDecoder> decoder = hosts::MakePictureDecoder();
    app::PictureCache pictures(*decoder);
    for (const config::SkinLayout::Entry& entry : config::SkinLayout::Vocabulary()) {
        CheckedItem checked;
        checked.section = Utf8(entry.section);
        checked.item = Utf8(entry.item);
        const std::u16string value = skin.LookupValue(entry.section, entry.item);
        checked.value = Utf8(value);
        std::u16string picture = value;
        if (std::u16string_view(entry.section) != config::SkinLayout::kMainScreen) {
            config::SkinItem item = config::ParseSkinItem(value);
            checked.rect = item.rect;
            picture = item.picture;
        }
        checked.picture = Utf8(picture);
        checked.pictureFound = !picture.empty() && platform::FileExists(imageFolder + picture);
        checked.pictureRead = checked.pictureFound && pictures.Get(imageFolder + picture) != nullptr;
        const std::string name = checked.section + "/" + checked.item;
        if (value.empty()) {
            if (report.skinRead) report.problems.push_back("skin item " + name + " missing");
        } else if (!checked.pictureFound) {
            report.problems.push_back("picture of " + name + " not found: " + InImageFolder(checked.picture));
            report.allFound = false;
        } else if (!checked.pictureRead) {
            report.problems.push_back("picture of " + name + " cannot be read: " + InImageFolder(checked.picture) +
                                      " (damaged, or not a picture the window can show)");
            report.allFound = false;
        }
        report.items.push_back(std::move(checked));
    }
}

void CheckFirmware(CheckReport& report) {
    // True when the file is there and a run could send it; else the problem is added.
    auto usable = [&](const std::u16string& name, const char* key, bool otaImage) {
        const bool found = !name.empty() && platform::FileExists(report.firmwareFolder + name);
        report.firmware.push_back({key, Utf8(name), found});
        const std::string what = std::string("firmware file of ") + key;
        // The receiver's MCU stage needs its file; the mouse never reads BINFILE_BL.
        const bool needed = std::string_view(key) != "BINFILE_BL" || report.settings.DEVICE == config::kDeviceReceiver;
        std::vector<std::string>& said = needed ? report.problems : report.notes;
        if (name.empty()) {
            if (!needed) return true;
            report.problems.push_back("the settings name no " + what + " (" + key + " is empty)");
            return false;
        }
        if (!found) {
            std::string problem = what + " not found: " + Utf8(name);
            if (const std::u16string why = config::WhyNotThere(report.firmwareFolder, name); !why.empty())
                problem += " (" + Utf8(why) + ")";
            said.push_back(std::move(problem) + (needed ? "" : ", which the mouse does not need"));
            return !needed;
        }
        const std::u16string path = report.firmwareFolder + name;
        if (otaImage) {
            // Read as a run reads it, with the largest chunks any device may ask for: what a file
            // is refused for does not depend on the device.
            ota::FirmwareImage image;
            const ota::ImageSource source{path, static_cast<std::uint16_t>(ota::kMaxChunk), ota::kImageCapacity,
                                          static_cast<std::uint16_t>(ota::kMaxChunk + 9)};
            std::u16string refusal;
            if (ota::LoadImage(image, source, &refusal)) return true;
            report.problems.push_back(what + " " + Utf8(name) +
                                      " cannot be sent: " + (refusal.empty() ? "it cannot be read" : Utf8(refusal)));
            return false;
        }
        std::string bytes, why;
        // Bounded as a run reads it: one byte past the bound tells an oversized file.
        if (!platform::ReadWholeFile(path, std::size_t{isp::kMaxMcuImageSize} + 1, bytes, &why,
                                     platform::Oversize::kTruncate)) {
            said.push_back(what + " " + Utf8(name) + " cannot be read: " + why);
            return !needed;
        }
        if (bytes.size() > isp::kMaxMcuImageSize) {
            said.push_back(what + " " + Utf8(name) + " is larger than " + std::to_string(isp::kMaxMcuImageSize) +
                           " bytes, more than the receiver's MCU holds: a run refuses it");
            return !needed;
        }
        if (bytes.empty()) {
            said.push_back(what + " " + Utf8(name) + " is empty: programming it would leave the MCU erased");
            return !needed;
        }
        return true;
    };
    const bool image = usable(platform::Utf8ToUtf16(report.settings.BINFILE), "BINFILE", true);
    const bool mcu = usable(report.settings.BINFILE_BL, "BINFILE_BL", false);
    report.firmwareOk = image && mcu;
}

void PrintJsonReport(const CheckReport& report) {
    const config::UpdateSettings& settings = report.settings;
    nlohmann::ordered_json firmware = nlohmann::ordered_json::array();
    for (const FirmwareFile& file : report.firmware) {
        firmware.push_back({{"key", file.key}, {"file", file.name}, {"found", file.found}});
    }
    nlohmann::ordered_json skinItems = nlohmann::ordered_json::array();
    for (const CheckedItem& item : report.items) {
        skinItems.push_back({{"section", item.section},
                             {"item", item.item},
                             {"value", item.value},
                             {"rect", {item.rect.left, item.rect.top, item.rect.right, item.rect.bottom}},
                             {"picture", item.picture},
                             {"pictureFound", item.pictureFound},
                             {"pictureRead", item.pictureRead}});
    }
    PrintJson(nlohmann::ordered_json{
        {"settings",
         {{"read", report.settingsRead},
          {"result", report.settingsResult},
          {"DEVICE", settings.DEVICE},
          {"VID", settings.VID},
          {"PID", settings.PID},
          {"deviceId", UsbIdText(settings.VID, settings.PID)},
          {"bootLoaderId", UsbIdText(settings.VID_BL, settings.PID_BL)},
          {"BINFILE", settings.BINFILE},
          {"VID_BL", settings.VID_BL},
          {"PID_BL", settings.PID_BL},
          {"BINFILE_BL", Utf8(settings.BINFILE_BL)},
          {"callerTag", settings.callerTag},
          {"repeatLimit", report.repeatLimit},
          {"contentPause", report.contentPause}}},
        {"skin", {{"read", report.skinRead}, {"result", report.skinResult}, {"items", skinItems}}},
        {"firmwareFolder", platform::NativePath(report.firmwareFolder)},
        {"log", {{"folder", platform::NativePath(report.logFolder)}, {"fallback", report.logFellBack}}},
        {"firmware", firmware},
        {"isp", IspJson(report.isp)},
        {"problems", report.problems},
        {"notes", report.notes}});
}

// A file's state for people: the decoder's status text after a successful read is for the JSON
// form only.
std::string ReadState(bool read, const std::string& result) {
    if (read) return "read";
    std::string why = result;
    while (!why.empty() && why.back() == ' ') why.pop_back();
    return why.empty() ? "not read" : "not read: " + why;
}

void PrintTextReport(const CheckReport& report) {
    const config::UpdateSettings& settings = report.settings;
    std::printf("Program folder: %s\n", Utf8(report.folder).c_str());
    if (report.firmwareFolder != report.folder)
        std::printf("Firmware folder: %s\n", Utf8(report.firmwareFolder).c_str());
    std::printf("Settings (UpdataSetting.xml): %s\n", ReadState(report.settingsRead, report.settingsResult).c_str());
    // A DEVICE that is no number is shown as written: it names no device.
    const std::string device =
        settings.unreadDevice ? "\"" + Utf8(*settings.unreadDevice) + "\"" : std::to_string(settings.DEVICE);
    std::printf("  DEVICE %s (%s), VID %s, PID %s, BINFILE \"%s\"\n", device.c_str(),
                settings.unreadDevice                        ? "unknown"
                : settings.DEVICE == config::kDeviceMouse    ? "the mouse"
                : settings.DEVICE == config::kDeviceReceiver ? "the receiver"
                                                             : "unknown",
                Hex(settings.VID).c_str(), Hex(settings.PID).c_str(), settings.BINFILE.c_str());
    std::printf("  VID_BL %s, PID_BL %s, BINFILE_BL \"%s\"\n", Hex(settings.VID_BL).c_str(),
                Hex(settings.PID_BL).c_str(), Utf8(settings.BINFILE_BL).c_str());
    std::printf("  repeat limit %d, content pause %d ms\n", report.repeatLimit, report.contentPause);
    std::printf("Skin (%s): %s\n", InImageFolder("Skin.xml").c_str(),
                ReadState(report.skinRead, report.skinResult).c_str());
    for (const CheckedItem& item : report.items) {
        std::printf("  %-13s %-13s (%d, %d, %d, %d) %s%s\n", item.section.c_str(), item.item.c_str(), item.rect.left,
                    item.rect.top, item.rect.right, item.rect.bottom, item.picture.c_str(),
                    item.picture.empty() ? ""
                    : !item.pictureFound ? "  [not found]"
                    : !item.pictureRead  ? "  [cannot be read]"
                                         : "");
    }
    for (const FirmwareFile& file : report.firmware) {
        if (!file.name.empty()) {
            std::printf("Firmware %-10s %s%s\n", file.key.c_str(), file.name.c_str(),
                        file.found ? "" : "  [not found]");
        }
    }
    PrintIspText(report.isp);
    std::printf("Log: %sYYYYMMDD_Log.log%s\n", platform::NativePath(report.logFolder).c_str(),
                report.logFellBack ? " (the program folder cannot be written)" : "");
    if (report.problems.empty()) {
        std::printf("No problems found.\n");
    } else {
        std::printf("Problems:\n");
        for (const std::string& problem : report.problems) std::printf("  %s\n", problem.c_str());
    }
    if (!report.notes.empty()) {
        std::printf("Notes (what this release's device does not need):\n");
        for (const std::string& note : report.notes) std::printf("  %s\n", note.c_str());
    }
}

}  // namespace

int RunCheckCommand(const CommandLine& line, ProcessSetup& process) {
    const bool json = line.Has("--json");
    CheckReport report;
    platform::GetProgramFolder(report.folder);
    report.firmwareFolder = config::FirmwareFolder(report.folder);
    CheckSettings(report);
    CheckSkin(report);
    CheckFirmware(report);
    // The ISP library and its plug-in program the receiver's MCU: a mouse release needs neither.
    std::vector<std::string> ispProblems;
    report.isp = CheckIsp(report.folder, process.programmer(), ispProblems);
    std::vector<std::string>& ispSaid = report.mouseOnly() ? report.notes : report.problems;
    ispSaid.insert(ispSaid.end(), ispProblems.begin(), ispProblems.end());
    report.logFolder = ChooseLogFolder(report.folder, &report.logFellBack);
    if (json) {
        PrintJsonReport(report);
    } else {
        PrintTextReport(report);
    }
    return report.passed() ? kExitOk : kExitFailure;
}

}  // namespace kivu::cli
