// The updater's command line: the window (no arguments), --headless and the diagnostics. The
// program's front door, included by its main() alone.
#pragma once

#include <span>
#include <string>

namespace kivu::cli {

// Runs the program for argv[1..]; returns the process's exit code.
int Main(std::span<const std::string> args);

}  // namespace kivu::cli
