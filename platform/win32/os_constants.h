// The Windows platform's constants (see platform/os.h).
#pragma once

#include <cstddef>

namespace kivu::platform {

inline constexpr char16_t kPathSeparator = u'\\';
inline constexpr const char16_t* kModuleSuffix = u".dll";
inline constexpr const char16_t* kExecutableSuffix = u".exe";
// MAX_PATH less the terminating zero: the classic file functions refuse longer paths.
inline constexpr std::size_t kMaxPathLength = 259;
// The program's folder in %LOCALAPPDATA%, named as Windows programs name theirs, and how the
// help names the whole place to a user.
inline constexpr const char16_t* kUserStateSubfolder = u"Kivu Updata";
inline constexpr const char* kUserLogFolderHint = "%LOCALAPPDATA%\\Kivu Updata\\";
// Windows opens HID devices to every user; there is no rule to install.
inline constexpr bool kHasUdevRules = false;
// How hints name this program when the name it was started by is not known: the command the
// user runs it by (cmd finds the console program by it).
inline constexpr const char* kDefaultCommandName = "\"Kivu Updata\"";
// The quote that makes a name with spaces one word for the shell (cmd.exe knows no other).
inline constexpr char kCommandQuote = '"';
// Whether programs here take "/?" for their help.
inline constexpr bool kSlashHelp = true;

}  // namespace kivu::platform

// Modules export by their .def files (a .def file keeps the export table to exactly its names;
// without one the linker would export every function), so the spelling adds no attribute.
#define KIVU_EXPORT_C extern "C"
// Marks a function that the program itself exports, for the modules it loads: a program has no
// .def file, so the attribute makes its export table.
#define KIVU_PROGRAM_EXPORT_C extern "C" __declspec(dllexport)
