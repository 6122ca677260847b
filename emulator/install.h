// The emulated devices in place of the system's, when the environment asks for them.
#pragma once

#include <memory>
#include <string>

#include "platform/hid_bus.h"

namespace kivu::emulator {

// With KIVU_HID_EMULATION set, the emulated bus of that scenario, for the caller to install and
// keep while the process runs; null without it, and null with `error` set when the scenario
// cannot be used.
std::unique_ptr<platform::HidBus> HidEmulationFromEnvironment(std::string& error);

// Whether the emulated programmer may act: the HID bus is the emulated one (KIVU_HID_EMULATION)
// or the user said that the receiver's MCU is emulated beside real HID devices
// (KIVU_EMULATED_MCU=1, as with the uhid bridge).
bool EmulationAllowed();
inline constexpr const char* kEmulatedProgrammerRefusal =
    "The emulated programmer acts only on the emulated HID bus (KIVU_HID_EMULATION): a real receiver "
    "needs its maker's programmer plug-in in Kivu Updata.ini.";
// The symbol by which `check` knows this plug-in, whatever its file is called.
inline constexpr const char* kMarkerExport = "KivuEmulatedProgrammer";

}  // namespace kivu::emulator
