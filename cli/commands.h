// The diagnostic subcommands, one file each.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "updater/isp/programmer.h"

namespace kivu::cli {

// The program's arguments as one line, as LoadImage looks for "-BIN" in it; `skip` is left out.
std::string JoinArguments(std::span<const std::string> args, const std::string& skip = "");

// Says on standard error, once at the start, that the log went to the user's state folder
// because the program folder cannot be written.
void SayWhereTheLogGoes(bool fellBack);

int RunXmlCommand(std::span<const std::string> args, isp::Programmer&);
int RunCheckCommand(std::span<const std::string> args, isp::Programmer& programmer);
int RunDevicesCommand(std::span<const std::string> args, isp::Programmer&);
int RunImageCommand(std::span<const std::string> args, isp::Programmer&);
int RunUdevRuleCommand(std::span<const std::string> args, isp::Programmer&);
int RunWaitEventCommand(std::span<const std::string> args, isp::Programmer&);
// The update run without a window; `args` are the program's arguments. The run binds through
// `programmer`.
int RunHeadless(std::span<const std::string> args, std::unique_ptr<isp::Programmer> programmer);
// --headless --all: every present device of the settings at once, a run each. `passOn` are
// the arguments each device's run gets as well (--firmware-folder, -BIN).
struct StationOptions {
    bool json = false;
    std::vector<std::string> passOn;
};
int RunStation(const StationOptions& options);
// The skinned window; `args` are the program's arguments ("-BIN <file>"). The run binds through
// `programmer`.
int RunWindow(std::span<const std::string> args, std::unique_ptr<isp::Programmer> programmer);

}  // namespace kivu::cli
