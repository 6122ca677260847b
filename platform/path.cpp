#include "platform/path.h"

#include <filesystem>

#include "platform/os.h"

namespace kivu::platform {

bool GetProgramFolder(std::u16string& folder) {
    std::optional<std::u16string> path = ExecutablePath();
    if (!path) return false;
    std::size_t cut = path->rfind(kPathSeparator);
    folder = (cut == std::u16string::npos) ? std::u16string() : path->substr(0, cut + 1);
    return true;
}

std::u16string ResolveAgainst(const std::u16string& folder, const std::u16string& name) {
    if (name.empty()) return {};
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = folder.empty() ? fs::current_path(error) : FileSystemPath(folder);
    if (error) return {};
    fs::path target = FileSystemPath(name);
    if (target.is_relative()) target = base / target;
    std::u16string full = FromFileSystemPath(target.lexically_normal());
    // Where the platform has a path limit (Windows' 259 characters), a longer name cannot be
    // opened and counts as none; Linux has no such limit, so a deep program folder still works.
    if (kMaxPathLength != 0 && full.size() > kMaxPathLength) return {};
    return full;
}

bool CreateFolders(std::u16string_view folder) {
    std::error_code error;
    const std::filesystem::path path = FileSystemPath(folder);
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

std::u16string HostIniName(const std::u16string& executablePath) {
    const std::size_t slash = executablePath.rfind(kPathSeparator);
    std::u16string name = slash == std::u16string::npos ? executablePath : executablePath.substr(slash + 1);
    // Where executables carry an extension ("Kivu Updata.exe"), the last one is cut.
    if (*kExecutableSuffix != u'\0') {
        const std::size_t dot = name.rfind(u'.');
        if (dot != std::u16string::npos) name.resize(dot);
    }
    if (name.size() > 255) name.resize(255);
    return name + u".ini";
}

std::u16string HostIniPath(const std::u16string& folder) {
    const std::optional<std::u16string> program = ExecutablePath();
    return program ? ResolveAgainst(folder, HostIniName(*program)) : std::u16string();
}

}  // namespace kivu::platform
