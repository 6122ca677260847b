#include "platform/dynamic_module.h"

#include <mutex>
#include <vector>

namespace kivu::platform {

void KeepLoadedUntilExit(std::unique_ptr<DynamicModule> module) {
    if (!module) return;
    // Never freed, so that no destructor at exit unloads what may still be running.
    static auto* const mutex = new std::mutex;
    static auto* const kept = new std::vector<std::unique_ptr<DynamicModule>>;
    std::lock_guard lock(*mutex);
    kept->push_back(std::move(module));
}

}  // namespace kivu::platform
