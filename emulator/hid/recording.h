// A recording of a real device's session: what the device said of itself and every feature
// report exchanged with it, in order and with its time. RecordingBus writes one as a device of a
// scenario file (docs/emulation.md), so that a recording is a scenario as it stands; the
// emulated bus replays it (ReplayDevice).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hid_bus.h"

namespace kivu::emulator {

// One step of a session: a SET or GET feature report with its outcome, or the device leaving or
// coming back to the bus (a reset, an unplug).
struct RecordedStep {
    enum class Kind { kSet, kGet, kPresence };
    Kind kind = Kind::kSet;
    std::int64_t t = 0;               // milliseconds since the recording began
    std::vector<std::uint8_t> bytes;  // SET: what was sent; GET: what came back (its report id alone on failure)
    std::size_t length = 0;           // the report's length as the host gave it
    platform::HidStatus status = platform::HidStatus::kOk;
    std::string message;  // the system's words for a failure, without the device's path
    bool present = true;  // kPresence
};

// Bytes as the recording writes them: "03 8A 65", at most `limit` of them ("..." after).
std::string HexText(const std::uint8_t* bytes, std::size_t count, std::size_t limit = SIZE_MAX);

}  // namespace kivu::emulator
