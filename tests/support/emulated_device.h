// Emulated devices for tests, built in one line each: the mouse's identifiers and the updater's
// default report by default, changed only where a test needs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/hid/emulated_bus.h"

namespace kivu::test {

inline constexpr std::uint16_t kMouseVid = 0x093A;
inline constexpr std::uint16_t kMousePid = 0x822A;
inline constexpr std::uint16_t kBootLoaderPid = 0x8230;

class EmulatedDevice {
public:
    // A device that answers the OTA protocol, with the given geometry.
    static EmulatedDevice Ota(std::uint32_t objectSize = 64, std::uint16_t chunkSize = 40,
                              std::uint16_t packetsPerCheck = 4) {
        EmulatedDevice device;
        emulator::OtaConfig ota;
        ota.objectSize = objectSize;
        ota.chunkSize = chunkSize;
        ota.packetsPerCheck = packetsPerCheck;
        device.config_.ota = ota;
        return device;
    }
    // A HID device without the protocol (a receiver in its boot loader, a keyboard).
    static EmulatedDevice Plain(std::uint16_t productId = kBootLoaderPid) {
        EmulatedDevice device;
        device.config_.productId = productId;
        return device;
    }

    EmulatedDevice& Ids(std::uint16_t vendorId, std::uint16_t productId) {
        config_.vendorId = vendorId;
        config_.productId = productId;
        return *this;
    }
    EmulatedDevice& FeatureLength(std::uint16_t length) {
        config_.featureLength = length;
        return *this;
    }
    EmulatedDevice& Faults(std::vector<emulator::OtaFault> faults) {
        config_.ota->faults = std::move(faults);
        return *this;
    }
    EmulatedDevice& ReceivedImage(const std::string& path) {
        config_.ota->receivedImagePath = path;
        return *this;
    }
    EmulatedDevice& Trace(const std::string& path) {
        config_.tracePath = path;
        return *this;
    }
    EmulatedDevice& Descriptor(std::vector<std::uint8_t> descriptor) {
        config_.reportDescriptor = std::move(descriptor);
        return *this;
    }

    operator emulator::EmulatedDeviceConfig() const { return config_; }  // NOLINT: reads as a value

private:
    EmulatedDevice() {
        config_.vendorId = kMouseVid;
        config_.productId = kMousePid;
        config_.featureLength = 65;
    }
    emulator::EmulatedDeviceConfig config_;
};

}  // namespace kivu::test
