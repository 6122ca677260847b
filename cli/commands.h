// The verbs' runs, one file each; each takes the line as the table read it.
#pragma once

#include <string>

namespace kivu::cli {

struct CommandLine;
class ProcessSetup;

// Says on standard error, once at the start, that the log went to the user's state folder
// because the program folder cannot be written.
void SayWhereTheLogGoes(bool fellBack);

int RunXmlCommand(const CommandLine& line, ProcessSetup& process);
int RunCheckCommand(const CommandLine& line, ProcessSetup& process);
int RunDevicesCommand(const CommandLine& line, ProcessSetup& process);
int RunImageCommand(const CommandLine& line, ProcessSetup& process);
int RunUdevRuleCommand(const CommandLine& line, ProcessSetup& process);
int RunWaitEventCommand(const CommandLine& line, ProcessSetup& process);
int RunReleaseCommand(const CommandLine& line, ProcessSetup& process);
// The update run without a window.
int RunHeadless(const CommandLine& line, ProcessSetup& process);
// --headless --all: every present device of the settings at once, a run each, which gets what
// names the firmware as well (--firmware-folder, -BIN).
int RunStation(const CommandLine& line, ProcessSetup& process);
// The skinned window ("-BIN <file>").
int RunWindow(const CommandLine& line, ProcessSetup& process);
// The helper that runs the facade library for an update (started by this program only).
int RunProgrammerHostVerb(const CommandLine& line, ProcessSetup& process);

}  // namespace kivu::cli
