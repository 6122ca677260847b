// The plug-in module's exports.
#include "emulator/programmer/emulated_programmer.h"
#include "platform/os.h"
#include "platform/text.h"

KIVU_EXPORT_C int GetServiceInstance(const char16_t* interfaceId, I_PiPluginFacade** service) {
    static kivu::emulator::EmulatedProgrammerFacade facade;
    if (service == nullptr || interfaceId == nullptr) return 0;
    if (kivu::platform::Utf16ToUtf8(interfaceId) != "I_PiPluginFacade@MRW5160HIDISPSDK") {
        *service = nullptr;
        return 0;
    }
    *service = &facade;
    return 1;
}

// Tells `check` that this module is the emulated programmer.
KIVU_EXPORT_C int KivuEmulatedProgrammer() { return 1; }
