// The verbs' runs, one file each; each takes the line as the table read it.
#pragma once

#include <string>

namespace kivu::cli {

struct CommandLine;

// Says on standard error, once at the start, that the log went to the user's state folder
// because the program folder cannot be written.
void SayWhereTheLogGoes(bool fellBack);

int RunXmlCommand(const CommandLine& line);
int RunCheckCommand(const CommandLine& line);
int RunDevicesCommand(const CommandLine& line);
int RunImageCommand(const CommandLine& line);
int RunUdevRuleCommand(const CommandLine& line);
int RunWaitEventCommand(const CommandLine& line);
// The update run without a window.
int RunHeadless(const CommandLine& line);
// --headless --all: every present device of the settings at once, a run each, which gets what
// names the firmware as well (--firmware-folder, -BIN).
int RunStation(const CommandLine& line);
// The skinned window ("-BIN <file>").
int RunWindow(const CommandLine& line);
// The helper that runs the facade library for an update (started by this program only).
int RunProgrammerHostVerb(const CommandLine& line);

}  // namespace kivu::cli
