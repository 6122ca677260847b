// Kivu Updata wait-event progress|finish [--timeout SECONDS]: waits for one pulse of the
// updater's named event, so that other processes can follow a transfer. Exit status 0 when it
// was pulsed, 1 when the time ran out, 3 when the event cannot be opened or was destroyed while
// waiting (a script must tell a quiet updater from one it can never hear), 2 for bad arguments.
#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "platform/named_event.h"
#include "updater/ota/update_engine.h"

namespace kivu::cli {

namespace {
constexpr int kExitEventUnavailable = 3;
}  // namespace

int RunWaitEventCommand(const CommandLine& line, ProcessSetup&) {
    const std::u16string name =
        ota::EventName(line.operands.front() == "progress" ? ota::kProgressEventName : ota::kFinishEventName);
    std::optional<std::chrono::milliseconds> timeout;
    if (const std::optional<double> seconds = line.Seconds("--timeout")) {
        timeout = std::chrono::milliseconds(static_cast<long long>(*seconds * 1000));
    }
    std::string why;
    std::unique_ptr<platform::NamedEvent> event = platform::CreateNamedEvent(name, &why);
    if (!event) {
        std::fprintf(stderr, "Kivu Updata wait-event: the event cannot be opened: %s\n", why.c_str());
        return kExitEventUnavailable;
    }
    if (event->Wait(timeout)) return kExitOk;
    if (event->Lost()) {
        std::fprintf(stderr, "Kivu Updata wait-event: the event was destroyed by another process while waiting\n");
        return kExitEventUnavailable;
    }
    std::fprintf(stderr, "Kivu Updata wait-event: no pulse within the timeout\n");
    return kExitFailure;
}

}  // namespace kivu::cli
