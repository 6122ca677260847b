// release.json: what a maker's release holds (docs/release-manifest.md). Parsed from text that
// comes from outside, so every field's type and size is checked; unknown fields are left for
// later versions of the format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivu::release {

inline constexpr std::string_view kManifestName = "release.json";
inline constexpr std::string_view kSignatureName = "release.json.sig";
inline constexpr std::string_view kKeysFolderName = "Keys";

// Limits of what a manifest may say: far above a real release, far below what could hurt.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::size_t kMaxFiles = 16;
inline constexpr std::uint64_t kMaxFileBytes = 64ull * 1024 * 1024;
inline constexpr std::size_t kMaxVersionText = 32;
inline constexpr std::size_t kMaxFileName = 255;

// A device's identity as its handshake gives it: "M0108" and 264.
struct Identity {
    std::string text;
    std::uint16_t number = 0;
    bool operator==(const Identity&) const = default;
    std::string Words() const { return text + " " + std::to_string(number); }
};

struct ManifestFile {
    std::string name;  // a file's name in the release folder, without a folder
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

struct Manifest {
    int format = 1;
    std::string device;  // "mouse" or "receiver"
    Identity version;    // what the device is after the update
    std::vector<Identity> updatesFrom;
    std::vector<ManifestFile> files;

    const ManifestFile* Find(std::string_view name) const;
};

// The manifest in `json`; false with what is wrong, in words, in `problem`.
bool ParseManifest(std::string_view json, Manifest& manifest, std::string& problem);

// The manifest as `release make` writes it (pretty, one field a line, ending in a newline).
std::string WriteManifest(const Manifest& manifest);

// Why `name` cannot be a file of a release (a folder in it, "..", a control character), or empty.
std::string FileNameProblem(std::string_view name);

}  // namespace kivu::release
