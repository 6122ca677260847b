// A bus that records what the devices of a run did, in front of the bus that reaches them.
// Only devices the run opens are recorded, and of each only what the device itself says: its
// ids, strings and collections, the feature reports with their outcomes and times, and when it
// left and came back. Paths and anything else of the machine stay out, so that a user may send
// the file with a bug report. A device is known by its vendor and product ids, which survive its
// re-enumeration after a reset where its path may not.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/hid/recording.h"
#include "platform/hid_bus.h"

namespace kivu::emulator {

class RecordingBus final : public platform::ForwardingHidBus {
public:
    // Records what passes through `inner` (not owned); `recordedBy` names the program and command.
    RecordingBus(platform::HidBus& inner, std::string recordedBy);
    ~RecordingBus() override;

    std::vector<platform::HidInterfaceInfo> Enumerate() override;
    std::unique_ptr<platform::HidHandle> Open(const std::u16string& path, platform::HidAccess access,
                                              std::string* error = nullptr) override;

    // The recording as a scenario file's text (docs/emulation.md).
    std::string Json() const;
    // How many devices were opened, so far.
    std::size_t deviceCount() const;

private:
    class Handle;
    struct Device {
        platform::HidInterfaceInfo identity;  // the first record of its path, without the path
        std::vector<platform::HidCollection> collections;
        std::vector<RecordedStep> steps;
        bool present = true;
    };

    // The device with these ids, recorded from now on; under mutex_.
    Device& DeviceFor(const std::vector<platform::HidInterfaceInfo>& records, const std::u16string& path);
    void Append(Device& device, RecordedStep step);
    // The path's part of a failure's reason: "get feature /dev/hidraw3: Broken pipe" keeps "Broken pipe".
    std::string Message(const std::string& reason, const std::u16string& path) const;

    std::string recordedBy_;
    std::int64_t begun_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<platform::HidInterfaceInfo> lastEnumeration_;
};

}  // namespace kivu::emulator
