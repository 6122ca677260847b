// The ISP side of `check`: the facade library the updater binds at start-up (found, loadable,
// its three exports) and the programmer plug-in that the facade's INI file names (its module
// and its Config file).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "updater/isp/programmer.h"

namespace kivu::cli {

struct FileCheck {
    std::string path;
    bool found = false;
    bool loadable = false;  // modules only
    bool emulated = false;  // the emulated programmer plug-in
    std::string reason;     // why it cannot be loaded
};

struct IspCheck {
    FileCheck library;
    std::vector<std::pair<std::string, bool>> exports;  // name, present
    std::string ini;
    FileCheck module;
    FileCheck config;
    std::vector<std::string> messages;  // what the library showed while it started

    // Whether the updater could bind the library and the library could start its plug-in.
    bool usable() const;
};

// Why the library cannot be loaded from this program folder when its path is longer than the
// system allows (`limit` characters, 0 for none); empty when it fits.
std::string LibraryPathProblem(const std::u16string& programFolder, std::size_t limit);

// Loads what the updater would load, as it would, through `programmer`; each problem found is
// added to `problems`.
IspCheck CheckIsp(const std::u16string& programFolder, isp::Programmer& programmer, std::vector<std::string>& problems);

nlohmann::ordered_json IspJson(const IspCheck& check);
void PrintIspText(const IspCheck& check);

}  // namespace kivu::cli
