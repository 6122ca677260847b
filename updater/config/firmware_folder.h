// Where the settings and the firmware files are read from: the program folder, or a folder the
// user names (--firmware-folder) when the program folder is the system's (an installed
// package) or a maker ships a release as a folder of its own. The skin, the ISP library and
// its plug-in, and the log stay with the program.
#pragma once

#include <string>

namespace kivu::config {

// Names the folder (ending in the path separator), or none with an empty one. Set before any
// run starts; read from any thread.
void SetFirmwareFolder(std::u16string folder);

// The named folder, or `programFolder` when none is named.
std::u16string FirmwareFolder(const std::u16string& programFolder);

// Whether a folder was named.
bool FirmwareFolderNamed();

// Why the file `name` of `folder`, which is not there, may have been meant by the settings: a '\'
// in its name where this system separates folders with '/', or a file of the folder whose name
// differs only in case (a release made on a system that does not tell them apart). Empty when
// its name shows nothing.
std::u16string WhyNotThere(const std::u16string& folder, const std::u16string& name);

}  // namespace kivu::config
