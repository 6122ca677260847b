// Finding the device among the present HID interfaces, choosing the collection that carries
// the update's feature report, and exchanging feature reports with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_claim.h"
#include "platform/hid_bus.h"

namespace kivu::hid {

inline constexpr std::size_t kMaxReportLength = 260;  // the size of lastReply

struct HidAttributes {
    std::uint32_t size = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
};

// One matching HID interface (one top-level collection). The path stays wide throughout.
struct HidInterfaceRecord {
    std::u16string path;
    platform::HidCaps capabilities;
    std::vector<platform::HidCapRecord> inputButtonCaps, outputButtonCaps, featureButtonCaps;
    std::vector<platform::HidCapRecord> inputValueCaps, outputValueCaps, featureValueCaps;
};

// The result of the last enumeration.
struct HidInterfaceList {
    std::int32_t count = 0;
    HidAttributes lastAttributes;
    std::u16string productName;  // of the last matching interface
    std::u16string manufacturerName;
    std::vector<HidInterfaceRecord> interfaces;
    std::uint16_t wantedVendorId = 0;
    std::uint16_t wantedProductId = 0;
};

// The selected collection and its open handle. Criteria are applied only when non-zero.
struct HidLink {
    std::uint16_t usage = 0, usagePage = 0;
    std::uint8_t inputValueReportId = 0;
    std::uint16_t inputReportLength = 0;
    std::uint8_t outputValueReportId = 0;
    std::uint16_t outputReportLength = 0;
    std::uint8_t featureValueReportId = 0;
    std::uint16_t featureReportLength = 0;
    std::uint8_t inputButtonReportId = 0;
    std::uint16_t inputButtonReportLength = 0;
    std::uint8_t outputButtonReportId = 0;
    std::uint16_t outputButtonReportLength = 0;
    std::uint8_t featureButtonReportId = 0;
    std::uint16_t featureButtonReportLength = 0;

    std::uint16_t selectedReportLength = 0;
    std::u16string path;
    // This process's claim on the device, taken before the handle and kept with it; when another
    // process holds the device, heldBy names it ("process 4711 (Kivu Updata)").
    std::shared_ptr<platform::DeviceClaim> claim;
    std::string heldBy;
    std::unique_ptr<platform::HidHandle> handle;
    std::array<std::uint8_t, kMaxReportLength> lastReply{};
    // Whether the handle was opened for reading and writing (when not, why not), and whether
    // feature reports can pass through it at all (on Windows a handle without access rights
    // still carries them; a hidraw node does not).
    bool readWrite = false;
    std::string readWriteRefusal;
    bool reportsPossible = false;
    // The length of a collection that passed every criterion but was too long for lastReply
    // (0 when none), so that the caller can say why no collection was selected.
    std::uint16_t refusedReportLength = 0;
};

// Rebuilds `list` from the present interfaces with these identifiers; true when one matched.
bool EnumerateInterfaces(HidInterfaceList& list, std::uint16_t vendorId, std::uint16_t productId);

// Takes the first record that passes the link's criteria. A collection whose report is longer
// than lastReply can hold never passes.
bool SelectCollection(const HidInterfaceList& list, HidLink& link);

// Opens link.path for feature-report I/O (read-write, else without access rights), closing
// any handle the link held before. link.readWrite and link.readWriteRefusal say how it went.
// False, with link.heldBy set, when another process has claimed the device.
bool OpenLink(HidLink& link);

// Sends one feature report. A failure goes to the debugger output only; the result is always
// true, and the reply check of the protocol decides. `outcome` (when given) receives the bus's
// result, so that a caller can tell a device that is gone from one that did not answer.
bool SendData2Dev(platform::HidHandle* handle, const std::uint8_t* report, std::size_t length, std::int32_t retryLimit,
                  platform::HidResult* outcome = nullptr);

// Reads one feature report; report[0] holds the report id on entry.
bool ReadReport(platform::HidHandle* handle, std::uint8_t* report, std::size_t length,
                platform::HidResult* outcome = nullptr);

}  // namespace kivu::hid
