#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/terminal.h"

namespace kivu::platform {

namespace {
// Set by the signal handler: a lock-free atomic is what a handler may touch.
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int) { g_interrupts.fetch_add(1); }
}  // namespace

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int TerminalColumns() {
    winsize size{};
    if (isatty(STDOUT_FILENO) != 1 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool TerminalUnderstandsEscapes() { return StandardOutputIsTerminal(); }

namespace {
void Handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}
}  // namespace

void CatchInterrupt() {
    Handle(SIGINT, OnInterrupt);
    Handle(SIGTERM, OnInterrupt);
}

void CatchInterruptKey() { Handle(SIGINT, OnInterrupt); }

bool InterruptRequested() { return g_interrupts.load() > 0; }
int InterruptCount() { return g_interrupts.load(); }

// A signal's handler returns at once; nothing ends the process behind the run's back.
void InterruptHandled() {}

void UseParentConsoleIfAny() {}

void KeepRunningWithoutTerminal() {
    Handle(SIGHUP, SIG_IGN);
    Handle(SIGPIPE, SIG_IGN);
}

QuietStandardError::QuietStandardError() {
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ >= 0) dup2(null, STDERR_FILENO);
    close(null);
}

QuietStandardError::~QuietStandardError() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
}

}  // namespace kivu::platform
