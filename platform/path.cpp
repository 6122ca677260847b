#include "platform/path.h"

namespace kivu::platform {

bool GetProgramFolder(std::u16string& folder) {
    std::optional<std::u16string> path = ExecutablePath();
    if (!path) return false;
    std::size_t cut = path->rfind(kPathSeparator);
    folder = (cut == std::u16string::npos) ? std::u16string() : path->substr(0, cut + 1);
    return true;
}

}  // namespace kivu::platform
