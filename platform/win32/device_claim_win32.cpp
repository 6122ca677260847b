// Claims through a named mutex per device path, in the global namespace so that other users'
// sessions see it too. Only its existence counts: the object goes when its holder closes it or
// ends, and a mutex's thread ownership would not fit a claim that several threads share.
#include "windows_text.h"

#include <cwctype>

#include "platform/device_claim.h"

namespace kivu::platform {

namespace {

// The claim lasts as long as this handle to the mutex.
class MutexClaim final : public DeviceClaim {
public:
    explicit MutexClaim(HANDLE mutex) : mutex_(mutex) {}

private:
    win32::Handle mutex_;
};

}  // namespace

std::unique_ptr<DeviceClaim> TakeSystemDeviceClaim(const std::u16string& path, bool& heldElsewhere,
                                                   std::string& holder) {
    heldElsewhere = false;
    // Object names take no backslash after the namespace, and device paths differ in case only
    // by who spelled them.
    std::wstring name = L"Global\\KivuUpdata.Device.";
    for (const char16_t c : path) name.push_back(c == u'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c)));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (mutex != nullptr && error != ERROR_ALREADY_EXISTS) return std::make_unique<MutexClaim>(mutex);
    if (mutex != nullptr) CloseHandle(mutex);
    // Another user's claim may not even be opened by this one.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
        heldElsewhere = true;
        holder = "another process";
    }
    return nullptr;
}

}  // namespace kivu::platform
