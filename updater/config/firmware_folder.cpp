#include "updater/config/firmware_folder.h"

#include <mutex>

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

}  // namespace kivu::config
