// What reading files needs beyond opening one: the same C runtime streams on every platform.
#include "platform/file.h"

#include <cerrno>

#include "platform/system_error.h"
#include "platform/text.h"

namespace kivu::platform {

// errno is cleared first so that a value left over from an earlier call is never reported.
bool ReadExactly(std::FILE* file, void* buffer, std::size_t size, std::string* error) {
    errno = 0;
    if (std::fread(buffer, 1, size, file) == size) return true;
    // A short read without a stream error means the file ended first, so the message stays empty.
    const int code = std::ferror(file) ? errno : 0;
    return FailWith(error, code != 0 ? ErrnoMessage(code) : std::string());
}

bool ReadWholeFile(std::u16string_view path, std::size_t maxBytes, std::string& bytes, std::string* error,
                   Oversize oversize) {
    File file = OpenFile(path, "rb", error);
    if (!file) return false;
    bytes.clear();
    char block[65536];
    for (;;) {
        errno = 0;
        const std::size_t read = std::fread(block, 1, sizeof block, file.get());
        // Zero comes at the end of the file or on an error; the error is checked after the loop.
        if (read == 0) break;
        // With maxBytes 100, 80 bytes held and 64 more read, kTruncate appends 20 and succeeds.
        if (bytes.size() + read > maxBytes) {
            if (oversize == Oversize::kRefuse) return FailWith(error, "File too large");
            bytes.append(block, maxBytes - bytes.size());
            return true;
        }
        bytes.append(block, read);
    }
    // EIO stands in when the failed read left errno at zero.
    if (std::ferror(file.get())) return FailWith(error, ErrnoMessage(errno != 0 ? errno : EIO));
    return true;
}

}  // namespace kivu::platform
