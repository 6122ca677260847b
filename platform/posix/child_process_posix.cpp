#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <cerrno>
#include <cstring>

#include "platform/child_process.h"
#include "platform/path.h"
#include "platform/system_error.h"

extern char** environ;

namespace kivu::platform {

namespace {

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

class PosixChild final : public ChildProcess {
public:
    PosixChild(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
    ~PosixChild() override {
        Kill();
        WaitForEnd();
        close(in_);
        close(out_);
    }
    bool Write(const void* data, std::size_t size) override { return WriteAll(in_, data, size); }
    bool Read(void* data, std::size_t size) override { return ReadAll(out_, data, size); }
    void Kill() override {
        // The pid is ours until it is reaped; reaping and killing never cross.
        std::lock_guard lock(mutex_);
        if (!reaped_) kill(pid_, SIGKILL);
    }
    std::string WaitForEnd() override {
        siginfo_t info{};
        // Waits without reaping, so that a Kill from another thread meanwhile still hits this child.
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(mutex_);
        if (!reaped_) {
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
    pid_t pid_;
    int in_, out_;
    std::mutex mutex_;
    bool reaped_ = false;  // guarded
    std::string ending_;   // guarded
};

}  // namespace

std::unique_ptr<ChildProcess> StartChildProcess(const std::u16string& program, const std::vector<std::u16string>& arguments,
                                                std::string* error) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return FailWith(error, Failure("pipe2", "", ErrnoMessage(errno))), nullptr;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        const int code = errno;
        close(toChild[0]);
        close(toChild[1]);
        return FailWith(error, Failure("pipe2", "", ErrnoMessage(code))), nullptr;
    }
    const std::string path = NativePath(program);
    std::vector<std::string> strings{path};
    for (const std::u16string& argument : arguments) strings.push_back(NativePath(argument));
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    // Ignored signals stay ignored across exec: a closed terminal (SIGHUP) does not end the
    // helper either. Ctrl-C is ignored by the helper itself (BecomeHelperProcess).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own: Ctrl-C at the terminal reaches the parent's group alone, and
    // the parent decides what it means for the child.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int result = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(toChild[0]);
    close(fromChild[1]);
    if (result != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        FailWith(error, Failure("posix_spawn", path, ErrnoMessage(result)));
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, toChild[1], fromChild[0]);
}

bool ReadFromParent(void* data, std::size_t size) { return ReadAll(STDIN_FILENO, data, size); }
bool WriteToParent(const void* data, std::size_t size) { return WriteAll(STDOUT_FILENO, data, size); }

void BecomeHelperProcess() {
    signal(SIGINT, SIG_IGN);
    // A parent killed outright cannot kill its helper: the kernel does.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that wrote nothing more and went away ends the helper through its input; a
    // parent that died before the line above ran is found here.
    if (getppid() == 1) _exit(0);
}

}  // namespace kivu::platform
