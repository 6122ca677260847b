// An update's claim on one device: while it lives, another process that asks for the same
// device is told who has it, so that two updaters never interleave their reports on one device.
//
// Linux: flock(LOCK_EX | LOCK_NB) on the device's node; the holder's process id is read from
// /proc/locks. Windows: a named mutex per device path, which exists while its holder lives.
// Within one process, claims on one path are shared: the updater reopens its device freely.
#pragma once

#include <memory>
#include <string>

namespace kivu::platform {

class DeviceClaim {
public:
    virtual ~DeviceClaim() = default;
};

// Claims the device at `path` for this process. Null when another process holds it; `holder`
// then names it ("process 4711 (Kivu Updata)"). The system's HID buses claim through it; a path
// that is no device node (on Linux) gets a claim that guards nothing.
std::shared_ptr<DeviceClaim> ClaimDevice(const std::u16string& path, std::string& holder);

// The backend's claim, without the sharing within the process.
std::unique_ptr<DeviceClaim> TakeSystemDeviceClaim(const std::u16string& path, bool& heldElsewhere,
                                                   std::string& holder);

}  // namespace kivu::platform
