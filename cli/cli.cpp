#include "cli/cli.h"

#include "cli/command_line.h"
#include "cli/json_output.h"
#include "cli/process_setup.h"
#include "platform/terminal.h"

namespace kivu::cli {

int Main(std::span<const std::string> args) {
    const CommandLine line = ReadCommandLine(args);
    AskForJsonErrors(line.json);
    // The window's program (a GUI program on Windows) started for text from a console: the
    // text goes to that console. The programmer host speaks to its updater only.
    if (line.verb == nullptr || (line.verb->name != "" && line.verb->name != "--programmer-host")) {
        platform::UseParentConsoleIfAny();
    }
    ProcessSetup process;
    if (line.verb != nullptr && line.verb->kind == Verb::kEarly) return line.verb->run(line, process);
    if (!SayUsageProblems(line)) return kExitUsage;
    if (!process.Assemble(line)) return kExitUsage;
    // An option of the line may make the run its own (--all: the station's).
    int (*run)(const CommandLine&, ProcessSetup&) = line.verb->run;
    for (const SharedOption& option : SharedOptions()) {
        if (option.runs != nullptr && line.Has(option.name)) run = option.runs;
    }
    const int status = run(line, process);
    process.Finish();
    return status;
}

}  // namespace kivu::cli
