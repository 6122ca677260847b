#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/clock.h"
#include "platform/named_event.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {

// The shared state of one event. Only 32-bit atomics, which are lock-free and have the same
// layout in every process.
struct SharedEvent {
    std::atomic<std::uint32_t> pulses;
    std::atomic<std::uint32_t> waiters;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout) {
    // Not FUTEX_PRIVATE_FLAG: waiters in other processes share the word through the mapping.
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

// Any local user may open the object and truncate it, after which a touch of the mapping raises
// SIGBUS. The guard keeps the addresses of every event mapping; on a SIGBUS inside one it maps a
// private zero page over it, so that the access is retried on memory of this process alone (the
// event then no longer reaches other processes, but this one goes on). Other faults keep the
// handler they had.
constexpr std::size_t kGuardedSlots = 64;
std::atomic<std::uintptr_t> g_guarded[kGuardedSlots];
struct sigaction g_previousBus {};
std::once_flag g_guardInstalled;

void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (auto& slot : g_guarded) {
        const std::uintptr_t start = slot.load(std::memory_order_acquire);
        if (start != 0 && address >= start && address < start + page) {
            mmap(reinterpret_cast<void*>(start), page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0);
            return;
        }
    }
    if (g_previousBus.sa_flags & SA_SIGINFO) {
        if (g_previousBus.sa_sigaction != nullptr) return g_previousBus.sa_sigaction(signal, info, context);
    } else if (g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN) {
        return g_previousBus.sa_handler(signal);
    }
    // No one else handles it: end as the fault would have without us.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void Guard(void* mapping) {
    std::call_once(g_guardInstalled, [] {
        struct sigaction action {};
        action.sa_sigaction = &OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previousBus);
    });
    for (auto& slot : g_guarded) {
        std::uintptr_t empty = 0;
        if (slot.compare_exchange_strong(empty, reinterpret_cast<std::uintptr_t>(mapping))) return;
    }
}

void Unguard(void* mapping) {
    for (auto& slot : g_guarded) {
        std::uintptr_t mine = reinterpret_cast<std::uintptr_t>(mapping);
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

class PosixNamedEvent final : public NamedEvent {
public:
    PosixNamedEvent(SharedEvent* shared, int fd, std::string object, bool created)
        : shared_(shared), fd_(fd), object_(std::move(object)), created_(created) {
        Guard(shared_);
    }
    ~PosixNamedEvent() override {
        // What this object created goes with it, unless another thread or process waits on it.
        if (created_ && Waiters() == 0) shm_unlink(object_.c_str());
        Unguard(shared_);
        munmap(shared_, sizeof(SharedEvent));
        close(fd_);
    }

    bool Lost() const override {
        // Looked at through the object itself, before the mapping is touched.
        struct stat info {};
        if (lost_.load()) return true;
        if (fstat(fd_, &info) == 0 && info.st_size >= static_cast<off_t>(sizeof(SharedEvent))) return false;
        lost_.store(true);
        return true;
    }

    void Pulse() override {
        shared_->pulses.fetch_add(1, std::memory_order_acq_rel);
        Futex(&shared_->pulses, FUTEX_WAKE, INT_MAX, nullptr);
    }

    bool Wait(std::optional<std::chrono::milliseconds> timeout) override {
        const std::uint32_t seen = shared_->pulses.load(std::memory_order_acquire);
        shared_->waiters.fetch_add(1, std::memory_order_acq_rel);
        const std::int64_t deadline = timeout ? MonotonicMilliseconds() + timeout->count() : 0;
        bool pulsed = false;
        for (;;) {
            if (Lost()) break;
            if (shared_->pulses.load(std::memory_order_acquire) != seen) {
                pulsed = true;
                break;
            }
            // At most a second at a time: an object truncated meanwhile wakes nobody, and a
            // waiter without a time-out would otherwise wait for ever.
            std::int64_t left = kLostCheckMs;
            if (timeout) {
                left = std::min<std::int64_t>(deadline - MonotonicMilliseconds(), kLostCheckMs);
                if (left <= 0) break;
            }
            timespec relative{};
            relative.tv_sec = static_cast<time_t>(left / 1000);
            relative.tv_nsec = static_cast<long>((left % 1000) * 1000000);
            Futex(&shared_->pulses, FUTEX_WAIT, seen, &relative);  // EAGAIN, EINTR, ETIMEDOUT: look again
        }
        shared_->waiters.fetch_sub(1, std::memory_order_acq_rel);
        return pulsed;
    }

    std::uint32_t Waiters() const override { return shared_->waiters.load(std::memory_order_acquire); }

private:
    static constexpr std::int64_t kLostCheckMs = 1000;
    SharedEvent* shared_;
    int fd_;  // kept open to see the object's size
    std::string object_;
    bool created_;
    mutable std::atomic<bool> lost_{false};
};

}  // namespace

std::string NamedEventObjectName(const std::u16string& name) {
    std::string object = "/kivu-";
    for (char16_t c : name) {
        const bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                           c == u'_' || c == u'.' || c == u'-';
        object.push_back(plain ? static_cast<char>(c) : '-');
    }
    return object;
}

std::unique_ptr<NamedEvent> CreateNamedEvent(const std::u16string& name, std::string* error) {
    const std::string object = NamedEventObjectName(name);
    auto fail = [&](const char* operation) -> std::unique_ptr<NamedEvent> {
        FailWith(error, Failure(operation, object, ErrnoMessage(errno)));
        return nullptr;
    };
    bool created = true;
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0666);
    }
    if (fd < 0) return fail("shm_open");
    // Open to every local user whatever the umask, as the Windows event with a null access list.
    fchmod(fd, 0666);
    struct stat info {};
    if (fstat(fd, &info) != 0 ||
        (info.st_size < static_cast<off_t>(sizeof(SharedEvent)) && ftruncate(fd, sizeof(SharedEvent)) != 0)) {
        auto failed = fail("ftruncate");
        close(fd);
        return failed;
    }
    void* memory = mmap(nullptr, sizeof(SharedEvent), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        auto failed = fail("mmap");
        close(fd);
        return failed;
    }
    // A fresh object is zero-filled, which is a valid state for both counters.
    return std::make_unique<PosixNamedEvent>(static_cast<SharedEvent*>(memory), fd, object, created);
}

void RemoveNamedEvent(const std::u16string& name) { shm_unlink(NamedEventObjectName(name).c_str()); }

}  // namespace kivu::platform
