// The hidraw backend of the HID bus, with the roots it reads: the system's by default, a fake
// sysfs tree in tests.
#pragma once

#include <memory>
#include <string>

#include "platform/hid_bus.h"

namespace kivu::platform {

inline constexpr const char* kHidrawSysfsRoot = "/sys/class/hidraw";
inline constexpr const char* kHidrawDeviceRoot = "/dev";

std::unique_ptr<HidBus> MakeHidrawBus(const std::string& sysfsRoot = kHidrawSysfsRoot,
                                      const std::string& deviceRoot = kHidrawDeviceRoot);

}  // namespace kivu::platform
