// Paths of the running program and the separator of this platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/os.h"

namespace kivu::platform {

// Full path of the running executable, or nothing when the system cannot tell.
std::optional<std::u16string> ExecutablePath();

// Fills `folder` with the folder of the running executable, ending in the path separator.
// Returns false and leaves `folder` unchanged when the executable's path cannot be obtained.
bool GetProgramFolder(std::u16string& folder);

// The path in the form the system's file functions take (UTF-8 on Linux), and back. The pair is
// lossless, so that every existing file can be named: bytes of a Linux name that are not UTF-8
// become the reserved units U+DC80 + byte (lone low surrogates, which no valid text holds) and
// turn back into those bytes.
std::string NativePath(std::u16string_view path);
std::u16string PathFromNative(std::string_view native);

// The same path for std::filesystem, and back, losslessly (through NativePath on Linux; the
// wide path itself on Windows, where a narrow filesystem::path would be the ANSI code page).
std::filesystem::path FileSystemPath(std::u16string_view path);
std::u16string FromFileSystemPath(const std::filesystem::path& path);

// Whether a regular file exists at the path.
bool FileExists(std::u16string_view path);

// The full path `name` has when `folder` is the current directory ("." and ".." resolved);
// empty for an empty name or one longer than the platform's path limit (none on Linux).
std::u16string ResolveAgainst(const std::u16string& folder, const std::u16string& name);

// A program's settings file name: its executable's base name and ".ini" (the facade library
// reads its plug-in from it, and `check` looks where the library will).
std::u16string HostIniName(const std::u16string& executablePath);
// The running program's settings file in `folder`, as the facade library finds it; empty when
// the program's own path cannot be told.
std::u16string HostIniPath(const std::u16string& folder);

// Whether this process may create and write files in the folder.
bool FolderWritable(std::u16string_view folder);

// Creates the folder and its parents as needed; true when it exists afterwards.
bool CreateFolders(std::u16string_view folder);

// The user's folder for state that programs keep between runs (the log, on Linux
// $XDG_STATE_HOME, by default ~/.local/state), with a trailing separator; nothing when it
// cannot be told.
std::optional<std::u16string> UserStateFolder();

// Changes the current directory for the object's lifetime and restores it afterwards.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(std::u16string_view folder);
    ~ScopedCurrentDirectory();
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;
    bool changed() const { return changed_; }

private:
    std::string previous_;
    bool changed_ = false;
};

}  // namespace kivu::platform
