// Kivu Updata xml FILE SECTION KEY [--json]: what the updater's XML reader makes of a file.
#include <cstdio>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "platform/text.h"
#include "updater/config/xml_document.h"

namespace kivu::cli {

int RunXmlCommand(std::span<const std::string> args, isp::Programmer&) {
    bool json = false;
    std::vector<std::string> positional;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return CommandUsageError("xml", "unknown option '" + arg + "'");
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 3) {
        static const char* const kNames[] = {"FILE", "SECTION", "KEY"};
        std::string missing;
        for (std::size_t k = positional.size(); k < 3; ++k) missing += std::string(missing.empty() ? "" : " ") + kNames[k];
        return CommandUsageError("xml", "missing " + missing);
    }
    if (positional.size() > 3) return CommandUsageError("xml", "unexpected argument '" + positional[3] + "'");

    config::XmlDocument document;
    const bool loaded = document.ReadFile(platform::Utf8ToUtf16(positional[0]));
    const bool wellFormed = loaded && document.Parse();
    bool found = false;
    const std::u16string value =
        document.LookupValue(platform::Utf8ToUtf16(positional[1]), platform::Utf8ToUtf16(positional[2]), &found);

    if (json) {
        PrintJson(nlohmann::ordered_json{{"loaded", loaded},
                   {"well_formed", wellFormed},
                   {"result", Utf8(document.result())},
                   {"value", Utf8(value)},
                   {"found", found}});
    } else {
        if (!wellFormed) std::fprintf(stderr, "%s\n", Utf8(document.result()).c_str());
        if (!found && loaded) {
            std::fprintf(stderr, "Kivu Updata xml: no %s in %s\n", positional[2].c_str(), positional[1].c_str());
        }
        std::printf("%s\n", Utf8(value).c_str());
    }
    return loaded ? kExitOk : kExitFailure;
}

}  // namespace kivu::cli
