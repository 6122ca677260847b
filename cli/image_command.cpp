// Kivu Updata image FILE [--chunk N] [--object M] [--report-length L] [--json]: the image and
// chunk list that the updater would send for a firmware file.
#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "platform/text.h"
#include "updater/hid/hid_device.h"
#include "updater/ota/firmware_image.h"

namespace kivu::cli {

namespace {

// The JSON lists only each chunk's length; the per-chunk sum16 and offsets appear in the text form
// alone. Keys keep the insertion order shown because the object is ordered_json.
void RenderJson(const ota::FirmwareImage& image) {
    nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
    for (const ota::FirmwareChunk& c : image.chunks) chunks.push_back(c.length);
    PrintJson(nlohmann::ordered_json{{"length", image.length},
                                     {"sum16", image.sum16},
                                     {"trailer_appended", image.trailerAppended},
                                     {"chunks", chunks}});
}

// Each chunk's offset is the running sum of the lengths before it, so chunks of 56, 56 and 20
// bytes are printed at 0, 56 and 112.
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

// The command-line numbers are cast to the widths ImageSource holds. Their defaults are a 56-byte
// chunk, a 4096-byte object and the HID maximum report length.
int RunImageCommand(const CommandLine& line, ProcessSetup&) {
    const std::string file = line.operands.front();
    ota::ImageSource source;
    source.path = platform::Utf8ToUtf16(file);
    source.chunkSize = static_cast<std::uint16_t>(line.Number("--chunk", 56));
    source.objectSize = static_cast<std::uint32_t>(line.Number("--object", 4096));
    source.reportLength = static_cast<std::uint16_t>(line.Number("--report-length", hid::kMaxReportLength));
    ota::FirmwareImage image;
    std::u16string refusal;
    if (!ota::LoadImage(image, source, &refusal)) {
        // An empty refusal means the loader gave no reason, which is taken as the file not
        // opening. The message goes to standard error, and also as {"error": ...} on standard
        // output when JSON was asked, so a script still reads an object.
        const std::string why = refusal.empty() ? "cannot open " + file : Utf8(refusal);
        std::fprintf(stderr, "Kivu Updata image: %s\n", why.c_str());
        PrintJsonErrorIfAsked(why);
        return kExitFailure;
    }
    if (line.Has("--json")) {
        RenderJson(image);
    } else {
        RenderText(file, image);
    }
    return kExitOk;
}

}  // namespace kivu::cli
