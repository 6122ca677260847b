/*
 * Converts paths between the system's byte strings and UTF-16, and wraps the few file, folder and
 * environment calls that take them. PathFromNative keeps each byte that is not UTF-8 as the unit
 * 0xDC00 plus that byte, and NativePath turns units 0xDC80 to 0xDCFF back into their byte, so such
 * a name survives the round trip. Every other function here goes through these two conversions.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"

namespace kivu::platform {

std::optional<std::u16string> ExecutablePath() {
    // /proc/self/exe names the file even when it was started through a link or a relative path.
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink writes no terminator, so its returned count bounds the view; one byte of the buffer
    // is held back.
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::nullopt;
    return PathFromNative(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

std::u16string PathFromNative(std::string_view native) {
    std::u16string path;
    path.reserve(native.size());
    const auto* p = reinterpret_cast<const unsigned char*>(native.data());
    const auto* end = p + native.size();
    while (p < end) {
        const Utf8Sequence sequence = DecodeUtf8(p, end);
        if (!sequence.valid) {
            // Each byte that is not UTF-8 on its own, so that NativePath gives it back.
            path.push_back(static_cast<char16_t>(0xDC00 | *p++));
            continue;
        }
        AppendUtf16(path, sequence.value);
        p += sequence.length;
    }
    return path;
}

std::string NativePath(std::u16string_view path) {
    std::string native;
    native.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i];
        // A valid pair is one code point, written as a single four-byte sequence.
        if (IsHighSurrogate(unit) && i + 1 < path.size() && IsLowSurrogate(path[i + 1])) {
            char bytes[4];
            native.append(bytes, static_cast<std::size_t>(EncodeUtf8(CombineSurrogates(unit, path[i + 1]), bytes)));
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            native.push_back(static_cast<char>(unit & 0xFF));  // a byte that was not UTF-8
        } else if (IsSurrogate(unit)) {
            native.push_back('?');
        } else {
            char bytes[4];
            native.append(bytes, static_cast<std::size_t>(EncodeUtf8(unit, bytes)));
        }
    }
    return native;
}

std::filesystem::path FileSystemPath(std::u16string_view path) { return std::filesystem::path(NativePath(path)); }

std::u16string FromFileSystemPath(const std::filesystem::path& path) { return PathFromNative(path.native()); }

bool FileExists(std::u16string_view path) {
    struct stat info {};
    // Only regular files count: a folder, or a link to one, gives false.
    return stat(NativePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderWritable(std::u16string_view folder) {
    const std::string native = NativePath(folder);
    // An empty folder means the current one; X_OK is needed as well to create entries in a folder.
    return access(native.empty() ? "." : native.c_str(), W_OK | X_OK) == 0;
}

std::optional<std::u16string> UserStateFolder() {
    // The XDG base directories: a relative $XDG_STATE_HOME is invalid and is ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    // For example, HOME=/home/a gives "/home/a/.local/state/", always with a trailing slash.
    if (state != nullptr && state[0] == '/') return PathFromNative(state) + u"/";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return PathFromNative(home) + u"/.local/state/";
    return std::nullopt;
}

ScopedCurrentDirectory::ScopedCurrentDirectory(std::u16string_view folder) {
    std::vector<char> buffer(PATH_MAX + 1);
    // With the old folder unknown, nothing is changed and the destructor does nothing.
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return;
    previous_ = buffer.data();
    // changed_ is set only on success, so the destructor goes back only after a real change.
    changed_ = chdir(NativePath(folder).c_str()) == 0;
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    if (changed_) {
        // Nothing sensible is left to do when the old folder has gone.
        [[maybe_unused]] int ignored = chdir(previous_.c_str());
    }
}

}  // namespace kivu::platform
