/*
 * Picks the firmware path from the command line, else the settings path, else a file dialog
 * started in the program folder; the first non-empty one wins.
 */
#include "updater/ota/firmware_choice.h"

#include "platform/file_dialog.h"

namespace kivu::ota {

std::u16string BinArgument(const std::u16string& commandLine) {
    const std::size_t at = commandLine.find(u"-BIN");
    // Skips "-BIN" and one separator and keeps the rest of the line, so "-BIN fw.Bin" gives
    // "fw.Bin"; nothing after the separator gives empty.
    if (at == std::u16string::npos || commandLine.size() <= at + 5) return {};
    return commandLine.substr(at + 5);
}

std::u16string ChooseFirmwareFile(const std::u16string& commandLine, const std::u16string& settingsPath,
                                  const std::u16string& programFolder) {
    // Arguments without "-BIN" are ignored rather than taken from their fifth character.
    std::u16string path = BinArgument(commandLine);
    if (path.empty()) path = settingsPath;
    if (path.empty()) {
        platform::OpenFileRequest request;
        request.filter = u"Bin File(*.Bin)|*.Bin|";
        request.defaultExtension = u".Bin";
        request.initialName = u"*.Bin";
        request.startFolder = programFolder;
        path = platform::ChooseFileToOpen(request);
    }
    return path;
}

}  // namespace kivu::ota
