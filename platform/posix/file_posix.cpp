#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {

// The stream of a descriptor opened with O_NONBLOCK (so that a FIFO could not make the open
// wait), blocking again from now on; the descriptor is closed when no stream can be made.
File BlockingStream(int fd, const char* mode, std::string* error) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        FailWith(error, ErrnoMessage(errno));
        close(fd);
    }
    return File(stream);
}

// Opens for reading without blocking on a FIFO, and lets only a regular file through.
File OpenRegularForReading(const std::string& path, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FailWith(error, ErrnoMessage(errno));
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int code = errno;
        close(fd);
        FailWith(error, ErrnoMessage(code));
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        FailWith(error, S_ISDIR(info.st_mode) ? ErrnoMessage(EISDIR) : "Not a regular file");
        return nullptr;
    }
    return BlockingStream(fd, "rb", error);
}

}  // namespace

File OpenFile(std::u16string_view path, const char* mode, std::string* error) {
    const std::string native = NativePath(path);
    if (mode[0] == 'r' && std::strchr(mode, '+') == nullptr) return OpenRegularForReading(native, error);
    File file(std::fopen(native.c_str(), mode));
    if (!file) FailWith(error, ErrnoMessage(errno));
    return file;
}

namespace {

// Opens (or makes) `path` with `flags` and keeps it only when it is the user's own regular file
// with one name; -1 otherwise, with `refused` set when the name itself is refused.
// O_NONBLOCK: a FIFO planted under the name is refused at once instead of waiting for a reader.
int OpenOwnFile(std::u16string_view path, int flags, std::string* error, bool* refused) {
    if (refused != nullptr) *refused = false;
    const std::string native = NativePath(path);
    const int fd = open(native.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int code = errno;
        // ELOOP: the name is a symbolic link; ENXIO: a FIFO without a reader; EISDIR: a folder;
        // EACCES, EPERM: a file this user may not write, or one of another user in a sticky
        // folder (protected_regular), as a name planted in a folder that others may write is.
        if (refused != nullptr) {
            *refused = code == ELOOP || code == ENXIO || code == EISDIR || code == EACCES || code == EPERM;
        }
        FailWith(error, code == ELOOP ? "a symbolic link" : ErrnoMessage(code));
        return -1;
    }
    struct stat info {};
    const char* refusal = nullptr;
    if (fstat(fd, &info) != 0) {
        refusal = "cannot be examined";
    } else if (!S_ISREG(info.st_mode)) {
        refusal = "Not a regular file";
    } else if (info.st_uid != geteuid()) {
        refusal = "owned by another user";
    } else if (info.st_nlink != 1) {
        refusal = "a file with more than one name";  // a hard link to another file
    }
    if (refusal != nullptr) {
        if (refused != nullptr) *refused = true;
        close(fd);
        FailWith(error, refusal);
        return -1;
    }
    return fd;
}

}  // namespace

File OpenOwnFileForAppending(std::u16string_view path, std::string* error, bool* refused) {
    const int fd = OpenOwnFile(path, O_WRONLY | O_APPEND, error, refused);
    if (fd < 0) return nullptr;
    return BlockingStream(fd, "ab", error);
}

bool FileSize(std::FILE* file, long long& size, std::string* error) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) return FailWith(error, ErrnoMessage(errno));
    std::rewind(file);
    size = static_cast<long long>(info.st_size);
    return true;
}

File OpenOwnFileForWriting(std::u16string_view path, std::string* error, bool* refused) {
    // No O_TRUNC: a file that is then refused (another user's, a second name of another file)
    // must be left as it was.
    const int fd = OpenOwnFile(path, O_WRONLY, error, refused);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, 0) != 0) {
        const int code = errno;
        close(fd);
        FailWith(error, ErrnoMessage(code));
        return nullptr;
    }
    return BlockingStream(fd, "wb", error);
}

bool IdentifyFile(std::u16string_view path, FileIdentity& identity) {
    struct stat info {};
    if (stat(NativePath(path).c_str(), &info) != 0) return false;
    identity.volume = static_cast<std::uint64_t>(info.st_dev);
    identity.index = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

bool MayReplaceFile(std::u16string_view path, std::string* error) {
    struct stat info {};
    if (lstat(NativePath(path).c_str(), &info) != 0) {
        // Absent; a missing folder is said when the file is created there.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        return FailWith(error, ErrnoMessage(errno));
    }
    if (S_ISLNK(info.st_mode)) return FailWith(error, "a symbolic link");
    if (S_ISDIR(info.st_mode)) return FailWith(error, ErrnoMessage(EISDIR));
    if (!S_ISREG(info.st_mode)) return FailWith(error, "Not a regular file");
    if (info.st_uid != geteuid()) return FailWith(error, "owned by another user");
    return true;
}

File CreateFileBeside(std::u16string_view target, std::u16string& created, std::string* error) {
    // mkostemp creates with O_EXCL, which never follows a link or opens what is there.
    std::string name = NativePath(target) + ".XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
        FailWith(error, ErrnoMessage(errno));
        return nullptr;
    }
    created = PathFromNative(buffer.data());
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        FailWith(error, ErrnoMessage(errno));
        close(fd);
        unlink(buffer.data());
    }
    return File(stream);
}

bool PutInPlace(std::u16string_view from, std::u16string_view to, std::string* error) {
    if (std::rename(NativePath(from).c_str(), NativePath(to).c_str()) != 0) return FailWith(error, ErrnoMessage(errno));
    return true;
}

}  // namespace kivu::platform
