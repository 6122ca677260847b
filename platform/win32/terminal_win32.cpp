#include "windows_text.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "platform/terminal.h"

namespace kivu::platform {

namespace {
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_handled{false};

// Runs on a thread of its own that the system starts; returning TRUE keeps the process alive
// so that the run can stop its workers and say so.
BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: g_interrupts.fetch_add(1); return TRUE;
        case CTRL_CLOSE_EVENT:
            // The console is closing: Windows ends the process once this returns (or after about
            // five seconds), so the run's "interrupted" line is awaited here.
            g_interrupts.fetch_add(1);
            for (int waited = 0; waited < 4000 && !g_handled.load(); waited += 10) Sleep(10);
            return TRUE;
        default: return FALSE;
    }
}
}  // namespace

bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!StandardOutputIsTerminal() || !GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// Consoles differ: before Windows 10 none acts on escape sequences, and a console in a Unix
// terminal under Wine takes the request but drops the escape character. Blanks work on all.
bool TerminalUnderstandsEscapes() { return false; }

void CatchInterrupt() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

// The window is a GUI program, which Ctrl-C in the console that started it never reaches.
void CatchInterruptKey() {}

bool InterruptRequested() { return g_interrupts.load() > 0; }
void InterruptHandled() { g_handled.store(true); }

void UseParentConsoleIfAny() {
    // Output that already goes somewhere (a file, a pipe) stays there.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
}
bool StandardErrorGoesNowhere() {
    // Without a console or an inherited handle the C runtime gives stderr no descriptor, or one
    // without a system handle behind it.
    const int descriptor = _fileno(stderr);
    if (descriptor < 0) return true;
    const intptr_t handle = _get_osfhandle(descriptor);
    return handle == -1 || handle == -2;
}

int InterruptCount() { return g_interrupts.load(); }

// Windows has no hang-up or broken-pipe signal: a write to a closed pipe only fails.
void KeepRunningWithoutTerminal() {}

// Windows ends a process by no signal of this kind.
void IgnoreStraySignals() {}

QuietStandardError::QuietStandardError() {
    std::fflush(stderr);
    const int null = _open("NUL", _O_WRONLY);
    if (null < 0) return;
    saved_ = _dup(_fileno(stderr));
    if (saved_ >= 0) _dup2(null, _fileno(stderr));
    _close(null);
}

QuietStandardError::~QuietStandardError() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    _dup2(saved_, _fileno(stderr));
    _close(saved_);
}

}  // namespace kivu::platform
