// The files an update reads from a release folder, as its settings name them: what a manifest
// must list (release make writes them, a check requires them).
#pragma once

#include <string>
#include <vector>

#include "updater/config/settings.h"

namespace kivu::cli {

// UpdataSetting.xml, the OTA image and, for the receiver, the MCU image (UTF-8 names).
std::vector<std::string> FilesTheUpdateReads(const config::UpdateSettings& settings);

}  // namespace kivu::cli
