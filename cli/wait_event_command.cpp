// Kivu Updata wait-event progress|finish [--timeout SECONDS]: waits for one pulse of the
// updater's named event, so that other processes can follow a transfer. Exit status 0 when it
// was pulsed, 1 when the time ran out, 3 when the event cannot be opened or was destroyed while
// waiting (a script must tell a quiet updater from one it can never hear), 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"
#include "platform/named_event.h"
#include "updater/ota/update_engine.h"

namespace kivu::cli {

namespace {
constexpr int kExitEventUnavailable = 3;
}  // namespace

int RunWaitEventCommand(std::span<const std::string> args, isp::Programmer&) {
    std::u16string name;
    std::optional<std::chrono::milliseconds> timeout;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if ((arg == "progress" || arg == "finish") && name.empty()) {
            name = ota::EventName(arg == "progress" ? ota::kProgressEventName : ota::kFinishEventName);
        } else if (arg == "--timeout") {
            if (i + 1 >= args.size()) return CommandUsageError("wait-event", "missing value for --timeout");
            const std::string& text = args[++i];
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(seconds >= 0) || seconds > 1e9) {
                return CommandUsageError("wait-event", "'" + text + "' is not a number of seconds for --timeout");
            }
            timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        } else if (!arg.empty() && arg[0] == '-') {
            return CommandUsageError("wait-event", "unknown option '" + arg + "'");
        } else if (name.empty()) {
            return CommandUsageError("wait-event", "unknown event '" + arg + "' (progress or finish)");
        } else {
            return CommandUsageError("wait-event", "unexpected argument '" + arg + "'");
        }
    }
    if (name.empty()) return CommandUsageError("wait-event", "missing the event: progress or finish");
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
