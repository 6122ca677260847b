/*
 * Resolves file names from a scenario inside the scenario's folder, reads which replay output
 * files the environment names, and opens and writes those files. PathInFolder checks a name as
 * written first: it must be non-empty, relative and free of "..". Only then does it compare
 * canonical forms to catch links. The write helpers report failures on standard error and not to
 * the caller.
 */
#include "emulator/hid/scenario_paths.h"

#include <cstdio>
#include <system_error>

#include "platform/environment.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu::emulator {

namespace {

// Whether `path` is `folder` or lies under it, both canonical.
bool Under(const std::filesystem::path& folder, const std::filesystem::path& path) {
    // Compares component by component, so "/a/b" holds "/a/b/c" but not "/a/bc": the parts "b" and
    // "bc" differ even though one string starts with the other.
    auto at = path.begin();
    for (const auto& part : folder) {
        if (at == path.end() || *at != part) return false;
        ++at;
    }
    return true;
}

}  // namespace

bool PathInFolder(const std::filesystem::path& folder, const std::string& name, std::filesystem::path& resolved,
                  std::string& error) {
    const std::filesystem::path path = platform::FileSystemPath(platform::Utf8ToUtf16(name));
    // A name such as "logs/" has an empty filename and is refused here, as an empty name is.
    if (name.empty() || path.filename().empty()) {
        error = "'" + name + "' names no file";
        return false;
    }
    // A root name alone is refused too, as on Windows "C:file" is not absolute yet does not
    // resolve against the folder.
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) {
        error = "'" + name + "' is an absolute path: a scenario's files are in its folder";
        return false;
    }
    // Any ".." is refused, even one that would land back inside, such as "a/../b".
    for (const auto& part : path) {
        if (part == "..") {
            error = "'" + name + "' leaves the scenario's folder: a scenario's files are in its folder";
            return false;
        }
    }
    resolved = folder / path;
    // A folder inside that is a link to elsewhere leaves it too. The file itself is opened
    // without following a link.
    std::error_code failed;
    // weakly_canonical resolves links along the part of a path that exists and keeps the rest as
    // written, so a file not yet created can still be checked.
    const std::filesystem::path home = std::filesystem::weakly_canonical(folder, failed);
    const std::filesystem::path there =
        failed ? std::filesystem::path() : std::filesystem::weakly_canonical(resolved.parent_path(), failed);
    // A folder that cannot be made canonical counts as leaving it.
    if (failed || !Under(home, there)) {
        error =
            "'" + name + "' leads out of the scenario's folder through a link: a scenario's files are in its folder";
        return false;
    }
    return true;
}

ReplayOutputs ReplayOutputsFromEnvironment() {
    ReplayOutputs outputs;
    outputs.receivedImage = platform::GetEnvironment(kReplayReceivedImageVariable).value_or("");
    outputs.trace = platform::GetEnvironment(kReplayTraceVariable).value_or("");
    return outputs;
}

platform::File OpenOutputFile(const std::string& path) {
    std::string error;
    platform::File file = platform::OpenOwnFileForWriting(platform::Utf8ToUtf16(path), &error);
    if (!file) std::fprintf(stderr, "KIVU_HID_EMULATION: %s cannot be written: %s\n", path.c_str(), error.c_str());
    return file;
}

void WriteOutputFile(const std::string& path, const void* bytes, std::size_t count) {
    platform::File file = OpenOutputFile(path);
    if (!file) return;
    if (std::fwrite(bytes, 1, count, file.get()) != count || std::fflush(file.get()) != 0) {
        std::fprintf(stderr, "KIVU_HID_EMULATION: %s could not be written in full\n", path.c_str());
    }
}

}  // namespace kivu::emulator
