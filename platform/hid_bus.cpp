/*
 * Picks the HID bus the program talks to: an installed one when set, otherwise a system bus built
 * once on first use.
 */
#include "platform/hid_bus.h"

#include <atomic>
#include <mutex>

namespace kivu::platform {

namespace {
std::atomic<HidBus*> g_installed{nullptr};
}

HidBus& CurrentHidBus() {
    if (HidBus* bus = g_installed.load()) return *bus;
    static std::unique_ptr<HidBus> system = MakeSystemHidBus();
    return *system;
}

void SetHidBus(HidBus* bus) { g_installed.store(bus); }

// A claim that guards nothing, for buses whose devices belong to this process alone.
std::shared_ptr<DeviceClaim> HidBus::Claim(const std::u16string&, std::string&) {
    return std::make_shared<DeviceClaim>();
}

}  // namespace kivu::platform
