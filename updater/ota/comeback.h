// After a PASS the device resets into its new firmware: it leaves the bus and comes back. Asking
// it again who it is shows whether the new firmware runs, which the transfer alone cannot.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "platform/pacer.h"

namespace kivu::ota {

struct DeviceIdentity {
    std::string infoText;
    std::uint16_t infoNumber = 0;
    bool operator==(const DeviceIdentity&) const = default;
    // "M0107 263", as the terminal and the window show it.
    std::string Text() const { return infoText + " " + std::to_string(infoNumber); }
};

struct Comeback {
    bool back = false;  // it answered the handshake within the wait
    DeviceIdentity identity;
};

// How long a run waits for the device after its reset: KIVU_RESTART_WAIT seconds, 15 by default.
std::chrono::milliseconds RestartWait();

// Gives the device a moment to leave the bus, then watches the bus without asking it anything;
// once it has come back (or has stayed past the time a restart leaves it, or the wait is
// ending) it is asked who it is, and its answer ends the wait. The handshake writes nothing to
// the log: the caller says what came back. `stop` ends the wait early.
Comeback AwaitComeback(std::uint16_t vendorId, std::uint16_t productId, std::chrono::milliseconds wait,
                       platform::Pacer& pacer, std::stop_token stop = {});

}  // namespace kivu::ota
