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
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::nullopt;
    return PathFromNative(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

namespace {

// The length of the valid UTF-8 sequence at `at` (no overlong forms, no surrogates, at most
// U+10FFFF), or 0 when the bytes there are no such sequence.
std::size_t ValidSequence(std::string_view text, std::size_t at, char32_t& value) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    std::size_t extra = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + extra >= text.size()) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return extra + 1;
}

}  // namespace

std::u16string PathFromNative(std::string_view native) {
    std::u16string path;
    path.reserve(native.size());
    for (std::size_t i = 0; i < native.size();) {
        char32_t value = 0;
        const std::size_t length = ValidSequence(native, i, value);
        if (length == 0) {
            path.push_back(static_cast<char16_t>(0xDC00 | static_cast<unsigned char>(native[i])));
            ++i;
            continue;
        }
        AppendUtf16(path, value);
        i += length;
    }
    return path;
}

std::string NativePath(std::u16string_view path) {
    std::string native;
    native.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
            char bytes[4];
            const char32_t value = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (path[i + 1] - 0xDC00);
            native.append(bytes, static_cast<std::size_t>(EncodeUtf8(value, bytes)));
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            native.push_back(static_cast<char>(unit & 0xFF));  // a byte that was not UTF-8
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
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
    return stat(NativePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderWritable(std::u16string_view folder) {
    const std::string native = NativePath(folder);
    return access(native.empty() ? "." : native.c_str(), W_OK | X_OK) == 0;
}

std::optional<std::u16string> UserStateFolder() {
    // The XDG base directories: a relative $XDG_STATE_HOME is invalid and is ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return PathFromNative(state) + u"/";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return PathFromNative(home) + u"/.local/state/";
    return std::nullopt;
}

ScopedCurrentDirectory::ScopedCurrentDirectory(std::u16string_view folder) {
    std::vector<char> buffer(PATH_MAX + 1);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return;
    previous_ = buffer.data();
    changed_ = chdir(NativePath(folder).c_str()) == 0;
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    if (changed_) {
        // Nothing sensible is left to do when the old folder has gone.
        [[maybe_unused]] int ignored = chdir(previous_.c_str());
    }
}

}  // namespace kivu::platform
