// Where the files a scenario names are, and where a replayed recording writes. A scenario may
// come from someone else (a recording attached to a bug report): what it names stays inside its
// own folder, and a recording names no file to write at all.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/file.h"

namespace kivu::emulator {

// `name` from a scenario, resolved in the scenario's `folder`: a relative path that does not
// leave it, by ".." or through a link to a folder elsewhere. False with the reason in `error`.
bool PathInFolder(const std::filesystem::path& folder, const std::string& name, std::filesystem::path& resolved,
                  std::string& error);

// The files a replayed recording writes, named by the person who plays it:
// KIVU_REPLAY_RECEIVED_IMAGE (the image the run sent, at the upgrade the device accepted) and
// KIVU_REPLAY_TRACE (a trace as `ota.trace` writes it). Empty: none.
struct ReplayOutputs {
    std::string receivedImage;
    std::string trace;
};
inline constexpr const char* kReplayReceivedImageVariable = "KIVU_REPLAY_RECEIVED_IMAGE";
inline constexpr const char* kReplayTraceVariable = "KIVU_REPLAY_TRACE";
ReplayOutputs ReplayOutputsFromEnvironment();

// Opens a file the emulator writes (`path` in UTF-8) from its start, as the user's own regular
// file and never through a link; null, said on standard error, when it cannot be.
platform::File OpenOutputFile(const std::string& path);
// Writes `count` bytes to such a file, in place of what it held.
void WriteOutputFile(const std::string& path, const void* bytes, std::size_t count);

}  // namespace kivu::emulator
