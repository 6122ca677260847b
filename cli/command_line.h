// The command line as one table: the verbs (the update's modes and the diagnostics) and the
// options, from which the arguments are read once, the help is printed and every usage error
// and "goes with" rule comes.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/version.h"

namespace kivu::cli {

// Exit codes shared by every command.
enum ExitCode : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

struct CommandLine;
class ProcessSetup;

// What an option's value must be.
enum class ValueKind { kNone, kText, kNumber, kSeconds };

// An option of one verb: "--chunk N".
struct VerbOption {
    std::string_view name{};
    ValueKind value = ValueKind::kNone;
    unsigned long maximum = 0;  // a kNumber's largest value
};

// Where an option of the line may stand: a verb, with one of its flags when it needs one.
struct Place {
    std::string_view verb{};
    std::string_view flag{};
    std::string_view said{};  // as the "goes with" message names it
};

// An option of the line, whatever the verb: taken wherever it stands before "-BIN".
struct SharedOption {
    std::string_view name{};
    ValueKind value = ValueKind::kNone;                        // kNone or kText
    std::string needs{};                                       // its value, for "--record needs a file to write"
    std::string_view one{};                                    // given twice: "names one file"; empty: each is taken
    std::vector<Place> goesWith{};                             // empty: with any verb
    std::vector<std::string_view> without{};                   // options it excludes...
    std::string_view withoutWhy{};                             // ...and why
    int (*runs)(const CommandLine&, ProcessSetup&) = nullptr;  // a run of its own instead of the verb's
    std::string_view syntax{};                                 // its row in the help (empty: none)
    std::string summary{};
    bool hidden = false;  // for the updater's own use: not in the help or the manual
};

// A verb: the window, --headless, --help and the diagnostics.
struct Verb {
    enum Kind {
        kUpdate,      // the window or --headless: takes "-BIN" and the rest of the line
        kEarly,       // runs before the process is assembled: --help, --version, the programmer host
        kDiagnostic,  // a subcommand, its own words after its name
    };
    std::string_view name{};  // "" for the window
    Kind kind = kDiagnostic;
    std::string_view syntax{};  // its row in the help and its usage line, after the program's name
    std::string_view summary{};
    std::vector<VerbOption> options{};
    std::vector<std::string_view> operands{};  // their names, in order: "FILE", "SECTION", ...
    std::vector<std::string_view> choices{};   // the first operand's values, when it has a few
    int (*run)(const CommandLine&, ProcessSetup&) = nullptr;
    std::vector<std::string_view> aliases{};  // other names: "-h"
    std::string_view unavailable{};           // why it is not here, on this system; empty: it is
    bool hidden = false;                      // for the updater's own use
};

std::span<const Verb> Verbs();
std::span<const SharedOption> SharedOptions();

// The program's arguments, read once.
struct CommandLine {
    const Verb* verb = nullptr;        // null: the first word names nothing
    std::string first{};               // the first word (for "unknown command")
    std::vector<std::string> words{};  // the verb's words after its name, the shared options taken out
    std::vector<std::string> bin{};    // "-BIN" and the rest of the line, a file's name
    bool json = false;                 // "--json" before "-BIN": errors as JSON too
    // Every option given, the shared ones and the verb's, with its values in order (none for a flag).
    std::map<std::string, std::vector<std::string>, std::less<>> given{};
    std::vector<std::string> operands{};  // the verb's operands
    std::string sharedProblem{};          // what is wrong with a shared option's value
    std::string verbProblem{};            // what is wrong with the verb's words

    bool Has(std::string_view option) const { return given.find(option) != given.end(); }
    // The option's values (none when it was not given).
    const std::vector<std::string>& Values(std::string_view option) const;
    // The option's last value, or `otherwise`.
    std::string Value(std::string_view option, std::string otherwise = {}) const;
    unsigned long Number(std::string_view option, unsigned long otherwise) const;
    std::optional<double> Seconds(std::string_view option) const;
};

// Whether the argument starts the file's name that runs to the end of the line.
inline bool IsBin(std::string_view arg) { return arg.starts_with("-BIN"); }

CommandLine ReadCommandLine(std::span<const std::string> args);

// The first thing the table's rules find wrong with the line: what, and the subcommand whose
// usage line goes with it (null: the program's help is named instead).
struct UsageProblem {
    std::string what{};
    const Verb* verb = nullptr;
};
std::optional<UsageProblem> FirstUsageProblem(const CommandLine& line);
// Says the first problem on standard error (and as JSON when asked); false when there is one.
bool SayUsageProblems(const CommandLine& line);

// "Kivu Updata: <message>" and where to find the help, on standard error; returns kExitUsage.
int UsageError(const std::string& message);
// Says what was wrong with a subcommand's arguments, then its usage line, on standard error;
// returns kExitUsage.
int CommandUsageError(std::string_view command, const std::string& what);

// The program's arguments as one line, as LoadImage looks for "-BIN" in it.
std::string JoinArguments(std::span<const std::string> args);

int RunHelp(const CommandLine& line, ProcessSetup& process);
int RunVersion(const CommandLine& line, ProcessSetup& process);

}  // namespace kivu::cli
