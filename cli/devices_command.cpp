// Kivu Updata devices [--probe] [--json]: the present HID interfaces, one per top-level
// collection; --probe runs the updater's handshake with the collection it would select for the
// identifiers of its settings and shows the device's answer (its firmware's info text and
// number) and transfer geometry. Other devices are never written to: a feature report 3 is
// common, and its meaning is their maker's.
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "platform/hid_bus.h"
#include "platform/path.h"
#include "platform/program_arguments.h"
#include "platform/text.h"
#include "updater/config/firmware_folder.h"
#include "updater/config/settings.h"
#include "updater/hid/hid_device.h"
#include "updater/log/log.h"
#include "updater/ota/protocol.h"
#include "updater/ota/report_layout.h"
#include "updater/ota/session.h"

namespace kivu::cli {

namespace {

struct Probe {
    std::u16string path;
    std::uint16_t reportLength = 0;  // the selected collection's feature report
    bool answered = false;
    bool mayOpen = true;  // false: found, but this user may not open it for writing
    std::string heldBy;   // the process updating the device, which the probe left alone
    std::string infoText;
    std::uint16_t infoNumber = 0;
    ota::DeviceGeometry geometry;
};

// The handshake the update sequence runs before a transfer, and nothing after it, with the
// collection the updater would select for these identifiers.
std::optional<Probe> ProbeDevice(std::uint16_t vid, std::uint16_t pid) {
    ota::Session session;
    hid::HidInterfaceList list;
    Probe probe;
    const ota::Identified found = ota::FindAndIdentify(session, list, vid, pid, probe.infoText, probe.infoNumber);
    // A node claimed by an update was not opened at all: its holder is the reason, not this user's rights.
    if (found != ota::Identified::kAnswered && !session.link.path.empty() && session.link.heldBy.empty() &&
        !session.link.readWrite && !session.link.reportsPossible) {
        // There, but its node is not this user's to write (a hidraw node without the udev rule).
        probe.path = session.link.path;
        probe.reportLength = session.link.selectedReportLength;
        probe.mayOpen = false;
        return probe;
    }
    if (found == ota::Identified::kNoDevice) return std::nullopt;
    probe.path = session.link.path;
    probe.reportLength = session.link.selectedReportLength;
    probe.answered = found == ota::Identified::kAnswered;
    probe.heldBy = session.link.heldBy;
    probe.geometry = session.geometry;
    return probe;
}

std::string MayNotOpen() {
    return "this user may not open the device: install the udev rule (" + platform::CommandName() +
           " udev-rule) or run as a user who may";
}

nlohmann::ordered_json ProbeJson(const Probe& probe) {
    if (!probe.mayOpen) return {{"answered", false}, {"may_open", false}, {"reason", MayNotOpen()}};
    if (!probe.heldBy.empty()) return {{"answered", false}, {"being_updated_by", probe.heldBy}};
    if (!probe.answered) return {{"answered", false}};
    return {{"answered", true},
            {"info_text", probe.infoText},
            {"info_number", probe.infoNumber},
            {"object_size", probe.geometry.objectSize},
            {"chunk_size", probe.geometry.chunkSize},
            {"packets_per_check", probe.geometry.packetsPerCheck}};
}

void PrintProbe(const Probe& probe) {
    if (!probe.mayOpen) {
        std::printf("    probe: %s\n", MayNotOpen().c_str());
        return;
    }
    if (!probe.heldBy.empty()) {
        // A probe's reports would interleave with the transfer.
        std::printf("    probe: not asked: the device is being updated by %s\n",
                    platform::OneLineUtf8(probe.heldBy).c_str());
        return;
    }
    if (!probe.answered) {
        std::printf("    probe: the device did not answer the handshake (the log has each attempt)\n");
        return;
    }
    std::printf("    probe: firmware %s %u; object size %u, chunk size %u, %u packets per check\n",
                platform::OneLineUtf8(probe.infoText).c_str(), probe.infoNumber, probe.geometry.objectSize,
                probe.geometry.chunkSize, probe.geometry.packetsPerCheck);
}

// One present interface, with the probe's answer when it is the collection that was probed.
struct DeviceRow {
    platform::HidInterfaceInfo info;
    std::optional<int> featureReportId;  // the first feature value's report
    const Probe* answer = nullptr;
};

// Everything `devices` finds, gathered once and then rendered as text or JSON.
struct DevicesReport {
    bool probed = false;
    // One probe per pair of identifiers, as the updater selects one collection for its pair.
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::optional<Probe>> probes;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> bootLoader;  // the receiver, present only in its boot loader
    std::vector<DeviceRow> rows;
};

void ProbeTheSettingsDevice(DevicesReport& report, bool quiet) {
    // The handshake's attempts are logged as in an update, in the updater's log.
    std::u16string folder;
    platform::GetProgramFolder(folder);
    UseProgramLog(folder);
    const config::UpdateSettings settings = config::ReadSettings(config::FirmwareFolder(folder)).settings;
    if (!quiet) {
        std::fprintf(stderr, "Probing %04X:%04X (a device that does not answer is asked for about two minutes)\n",
                     settings.VID, settings.PID);
    }
    report.probed = true;
    const std::optional<Probe> probe = ProbeDevice(settings.VID, settings.PID);
    report.probes[std::pair{settings.VID, settings.PID}] = probe;
    // A receiver left in its boot loader answers no handshake, but a run would program it.
    if (!probe && settings.DEVICE == config::kDeviceReceiver && (settings.VID_BL != 0 || settings.PID_BL != 0)) {
        for (const platform::HidInterfaceInfo& info : platform::CurrentHidBus().Enumerate()) {
            if (info.vendorId == settings.VID_BL && info.productId == settings.PID_BL)
                report.bootLoader = {settings.VID_BL, settings.PID_BL};
        }
    }
}

// The probe's answer when `info` is the collection it selected: feature report kReportId of the
// selected length on the selected path.
const Probe* ProbeOf(const DevicesReport& report, const platform::HidInterfaceInfo& info) {
    const auto found = report.probes.find({info.vendorId, info.productId});
    if (found == report.probes.end() || !found->second) return nullptr;
    const Probe& p = *found->second;
    const auto& feature = info.collection.valueCaps[static_cast<int>(platform::HidReportType::kFeature)];
    // A node this user may not open was not asked for its reports: its path is all there is.
    const bool selected =
        p.path == info.path && (!p.mayOpen || (!feature.empty() && feature.front().reportId == ota::kReportId &&
                                               info.collection.caps.featureReportByteLength == p.reportLength));
    return selected ? &p : nullptr;
}

void GatherDevices(DevicesReport& report, std::vector<platform::HidInterfaceInfo> interfaces) {
    for (platform::HidInterfaceInfo& info : interfaces) {
        DeviceRow row;
        const auto& featureValues = info.collection.valueCaps[static_cast<int>(platform::HidReportType::kFeature)];
        if (!featureValues.empty()) row.featureReportId = featureValues.front().reportId;
        row.answer = ProbeOf(report, info);
        row.info = std::move(info);
        report.rows.push_back(std::move(row));
    }
}

void RenderJson(const DevicesReport& report) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const DeviceRow& row : report.rows) {
        const platform::HidInterfaceInfo& info = row.info;
        const platform::HidCaps& caps = info.collection.caps;
        nlohmann::ordered_json entry{
            {"path", Utf8(info.path)},
            {"id", UsbIdText(info.vendorId, info.productId)},
            {"vid", info.vendorId},
            {"pid", info.productId},
            {"product", Utf8(info.product)},
            {"manufacturer", Utf8(info.manufacturer)},
            {"physical_path", Utf8(info.physicalPath)},
            {"usage_page", caps.usagePage},
            {"usage", caps.usage},
            {"input_length", caps.inputReportByteLength},
            {"output_length", caps.outputReportByteLength},
            {"feature_length", caps.featureReportByteLength},
            {"feature_value_report_id",
             row.featureReportId ? nlohmann::ordered_json(*row.featureReportId) : nlohmann::ordered_json(nullptr)}};
        if (report.probed) {
            entry["probe"] = row.answer != nullptr ? ProbeJson(*row.answer) : nlohmann::ordered_json(nullptr);
        }
        list.push_back(std::move(entry));
    }
    PrintJson(list);
}

void RenderText(const DevicesReport& report) {
    for (const DeviceRow& row : report.rows) {
        const platform::HidInterfaceInfo& info = row.info;
        const platform::HidCaps& caps = info.collection.caps;
        const std::string reportId = row.featureReportId ? std::to_string(*row.featureReportId) : "-";
        // The device's own strings reach a terminal: escaped, as in the log.
        std::printf("%s  %04X:%04X  usage %04X:%04X  input %u output %u feature %u  feature report %s  %s / %s\n",
                    platform::OneLineUtf8(Utf8(info.path)).c_str(), info.vendorId, info.productId, caps.usagePage,
                    caps.usage, caps.inputReportByteLength, caps.outputReportByteLength, caps.featureReportByteLength,
                    reportId.c_str(), platform::OneLineUtf8(Utf8(info.manufacturer)).c_str(),
                    platform::OneLineUtf8(Utf8(info.product)).c_str());
        if (row.answer != nullptr) PrintProbe(*row.answer);
    }
    if (report.rows.empty()) std::printf("No HID interface is present.\n");
    for (const auto& [ids, found] : report.probes) {
        if (!found)
            std::printf("Nothing to probe: no collection of %04X:%04X would be selected.\n", ids.first, ids.second);
    }
    if (report.bootLoader) {
        std::printf("The receiver waits in its boot loader (%04X:%04X): a run would program its MCU.\n",
                    report.bootLoader->first, report.bootLoader->second);
    }
}

}  // namespace

int RunDevicesCommand(const CommandLine& line, ProcessSetup&) {
    const bool json = line.Has("--json"), probe = line.Has("--probe");
    // The interfaces as they were before the probe, which asks one of them.
    std::vector<platform::HidInterfaceInfo> interfaces = platform::CurrentHidBus().Enumerate();
    DevicesReport report;
    if (probe) ProbeTheSettingsDevice(report, json);
    GatherDevices(report, std::move(interfaces));
    if (json) {
        RenderJson(report);
    } else {
        RenderText(report);
    }
    return kExitOk;
}

}  // namespace kivu::cli
