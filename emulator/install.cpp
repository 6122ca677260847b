/*
 * Decides from the environment whether emulation is on, and builds the emulated HID bus from the
 * scenario file KIVU_HID_EMULATION names. An empty value counts as unset in both.
 */
#include "emulator/install.h"

#include "emulator/hid/emulated_bus.h"
#include "platform/environment.h"

namespace kivu::emulator {

bool EmulationAllowed() {
    const std::optional<std::string> scenario = platform::GetEnvironment("KIVU_HID_EMULATION");
    return (scenario && !scenario->empty()) || platform::EnvironmentFlag("KIVU_EMULATED_MCU");
}

std::unique_ptr<platform::HidBus> HidEmulationFromEnvironment(std::string& error) {
    const std::optional<std::string> scenario = platform::GetEnvironment("KIVU_HID_EMULATION");
    if (!scenario || scenario->empty()) return nullptr;
    std::unique_ptr<platform::HidBus> bus = EmulatedBus::FromScenarioFile(*scenario, error);
    // A set variable with a null bus thus always comes with a reason.
    if (!bus && error.empty()) error = "the scenario cannot be used";
    return bus;
}

}  // namespace kivu::emulator
