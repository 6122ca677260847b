// The HID bus: one interface in front of the system's HID devices (hidraw here, SetupAPI on
// Windows) and the emulated bus, so that everything above it is the same code whichever bus
// is underneath. Like a driver table, each operation has a one-line contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_claim.h"

namespace kivu::platform {

enum class HidReportType { kInput = 0, kOutput = 1, kFeature = 2 };

// One capability record of a collection: a main item's field, as the HID parser reports it.
struct HidCapRecord {
    std::uint16_t usagePage = 0;
    std::uint8_t reportId = 0;
    bool isRange = false;
    std::uint16_t usageMin = 0;  // the usage, when not a range
    std::uint16_t usageMax = 0;
    std::uint16_t bitSize = 0;
    std::uint16_t reportCount = 0;
    std::int32_t logicalMin = 0;
    std::int32_t logicalMax = 0;
    bool operator==(const HidCapRecord&) const = default;
};

// The capability summary of one top-level collection. Byte lengths include the report id byte
// and are 0 for a report kind the collection does not have.
struct HidCaps {
    std::uint16_t usage = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t inputReportByteLength = 0;
    std::uint16_t outputReportByteLength = 0;
    std::uint16_t featureReportByteLength = 0;
    std::uint16_t numberInputButtonCaps = 0;
    std::uint16_t numberInputValueCaps = 0;
    std::uint16_t numberOutputButtonCaps = 0;
    std::uint16_t numberOutputValueCaps = 0;
    std::uint16_t numberFeatureButtonCaps = 0;
    std::uint16_t numberFeatureValueCaps = 0;
};

// What the parser makes of one top-level collection.
struct HidCollection {
    HidCaps caps;
    std::vector<HidCapRecord> buttonCaps[3];  // by HidReportType
    std::vector<HidCapRecord> valueCaps[3];

    // The caps' counts of button and value records, from the lists above.
    void CountCaps() {
        const auto count = [](const std::vector<HidCapRecord>& records) {
            return static_cast<std::uint16_t>(records.size());
        };
        caps.numberInputButtonCaps = count(buttonCaps[0]);
        caps.numberOutputButtonCaps = count(buttonCaps[1]);
        caps.numberFeatureButtonCaps = count(buttonCaps[2]);
        caps.numberInputValueCaps = count(valueCaps[0]);
        caps.numberOutputValueCaps = count(valueCaps[1]);
        caps.numberFeatureValueCaps = count(valueCaps[2]);
    }
};

// One present HID interface, one per top-level collection (several may share a path).
struct HidInterfaceInfo {
    std::u16string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
    std::u16string product;
    std::u16string manufacturer;
    // Where the device is attached, where the system says (Linux: the HID_PHYS of the node, a
    // USB port's path); unlike `path`, the same when the device comes back after a reset.
    std::u16string physicalPath;
    HidCollection collection;
};

// The outcome of one call on a device. A failure says whether the device is gone (unplugged:
// no retry can help) and why: the operation, the path and the system's message, so that a
// caller can log it as it stands.
enum class HidStatus { kOk, kFailed, kGone };
struct HidResult {
    HidStatus status = HidStatus::kOk;
    std::size_t count = 0;  // bytes transferred, the report id included
    std::string reason;     // empty on success
    bool ok() const { return status == HidStatus::kOk; }
};

// An interface opened for feature-report I/O; closed with the object.
class HidHandle {
public:
    virtual ~HidHandle() = default;
    // Sends report[0 .. length) as a feature report; report[0] is the report id.
    virtual HidResult SetFeature(const std::uint8_t* report, std::size_t length) = 0;
    // Reads the feature report whose id is in report[0] into report[0 .. length); the bytes past
    // the count the device returned are zero.
    virtual HidResult GetFeature(std::uint8_t* report, std::size_t length) = 0;
};

enum class HidAccess { kReadWrite, kNone };

class HidBus {
public:
    virtual ~HidBus() = default;
    // Every present interface, in a stable order.
    virtual std::vector<HidInterfaceInfo> Enumerate() = 0;
    // Opens a path; with kNone the handle allows no report I/O (its calls fail). Null when the
    // path cannot be opened at all; then `error` (when given) says why.
    virtual std::unique_ptr<HidHandle> Open(const std::u16string& path, HidAccess access,
                                            std::string* error = nullptr) = 0;
    // Whether a handle opened without access rights refuses every report call (hidraw, the
    // emulated bus) rather than carrying feature reports (the Windows HID class driver).
    virtual bool ReportsNeedReadWrite() const { return true; }
    // Claims the device at `path` for this process (see platform/device_claim.h): null, with
    // `holder` set, when another process holds it. Devices of this process alone (the emulated
    // bus) need no claim.
    virtual std::shared_ptr<DeviceClaim> Claim(const std::u16string& path, std::string& holder);
};

// A bus in front of another that passes every call on; a decorator overrides what it changes.
class ForwardingHidBus : public HidBus {
public:
    explicit ForwardingHidBus(HidBus& inner) : inner_(inner) {}
    std::vector<HidInterfaceInfo> Enumerate() override { return inner_.Enumerate(); }
    std::unique_ptr<HidHandle> Open(const std::u16string& path, HidAccess access,
                                    std::string* error = nullptr) override {
        return inner_.Open(path, access, error);
    }
    bool ReportsNeedReadWrite() const override { return inner_.ReportsNeedReadWrite(); }
    std::shared_ptr<DeviceClaim> Claim(const std::u16string& path, std::string& holder) override {
        return inner_.Claim(path, holder);
    }

protected:
    HidBus& inner_;  // not owned
};

// The bus the updater uses: the system's, unless one was installed (the emulated bus).
HidBus& CurrentHidBus();
// Not owned; nullptr goes back to the system's bus.
void SetHidBus(HidBus* bus);

// The system's bus (hidraw on Linux, the HID class driver on Windows).
std::unique_ptr<HidBus> MakeSystemHidBus();

}  // namespace kivu::platform
