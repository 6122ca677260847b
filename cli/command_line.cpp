/*
 * Turns the updater's argument list into a CommandLine and judges it. Shared options are pulled
 * out wherever they stand, taking a value after '=' or from the next argument, and -BIN with
 * everything after it is set apart. The remaining words pick a verb, whose own options and
 * operands are then read against its table row. Problems are stored on the line, not printed:
 * FirstUsageProblem picks one in a fixed order and SayUsageProblems reports it. The two static
 * tables, SharedOptions and Verbs, drive the parsing, the rules between options and the help that
 * RunHelp folds into two columns.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "platform/message_box.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/program_arguments.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "updater/ota/firmware_choice.h"

namespace kivu::cli {

namespace {

// Places for a shared option's goesWith rule: the verb's name, a flag that must also be on the
// line (empty for none), and the words used in the message; kProbe matches "devices" only when
// --probe is given too.
constexpr Place kWindow{"", "", "the window"};
constexpr Place kHeadless{"--headless", "", "--headless"};
constexpr Place kProbe{"devices", "--probe", "devices --probe"};
constexpr Place kWaitEvent{"wait-event", "", "wait-event"};

// A number as the user writes it (decimal, 0x hex or 0 octal), without a sign: strtoul alone
// would take "-1" as the largest number, and an overflow as that number too.
bool ParseNumber(const std::string& text, unsigned long maximum, unsigned long& value) {
    // The first character must be a digit, so signs and the leading blanks strtoul would skip are
    // refused; base 0 then reads "0x10" as 16 and "010" as 8, while "08" stops at the '8' and
    // fails the end test.
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
    char* end = nullptr;
    // strtoul sets errno only on overflow, so a stale ERANGE left by an earlier call would
    // otherwise reject a good number.
    errno = 0;
    value = std::strtoul(text.c_str(), &end, 0);
    return *end == '\0' && errno != ERANGE && value <= maximum;
}

// The whole text must be read and fall from 0 to 1e9: "1.5" gives 1.5, "2s" fails at the 's', and
// a NaN fails the comparisons.
bool ParseSeconds(const std::string& text, double& seconds) {
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && seconds >= 0 && seconds <= 1e9;
}

// `between` goes before every word but the last, `last` before the final one: {"a", "b", "c"} with
// ", " and " or " gives "a, b or c"; one word comes back alone, none gives an empty string.
std::string Joined(std::span<const std::string_view> words, std::string_view between, std::string_view last) {
    std::string text;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k > 0) text += k + 1 == words.size() ? last : between;
        text += words[k];
    }
    return text;
}

// The shared option an argument is, with the value it carries after '=' (if any).
const SharedOption* FindShared(std::string_view arg, std::optional<std::string>& inlineValue) {
    // The first row in table order wins: an exact name, or, for an option that takes a value, its
    // name directly followed by '=', so "--device=/dev/x" yields "/dev/x" while "--devicex"
    // matches nothing.
    for (const SharedOption& option : SharedOptions()) {
        if (arg == option.name) return &option;
        if (option.value != ValueKind::kNone && arg.size() > option.name.size() && arg.starts_with(option.name) &&
            arg[option.name.size()] == '=') {
            inlineValue = std::string(arg.substr(option.name.size() + 1));
            return &option;
        }
    }
    return nullptr;
}

const Verb* FindVerb(std::string_view word) {
    for (const Verb& verb : Verbs()) {
        // The "" row would match an empty first word, and --headless is looked for anywhere on the
        // line by ReadCommandLine instead.
        if (verb.kind == Verb::kUpdate) continue;  // found by ReadCommandLine
        if (word == verb.name || std::find(verb.aliases.begin(), verb.aliases.end(), word) != verb.aliases.end()) {
            return &verb;
        }
    }
    return nullptr;
}

const Verb& UpdateVerb(std::string_view name) {
    for (const Verb& verb : Verbs()) {
        if (verb.kind == Verb::kUpdate && verb.name == name) return verb;
    }
    // Reached only when the table has no update row of that name; callers ask only for "" and
    // "--headless".
    std::abort();  // the table has both
}

// An option's value, checked as the table says: what is wrong with it, or empty.
std::string CheckedValue(const VerbOption& option, const std::string& text) {
    unsigned long number = 0;
    double seconds = 0;
    // Only number and seconds values are checked; text values pass as given. For image, "--chunk
    // 70000" fails against 0xFFFF: "'70000' is not a number from 0 to 65535 for --chunk".
    if (option.value == ValueKind::kNumber && !ParseNumber(text, option.maximum, number)) {
        return "'" + text + "' is not a number from 0 to " + std::to_string(option.maximum) + " for " +
               std::string(option.name);
    }
    if (option.value == ValueKind::kSeconds && !ParseSeconds(text, seconds)) {
        return "'" + text + "' is not a number of seconds for " + std::string(option.name);
    }
    return {};
}

// A diagnostic's word that is no option: its next operand. What is wrong with it, or empty.
std::string TakeOperand(const Verb& verb, const std::string& word, CommandLine& line) {
    // Once every operand slot is filled, any further plain word is an error; for image with an
    // unquoted "my fw.bin" the message adds "(the FILE is 'my')".
    if (line.operands.size() == verb.operands.size()) {
        std::string wrong = "unexpected argument '" + word + "'";
        // A verb of one file says which it took, as the extra word may be its name's second half.
        if (verb.operands.size() == 1 && verb.choices.empty()) {
            wrong += " (the " + std::string(verb.operands[0]) + " is '" + line.operands[0] + "')";
        }
        return wrong;
    }
    // Choices constrain the first operand only: "release build" gives "unknown action 'build'
    // (make or verify)".
    if (!verb.choices.empty() && line.operands.empty() &&
        std::find(verb.choices.begin(), verb.choices.end(), word) == verb.choices.end()) {
        return "unknown " + std::string(verb.operands[0]) + " '" + word + "' (" + Joined(verb.choices, ", ", " or ") +
               ")";
    }
    line.operands.push_back(word);
    return {};
}

// The verb's words against its options and operands, in order; the first problem, or empty.
std::string ReadVerbWords(const Verb& verb, CommandLine& line) {
    // Words are read left to right and the first problem ends the reading, so later words are not
    // looked at.
    const std::vector<std::string>& words = line.words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const auto option =
            std::find_if(verb.options.begin(), verb.options.end(), [&](const VerbOption& o) { return o.name == word; });
        if (option == verb.options.end()) {
            // A mode (--headless) takes its options only.
            if (verb.kind == Verb::kUpdate) return "unknown argument '" + word + "' for " + std::string(verb.name);
            // A lone "-" is not counted as an option and goes on as an operand.
            if (word.size() > 1 && word[0] == '-') return "unknown option '" + word + "'";
            if (std::string wrong = TakeOperand(verb, word, line); !wrong.empty()) return wrong;
            continue;
        }
        // The entry is made even for a flag, so the option counts as given; each occurrence of a
        // valued option appends, so repeated --updates-from values are all kept.
        std::vector<std::string>& values = line.given[word];
        if (option->value == ValueKind::kNone) continue;
        // A valued option that is the last word has nothing to take.
        if (i + 1 >= words.size()) return "missing value for " + word;
        // The next word is taken whatever it is: "--chunk --json" takes "--json" as the chunk,
        // which CheckedValue then rejects.
        values.push_back(words[++i]);
        if (std::string wrong = CheckedValue(*option, values.back()); !wrong.empty()) return wrong;
    }
    // The -BIN part was split off before the verb was known; only the update modes take it, so for
    // any other verb its first word is named as an unknown option.
    if (!line.bin.empty() && verb.kind != Verb::kUpdate) return "unknown option '" + line.bin.front() + "'";
    // Operands still missing after the loop: "xml a.xml" gives "missing SECTION KEY", and release
    // with none gives "missing the action: make or verify".
    if (line.operands.size() < verb.operands.size()) {
        if (!verb.choices.empty() && line.operands.empty())
            return "missing the " + std::string(verb.operands[0]) + ": " + Joined(verb.choices, ", ", " or ");
        return "missing " + Joined(std::span(verb.operands).subspan(line.operands.size()), " ", " ");
    }
    return {};
}

// What the table's rules for the shared options say of the line: the first problem, or empty.
std::string SharedOptionProblem(const CommandLine& line) {
    // Options are checked in table order and, for each, its one-value rule, then goesWith, then
    // without; the first failure is the answer.
    for (const SharedOption& option : SharedOptions()) {
        if (!line.Has(option.name)) continue;
        const std::string name(option.name);
        // Two --device values give "--device names one device (--all updates them all)".
        if (!option.one.empty() && line.Values(option.name).size() > 1) return name + " " + std::string(option.one);
        // Some place must match the verb's name and, when it names a flag, that flag too: --record
        // with "devices" alone gives "--record goes with --headless or devices --probe".
        if (!option.goesWith.empty() &&
            std::none_of(option.goesWith.begin(), option.goesWith.end(), [&](const Place& place) {
                return line.verb != nullptr && line.verb->name == place.verb &&
                       (place.flag.empty() || line.Has(place.flag));
            })) {
            std::vector<std::string_view> places;
            for (const Place& place : option.goesWith) places.push_back(place.said);
            return name + " goes with " + Joined(places, ", ", " or ");
        }
        // "--headless --all --device x" gives "--all updates every device: it goes without
        // --device and --record".
        if (std::any_of(option.without.begin(), option.without.end(),
                        [&](std::string_view other) { return line.Has(other); })) {
            return name + " " + std::string(option.withoutWhy) + ": it goes without " +
                   Joined(option.without, ", ", " and ");
        }
    }
    return {};
}

}  // namespace

// Options read wherever they stand on the line, before the verb is known; the array is built once,
// on the first call, and its --firmware-folder summary depends on whether the platform has udev
// rules.
std::span<const SharedOption> SharedOptions() {
    static const SharedOption table[] = {
        {.name = "--firmware-folder",
         .value = ValueKind::kText,
         .needs = "a folder",
         .syntax = "... --firmware-folder <folder> ...",
         .summary = std::string("read the settings and the firmware files from <folder> (a maker's release) instead of "
                                "the program folder; with the window, --headless, check") +
                    (platform::kHasUdevRules ? ", devices --probe and udev-rule" : " and devices --probe")},
        {.name = "--record",
         .value = ValueKind::kText,
         .needs = "a file to write",
         .one = "names one file",
         .goesWith = {kHeadless, kProbe},
         .syntax = "... --record <file> ...",
         .summary = "with --headless or devices --probe: write what the device did (who it is and every report "
                    "exchanged) to <file>, for a bug report; KIVU_HID_EMULATION=<file> plays it back"},
        {.name = "--device",
         .value = ValueKind::kText,
         .needs = "a device's path (" + platform::CommandName() + " devices lists them)",
         .one = "names one device (--all updates them all)",
         .goesWith = {kWindow, kHeadless, kProbe, kWaitEvent},
         .syntax = "... --device <path> ...",
         .summary = "with the window, --headless or devices --probe: update or ask only the device at <path>, as "
                    "devices lists it"},
        {.name = "--all",
         .goesWith = {kHeadless},
         .without = {"--device", "--record"},
         .withoutWhy = "updates every device",
         .runs = RunStation,
         .syntax = "--headless --all [--json] ...",
         .summary = "update every device of the settings at once, a run and a log file (YYYYMMDD_Log_<path>.log) "
                    "each; exit code 0 only when every device passed"},
        // For the runs a station starts (--all): a log and events of the device's own.
        {.name = "--station-member", .hidden = true},
    };
    return table;
}

// A row with kind kUpdate is a mode of the update, kEarly runs before the usage checks and the
// process's setup, and the others are diagnostics whose first word is their name.
std::span<const Verb> Verbs() {
    // In the help's order; the diagnostics join this table as their subsystems arrive. Longer
    // than a function should be, as it is the table itself: a row a verb, nothing to follow.
    static const Verb table[] = {
        {.name = "",
         .kind = Verb::kUpdate,
         .syntax = "[-BIN <file>]",
         .summary = "open the updater's window; -BIN comes last, the rest of the line being the file's name",
         .run = RunWindow},
        {.name = "--headless",
         .kind = Verb::kUpdate,
         .syntax = "--headless [--json] [-BIN <file>]",
         .summary = "run the update without a window: exit code 0 PASS, 1 FAIL, 2 when no run could start, 130 "
                    "interrupted; --json prints one JSON object per event",
         .options = {{"--json"}},
         .run = RunHeadless},
        {.name = "--help",
         .kind = Verb::kEarly,
         .syntax = "--help",
         .summary = "show this text",
         .run = RunHelp,
         .aliases =
             platform::kSlashHelp ? std::vector<std::string_view>{"-h", "/?"} : std::vector<std::string_view>{"-h"}},
        {.name = "--version",
         .kind = Verb::kEarly,
         .syntax = "--version",
         .summary = "show the version",
         .run = RunVersion},
        // The helper that runs the facade library for an update (started by this program only).
        {.name = "--programmer-host", .kind = Verb::kEarly, .run = RunProgrammerHostVerb, .hidden = true},
        {.name = "check",
         .syntax = "check [--json]",
         .summary = "what the updater makes of its settings, skin, firmware files and ISP library",
         .options = {{"--json"}},
         .run = RunCheckCommand},
        {.name = "devices",
         .syntax = "devices [--probe] [--json]",
         .summary = "the present HID interfaces, one per collection; --probe asks the device of the settings for its "
                    "firmware version and transfer geometry, with the updater's handshake",
         .options = {{"--probe"}, {"--json"}},
         .run = RunDevicesCommand},
        {.name = "image",
         .syntax = "image FILE [--chunk N] [--object M] [--report-length L] [--json]",
         .summary = "the chunks the updater would send",
         .options = {{"--chunk", ValueKind::kNumber, 0xFFFF},
                     {"--object", ValueKind::kNumber, 0xFFFFFFFF},
                     {"--report-length", ValueKind::kNumber, 0xFFFF},
                     {"--json"}},
         .operands = {"FILE"},
         .run = RunImageCommand},
        {.name = "release",
         .syntax = "release make|verify DIR [--key PEM] [--json] ...",
         .summary = "make: write DIR's release.json (the version it brings: --version-text T --version-number N "
                    "[--updates-from T:N]...; its files' sizes and SHA-256) and release.json.sig, signed with the "
                    "maker's private key PEM; verify: hold DIR against them and the program's Keys/ (exit code 0 "
                    "verified, 1 not)",
         .options = {{"--key", ValueKind::kText},
                     {"--version-text", ValueKind::kText},
                     {"--version-number", ValueKind::kNumber, 0xFFFF},
                     {"--updates-from", ValueKind::kText},
                     {"--json"}},
         .operands = {"action", "DIR"},
         .choices = {"make", "verify"},
         .run = RunReleaseCommand},
        {.name = "udev-rule",
         .syntax = "udev-rule [--json]",
         .summary = "a udev rule that lets users open the settings' devices",
         .options = {{"--json"}},
         .run = RunUdevRuleCommand,
         .unavailable = platform::kHasUdevRules ? ""
                                                : "udev-rule is for Linux: Windows opens the devices to its users "
                                                  "without a rule"},
        {.name = "wait-event",
         .syntax = "wait-event progress|finish [--device <path>] [--timeout SECONDS]",
         .summary = "wait for one pulse of the updater's event (with --device: of that device's run in a station)",
         .options = {{"--timeout", ValueKind::kSeconds}},
         .operands = {"event"},
         .choices = {"progress", "finish"},
         .run = RunWaitEventCommand},
        {.name = "xml",
         .syntax = "xml FILE SECTION KEY [--json]",
         .summary = "look a value up as the updater would",
         .options = {{"--json"}},
         .operands = {"FILE", "SECTION", "KEY"},
         .run = RunXmlCommand},
    };
    return table;
}

// The static empty vector lets an absent option be answered with a reference like a present one.
const std::vector<std::string>& CommandLine::Values(std::string_view option) const {
    static const std::vector<std::string> none;
    const auto found = given.find(option);
    return found == given.end() ? none : found->second;
}

// The last of repeated values wins; `otherwise` is returned only when the option was never given a
// value.
std::string CommandLine::Value(std::string_view option, std::string otherwise) const {
    const std::vector<std::string>& values = Values(option);
    return values.empty() ? otherwise : values.back();
}

// The value is read again with ParseNumber's rules up to 0xFFFFFFFF; an absent or unreadable value
// gives `otherwise`.
unsigned long CommandLine::Number(std::string_view option, unsigned long otherwise) const {
    unsigned long value = 0;
    return ParseNumber(Value(option), 0xFFFFFFFF, value) ? value : otherwise;
}

// Empty when the option is absent or its value does not read as seconds; for an option the verb
// declares as seconds, ReadVerbWords has already refused a bad value.
std::optional<double> CommandLine::Seconds(std::string_view option) const {
    double seconds = 0;
    if (!Has(option) || !ParseSeconds(Value(option), seconds)) return std::nullopt;
    return seconds;
}

// Problems are recorded on the returned line rather than reported, so the caller can ask for JSON
// errors first and pick the first problem later.
CommandLine ReadCommandLine(std::span<const std::string> args) {
    CommandLine line;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The first argument IsBin accepts ends the reading: it and every argument after it go to
        // `bin`, since a firmware file's name may be split by the shell at its spaces.
        if (IsBin(arg)) {
            line.bin.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        std::optional<std::string> value;
        const SharedOption* option = FindShared(arg, value);
        if (option == nullptr) {
            // --json is noted here, whatever the verb, so errors can be printed as JSON; it stays
            // among the words for the verb's own options to accept or refuse.
            if (arg == "--json") line.json = true;
            words.push_back(arg);
            continue;
        }
        // The entry is made before the value is checked, so the option counts as given even when
        // its value is missing.
        std::vector<std::string>& values = line.given[std::string(option->name)];
        if (option->value == ValueKind::kNone) continue;
        // Without '=', the next argument is taken whatever it is: "--device --json" takes "--json"
        // as the path.
        if (!value && i + 1 < args.size()) value = args[++i];
        // Only the first such problem is kept; a missing value adds nothing to the option's
        // values.
        if (!value || value->empty()) {
            if (line.sharedProblem.empty())
                line.sharedProblem = std::string(option->name) + " needs " + std::string(option->needs);
            continue;
        }
        values.push_back(std::move(*value));
    }
    // The verb: a subcommand or an early one by the first word; else --headless wherever it
    // stands; else the window when no word is left.
    line.first = words.empty() ? std::string() : words.front();
    // A word after the first that names another verb is left for the verb's own reading, where it
    // becomes an operand or an error.
    if ((line.verb = FindVerb(line.first)) != nullptr) {
        line.words.assign(words.begin() + 1, words.end());
    } else if (std::find(words.begin(), words.end(), "--headless") != words.end()) {
        line.verb = &UpdateVerb("--headless");
        std::copy_if(words.begin(), words.end(), std::back_inserter(line.words),
                     [](const std::string& word) { return word != "--headless"; });
    } else if (words.empty()) {
        line.verb = &UpdateVerb("");
    } else if (args.size() == 1 && line.bin.empty() && platform::FileExists(platform::PathFromNative(words.front()))) {
        // One existing file and nothing else: a firmware file dropped on the program, or opened
        // with it. The window opens with it, as with -BIN.
        line.verb = &UpdateVerb("");
        line.bin = {"-BIN", words.front()};
        words.clear();
    }
    // Early verbs (--help, --version, --programmer-host) do not read their words, so anything
    // after them is ignored.
    if (line.verb != nullptr && line.verb->kind != Verb::kEarly) line.verbProblem = ReadVerbWords(*line.verb, line);
    return line;
}

std::optional<UsageProblem> FirstUsageProblem(const CommandLine& line) {
    // The order of these checks sets which problem the user sees when there are several; a missing
    // shared value is said before any other.
    if (!line.sharedProblem.empty()) return UsageProblem{line.sharedProblem};
    // "-BIN" takes the rest of the line as its file's name: alone it names nothing, and a run
    // would fall back to the settings' file the user meant to replace.
    if (!line.bin.empty() && ota::BinArgument(platform::PathFromNative(JoinArguments(line.bin))).empty()) {
        return UsageProblem{
            "-BIN needs the firmware file's name after it (it comes last: the rest of the line is the name)"};
    }
    if (line.verb != nullptr && !line.verb->unavailable.empty())
        return UsageProblem{std::string(line.verb->unavailable)};
    if (std::string problem = SharedOptionProblem(line); !problem.empty()) return UsageProblem{std::move(problem)};
    if (line.verb == nullptr) {
        // With no verb the first word is unknown: a dashed word is called an option, anything else
        // a command.
        return UsageProblem{(line.first[0] == '-' ? "unknown option '" : "unknown command '") + line.first + "'"};
    }
    if (line.verbProblem.empty()) return std::nullopt;
    // A mode's words are the program's; a subcommand's are its own, said with its usage.
    return UsageProblem{line.verbProblem, line.verb->kind == Verb::kUpdate ? nullptr : line.verb};
}

// True when the line has no problem; otherwise the first problem is reported and false is
// returned, which Main turns into kExitUsage.
bool SayUsageProblems(const CommandLine& line) {
    const std::optional<UsageProblem> problem = FirstUsageProblem(line);
    if (!problem) return true;
    if (problem->verb != nullptr) {
        CommandUsageError(problem->verb->name, problem->what);
    } else {
        UsageError(problem->what);
    }
    // A GUI program that Explorer started has nowhere to print: the user would see nothing.
    if (platform::StandardErrorGoesNowhere()) {
        std::string usage;
        if (problem->verb != nullptr) {
            usage = "Usage: " + platform::CommandName() + " " + std::string(problem->verb->syntax);
        } else {
            usage = "Try " + platform::CommandName() + " --help in a console.";
        }
        platform::ShowMessageBox(platform::Utf8ToUtf16(problem->what + "\n\n" + usage));
    }
    return false;
}

// Prints "Kivu Updata: <message>" and the --help hint, adds the JSON error when one was asked for,
// and returns kExitUsage so a caller can return it directly.
int UsageError(const std::string& message) {
    // The hint as the user can type it again (a name with a space quoted as the shell needs).
    std::fprintf(stderr, "Kivu Updata: %s\nTry %s --help\n", message.c_str(), platform::CommandName().c_str());
    PrintJsonErrorIfAsked(message);
    return kExitUsage;
}

// The usage line is the syntax of the row with that name, falling back to the command's own name
// when no row has it.
int CommandUsageError(std::string_view command, const std::string& what) {
    std::string_view syntax = command;
    for (const Verb& verb : Verbs()) {
        if (verb.name == command) syntax = verb.syntax;
    }
    std::fprintf(stderr, "Kivu Updata %.*s: %s\nUsage: %s %.*s\n", static_cast<int>(command.size()), command.data(),
                 what.c_str(), platform::CommandName().c_str(), static_cast<int>(syntax.size()), syntax.data());
    PrintJsonErrorIfAsked(what);
    return kExitUsage;
}

// Arguments joined with single spaces: {"-BIN", "my", "fw.bin"} becomes "-BIN my fw.bin",
// rebuilding a name that the shell split.
std::string JoinArguments(std::span<const std::string> args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        line += arg;
    }
    return line;
}

namespace {

struct HelpRow {
    std::string_view syntax;
    std::string_view summary;
};

// The help's rows: the update's modes, the options of the line, then the other verbs.
std::vector<HelpRow> HelpRows() {
    std::vector<HelpRow> rows;
    for (const Verb& verb : Verbs()) {
        if (verb.kind == Verb::kUpdate) rows.push_back({verb.syntax, verb.summary});
    }
    for (const SharedOption& option : SharedOptions()) {
        if (!option.hidden) rows.push_back({option.syntax, option.summary});
    }
    for (const Verb& verb : Verbs()) {
        if (verb.kind != Verb::kUpdate && !verb.hidden && verb.unavailable.empty())
            rows.push_back({verb.syntax, verb.summary});
    }
    return rows;
}

}  // namespace

// Prints the version and a line of purpose, every help row, then where the program looks for its
// files.
int RunHelp(const CommandLine&, ProcessSetup&) {
    // Two columns; a syntax too long for the first puts its summary on the next line.
    constexpr std::size_t kColumn = 36, kWidth = 79;
    std::printf("Kivu Updata %.*s\nThe firmware updater for the wireless mouse and its USB receiver.\n\nUsage:\n",
                static_cast<int>(kVersion.size()), kVersion.data());
    for (const HelpRow& row : HelpRows()) {
        std::string line = "  " + platform::CommandName() + " " + std::string(row.syntax);
        // A syntax line must leave two spaces before the summary's column: up to 34 characters it
        // shares the row, from 35 it is printed alone and the summary starts on a fresh, padded
        // line.
        if (line.size() + 2 > kColumn) {
            std::printf("%s\n", line.c_str());
            line.clear();
        }
        // Pads with spaces up to the summary's column; the line is at most 34 characters or empty
        // here, so nothing is cut.
        line.resize(kColumn, ' ');
        // Fold the summary at word boundaries within the width.
        std::size_t at = 0;
        while (at < row.summary.size()) {
            std::size_t end = row.summary.size();
            // Each piece is at most 43 characters (79 - 36): rfind takes the last space at or
            // before at + 43, and `at` moves past it; with no such space after `at`, the rest is
            // printed unbroken.
            if (end - at > kWidth - kColumn) {
                end = row.summary.rfind(' ', at + (kWidth - kColumn));
                if (end == std::string::npos || end <= at) end = row.summary.size();
            }
            line += row.summary.substr(at, end - at);
            std::printf("%s\n", line.c_str());
            line.assign(kColumn, ' ');
            at = end < row.summary.size() ? end + 1 : end;
        }
    }
    // The platform's path separator as UTF-8, for the folder paths in the closing text.
    const std::string separator = platform::Utf16ToUtf8(std::u16string(1, platform::kPathSeparator));
    std::printf(
        "\nEverything is found in the program's own folder: UpdataSetting.xml,\n"
        "Image%sSkin.xml, the firmware files, Bin%sMRW5160HIDISPSDK%s, and the daily log\n"
        "file YYYYMMDD_Log.log (in %s when the folder cannot be\n"
        "written). --firmware-folder names another folder for the settings and the\n"
        "firmware files.\n",
        separator.c_str(), separator.c_str(), platform::Utf16ToUtf8(platform::kModuleSuffix).c_str(),
        platform::kUserLogFolderHint);
    return kExitOk;
}

// Prints the bare version, with nothing around it.
int RunVersion(const CommandLine&, ProcessSetup&) {
    std::printf("%.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    return kExitOk;
}

}  // namespace kivu::cli
