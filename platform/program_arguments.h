// What main() hands to the program: its arguments as UTF-8 (the narrow form of paths here), and
// a console that shows UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace kivu::platform {

// The arguments after the program's name. On Windows they are read from the wide command line:
// `argv` is in the ANSI code page there and has lost what it cannot spell.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace kivu::platform
