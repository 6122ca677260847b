// Kivu Updata xml FILE SECTION KEY [--json]: what the updater's XML reader makes of a file.
#include <cstdio>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "platform/text.h"
#include "updater/config/xml_document.h"

namespace kivu::cli {

// Takes the file, the section and the key from the first three operands. The lookup runs even when
// reading or parsing failed, so the "value" and "found" fields are always reported.
int RunXmlCommand(const CommandLine& line, ProcessSetup&) {
    const bool json = line.Has("--json");
    const std::vector<std::string>& positional = line.operands;
    config::XmlDocument document;
    const bool loaded = document.ReadFile(platform::Utf8ToUtf16(positional[0]));
    // Parse runs only after a successful read.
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
        // The missing-key note is skipped for an unreadable file, whose failure is already given
        // by the result text above.
        if (!found && loaded) {
            std::fprintf(stderr, "Kivu Updata xml: no %s in %s\n", positional[2].c_str(), positional[1].c_str());
        }
        std::printf("%s\n", Utf8(value).c_str());
    }
    // Only loading decides the exit status: a file that is malformed, or that lacks the key, still
    // exits with kExitOk.
    return loaded ? kExitOk : kExitFailure;
}

}  // namespace kivu::cli
