// The manual page and the bash completion against the command line's table: each offers every
// option and subcommand of the table, and none that the program does not know.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli/command_line.h"

namespace kivu {
namespace {

std::string ReadText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The options and subcommands a user may type, as the table has them.
struct Names {
    std::set<std::string> options;  // "--json", "-BIN"
    std::set<std::string> verbs;    // "check"
};

Names TableNames() {
    Names names;
    names.options.insert("-BIN");
    for (const cli::SharedOption& option : cli::SharedOptions()) {
        if (!option.hidden) names.options.insert(std::string(option.name));
    }
    for (const cli::Verb& verb : cli::Verbs()) {
        if (verb.hidden) continue;
        // The manual is Linux's: a verb that is not here on another system still belongs in it.
        if (verb.kind == cli::Verb::kDiagnostic) {
            names.verbs.insert(std::string(verb.name));
        } else if (!verb.name.empty()) {
            names.options.insert(std::string(verb.name));
        }
        for (const cli::VerbOption& option : verb.options) names.options.insert(std::string(option.name));
    }
    return names;
}

std::set<std::string> Matches(const std::string& text, const std::regex& pattern, bool roff) {
    std::set<std::string> found;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern); match != std::sregex_iterator();
         ++match) {
        std::string name = (*match)[1].str();
        if (roff) name = std::regex_replace(name, std::regex(R"(\\-)"), "-");
        found.insert(name);
    }
    return found;
}

TEST(Documentation, TheManualPageHasEveryOptionAndCommandOfTheTableAndNoOther) {
    const std::string manual = ReadText(KIVU_MANUAL_PAGE);
    ASSERT_FALSE(manual.empty());
    const Names table = TableNames();
    EXPECT_EQ(Matches(manual, std::regex(R"(((?:\\-\\-|\\-BIN)(?:[a-z]|\\-)*))"), true), table.options);
    // The commands are the heads of the COMMANDS section's paragraphs.
    const std::size_t from = manual.find(".SH COMMANDS"), to = manual.find(".SH", from + 1);
    ASSERT_NE(from, std::string::npos);
    const std::string commands = manual.substr(from, to - from);
    EXPECT_EQ(Matches(commands, std::regex(R"(\.TP\n\.BR? ((?:[a-z]|\\-)+))"), true), table.verbs);
}

TEST(Documentation, TheCompletionHasEveryOptionAndCommandOfTheTableAndNoOther) {
    // Its word lists are $'...' strings: one word a line once their "\n" are read.
    const std::string completion = std::regex_replace(ReadText(KIVU_BASH_COMPLETION), std::regex(R"(\\n)"), "\n");
    ASSERT_FALSE(completion.empty());
    const Names table = TableNames();
    EXPECT_EQ(Matches(completion, std::regex(R"((?:^|[^\w-])(--[a-z][a-z-]*|-BIN))"), false), table.options);
    // The words offered first: every command and nothing the table lacks.
    std::smatch first;
    ASSERT_TRUE(std::regex_search(completion, first, std::regex(R"(""\) COMPREPLY=\(\$\(compgen -W \$'([^']*)')")));
    std::set<std::string> verbs;
    std::istringstream words(first[1].str());
    for (std::string word; std::getline(words, word);) {
        if (word.starts_with("-")) {
            EXPECT_TRUE(table.options.contains(word)) << word;
        } else {
            verbs.insert(word);
        }
    }
    EXPECT_EQ(verbs, table.verbs);
}

}  // namespace
}  // namespace kivu
