// Kivu Updata image FILE [--chunk N] [--object M] [--report-length L] [--json]: the image and
// chunk list that the updater would send for a firmware file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "platform/text.h"
#include "updater/hid/hid_device.h"
#include "updater/ota/firmware_image.h"

namespace kivu::cli {

namespace {

bool ParseNumber(const std::string& text, unsigned long maximum, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0' && value <= maximum;
}

struct ImageRequest {
    bool json = false;
    std::string file;
    unsigned long chunk = 56, object = 4096, reportLength = hid::kMaxReportLength;
};

// The request, or what is wrong with the arguments.
std::string ParseImageArguments(std::span<const std::string> args, ImageRequest& request) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option's number: what was wrong with it, or empty.
        auto number = [&](unsigned long maximum, unsigned long& value) -> std::string {
            if (i + 1 >= args.size()) return "missing value for " + arg;
            const std::string& text = args[++i];
            if (!ParseNumber(text, maximum, value)) {
                return "'" + text + "' is not a number from 0 to " + std::to_string(maximum) + " for " + arg;
            }
            return {};
        };
        std::string wrong;
        if (arg == "--json") {
            request.json = true;
        } else if (arg == "--chunk") {
            wrong = number(0xFFFF, request.chunk);
        } else if (arg == "--object") {
            wrong = number(0xFFFFFFFF, request.object);
        } else if (arg == "--report-length") {
            wrong = number(0xFFFF, request.reportLength);
        } else if (!arg.empty() && arg[0] == '-') {
            wrong = "unknown option '" + arg + "'";
        } else if (!request.file.empty()) {
            wrong = "unexpected argument '" + arg + "' (the FILE is '" + request.file + "')";
        } else {
            request.file = arg;
        }
        if (!wrong.empty()) return wrong;
    }
    return request.file.empty() ? "missing FILE" : "";
}

void RenderJson(const ota::FirmwareImage& image) {
    nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
    for (const ota::FirmwareChunk& c : image.chunks) chunks.push_back(c.length);
    PrintJson(nlohmann::ordered_json{{"length", image.length},
                                     {"sum16", image.sum16},
                                     {"trailer_appended", image.trailerAppended},
                                     {"chunks", chunks}});
}

void RenderText(const std::string& file, const ota::FirmwareImage& image) {
    std::printf("%s: %d bytes%s, sum16 0x%04X, %zu chunks\n", file.c_str(), image.length,
                image.trailerAppended ? " with the trailer appended" : "", image.sum16, image.chunks.size());
    std::size_t offset = 0;
    for (std::size_t k = 0; k < image.chunks.size(); ++k) {
        std::printf("  chunk %zu at %zu: %u bytes, sum16 0x%04X\n", k, offset, image.chunks[k].length,
                    image.chunks[k].sum16);
        offset += image.chunks[k].length;
    }
}

}  // namespace

int RunImageCommand(std::span<const std::string> args, isp::Programmer&) {
    ImageRequest request;
    const std::string wrong = ParseImageArguments(args, request);
    if (!wrong.empty()) return CommandUsageError("image", wrong);

    ota::ImageSource source;
    source.path = platform::Utf8ToUtf16(request.file);
    source.chunkSize = static_cast<std::uint16_t>(request.chunk);
    source.objectSize = static_cast<std::uint32_t>(request.object);
    source.reportLength = static_cast<std::uint16_t>(request.reportLength);
    ota::FirmwareImage image;
    std::u16string refusal;
    if (!ota::LoadImage(image, source, &refusal)) {
        const std::string why = refusal.empty() ? "cannot open " + request.file : Utf8(refusal);
        std::fprintf(stderr, "Kivu Updata image: %s\n", why.c_str());
        PrintJsonErrorIfAsked(why);
        return kExitFailure;
    }
    if (request.json) {
        RenderJson(image);
    } else {
        RenderText(request.file, image);
    }
    return kExitOk;
}

}  // namespace kivu::cli
