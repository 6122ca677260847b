// Kivu Updata [-BIN FILE] in a build without a window host: says so on standard error and in a
// box, since whoever double-clicked the program has no console to read.
#include <cstdio>

#include "cli/cli.h"
#include "cli/commands.h"
#include "platform/environment.h"
#include "platform/message_box.h"

namespace kivu::cli {

int RunWindow(std::span<const std::string>) {
    constexpr char16_t kText[] =
        u"This build of Kivu Updata has no window yet. 'Kivu Updata --headless' updates the device without one.";
    std::fprintf(stderr, "Kivu Updata: this build has no window yet; 'Kivu Updata --headless' runs without one\n");
    // Unattended, the box would only print the same words again.
    if (!platform::EnvironmentFlag("KIVU_UNATTENDED")) platform::ShowMessageBox(kText);
    return kExitUsage;
}

}  // namespace kivu::cli
