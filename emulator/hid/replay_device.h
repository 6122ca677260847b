// A recorded device played back: each request the host makes is compared with the recording's
// next step and answered as the real device answered it. The first request that differs ends
// the replay with a scenario error naming the difference, and the device is gone for every later
// call, so that a run that strays from the recording cannot pass.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "emulator/hid/recording.h"
#include "platform/hid_bus.h"

namespace kivu::emulator {

class ReplayDevice {
public:
    // `receivedImagePath`: where to write the image the host sent, as an emulated device does at
    // an accepted upgrade; empty for none.
    ReplayDevice(std::vector<RecordedStep> steps, std::string receivedImagePath);

    // Each returns the call's outcome; `where` ("set feature emulated:0") starts a failure's reason.
    platform::HidResult SetFeature(const std::uint8_t* report, std::size_t length, const std::string& where);
    platform::HidResult GetFeature(std::uint8_t* report, std::size_t length, const std::string& where);

    // On the bus now: the recording's presence steps, each return after the time the device
    // was away in the recording.
    bool Present();
    // Away now but coming back later in the recording.
    bool Returning();
    // The first difference from the recording, once there is one.
    const std::optional<std::string>& divergence() const { return divergence_; }

private:
    // Takes the presence steps at the cursor that are due.
    void Advance();
    platform::HidResult Diverged(const std::string& what, const std::string& where);
    void Received(const std::vector<std::uint8_t>& request, const std::vector<std::uint8_t>& reply);

    std::vector<RecordedStep> steps_;
    std::size_t next_ = 0;
    bool present_ = true;
    std::optional<std::chrono::steady_clock::time_point> backAt_;
    std::optional<std::string> divergence_;

    std::string receivedImagePath_;
    std::vector<std::uint8_t> lastRequest_;
    std::vector<std::uint8_t> received_;
};

}  // namespace kivu::emulator
