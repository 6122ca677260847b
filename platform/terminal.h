// The terminal a command-line run talks to: whether standard output is one (a redrawn progress
// bar) or not (lines), how wide it is, and Ctrl-C.
#pragma once

namespace kivu::platform {

bool StandardOutputIsTerminal();

// The width of the terminal on standard output in columns, or 0 when it is none or unknown.
// Read it again before each redraw: the user may resize the terminal.
int TerminalColumns();

// Whether the terminal on standard output acts on escape sequences (not taken for granted on
// Windows consoles); otherwise a redraw overwrites with blanks.
bool TerminalUnderstandsEscapes();

// From now on Ctrl-C (and a polite request to end the process: on Linux SIGTERM, and SIGXCPU
// when the CPU time limit is reached) does not kill the process but only sets a flag that the
// run polls, so that it can stop its workers and say so in the log.
void CatchInterrupt();
// Ctrl-C alone (the window's: the terminal that started it may send it, and the window takes it
// as Escape); a request to end the process still ends it. Nothing where a window program has
// no terminal (Windows).
void CatchInterruptKey();
bool InterruptRequested();
// How many times Ctrl-C (or a request to end) came: a second one may mean "now".
int InterruptCount();
// The run has said that it was interrupted. Windows ends a process a few seconds after its
// console was closed, as soon as the handler returns: the handler waits for this first.
void InterruptHandled();

// A program that a console starts without giving it one (a GUI-subsystem program started from
// cmd.exe or PowerShell) writes to that console. Nothing where standard output already goes
// somewhere, or on systems without the distinction.
void UseParentConsoleIfAny();
// Whether what the program writes to standard error is lost: a GUI-subsystem program that
// Explorer started (no console, no handle). Never on Linux, where the same program serves the
// terminal and a launcher keeps its standard error (the journal, a file).
bool StandardErrorGoesNowhere();

// From now on a terminal that closes or a reader of the output that goes away does not end the
// process (on Linux SIGHUP and SIGPIPE): writes to them fail and are ignored, and a transfer
// goes on to its end, which the log records. Ctrl-C and a request to end are unchanged.
void KeepRunningWithoutTerminal();

// From now on signals that ask this program nothing (on Linux SIGUSR1, SIGUSR2, the timers'
// SIGALRM, SIGVTALRM and SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, the real-time signals, and SIGXFSZ,
// after which the write past the file size limit fails instead) are ignored: by default each
// would end the process without a word, mid-transfer included, and a run ends with a verdict or
// not at all. A signal that something else already handles or ignores keeps its disposition.
// Ignored signals stay ignored in the processes a run starts. Nothing on Windows.
void IgnoreStraySignals();

// Standard error goes nowhere while this object lives: libraries that print their own
// diagnostics while a window system is looked for would bury the program's one clear line.
class QuietStandardError {
public:
    QuietStandardError();
    ~QuietStandardError();
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

}  // namespace kivu::platform
