/*
 * Derives the command name shown to the user from the path the program was invoked by, and keeps
 * it for the rest of the run. SetCommandName drops the folder and, where the path separator is a
 * backslash, a .exe or .com extension, then quotes a name that holds characters outside a plain
 * set. CommandName returns the stored result, which is kDefaultCommandName until SetCommandName
 * runs.
 */
#include <algorithm>
#include <cctype>

#include "platform/os.h"
#include "platform/program_arguments.h"

namespace kivu::platform {

namespace {

// A function-local static is built on the first call, so the name exists before any caller can
// read or set it.
std::string& Stored() {
    static std::string name = kDefaultCommandName;
    return name;
}

// Letters, digits, the listed punctuation and any byte with the high bit set (so UTF-8 names) need
// no quoting: "kivu-cli" passes as it is, while "my tool" is quoted.
bool PlainForTheShell(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || (c & 0x80) != 0 ||
           std::string_view("-_.+,:@%=/").find(c) != std::string_view::npos;
}

}  // namespace

std::string CommandNameOf(std::string_view invoked) {
    const bool backslashes = kPathSeparator == u'\\';
    // With backslashes both separators count: "C:\bin/tool.EXE" gives "tool.EXE", whose extension
    // lowercases to ".exe", leaving "tool".
    const std::size_t slash = invoked.find_last_of(backslashes ? "\\/" : "/");
    std::string name(slash == std::string_view::npos ? invoked : invoked.substr(slash + 1));
    // A name of four characters or fewer keeps them all, so ".exe" alone is not cut to nothing.
    if (backslashes && name.size() > 4) {
        std::string extension = name.substr(name.size() - 4);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        // cmd finds either by the bare name, the console program first.
        if (extension == ".exe" || extension == ".com") name.resize(name.size() - 4);
    }
    // Empty when the invoked path is empty or ends in a separator.
    if (name.empty()) return kDefaultCommandName;
    if (std::all_of(name.begin(), name.end(), PlainForTheShell)) return name;
    // Neither shell's quote can hold itself: such a name is left to the default.
    if (name.find(kCommandQuote) != std::string::npos) return kDefaultCommandName;
    return kCommandQuote + name + kCommandQuote;
}

void SetCommandName(std::string_view invoked) { Stored() = CommandNameOf(invoked); }

const std::string& CommandName() { return Stored(); }

}  // namespace kivu::platform
