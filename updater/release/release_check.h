// A release folder held against its manifest: the signature by a key the program trusts, then
// every file's size and SHA-256. The files' bytes are kept, so that what was checked is what an
// update sends (never a second read between the check and the use).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "updater/config/settings.h"
#include "updater/release/release_manifest.h"

namespace kivu::release {

enum class ManifestState {
    kAbsent,      // no release.json: the folder is a release as before manifests
    kUnreadable,  // there, but it cannot be read or does not parse (problem says why)
    kRead,
};

enum class SignatureState {
    kNotChecked,  // no key is trusted (Keys/ is empty or absent): the release is not signed
    kValid,       // signed by `key`
    kMissing,     // keys are trusted, and the release carries no signature
    kInvalid,     // no trusted key made this signature of these bytes
};

enum class FileState { kMatches, kMissing, kUnreadable, kSizeDiffers, kHashDiffers };

struct FileCheck {
    ManifestFile expected;
    FileState state = FileState::kMissing;
    std::uint64_t size = 0;  // what the folder holds, when it could be read
    std::string sha256;
};

struct ReleaseCheck {
    ManifestState manifestState = ManifestState::kAbsent;
    Manifest manifest;
    SignatureState signature = SignatureState::kNotChecked;
    std::string key;                // the trusted key's name (Keys/maker.pem) for kValid
    std::vector<std::string> keys;  // the trusted keys' names
    std::vector<FileCheck> files;
    // Each reason the release may not be used, in words naming the file or key.
    std::vector<std::string> problems;
    // Notes that are no refusal: "the release is not signed".
    std::vector<std::string> notes;

    // The bytes of each file that matched, by name: what an update may send.
    std::map<std::string, std::string, std::less<>> contents;

    bool HasManifest() const { return manifestState != ManifestState::kAbsent; }
    // Whether an update may use the release: no manifest (as before), or one that holds.
    bool Usable() const { return problems.empty(); }
};

// Checks `releaseFolder` (ending in the path separator) with the keys in `keysFolder` (the
// program folder's Keys/, ending in the separator). `requiredFiles` are the names the settings
// make an update read: each must be in the manifest.
ReleaseCheck CheckRelease(const std::u16string& releaseFolder, const std::u16string& keysFolder,
                          const std::vector<std::string>& requiredFiles);

// The files an update reads from a release folder, as its settings name them (UTF-8): the
// settings file, the OTA image and, for the receiver, the MCU image. A manifest must list them.
std::vector<std::string> FilesTheUpdateReads(const config::UpdateSettings& settings);

// A state's word for the output: "valid", "missing", ...
const char* SignatureStateWord(SignatureState state);
const char* FileStateWord(FileState state);

}  // namespace kivu::release
