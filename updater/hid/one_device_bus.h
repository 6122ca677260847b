// The bus as a run for one chosen device sees it (--device ID): that device's interfaces and no
// other, so that every step of the run, from finding the device to its return after its reset,
// is the same code as for a bus with one device on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/hid_bus.h"

namespace kivu::hid {

class OneDeviceBus final : public platform::ForwardingHidBus {
public:
    // Shows of `inner` (not owned) only the interfaces whose path is `path`.
    OneDeviceBus(platform::HidBus& inner, std::u16string path) : ForwardingHidBus(inner), path_(std::move(path)) {}

    std::vector<platform::HidInterfaceInfo> Enumerate() override;
    std::unique_ptr<platform::HidHandle> Open(const std::u16string& path, platform::HidAccess access,
                                              std::string* error = nullptr) override;

private:
    std::u16string path_;
};

// A device's path as a part of a file or event name: letters and digits, the rest one '-'
// ("/dev/hidraw3" becomes "dev-hidraw3", "emulated:0" "emulated-0").
std::u16string DeviceTag(const std::u16string& path);

}  // namespace kivu::hid
