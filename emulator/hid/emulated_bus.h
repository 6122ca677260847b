// The emulated HID bus: devices described by a scenario file stand in for the system's, so
// that every test and demo runs without hardware. KIVU_HID_EMULATION names the scenario.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/hid/ota_device.h"
#include "emulator/hid/recording.h"
#include "emulator/hid/scenario_paths.h"
#include "platform/hid_bus.h"

namespace kivu::emulator {

struct EmulatedDeviceConfig {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0x0100;
    std::string product;
    std::string manufacturer;
    std::vector<std::uint8_t> reportDescriptor;  // empty: the default mouse + vendor collections
    std::uint16_t featureLength = 65;            // of report 3, report id included
    std::optional<OtaConfig> ota;                // none: a plain HID device
    // A recorded device: the collections its system reported (in place of the descriptor's)
    // and the session it plays back (in place of `ota`).
    std::vector<platform::HidCollection> collections;
    struct Replay {
        std::vector<RecordedStep> steps;
        std::string receivedImagePath;
    };
    std::optional<Replay> replay;
    std::string tracePath;
    // Absent until this file is written after the bus began (the emulated programmer's received
    // image: a receiver programmed from its boot loader comes back under its normal identity).
    std::string appearsWithFile;
    // Another process holds the device (an updater at work on it): a claim is refused, with
    // these words for its holder. Empty: the device is this process's alone.
    std::string heldBy;
};

// The default descriptor: a mouse collection and a vendor collection with feature report 3.
std::vector<std::uint8_t> DefaultReportDescriptor(std::uint16_t featureLength);

class EmulatedBus final : public platform::HidBus {
public:
    explicit EmulatedBus(std::vector<EmulatedDeviceConfig> devices);
    ~EmulatedBus() override;

    // Reads a scenario file (its format is in docs/emulation.md); null with `error` set when
    // the file cannot be read or is not a valid scenario. The files a scenario names are in its
    // folder; a replayed recording writes where `outputs` (by default the environment) say.
    static std::unique_ptr<EmulatedBus> FromScenarioFile(const std::string& path, std::string& error);
    static std::unique_ptr<EmulatedBus> FromScenarioFile(const std::string& path, const ReplayOutputs& outputs,
                                                         std::string& error);

    std::vector<platform::HidInterfaceInfo> Enumerate() override;
    std::unique_ptr<platform::HidHandle> Open(const std::u16string& path, platform::HidAccess access,
                                              std::string* error = nullptr) override;
    std::shared_ptr<platform::DeviceClaim> Claim(const std::u16string& path, std::string& holder) override;

    // The devices as configured (the default descriptor filled in), their paths on this bus,
    // and whether an unplug fault has taken one away; for bridges that present them elsewhere.
    std::size_t deviceCount() const { return devices_.size(); }
    const EmulatedDeviceConfig& config(std::size_t index) const;
    std::u16string devicePath(std::size_t index) const;
    bool unplugged(std::size_t index);
    // Whether device `index` is on the bus, away for now (not yet arrived, or restarting after a
    // reset) or gone for good (unplugged, or never back from its reset).
    enum class Presence { kPresent, kAway, kGone };
    Presence presence(std::size_t index);

    // For tests: the OTA side of device `index` (null for a plain device). Use under lock().
    const OtaDevice* ota(std::size_t index) const;
    std::mutex& mutex() { return mutex_; }

private:
    class Handle;
    struct Device;

    std::vector<std::unique_ptr<Device>> devices_;
    // Whether the device is there: present from the start or arrived, and not gone. Under mutex_.
    bool Present(Device& device);

    std::mutex mutex_;
    std::int64_t openedAt_;
};

}  // namespace kivu::emulator
