/*
 * Starts programs with posix_spawn and captures their standard output and error through temporary
 * files. Spawn builds the argument and environment arrays and redirects the streams; Collect waits
 * for the child, turns its status into an exit code, reads both files and deletes them. RunProcess
 * does both at once, while StartedProcess keeps the id between them so a test can signal and poll
 * before it waits. The status that Ended reaps is handed to Collect, so the child is never waited
 * for twice.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// The process's own environment as NAME=value strings, ended by a null pointer.
extern char** environ;

namespace kivu::test {

namespace {
std::string Slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
    for (const std::string& change : changes) {
        // The key keeps its '=', so "PATH" removes PATH=... but not PATHEXT=...; changes apply in
        // order, and a set entry is removed first, then appended.
        const bool unset = change.find('=') == std::string::npos;
        const std::string key = unset ? change + "=" : change.substr(0, change.find('=') + 1);
        std::erase_if(entries, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
        if (!unset) entries.push_back(change);
    }
    return entries;
}

namespace {

std::intptr_t Spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment, std::string& outName, std::string& errName) {
    // Output goes through files, so that a chatty child can never block on a full pipe.
    char outTemplate[] = "/tmp/kivu-out-XXXXXX";
    char errTemplate[] = "/tmp/kivu-err-XXXXXX";
    // mkstemp replaces the XXXXXX in place and opens the file, so the templates then hold the
    // names returned to the caller.
    int outFd = mkstemp(outTemplate);
    int errFd = mkstemp(errTemplate);
    outName = outTemplate;
    errName = errTemplate;

    // Programs started by tests use named events of their own, never the machine-wide names of a
    // real updater on this machine, unless the test chose a namespace itself.
    std::vector<std::string> extras{"KIVU_EVENT_NAMESPACE=kivu-tests"};
    // Test entries follow the namespace entry and ChildEnvironment applies them later, so a test's
    // own KIVU_EVENT_NAMESPACE wins.
    extras.insert(extras.end(), environment.begin(), environment.end());
    std::vector<std::string> envStrings = ChildEnvironment(extras);
    std::vector<char*> envp;
    // These pointers point into envStrings and argStrings, which must live until posix_spawn has
    // run.
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    // Standard input reads /dev/null, so a child that reads it sees end of file instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // On failure pid is -1; Collect then leaves exitCode at -1 but still reads and removes the
    // files.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child holds its own copies of the descriptors, so the parent's are no longer needed.
    close(outFd);
    close(errFd);
    return pid;
}

// `reaped` is the status when the child was already reaped, else -1.
ProcessResult Collect(std::intptr_t pid, const std::string& outName, const std::string& errName, int reaped = -1) {
    ProcessResult result;
    if (pid > 0) {
        int status = reaped;
        if (reaped < 0) waitpid(static_cast<pid_t>(pid), &status, 0);
        // A child ended by a signal reports 128 plus the signal, so SIGKILL (9) gives 137.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = Slurp(outName);
    result.err = Slurp(errName);
    std::remove(outName.c_str());
    std::remove(errName.c_str());
    return result;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
    std::string outName, errName;
    const std::intptr_t pid = Spawn(program, args, environment, outName, errName);
    return Collect(pid, outName, errName);
}

StartedProcess::StartedProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& environment)
    : pid_(Spawn(program, args, environment, outName_, errName_)) {}

StartedProcess::~StartedProcess() {
    if (!waited_) {
        // A running child is killed and reaped, so no zombie or temporary file is left; one that
        // Ended already reaped is not signalled, since its id may by then name another process.
        if (pid_ > 0 && endedStatus_ < 0) kill(static_cast<pid_t>(pid_), SIGKILL);
        Wait();
    }
}

ProcessResult StartedProcess::Stop() {
    if (pid_ > 0 && !waited_ && endedStatus_ < 0) kill(static_cast<pid_t>(pid_), SIGKILL);
    return Wait();
}

void StartedProcess::Interrupt() {
    if (pid_ > 0 && !waited_ && endedStatus_ < 0) kill(static_cast<pid_t>(pid_), SIGINT);
}

void StartedProcess::HangUp() {
    if (pid_ > 0 && !waited_ && endedStatus_ < 0) kill(static_cast<pid_t>(pid_), SIGHUP);
}

bool StartedProcess::Ended() {
    if (pid_ <= 0 || waited_) return true;
    if (endedStatus_ >= 0) return true;
    int status = 0;
    // WNOHANG returns at once, and any return but pid_ means the child still runs; the status must
    // be kept, because a reaped child cannot be waited for again.
    if (waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) != pid_) return false;
    endedStatus_ = status;
    return true;
}

ProcessResult StartedProcess::Wait() {
    waited_ = true;
    // A non-negative endedStatus_ tells Collect to skip waitpid, since Ended already reaped the
    // child.
    return Collect(pid_, outName_, errName_, endedStatus_);
}

}  // namespace kivu::test
