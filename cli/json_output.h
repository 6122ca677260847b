// JSON output of the diagnostics: UTF-8, one object per run.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace kivu::cli {

// Prints the value on one line; text that is not UTF-8 is replaced, never a crash.
void PrintJson(const nlohmann::ordered_json& value);

std::string Utf8(const std::u16string& text);

// "093A:822A": how every command's JSON names a device.
std::string UsbIdText(std::uint32_t vendorId, std::uint32_t productId);

// Whether the command line asked for JSON. Then a command that fails before its own output also
// prints {"error": "..."} on standard output, so that a script always reads an object.
void AskForJsonErrors(bool asked);
void PrintJsonErrorIfAsked(const std::string& what);

}  // namespace kivu::cli
