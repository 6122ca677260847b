#include "cli/check_isp.h"

#include <cstdio>
#include <iterator>
#include <optional>
#include <string_view>

#include "cli/json_output.h"
#include "emulator/install.h"
#include "platform/dynamic_module.h"
#include "platform/ini_file.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"
#include "updater/isp/module_bitness.h"
#include "updater/isp/programmer.h"

namespace kivu::cli {

namespace {

nlohmann::ordered_json FileJson(const FileCheck& file, bool module) {
    nlohmann::ordered_json json{{"path", file.path}, {"found", file.found}};
    if (module) {
        json["loadable"] = file.loadable;
        if (file.emulated) json["emulated"] = true;
        if (!file.reason.empty()) json["reason"] = file.reason;
    }
    return json;
}

const char* State(const FileCheck& file, bool module) {
    if (!file.found) return "not found";
    if (!module) return "found";
    if (file.emulated) return "found, the emulated programmer";
    return file.loadable ? "found, loadable" : "found, cannot be loaded";
}

}  // namespace

bool IspCheck::usable() const {
    bool all = library.loadable && module.loadable && config.found;
    for (const auto& [name, present] : exports) all = all && present;
    return all;
}

std::string LibraryPathProblem(const std::u16string& programFolder, std::size_t limit) {
    const std::size_t length = (programFolder + isp::LibraryRelativePath()).size();
    if (limit == 0 || length <= limit) return {};
    return "the program folder's path is too long for the ISP library: " + std::to_string(length) + " characters to " +
           Utf8(isp::LibraryRelativePath()) + ", where this system allows " + std::to_string(limit) +
           "; move the program to a shorter path";
}

namespace {

static_assert(std::string_view(emulator::kMarkerExport) == kEmulatedProgrammerExport);

// A module's state from what was found of it: found here, loaded where the details were made.
FileCheck ModuleCheck(const std::u16string& path, bool loaded, const std::string& reason) {
    FileCheck check;
    check.path = platform::NativePath(path);
    check.found = platform::FileExists(path);
    if (!check.found) return check;
    check.loadable = loaded;
    if (!loaded) check.reason = reason;
    return check;
}

}  // namespace

IspCheck CheckIsp(const std::u16string& programFolder, isp::Programmer& programmer,
                  std::vector<std::string>& problems) {
    IspCheck check;
    if (std::string tooLong = LibraryPathProblem(programFolder, platform::kMaxPathLength); !tooLong.empty()) {
        problems.push_back(std::move(tooLong));
    }
    check.library.path = platform::NativePath(programFolder + isp::LibraryRelativePath());
    // The plug-in first: the library's start-up loads it, and its own reason is clearer. The
    // library reads it from the INI file named after this program, as it will in the updater.
    const std::u16string ini = platform::HostIniPath(programFolder);
    check.ini = platform::NativePath(ini);
    const std::u16string module = platform::ReadProfileString(u"Plugin", u"Module", u"", ini);
    const std::u16string config = platform::ReadProfileString(u"Plugin", u"Config", u"", ini);
    if (!module.empty()) check.module.path = platform::NativePath(platform::ResolveAgainst(programFolder, module));
    // Nothing is loaded in this process after a plug-in that hangs or crashes while loading, nor
    // when the host has loaded it.
    isp::Inspection found = programmer.Inspect(programFolder);
    // The library's own boxes; the binding's (that it failed) are said here in check's words.
    check.messages = std::move(found.libraryMessages);
    if (!found.details) {
        problems.push_back(found.problem);
        for (FileCheck* file : {&check.library, &check.module}) {
            file->found = !file->path.empty() && platform::FileExists(platform::PathFromNative(file->path));
            file->reason = found.problem;
        }
    }
    const std::optional<isp::BindingDetails>& details = found.details;
    if (module.empty()) {
        problems.push_back("the INI file " + check.ini + " names no [Plugin] Module");
    } else if (details) {
        check.module =
            ModuleCheck(platform::ResolveAgainst(programFolder, module), details->moduleLoaded, details->moduleReason);
        if (!check.module.found) problems.push_back("plug-in module not found: " + check.module.path);
        if (check.module.found && !check.module.loadable) {
            // The system says only that the load failed; a module of the other bitness is the
            // common cause with a maker's plug-in.
            const std::string other = isp::OtherBitnessProblem(platform::ResolveAgainst(programFolder, module));
            problems.push_back(other.empty()
                                   ? "plug-in module " + check.module.path + " cannot be loaded: " + check.module.reason
                                   : other);
        }
        check.module.emulated = check.module.loadable && details->moduleEmulated;
        // A staged folder copied to a PC names it; it would report a programmed MCU for a real
        // receiver without programming anything.
        if (check.module.emulated && !emulator::EmulationAllowed()) {
            problems.push_back("the INI file " + check.ini + " names the emulated programmer " + check.module.path +
                               ", which acts only on the emulated HID bus: name the maker's plug-in");
        }
    }
    if (config.empty()) {
        problems.push_back("the INI file " + check.ini + " names no [Plugin] Config");
    } else {
        const std::u16string path = platform::ResolveAgainst(programFolder, config);
        check.config.path = platform::NativePath(path);
        check.config.found = platform::FileExists(path);
        if (!check.config.found) problems.push_back("plug-in Config file not found: " + check.config.path);
    }

    if (!details) return check;
    check.library =
        ModuleCheck(programFolder + isp::LibraryRelativePath(), details->libraryLoaded, details->libraryReason);
    if (!check.library.found) problems.push_back("ISP library not found: " + check.library.path);
    if (check.library.found && !check.library.loadable) {
        // A crash in the start-up that the system contained is the plug-in's crash, as in the update.
        if (check.library.reason.starts_with(platform::kStartUpCrashed)) {
            problems.push_back("the programmer plug-in crashed while loading (" + check.library.reason + ")");
        } else {
            problems.push_back("ISP library " + check.library.path + " cannot be loaded: " + check.library.reason);
        }
        const std::string other = isp::OtherBitnessProblem(programFolder + isp::LibraryRelativePath());
        if (!other.empty()) problems.push_back(other);
    }
    for (std::size_t i = 0; i < std::size(kFacadeExports); ++i) {
        const bool present = check.library.loadable && (details->exports & (1u << i)) != 0;
        check.exports.emplace_back(kFacadeExports[i], present);
        if (check.library.loadable && !present)
            problems.push_back(std::string("ISP library does not export ") + kFacadeExports[i]);
    }
    for (const std::string& message : check.messages) problems.push_back("ISP library says: " + message);
    return check;
}

nlohmann::ordered_json IspJson(const IspCheck& check) {
    nlohmann::ordered_json exports = nlohmann::ordered_json::object();
    for (const auto& [name, present] : check.exports) exports[name] = present;
    nlohmann::ordered_json library = FileJson(check.library, true);
    library["exports"] = exports;
    return {{"library", library},
            {"plugin",
             {{"ini", check.ini}, {"module", FileJson(check.module, true)}, {"config", FileJson(check.config, false)}}},
            {"usable", check.usable()}};
}

void PrintIspText(const IspCheck& check) {
    std::printf("ISP library: %s (%s)\n", check.library.path.c_str(), State(check.library, true));
    if (check.library.loadable) {
        std::string exports;
        for (const auto& [name, present] : check.exports) exports += " " + name + (present ? "" : " [missing]");
        std::printf("  exports:%s\n", exports.c_str());
    }
    std::printf("Plug-in (%s):\n", check.ini.c_str());
    std::printf("  Module %s (%s)\n", check.module.path.empty() ? "-" : check.module.path.c_str(),
                check.module.path.empty() ? "not named" : State(check.module, true));
    std::printf("  Config %s (%s)\n", check.config.path.empty() ? "-" : check.config.path.c_str(),
                check.config.path.empty() ? "not named" : State(check.config, false));
}

}  // namespace kivu::cli
