#include "cli/json_output.h"

#include <cstdio>

#include "platform/text.h"

namespace kivu::cli {

void PrintJson(const nlohmann::ordered_json& value) {
    std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);  // a script reads each line as it comes
}

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

std::string UsbIdText(std::uint32_t vendorId, std::uint32_t productId) {
    return Utf8(platform::UsbId(vendorId, productId));
}

namespace {
bool jsonErrorsAsked = false;  // set once, before any command runs
}  // namespace

void AskForJsonErrors(bool asked) { jsonErrorsAsked = asked; }

void PrintJsonErrorIfAsked(const std::string& what) {
    if (jsonErrorsAsked) PrintJson(nlohmann::ordered_json{{"error", what}});
}

}  // namespace kivu::cli
