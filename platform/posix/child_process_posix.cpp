#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/child_process.h"
#include "platform/path.h"
#include "platform/system_error.h"

extern char** environ;

namespace kivu::platform {

namespace {

// Names the channel's descriptors to a child started with ChildChannel::kPrivate.
constexpr const char* kChannelVariable = "KIVU_HELPER_CHANNEL";
// Where the child finds them: past the standard streams, which go nowhere.
constexpr int kChildIn = 3, kChildOut = 4;

// Moves all `size` bytes through read or write, across short transfers and interruptions.
template <typename Transfer>
bool Whole(int fd, char* bytes, std::size_t size, Transfer transfer) {
    while (size > 0) {
        const ssize_t n = transfer(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    return Whole(fd, static_cast<char*>(const_cast<void*>(data)), size,
                 [](int f, const char* b, std::size_t n) { return write(f, b, n); });
}

bool ReadAll(int fd, void* data, std::size_t size) {
    return Whole(fd, static_cast<char*>(data), size, [](int f, char* b, std::size_t n) { return read(f, b, n); });
}

// Owns the descriptors given to it.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

class PosixChild final : public ChildProcess {
public:
    PosixChild(pid_t pid, Fd in, Fd out, Fd wakeRead, Fd wakeWrite)
        : pid_(pid),
          in_(std::move(in)),
          out_(std::move(out)),
          wakeRead_(std::move(wakeRead)),
          wakeWrite_(std::move(wakeWrite)) {
        watcher_ = std::thread([this] { Watch(); });
    }
    ~PosixChild() override {
        Kill();
        WaitForEnd();
        watcher_.join();
    }
    bool Write(const void* data, std::size_t size) override { return WriteAll(in_.fd, data, size); }
    bool Read(void* data, std::size_t size) override {
        char* bytes = static_cast<char*>(data);
        while (size > 0) {
            pollfd fds[2] = {{out_.fd, POLLIN, 0}, {wakeRead_.fd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (fds[0].revents == 0) {
                if (fds[1].revents == 0) continue;
                // The child has ended: what it wrote is in the pipe by now, and what a process it
                // left behind may still write is not its.
                pollfd last{out_.fd, POLLIN, 0};
                if (poll(&last, 1, 0) <= 0 || last.revents == 0) return false;
            }
            const ssize_t n = read(out_.fd, bytes, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void Kill() override {
        // The pid (and so the group's id) is ours until it is reaped; reaping and killing never
        // cross.
        std::lock_guard lock(mutex_);
        if (!reaped_) killpg(pid_, SIGKILL);
    }
    std::string WaitForEnd() override {
        siginfo_t info{};
        // Waits without reaping, so that a Kill from another thread meanwhile still hits this child.
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(mutex_);
        if (!reaped_) {
            killpg(pid_, SIGKILL);  // what it left behind, before its group's id is free again
            int status = 0;
            waitpid(pid_, &status, 0);
            ending_ = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                                                strsignal(WTERMSIG(status)) + ")"
                                          : "exit code " + std::to_string(WEXITSTATUS(status));
            reaped_ = true;
        }
        return ending_;
    }

private:
    // Sees the child end, ends what it left behind and wakes the reader: the child's end, not its
    // output's, ends the output.
    void Watch() {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard lock(mutex_);
            if (!reaped_) killpg(pid_, SIGKILL);
        }
        const char ended = 1;
        while (write(wakeWrite_.fd, &ended, 1) < 0 && errno == EINTR) {
        }
    }

    pid_t pid_;
    Fd in_, out_, wakeRead_, wakeWrite_;
    std::mutex mutex_;
    bool reaped_ = false;  // guarded
    std::string ending_;   // guarded
    std::thread watcher_;  // last: joined before anything it uses goes
};

bool MakePipe(Fd& read, Fd& write, std::string* error) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return FailWith(error, Failure("pipe2", "", ErrnoMessage(errno))), false;
    read = Fd(ends[0]);
    write = Fd(ends[1]);
    return true;
}

// Moves a descriptor past the numbers the child's actions write to, so that no action overwrites
// another's source.
bool MoveHigh(Fd& fd, std::string* error) {
    const int moved = fcntl(fd.fd, F_DUPFD_CLOEXEC, 10);
    if (moved < 0) return FailWith(error, Failure("fcntl", "", ErrnoMessage(errno))), false;
    fd = Fd(moved);
    return true;
}

// Ends this helper's whole group: it and whatever its plug-in started.
[[noreturn]] void EndHelperGroup() {
    if (getpgrp() == getpid()) kill(0, SIGKILL);
    _exit(1);
}

int channelIn = STDIN_FILENO, channelOut = STDOUT_FILENO;

}  // namespace

std::unique_ptr<ChildProcess> StartChildProcess(const std::u16string& program,
                                                const std::vector<std::u16string>& arguments, std::string* error,
                                                ChildChannel channel) {
    Fd childIn, parentIn, parentOut, childOut, wakeRead, wakeWrite;
    if (!MakePipe(childIn, parentIn, error) || !MakePipe(parentOut, childOut, error) ||
        !MakePipe(wakeRead, wakeWrite, error)) {
        return nullptr;
    }
    const bool own = channel == ChildChannel::kPrivate;
    if (own && (!MoveHigh(childIn, error) || !MoveHigh(childOut, error))) return nullptr;

    const std::string path = NativePath(program);
    std::vector<std::string> strings{path};
    for (const std::u16string& argument : arguments) strings.push_back(NativePath(argument));
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string named =
        std::string(kChannelVariable) + "=" + std::to_string(kChildIn) + "," + std::to_string(kChildOut);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, named.c_str(), std::strlen(kChannelVariable) + 1) != 0) envp.push_back(*entry);
    }
    if (own) envp.push_back(named.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (own) {
        posix_spawn_file_actions_adddup2(&actions, childIn.fd, kChildIn);
        posix_spawn_file_actions_adddup2(&actions, childOut.fd, kChildOut);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, childIn.fd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childOut.fd, STDOUT_FILENO);
    }
    // A group of its own: a terminal's Ctrl-C is not its, and what it starts can be ended with it.
    // Ignored signals stay ignored across exec: a closed terminal (SIGHUP) does not end the
    // helper either.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int result = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        FailWith(error, Failure("posix_spawn", path, ErrnoMessage(result)));
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, std::move(parentIn), std::move(parentOut), std::move(wakeRead),
                                        std::move(wakeWrite));
}

bool BecomeHelperProcess() {
    const char* named = std::getenv(kChannelVariable);
    int in = -1, out = -1;
    char rest = 0;
    if (named == nullptr || std::sscanf(named, "%d,%d%c", &in, &out, &rest) != 2 || in <= STDERR_FILENO ||
        out <= STDERR_FILENO || in == out || fcntl(in, F_GETFD) < 0 || fcntl(out, F_GETFD) < 0) {
        return false;
    }
    // The programs a plug-in runs do not get the channel.
    fcntl(in, F_SETFD, FD_CLOEXEC);
    fcntl(out, F_SETFD, FD_CLOEXEC);
    unsetenv(kChannelVariable);
    channelIn = in;
    channelOut = out;
    signal(SIGINT, SIG_IGN);
    // Ends with the parent's process, whichever of its threads started it: only the parent holds
    // the channel's other end, and its end comes when the parent's process ends. A request read
    // is not needed for that: the helper may be inside the plug-in meanwhile.
    std::thread([in] {
        for (;;) {
            pollfd hangUp{in, 0, 0};
            if (poll(&hangUp, 1, -1) < 0 && errno == EINTR) continue;
            if ((hangUp.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) EndHelperGroup();
        }
    }).detach();
    return true;
}

bool ReadFromParent(void* data, std::size_t size) { return ReadAll(channelIn, data, size); }
bool WriteToParent(const void* data, std::size_t size) { return WriteAll(channelOut, data, size); }

}  // namespace kivu::platform
