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
    // The soft CPU limit's warning: the kernel kills at the hard limit, so end now with a verdict.
    Handle(SIGXCPU, OnInterrupt);
}

void CatchInterruptKey() { Handle(SIGINT, OnInterrupt); }

bool InterruptRequested() { return g_interrupts.load() > 0; }
int InterruptCount() { return g_interrupts.load(); }

// A signal's handler returns at once; nothing ends the process behind the run's back.
void InterruptHandled() {}

void UseParentConsoleIfAny() {}

bool StandardErrorGoesNowhere() { return false; }

void KeepRunningWithoutTerminal() {
    Handle(SIGHUP, SIG_IGN);
    Handle(SIGPIPE, SIG_IGN);
}

void IgnoreStraySignals() {
    const auto ignore = [](int signal) {
        // Only where nothing else chose: a library's own handler stays.
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) return;
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) Handle(signal, SIG_IGN);
    };
    for (const int signal : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGXFSZ}) ignore(signal);
#ifdef SIGPWR
    ignore(SIGPWR);
#endif
#ifdef SIGSTKFLT
    ignore(SIGSTKFLT);
#endif
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) ignore(signal);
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
