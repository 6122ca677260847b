// Which firmware file a run sends: chosen by the caller, apart from reading and cutting it.
#pragma once

#include <string>

namespace kivu::ota {

// "-BIN <name>" on the command line, else the path the update sequence built from the
// settings, else the open-file dialog started in the program folder. Empty when the user
// chose nothing.
std::u16string ChooseFirmwareFile(const std::u16string& commandLine, const std::u16string& settingsPath,
                                  const std::u16string& programFolder);

// The file named after "-BIN" and one separator, or empty when the arguments have no "-BIN".
std::u16string BinArgument(const std::u16string& commandLine);

}  // namespace kivu::ota
