// What main() hands to the program: its arguments as UTF-8 (the narrow form of paths here), and
// a console that shows UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivu::platform {

// The arguments after the program's name. On Windows they are read from the wide command line:
// `argv` is in the ANSI code page there and has lost what it cannot spell.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The name hints give the program ("Try kivu-updata --help"), as the user can type it again:
// the base name of what started it (`argv[0]`: the package's launcher, or the program file of
// a copied folder), without a Windows extension, quoted for the shell when it has a space.
// Set by main() before any thread starts; until then kDefaultCommandName.
void SetCommandName(std::string_view invoked);
const std::string& CommandName();
// The same for an invocation, as SetCommandName would take it (for tests).
std::string CommandNameOf(std::string_view invoked);

}  // namespace kivu::platform
