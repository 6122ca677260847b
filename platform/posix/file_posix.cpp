#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {

std::u16string SystemMessage(int code) {
    std::string message = std::strerror(code);
    std::size_t cut = message.find_first_of("\r\n");
    if (cut != std::string::npos) message.resize(cut);
    return Utf8ToUtf16(message);
}

bool Fail(std::u16string* error, std::u16string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

// Opens for reading without blocking on a FIFO, and lets only a regular file through.
File OpenRegularForReading(const std::string& path, std::u16string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail(error, SystemMessage(errno));
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int code = errno;
        close(fd);
        Fail(error, SystemMessage(code));
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        Fail(error, S_ISDIR(info.st_mode) ? SystemMessage(EISDIR) : u"Not a regular file");
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        Fail(error, SystemMessage(errno));
        close(fd);
    }
    return File(stream);
}

}  // namespace

File OpenFile(std::u16string_view path, const char* mode, std::u16string* error) {
    const std::string native = NativePath(path);
    if (mode[0] == 'r' && std::strchr(mode, '+') == nullptr) return OpenRegularForReading(native, error);
    File file(std::fopen(native.c_str(), mode));
    if (!file) Fail(error, SystemMessage(errno));
    return file;
}

bool ReadExactly(std::FILE* file, void* buffer, std::size_t size, std::u16string* error) {
    errno = 0;
    if (std::fread(buffer, 1, size, file) == size) return true;
    const int code = std::ferror(file) ? errno : 0;
    return Fail(error, code != 0 ? SystemMessage(code) : std::u16string());
}

bool FileSize(std::FILE* file, long long& size, std::u16string* error) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) return Fail(error, SystemMessage(errno));
    std::rewind(file);
    size = static_cast<long long>(info.st_size);
    return true;
}

bool ReadWholeFile(std::u16string_view path, std::size_t maxBytes, std::string& bytes, std::u16string* error,
                   Oversize oversize) {
    File file = OpenFile(path, "rb", error);
    if (!file) return false;
    bytes.clear();
    char block[65536];
    for (;;) {
        errno = 0;
        const std::size_t read = std::fread(block, 1, sizeof block, file.get());
        if (read == 0) break;
        if (bytes.size() + read > maxBytes) {
            if (oversize == Oversize::kRefuse) return Fail(error, u"File too large");
            bytes.append(block, maxBytes - bytes.size());
            return true;
        }
        bytes.append(block, read);
    }
    if (std::ferror(file.get())) return Fail(error, SystemMessage(errno != 0 ? errno : EIO));
    return true;
}

}  // namespace kivu::platform
