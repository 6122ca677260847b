#include "platform/device_claim.h"

#include <map>
#include <mutex>

namespace kivu::platform {

std::shared_ptr<DeviceClaim> ClaimDevice(const std::u16string& path, std::string& holder) {
    // The updater opens its device again after identifying it, and the lock of a node is per
    // open file: a second lock from this process would refuse the process itself.
    static std::mutex mutex;
    static std::map<std::u16string, std::weak_ptr<DeviceClaim>> claims;
    std::lock_guard lock(mutex);
    std::erase_if(claims, [](const auto& entry) { return entry.second.expired(); });
    if (std::shared_ptr<DeviceClaim> existing = claims[path].lock()) return existing;
    bool heldElsewhere = false;
    std::unique_ptr<DeviceClaim> taken = TakeSystemDeviceClaim(path, heldElsewhere, holder);
    if (heldElsewhere) return nullptr;
    std::shared_ptr<DeviceClaim> claim =
        taken ? std::shared_ptr<DeviceClaim>(std::move(taken)) : std::make_shared<DeviceClaim>();
    claims[path] = claim;
    return claim;
}

}  // namespace kivu::platform
