#include "updater/ota/comeback.h"

#include "platform/environment.h"
#include "updater/hid/hid_device.h"
#include "updater/ota/protocol.h"
#include "updater/ota/session.h"

namespace kivu::ota {

namespace {

constexpr std::chrono::milliseconds kPoll{200};
// A device leaves the bus within this of answering its reset: it is not asked before, lest the
// question reach it as it goes.
constexpr std::chrono::milliseconds kLeaving{300};
// A device that starts its new firmware leaves the bus within this; one still there with its
// old identity after it has not restarted.
constexpr std::chrono::milliseconds kSettle{600};
// A device that just came back may need a moment before it answers: a few attempts, not the
// update's thousand, so that the wait stays the one stated.
constexpr std::int32_t kAttempts = 5;

}  // namespace

std::chrono::milliseconds RestartWait() {
    const std::optional<std::string> text = platform::GetEnvironment("KIVU_RESTART_WAIT");
    if (text && !text->empty() && text->size() < 6 && text->find_first_not_of("0123456789") == std::string::npos) {
        return std::chrono::seconds(std::stoi(*text));
    }
    return std::chrono::seconds(15);
}

Comeback AwaitComeback(std::uint16_t vendorId, std::uint16_t productId, std::chrono::milliseconds wait,
                       platform::Pacer& pacer, std::stop_token stop) {
    pacer.Pause(kLeaving);
    bool left = false;
    for (std::chrono::milliseconds waited = kLeaving; !stop.stop_requested(); waited += kPoll) {
        const bool lastLook = waited + kPoll > wait;
        Session session;
        session.set_pacer(&pacer);
        session.set_stop_token(stop);
        session.retryLimit = kAttempts;
        session.protocolLines = ProtocolLines::kSilent;
        hid::HidInterfaceList interfaces;
        if (!FindOtaCollection(session, interfaces, vendorId, productId)) {
            left = true;
        } else if (left || waited >= kSettle || lastLook) {
            // Back, or never gone: a device still on its way out would answer as it was.
            DeviceIdentity now;
            if (OpenAndIdentify(session, now.infoText, now.infoNumber)) return {true, now};
        }
        if (lastLook) break;
        pacer.Pause(kPoll);
    }
    return {};
}

}  // namespace kivu::ota
