// The updater's command line: the window (no arguments), --headless and the diagnostics.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/version.h"

namespace kivu::isp {
class Programmer;
}

namespace kivu::cli {

// Exit codes shared by every command.
enum ExitCode : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// A diagnostic subcommand: the first argument names it, the rest are its own.
struct Subcommand {
    std::string_view name;
    std::string_view syntax;   // its arguments, after the program's name
    std::string_view summary;  // what it shows, for --help
    // `programmer` is the one the process's setup chose, for a command that binds the library.
    int (*run)(std::span<const std::string> args, isp::Programmer& programmer);
};

std::span<const Subcommand> Subcommands();

// Says what was wrong with a subcommand's arguments, then its usage line, on standard error;
// returns kExitUsage.
int CommandUsageError(std::string_view command, const std::string& what);

// Runs the program for argv[1..]; returns the process's exit code.
int Main(std::span<const std::string> args);

}  // namespace kivu::cli
