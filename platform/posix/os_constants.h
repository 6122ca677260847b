// The POSIX platform's constants (see platform/os.h).
#pragma once

#include <cstddef>

namespace kivu::platform {

inline constexpr char16_t kPathSeparator = u'/';
inline constexpr const char16_t* kModuleSuffix = u".so";
// Linux executables carry no extension: "Kivu Updata" reads "Kivu Updata.ini".
inline constexpr const char16_t* kExecutableSuffix = u"";
// Linux has no path limit that a program needs to keep below (PATH_MAX bounds only single
// calls, and long names still open relative to a folder); 0 means "no limit".
inline constexpr std::size_t kMaxPathLength = 0;
// The program's folder in the user's state folder (the XDG convention's lower-case name), and
// how the help names the whole place to a user.
inline constexpr const char16_t* kUserStateSubfolder = u"kivu-updata";
inline constexpr const char* kUserLogFolderHint = "~/.local/state/kivu-updata/";
// Whether the system opens HID nodes to users through udev rules.
inline constexpr bool kHasUdevRules = true;
// How hints name this program when the name it was started by is not known: the command the
// user runs it by (the package's launcher on the PATH).
inline constexpr const char* kDefaultCommandName = "kivu-updata";
// The quote that makes a name with spaces one word for the shell (cmd.exe knows no other).
inline constexpr char kCommandQuote = '\'';
// Whether programs here take "/?" for their help.
inline constexpr bool kSlashHelp = false;

}  // namespace kivu::platform

// Marks a function that a dynamic module exports by name.
#define KIVU_EXPORT_C extern "C" __attribute__((visibility("default")))
// Marks a function that the program itself exports, for the modules it loads (the link exports
// it by name as well; see cli/CMakeLists.txt).
#define KIVU_PROGRAM_EXPORT_C extern "C" __attribute__((visibility("default")))
