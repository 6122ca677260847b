// Named events that every local process may open, wait on and pulse. A pulse releases exactly
// the threads waiting at that moment, in this process or any other, and leaves the event
// non-signalled.
//
// On Linux a name maps to a shared-memory object: "Global\EVENT_UPDATA_FINISH" becomes
// /dev/shm/kivu-Global-EVENT_UPDATA_FINISH (every character outside [A-Za-z0-9_.-] becomes
// '-'), created with mode 0666. It holds a pulse counter on which waiters sleep with a futex.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kivu::platform {

class NamedEvent {
public:
    virtual ~NamedEvent() = default;
    // Releases every thread waiting at this moment.
    virtual void Pulse() = 0;
    // Waits for the next pulse; false when the time-out (if any) passed first, or when the event
    // was destroyed under the waiter (see Lost).
    virtual bool Wait(std::optional<std::chrono::milliseconds> timeout) = 0;
    // Whether another process destroyed the event's shared object (on Linux any local user may
    // truncate it): no pulse can reach this process any more.
    virtual bool Lost() const { return false; }
    // How many threads wait at this moment, across processes.
    virtual std::uint32_t Waiters() const = 0;
};

// Creates the event, or opens it when it exists. The object that stands for it is removed when
// the NamedEvent that created it goes and nobody waits on it; events that live as long as the
// process (the updater's two) stay and are reused by every later run.
//
// Other local users may open, wait on and pulse the events, but nothing they do to the object
// (truncating it, for one) may crash or stall this process: an event whose storage was taken
// away goes on in this process alone. Null when the system refuses; then `error`
// (when given) names the operation, the object and the system's message.
std::unique_ptr<NamedEvent> CreateNamedEvent(const std::u16string& name, std::string* error = nullptr);

// Removes the object that stands for the event, for tests that clean up after processes.
void RemoveNamedEvent(const std::u16string& name);

// The name of the shared-memory object that stands for the event (for the documentation and
// for tests that clean up).
std::string NamedEventObjectName(const std::u16string& name);

}  // namespace kivu::platform
