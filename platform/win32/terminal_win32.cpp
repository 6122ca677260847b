#include "windows_text.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "platform/terminal.h"

namespace kivu::platform {

namespace {
std::atomic<int> g_interrupts{0};

// Runs on a thread of its own that the system starts; returning TRUE keeps the process alive
// so that the run can stop its workers and say so.
BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        g_interrupts.fetch_add(1);
        return TRUE;
    default:
        return FALSE;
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

bool InterruptRequested() { return g_interrupts.load() > 0; }
int InterruptCount() { return g_interrupts.load(); }

// Windows has no hang-up or broken-pipe signal: a write to a closed pipe only fails.
void KeepRunningWithoutTerminal() {}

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
