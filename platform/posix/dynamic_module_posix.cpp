#include <dlfcn.h>

#include "platform/dynamic_module.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {

using Hook = int (*)();

class PosixModule final : public DynamicModule {
public:
    PosixModule(void* handle, bool ownsStartup) : handle_(handle), ownsStartup_(ownsStartup) {}
    ~PosixModule() override {
        if (ownsStartup_) {
            if (auto shutdown = reinterpret_cast<void (*)()>(dlsym(handle_, kModuleShutdownSymbol))) shutdown();
        }
        dlclose(handle_);
    }
    void* FindSymbol(const char* name) const override { return dlsym(handle_, name); }

private:
    void* handle_;
    bool ownsStartup_;  // this load ran the start-up, so its end runs the shut-down
};

}  // namespace

std::unique_ptr<DynamicModule> LoadDynamicModule(const std::u16string& path, std::string* error) {
    if (path.empty()) {
        if (error != nullptr) *error = "empty module path";
        return nullptr;
    }
    const std::string native = NativePath(path);
    // A module that is already loaded (even one whose start-up is running, which loads itself
    // again) only gains a reference: its start-up runs once per real load, as a DLL's entry
    // point does, instead of recursing for ever.
    if (void* loaded = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        return std::make_unique<PosixModule>(loaded, false);
    }
    // RTLD_LOCAL keeps each module's symbols to itself, as separate DLLs are.
    void* handle = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) *error = dlerror();
        return nullptr;
    }
    auto module = std::make_unique<PosixModule>(handle, true);
    if (auto startup = reinterpret_cast<Hook>(dlsym(handle, kModuleStartupSymbol)); startup != nullptr && !startup()) {
        if (error != nullptr) *error = "the module's start-up failed";
        return nullptr;  // the module's destructor runs its shut-down and unloads it
    }
    return module;
}

}  // namespace kivu::platform
