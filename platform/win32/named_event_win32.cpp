#include "windows_text.h"

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cwchar>

#include "platform/named_event.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {

// Every local process may wait on the events and pulse them, and use the waiter count, as the
// events are meant for; nobody gets more (a null access list would also let anyone change the
// list itself, WRITE_DAC, and so lock the others out). "OW" takes the owner's implicit rights
// away too; a system that does not know it gets the list without it.
struct OpenToEveryone {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
    explicit OpenToEveryone(DWORD rights) {
        wchar_t text[96];
        std::swprintf(text, 96, L"D:(A;;0x%08lX;;;WD)(A;;0x%08lX;;;OW)", rights, rights);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr)) {
            std::swprintf(text, 96, L"D:(A;;0x%08lX;;;WD)", rights);
            ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr);
        }
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = descriptor;
        attributes.bInheritHandle = FALSE;
    }
    ~OpenToEveryone() { LocalFree(descriptor); }
};
constexpr DWORD kEventRights = SYNCHRONIZE | EVENT_MODIFY_STATE;
constexpr DWORD kCountRights = FILE_MAP_READ | FILE_MAP_WRITE;

// Windows keeps no count of an event's waiters, so the processes keep one beside it, in a
// small shared mapping named after the event.
class Win32NamedEvent final : public NamedEvent {
public:
    Win32NamedEvent(win32::Handle event, win32::Handle mapping, std::atomic<std::uint32_t>* shared)
        : event_(std::move(event)), mapping_(std::move(mapping)), waiters_(shared != nullptr ? shared : &local_) {}
    ~Win32NamedEvent() override {
        if (waiters_ != &local_) UnmapViewOfFile(waiters_);
    }

    // A manual-reset event: the pulse releases every thread waiting now and resets it.
    void Pulse() override { PulseEvent(event_.get()); }

    bool Wait(std::optional<std::chrono::milliseconds> timeout) override {
        waiters_->fetch_add(1, std::memory_order_acq_rel);
        DWORD wait = INFINITE;
        if (timeout) wait = static_cast<DWORD>(std::clamp<long long>(timeout->count(), 0, INFINITE - 1));
        const bool pulsed = WaitForSingleObject(event_.get(), wait) == WAIT_OBJECT_0;
        waiters_->fetch_sub(1, std::memory_order_acq_rel);
        return pulsed;
    }

    std::uint32_t Waiters() const override { return waiters_->load(std::memory_order_acquire); }

private:
    win32::Handle event_;
    win32::Handle mapping_;
    std::atomic<std::uint32_t> local_{0};
    std::atomic<std::uint32_t>* waiters_;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

std::atomic<std::uint32_t>* MapWaiterCount(const std::wstring& name, SECURITY_ATTRIBUTES* security,
                                           win32::Handle& mapping) {
    // Opened with only the rights the list gives everyone: CreateFileMappingW would ask for all.
    mapping = win32::Handle(OpenFileMappingW(kCountRights, FALSE, name.c_str()));
    if (!mapping.valid()) {
        mapping = win32::Handle(
            CreateFileMappingW(INVALID_HANDLE_VALUE, security, PAGE_READWRITE, 0, sizeof(std::uint32_t), name.c_str()));
    }
    if (!mapping.valid()) return nullptr;
    void* view = MapViewOfFile(mapping.get(), kCountRights, 0, 0, sizeof(std::uint32_t));
    // A fresh mapping is zero-filled: no waiters.
    return static_cast<std::atomic<std::uint32_t>*>(view);
}

}  // namespace

std::string NamedEventObjectName(const std::u16string& name) { return Utf16ToUtf8(name); }

std::unique_ptr<NamedEvent> CreateNamedEvent(const std::u16string& name, std::string* error) {
    static OpenToEveryone everyone(kEventRights);
    static OpenToEveryone counters(kCountRights);
    const std::wstring wide = win32::Wide(name);
    // A manual-reset event, asked for with only the rights everyone has, so that another user's
    // process opens the same event.
    win32::Handle event(CreateEventExW(&everyone.attributes, wide.c_str(), CREATE_EVENT_MANUAL_RESET, kEventRights));
    if (!event.valid()) {
        if (error != nullptr)
            *error = "CreateEventExW " + Utf16ToUtf8(name) + ": " + win32::SystemMessageUtf8(GetLastError());
        return nullptr;
    }
    // Creating a shared mapping in the Global namespace needs a privilege that an ordinary
    // user's process lacks (events need none): the count then covers this process alone.
    win32::Handle mapping;
    std::atomic<std::uint32_t>* shared = MapWaiterCount(wide + L".waiters", &counters.attributes, mapping);
    return std::make_unique<Win32NamedEvent>(std::move(event), std::move(mapping), shared);
}

// The system removes an event with its last handle.
void RemoveNamedEvent(const std::u16string&) {}

}  // namespace kivu::platform
