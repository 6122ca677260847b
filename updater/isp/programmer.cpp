/*
 * Builds the library's path and load-failure text from the platform's separator and module suffix.
 * Decides whether a library that is present is blocked by the plug-in module its INI file names.
 * Picks the hosted or the in-process programmer.
 */
#include "updater/isp/programmer.h"

#include <utility>

#include "platform/ini_file.h"
#include "platform/os.h"
#include "platform/path.h"
#include "updater/isp/hosted_programmer.h"
#include "updater/isp/in_process_programmer.h"
#include "updater/isp/module_bitness.h"

namespace kivu::isp {

std::u16string LibraryRelativePath() {
    return std::u16string(u"Bin") + platform::kPathSeparator + u"MRW5160HIDISPSDK" + platform::kModuleSuffix;
}

std::u16string LoadFailure() {
    return u"Failed to load MRW5160HIDISPSDK" + std::u16string(platform::kModuleSuffix) + u".";
}

std::optional<std::u16string> PlugInProblem(const std::u16string& programFolder) {
    // A missing library cannot be blocked by its plug-in, so nullopt leaves the caller with its
    // general not-available line.
    if (!platform::FileExists(programFolder + LibraryRelativePath())) return std::nullopt;
    const std::u16string ini = platform::HostIniPath(programFolder);
    const std::u16string module = platform::ReadProfileString(u"Plugin", u"Module", u"", ini);
    // Without a module named, a library that fails may be any library: its own box is not known.
    if (module.empty()) return std::nullopt;
    const std::u16string path = platform::ResolveAgainst(programFolder, module);
    if (!platform::FileExists(path)) {
        // The message names the folder the file belongs in. For a resolved path ending in
        // Bin/x.so, folder runs up to and including the last separator, and name is x.so. Without
        // a separator, the program folder is used.
        const std::size_t slash = path.rfind(platform::kPathSeparator);
        const std::u16string folder = slash == std::u16string::npos ? programFolder : path.substr(0, slash + 1);
        const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
        return u"the maker's programmer plug-in " + name + u" is missing: add it to " + folder + u" (the file that " +
               ini.substr(ini.rfind(platform::kPathSeparator) + 1) + u" names in [Plugin] Module)";
    }
    // A readable module of the other width gives an empty string: the plug-in is the cause, but
    // the bitness line names it. A width of 0, from an unreadable file or an unknown format, is
    // not taken as the cause.
    if (ModuleBits(path) != 0 && ModuleBits(path) != static_cast<int>(sizeof(void*) * 8)) return std::u16string();
    return std::nullopt;
}

std::unique_ptr<Programmer> ChooseProgrammer(std::optional<ProgrammerHostCommand> host) {
    if (host) return std::make_unique<HostedProgrammer>(std::move(*host));
    return std::make_unique<InProcessProgrammer>();
}

}  // namespace kivu::isp
