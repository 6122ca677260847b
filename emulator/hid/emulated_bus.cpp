/*
 * Emulates a HID bus from a list of device configurations, each shown at the path
 * "emulated:<index>" with a report descriptor of its own or the default one built here. Each
 * device answers through a replay of recorded steps when it has one, otherwise through an
 * OtaDevice model, and may write each report it passes to a trace file. Enumerate lists only the
 * devices Present admits, as one record per collection. Open hands out a Handle whose feature
 * calls take the bus mutex, so reports from several handles never interleave. A device with
 * appearsWithFile is hidden until that file is written after the bus was built.
 */
#include "emulator/hid/emulated_bus.h"

#include <cstdio>
#include <optional>

#include "emulator/hid/replay_device.h"
#include "platform/clock.h"
#include "platform/hid_descriptor.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu::emulator {

// The descriptor item by item, as a device's firmware holds it: long, as its layout is the point.
std::vector<std::uint8_t> DefaultReportDescriptor(std::uint16_t featureLength) {
    // featureLength 65 gives 64 (0x0040), placed in the table as 0x40 then 0x00, low byte first. A
    // featureLength of 0 or 1 still gives 1, so the count written is never zero.
    const std::uint16_t dataBytes = featureLength > 1 ? static_cast<std::uint16_t>(featureLength - 1) : 1;
    return {
        // A mouse: report 1 with three buttons and relative X and Y.
        0x05,
        0x01,
        0x09,
        0x02,
        0xA1,
        0x01,
        0x85,
        0x01,
        0x09,
        0x01,
        0xA1,
        0x00,  //
        0x05,
        0x09,
        0x19,
        0x01,
        0x29,
        0x03,
        0x15,
        0x00,
        0x25,
        0x01,
        0x95,
        0x03,
        0x75,
        0x01,
        0x81,
        0x02,
        0x95,
        0x01,
        0x75,
        0x05,
        0x81,
        0x03,  // padding
        0x05,
        0x01,
        0x09,
        0x30,
        0x09,
        0x31,
        0x15,
        0x81,
        0x25,
        0x7F,
        0x75,
        0x08,
        0x95,
        0x02,
        0x81,
        0x06,
        0xC0,
        0xC0,
        // The vendor collection of the update: feature report 3.
        0x06,
        0x00,
        0xFF,
        0x09,
        0x01,
        0xA1,
        0x01,
        0x85,
        0x03,
        0x09,
        0x02,
        0x15,
        0x00,
        0x26,
        0xFF,
        0x00,
        0x75,
        0x08,
        0x96,
        static_cast<std::uint8_t>(dataBytes & 0xFF),
        static_cast<std::uint8_t>(dataBytes >> 8),
        0xB1,
        0x02,
        0xC0,
    };
}

namespace {

// Any filesystem error, a missing file included, gives no time, so a file that is absent and one
// that cannot be read look the same to Present.
std::optional<std::filesystem::file_time_type> LastWritten(const std::string& path) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(platform::FileSystemPath(platform::Utf8ToUtf16(path)), error);
    if (error) return std::nullopt;
    return written;
}

}  // namespace

// arrived is set the first time Present gets past the appearsWithFile check and is never cleared,
// so the file is looked at only until then. trace is the raw stream of traceFile, and null when no
// trace path was given.
struct EmulatedBus::Device {
    EmulatedDeviceConfig config;
    bool arrived = false;
    std::unique_ptr<OtaDevice> ota;
    std::unique_ptr<ReplayDevice> replay;
    platform::File traceFile;
    std::FILE* trace = nullptr;  // traceFile's, or null
    std::u16string path;
    // When appearsWithFile was last written as the bus began; none when it was not there.
    std::optional<std::filesystem::file_time_type> appearsWithFileBefore;
};

// access_ is true only for a read-write open. When a replay is configured it answers every feature
// call with its own result and skips Refusal, so the checks below apply only to the OtaDevice
// model.
class EmulatedBus::Handle final : public platform::HidHandle {
public:
    Handle(EmulatedBus& bus, Device& device, bool access) : bus_(bus), device_(device), access_(access) {}

    platform::HidResult SetFeature(const std::uint8_t* report, std::size_t length) override {
        std::lock_guard lock(bus_.mutex_);
        if (device_.replay)
            return Traced("SET", report, device_.replay->SetFeature(report, length, Where("set feature")));
        if (auto refused = Refusal("set feature")) return *refused;
        if (!device_.ota->SetFeature(report, length)) {
            // An unplug fault takes the device away during this very call.
            if (device_.ota->unplugged()) return Failed("set feature", "No such device", platform::HidStatus::kGone);
            return Failed("set feature", "the device refused the report");
        }
        Trace("SET", report, length);
        return {platform::HidStatus::kOk, length, {}};
    }

    platform::HidResult GetFeature(std::uint8_t* report, std::size_t length) override {
        std::lock_guard lock(bus_.mutex_);
        if (device_.replay)
            return Traced("GET", report, device_.replay->GetFeature(report, length, Where("get feature")));
        if (auto refused = Refusal("get feature")) return *refused;
        if (!device_.ota->GetFeature(report, length)) return Failed("get feature", "the device did not answer");
        Trace("GET", report, length);
        return {platform::HidStatus::kOk, length, {}};
    }

private:
    std::string Where(const char* operation) const {
        return std::string(operation) + " " + platform::Utf16ToUtf8(device_.path);
    }
    platform::HidResult Failed(const char* operation, const char* why,
                               platform::HidStatus status = platform::HidStatus::kFailed) const {
        return {status, 0, Where(operation) + ": " + why};
    }
    // Only successful calls are traced, and with the count the replay reports rather than the
    // length asked for.
    platform::HidResult Traced(const char* direction, const std::uint8_t* report, platform::HidResult result) {
        if (result.ok()) Trace(direction, report, result.count);
        return result;
    }
    // Why a call cannot reach the device at all, if it cannot.
    std::optional<platform::HidResult> Refusal(const char* operation) const {
        // Unplugged is checked first, so a vanished device reports kGone even through a handle
        // opened without read-write access.
        if (device_.ota && device_.ota->unplugged())
            return Failed(operation, "No such device", platform::HidStatus::kGone);
        if (!access_) return Failed(operation, "Bad file descriptor");
        if (!device_.ota) return Failed(operation, "the device has no update protocol");
        return std::nullopt;
    }

    // Each line is the milliseconds since the bus was built, the direction, then the bytes in hex:
    // a GET of 03 7F at 1520 ms writes "1520 GET 03 7F". Each line is flushed so that the trace
    // survives the process ending abruptly.
    void Trace(const char* direction, const std::uint8_t* report, std::size_t length) {
        if (device_.trace == nullptr) return;
        std::fprintf(device_.trace, "%lld %s",
                     static_cast<long long>(platform::MonotonicMilliseconds() - bus_.openedAt_), direction);
        for (std::size_t i = 0; i < length; ++i) std::fprintf(device_.trace, " %02X", report[i]);
        std::fputc('\n', device_.trace);
        std::fflush(device_.trace);
    }

    EmulatedBus& bus_;
    Device& device_;
    bool access_;
};

// openedAt_ is set before any device exists, so trace times count from the bus's construction. The
// file time taken for appearsWithFile here is the baseline that Present compares against later.
EmulatedBus::EmulatedBus(std::vector<EmulatedDeviceConfig> devices) : openedAt_(platform::MonotonicMilliseconds()) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        auto device = std::make_unique<Device>();
        device->config = std::move(devices[i]);
        device->path = platform::Utf8ToUtf16("emulated:" + std::to_string(i));
        if (!device->config.appearsWithFile.empty())
            device->appearsWithFileBefore = LastWritten(device->config.appearsWithFile);
        if (device->config.reportDescriptor.empty()) {
            device->config.reportDescriptor = DefaultReportDescriptor(device->config.featureLength);
        }
        if (!device->config.tracePath.empty()) {
            device->traceFile = OpenOutputFile(device->config.tracePath);
            device->trace = device->traceFile.get();
        }
        if (device->config.ota) {
            device->ota = std::make_unique<OtaDevice>(*device->config.ota, device->config.featureLength);
            if (std::FILE* trace = device->trace) {
                device->ota->set_violation_observer(
                    [trace](const std::string& text) { std::fprintf(trace, "# violation: %s\n", text.c_str()); });
            }
        }
        // When both a replay and an OTA model are configured, the replay decides presence and
        // answers feature calls.
        if (device->config.replay) {
            device->replay =
                std::make_unique<ReplayDevice>(device->config.replay->steps, device->config.replay->receivedImagePath);
        }
        devices_.push_back(std::move(device));
    }
}

EmulatedBus::~EmulatedBus() = default;

// Present is called with mutex_ held, by Enumerate, Open and presence. Suppose the file was absent
// at construction: the baseline is empty, so once the file is created its time differs and the
// device arrives. If the file already existed at time T, it must be written again so its time
// differs from T. Arrival is latched before the replay or model is asked, so a device can have
// arrived and still be reported absent.
bool EmulatedBus::Present(Device& device) {
    if (!device.arrived && !device.config.appearsWithFile.empty()) {
        // New, or written again, since the bus began. Compared with the file's own earlier time,
        // not with a clock: a file system's times may be coarser than the clock (Windows').
        const auto written = LastWritten(device.config.appearsWithFile);
        if (!written || written == device.appearsWithFileBefore) return false;
    }
    device.arrived = true;
    if (device.replay) return device.replay->Present();
    return !(device.ota && device.ota->unplugged());
}

// Each collection yields its own record carrying the same path and ids. Collections given in the
// configuration take the place of parsing the descriptor.
std::vector<platform::HidInterfaceInfo> EmulatedBus::Enumerate() {
    std::lock_guard lock(mutex_);
    std::vector<platform::HidInterfaceInfo> result;
    for (const auto& device : devices_) {
        if (!Present(*device)) continue;
        platform::HidInterfaceInfo info;
        info.path = device->path;
        info.vendorId = device->config.vendorId;
        info.productId = device->config.productId;
        info.versionNumber = device->config.versionNumber;
        info.product = platform::Utf8ToUtf16(device->config.product);
        info.manufacturer = platform::Utf8ToUtf16(device->config.manufacturer);
        std::vector<platform::HidCollection> collections = device->config.collections;
        if (collections.empty()) collections = platform::ParseReportDescriptor(device->config.reportDescriptor);
        for (platform::HidCollection& collection : collections) {
            platform::HidInterfaceInfo record = info;
            record.collection = std::move(collection);
            result.push_back(std::move(record));
        }
    }
    return result;
}

std::unique_ptr<platform::HidHandle> EmulatedBus::Open(const std::u16string& path, platform::HidAccess access,
                                                       std::string* error) {
    std::lock_guard lock(mutex_);
    for (const auto& device : devices_) {
        if (device->path != path) continue;
        // A matching path whose device is absent falls through to the same "No such device" error
        // as an unknown path.
        if (!Present(*device)) break;
        return std::make_unique<Handle>(*this, *device, access == platform::HidAccess::kReadWrite);
    }
    if (error != nullptr) *error = "open " + platform::Utf16ToUtf8(path) + ": No such device";
    return nullptr;
}

// A non-empty heldBy makes the device look claimed by that holder, without taking the mutex. Any
// other path goes to the base HidBus claim.
std::shared_ptr<platform::DeviceClaim> EmulatedBus::Claim(const std::u16string& path, std::string& holder) {
    for (const auto& device : devices_) {
        if (device->path == path && !device->config.heldBy.empty()) {
            holder = device->config.heldBy;
            return nullptr;
        }
    }
    return HidBus::Claim(path, holder);
}

const EmulatedDeviceConfig& EmulatedBus::config(std::size_t index) const { return devices_.at(index)->config; }

std::u16string EmulatedBus::devicePath(std::size_t index) const { return devices_.at(index)->path; }

// Requiring arrival keeps a device that has never appeared from being reported as unplugged.
bool EmulatedBus::unplugged(std::size_t index) {
    std::lock_guard lock(mutex_);
    Device& device = *devices_.at(index);
    return device.ota != nullptr && device.ota->unplugged() && device.arrived;
}

// Calling this can itself mark arrival through Present. After arrival, an absent device counts as
// away only while its replay says it is returning or its model is restarting; otherwise it counts
// as gone.
EmulatedBus::Presence EmulatedBus::presence(std::size_t index) {
    std::lock_guard lock(mutex_);
    Device& device = *devices_.at(index);
    if (Present(device)) return Presence::kPresent;
    if (!device.arrived) return Presence::kAway;
    if (device.replay) return device.replay->Returning() ? Presence::kAway : Presence::kGone;
    return device.ota && device.ota->restarting() ? Presence::kAway : Presence::kGone;
}

// Unlike config and devicePath, which throw through at(), an out-of-range index gives null here.
const OtaDevice* EmulatedBus::ota(std::size_t index) const {
    return index < devices_.size() ? devices_[index]->ota.get() : nullptr;
}

}  // namespace kivu::emulator
