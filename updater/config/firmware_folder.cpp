/*
 * Keeps the named firmware folder in one string under a mutex, so setting and reading it from
 * different threads are serialized. An empty string means no folder is named, and FirmwareFolder
 * then falls back to the program folder. WhyNotThere explains a missing file by its name alone,
 * either a '\' where folders are separated with '/' or a listing of its parent folder.
 */
#include "updater/config/firmware_folder.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu::config {

namespace {

std::mutex g_mutex;
std::u16string g_folder;  // guarded by g_mutex

}  // namespace

void SetFirmwareFolder(std::u16string folder) {
    std::lock_guard lock(g_mutex);
    g_folder = std::move(folder);
}

std::u16string FirmwareFolder(const std::u16string& programFolder) {
    std::lock_guard lock(g_mutex);
    return g_folder.empty() ? programFolder : g_folder;
}

bool FirmwareFolderNamed() {
    std::lock_guard lock(g_mutex);
    return !g_folder.empty();
}

std::u16string WhyNotThere(const std::u16string& folder, const std::u16string& name) {
    if (platform::kPathSeparator != u'\\' && name.find(u'\\') != std::u16string::npos) {
        return u"its name has '\\', which is no folder separator on this system: write '/' in the settings";
    }
    const std::u16string path = folder + name;
    // The path splits at its last separator into a parent that keeps the separator and a leaf.
    // Without a separator the parent is empty, "." is listed, and the results join to the empty
    // parent.
    const std::size_t cut = path.rfind(platform::kPathSeparator);
    const std::u16string parent = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
    const std::u16string leaf = cut == std::u16string::npos ? path : path.substr(cut + 1);
    const auto same = [](char16_t a, char16_t b) { return platform::AsciiLower(a) == platform::AsciiLower(b); };
    std::error_code failed;
    std::filesystem::directory_iterator entries(platform::FileSystemPath(parent.empty() ? u"." : parent), failed);
    // A listing that cannot be opened or advanced ends the loop quietly, and the answer is then
    // empty.
    for (; !failed && entries != std::filesystem::directory_iterator(); entries.increment(failed)) {
        const std::u16string other = platform::FromFileSystemPath(entries->path().filename());
        // Only ASCII letters fold. The exact name is excluded, and FileExists must confirm the
        // other name too.
        if (other != leaf && std::ranges::equal(other, leaf, same) && platform::FileExists(parent + other)) {
            return parent + other + u" is there, whose name differs only in case: the settings must name it as it is";
        }
    }
    return {};
}

}  // namespace kivu::config
