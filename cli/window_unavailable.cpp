// Kivu Updata [-BIN FILE] in a build without a window host: says so, in a box as well, since
// whoever double-clicked the program has no console to read.
#include "cli/cli.h"
#include "cli/commands.h"
#include "platform/message_box.h"

namespace kivu::cli {

int RunWindow(std::span<const std::string>) {
    platform::ShowMessageBox(
        u"This build of Kivu Updata has no window yet. 'Kivu Updata --headless' updates the device without one.");
    return kExitUsage;
}

}  // namespace kivu::cli
