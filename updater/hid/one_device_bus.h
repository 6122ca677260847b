// The bus as a run for one chosen device sees it (--device ID): that device's interfaces and no
// other, so that every step of the run, from finding the device to its return after its reset,
// is the same code as for a bus with one device on it. The device is named by its path or its
// physical path; the latter finds it again when it comes back from its reset under a new path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/hid_bus.h"

namespace kivu::hid {

class OneDeviceBus final : public platform::ForwardingHidBus {
public:
    // Shows of `inner` (not owned) only the interfaces whose path or physical path is `id`.
    OneDeviceBus(platform::HidBus& inner, std::u16string id) : ForwardingHidBus(inner), id_(std::move(id)) {}

    std::vector<platform::HidInterfaceInfo> Enumerate() override;
    std::unique_ptr<platform::HidHandle> Open(const std::u16string& path, platform::HidAccess access,
                                              std::string* error = nullptr) override;

    static bool Names(const platform::HidInterfaceInfo& record, const std::u16string& id) {
        return record.path == id || record.physicalPath == id;
    }

private:
    std::u16string id_;
};

// How a station names a present device: its physical path when no other node shares it (a USB
// port), else its path.
std::u16string StableId(const platform::HidInterfaceInfo& device,
                        const std::vector<platform::HidInterfaceInfo>& present);

// A device's path as a part of a file or event name: letters and digits, the rest one '-'
// ("/dev/hidraw3" becomes "dev-hidraw3", "emulated:0" "emulated-0").
std::u16string DeviceTag(const std::u16string& path);

}  // namespace kivu::hid
