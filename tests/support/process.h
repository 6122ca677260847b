// Runs a program of the build and captures what it prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kivu::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// This process's environment with `changes` applied: "NAME=value" sets a variable (replacing
// the one there), a bare "NAME" removes it. POSIX only: names there are case-sensitive.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes);

// Runs `program` with `args` (no shell); environment entries "NAME=value" set a variable and a
// bare "NAME" removes one.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {});

// A child started without waiting for it; Wait() collects its result.
class StartedProcess {
public:
    StartedProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment = {});
    ~StartedProcess();
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    ProcessResult Wait();
    // Ends the child (if it still runs) and collects what it printed.
    ProcessResult Stop();
    // Sends Ctrl-C's signal, as a terminal does; the child decides what to do with it.
    void Interrupt();
    // What a closing terminal sends (Linux only: Windows has no such signal).
    void HangUp();
    bool started() const { return pid_ > 0; }
    // Whether the child has ended (it is then collected by Wait or Stop as usual).
    bool Ended();
    // What the child has written to standard error so far.
    std::string ErrorSoFar() const { return ReadFileBytes(errName_); }

private:
    std::string outName_, errName_;  // before pid_: the constructor's Spawn fills them
    std::intptr_t pid_ = -1;         // the process id on Linux, the process handle on Windows
    bool waited_ = false;
    int endedStatus_ = -1;  // the status reaped by Ended, when it reaped one
};

// The staged program of this build.
std::string StagedProgram();

}  // namespace kivu::test
