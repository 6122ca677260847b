// Files opened by their wide path through the C runtime's streams. Every failing call hands
// back the system's message for that failure (captured at once, never read later).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace kivu::platform {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Mode as for fopen ("rb", "ab", ...). Null on failure, with `error` (when given) set to the
// system's message. A file opened for reading must be a regular file: a folder gives the
// system's "Is a directory", and a FIFO or device is refused without waiting for a writer.
File OpenFile(std::u16string_view path, const char* mode, std::string* error = nullptr);

// Opens the running user's own file for appending, creating it when absent, for files in a
// folder that others may write (a log): never through a symbolic link (on Windows, a reparse
// point), and only a regular file with one name that, on Linux, this user owns; anything else
// is refused with the reason in `error` and `refused` set. The descriptor is not inherited by
// child processes.
File OpenOwnFileForAppending(std::u16string_view path, std::string* error = nullptr, bool* refused = nullptr);

// As OpenOwnFileForAppending, for writing from the start: an existing file is emptied once it has
// passed the checks. For files whose name comes from a scenario or the environment.
File OpenOwnFileForWriting(std::u16string_view path, std::string* error = nullptr, bool* refused = nullptr);

// What tells one file from another whatever name it is reached by (device and inode; on Windows
// volume and file index), through links. False when the file cannot be examined (absent too).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
bool IdentifyFile(std::u16string_view path, FileIdentity& identity);

// Whether a file written elsewhere may take the place of `path`: it is absent, or the running
// user's own regular file and no symbolic link (on Windows, no reparse point). False with the
// reason in `error` otherwise. A FIFO is looked at, never opened: this cannot wait.
bool MayReplaceFile(std::u16string_view path, std::string* error = nullptr);

// Creates a new file beside `target` under a name of its own (`target` and a unique suffix), for
// writing: never an existing file or a link, and readable by this user alone (on Windows: as the
// folder lets). Its name goes to `created`; the descriptor is not inherited by child processes.
File CreateFileBeside(std::u16string_view target, std::u16string& created, std::string* error = nullptr);

// Puts the file `from` in the place of `to` (in the same folder) in one step: a reader sees the
// old file or the new one, never a part.
bool PutInPlace(std::u16string_view from, std::u16string_view to, std::string* error = nullptr);

// Reads exactly `size` bytes. On failure `error` gets the system's message, or stays empty when
// the file simply ended first.
bool ReadExactly(std::FILE* file, void* buffer, std::size_t size, std::string* error = nullptr);

// The size of an open file, leaving its position at the start.
bool FileSize(std::FILE* file, long long& size, std::string* error = nullptr);

enum class Oversize { kRefuse, kTruncate };
// The whole content of a regular file, at most `maxBytes` of it: a longer file is refused
// ("File too large") or cut, as `oversize` says.
bool ReadWholeFile(std::u16string_view path, std::size_t maxBytes, std::string& bytes, std::string* error = nullptr,
                   Oversize oversize = Oversize::kRefuse);

}  // namespace kivu::platform
