#include "windows_text.h"

#include "platform/dynamic_module.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {

// The module's start-up and shut-down are its DllMain, which the loader runs: a start-up that
// fails makes LoadLibrary fail, and FreeLibrary runs the shut-down.
class Win32Module final : public DynamicModule {
public:
    explicit Win32Module(HMODULE handle) : handle_(handle) {}
    ~Win32Module() override { FreeLibrary(handle_); }
    void* FindSymbol(const char* name) const override { return reinterpret_cast<void*>(GetProcAddress(handle_, name)); }

private:
    HMODULE handle_;
};

}  // namespace

std::unique_ptr<DynamicModule> LoadDynamicModule(const std::u16string& path, std::string* error) {
    if (path.empty()) {
        if (error != nullptr) *error = "empty module path";
        return nullptr;
    }
    // No "cannot find the DLL" dialog from the system: the caller says what failed.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // With an absolute path, the module's own folder is searched for its dependencies first.
    HMODULE handle = LoadLibraryExW(win32::Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = GetLastError();
    SetErrorMode(previousMode);
    if (handle == nullptr) {
        // The loader turns an access violation in the start-up into this code instead of ending
        // the process.
        if (error != nullptr) {
            *error = code == ERROR_NOACCESS ? std::string(kStartUpCrashed) + " (" + win32::SystemMessageUtf8(code) + ")"
                                            : win32::SystemMessageUtf8(code, path);
        }
        return nullptr;
    }
    return std::make_unique<Win32Module>(handle);
}

}  // namespace kivu::platform
