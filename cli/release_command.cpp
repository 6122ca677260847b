// Kivu Updata release make|verify DIR: a maker writes a release's manifest and its signature;
// anyone holds a release against them and the program's keys.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "platform/file.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/signature.h"
#include "platform/text.h"
#include "updater/release/release_check.h"

namespace kivu::cli {

namespace {

// The most a private key file may hold before it is refused unread (16 KiB), well above any PEM
// key.
constexpr std::size_t kMaxPrivateKeyBytes = 16 * 1024;

// Returns the failure exit code so that every refusal in Make and Verify can be a single return
// statement.
int Refuse(const std::string& why) {
    std::fprintf(stderr, "Kivu Updata release: %s\n", why.c_str());
    PrintJsonErrorIfAsked(why);
    return kExitFailure;
}

// Ends the folder with a separator so file names can be appended directly: "rel" becomes "rel/"
// and then "rel/release.json". An empty operand stays empty.
std::u16string FolderOf(const std::string& operand) {
    std::u16string folder = platform::PathFromNative(operand);
    if (!folder.empty() && folder.back() != platform::kPathSeparator) folder += platform::kPathSeparator;
    return folder;
}

// Paths shown in messages and JSON are native and flattened to one UTF-8 line.
std::string Shown(const std::u16string& path) { return platform::OneLineUtf8(platform::NativePath(path)); }

// "M0107:263" as an identity; what is wrong with it, or empty.
std::string ReadIdentity(const std::string& text, release::Identity& identity) {
    // Splits at the last colon, so the text part may itself contain colons: "A:B:7" gives text
    // "A:B" and number 7. A leading colon (empty text) or a trailing one (no digits) is refused.
    const std::size_t colon = text.rfind(':');
    unsigned long number = 0;
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        return "'" + text + "' is not TEXT:NUMBER for --updates-from";
    }
    // The digit-only and at-most-five-characters checks run before stoul, so stoul cannot throw.
    // The number is assigned inside the condition only when those checks pass: "65535" is
    // accepted, while "70000" passes the length check and fails the bound.
    const std::string digits = text.substr(colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5 ||
        (number = std::stoul(digits)) > 0xFFFF) {
        return "'" + digits + "' is not a number from 0 to 65535 for --updates-from";
    }
    identity = {text.substr(0, colon), static_cast<std::uint16_t>(number)};
    return {};
}

// Writes the file in one step: a reader sees the old one or the new one, never a part.
bool WriteInPlace(const std::u16string& path, const std::string& bytes, std::string& error) {
    // The bytes go to a new file beside the target and are flushed. The handle is released before
    // the new file is removed on failure or moved over the target on success.
    std::u16string created;
    platform::File file = platform::CreateFileBeside(path, created, &error);
    if (!file) return false;
    const bool written =
        std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() && std::fflush(file.get()) == 0;
    file.reset();
    if (!written) {
        error = "cannot write " + Shown(created);
        std::remove(platform::NativePath(created).c_str());
        return false;
    }
    return platform::PutInPlace(created, path, &error);
}

// The version the line gives, else the one the folder's manifest already says (to sign a release
// again after a file changed). What is missing, or empty.
std::string ChooseVersion(const CommandLine& line, const std::u16string& folder, release::Manifest& manifest) {
    // The two version flags must come together or not at all. The version number defaults to 0
    // only in the sense that Number is asked for it once the flag is known present. The first
    // malformed --updates-from ends the choice with its message.
    const bool text = line.Has("--version-text"), number = line.Has("--version-number");
    if (text != number) return "--version-text and --version-number go together";
    if (text) {
        manifest.version = {line.Value("--version-text"),
                            static_cast<std::uint16_t>(line.Number("--version-number", 0))};
        for (const std::string& from : line.Values("--updates-from")) {
            release::Identity identity;
            if (std::string wrong = ReadIdentity(from, identity); !wrong.empty()) return wrong;
            manifest.updatesFrom.push_back(identity);
        }
        return {};
    }
    // Without the flags, the version and the updates-from list both come from the folder's
    // existing manifest. An absent, oversized or unparsable manifest all give the same message.
    std::string bytes, problem;
    release::Manifest existing;
    if (!platform::ReadWholeFile(folder + platform::Widen(release::kManifestName), release::kMaxManifestBytes, bytes) ||
        !release::ParseManifest(bytes, existing, problem)) {
        return "the release's version is needed: --version-text TEXT --version-number N (the folder has no "
               "release.json to take it from)";
    }
    manifest.version = existing.version;
    manifest.updatesFrom = existing.updatesFrom;
    return {};
}

// Whether the private key lies in the release folder, where it would be shipped with it.
bool KeyInFolder(const std::u16string& key, const std::u16string& folder) {
    // True only when the key's absolute parent folder and the release folder both resolve and are
    // the same directory. Any filesystem error yields false.
    std::error_code failed;
    const auto parent = std::filesystem::absolute(platform::FileSystemPath(key), failed).parent_path();
    return !failed && std::filesystem::equivalent(parent, platform::FileSystemPath(folder), failed) && !failed;
}

// Make runs in this order: key location, settings and device, version, then the name, read and
// SHA-256 of each file the update reads. After that, the manifest is written and parsed back,
// signed with the key, and the manifest and then the signature are written, each in one step.
int Make(const CommandLine& line, const std::u16string& folder) {
    if (!line.Has("--key")) return CommandUsageError("release", "release make needs --key PRIVATE.pem");
    const std::u16string keyPath = platform::PathFromNative(line.Value("--key"));
    if (KeyInFolder(keyPath, folder)) {
        return Refuse("the private key " + Shown(keyPath) +
                      " is in the release folder, which is shipped: keep it elsewhere");
    }
    const config::SettingsFile settings = config::ReadSettings(folder);
    if (!settings.read) return Refuse("UpdataSetting.xml of " + Shown(folder) + " not read: " + Utf8(settings.status));
    if (const std::u16string problem = config::DeviceProblem(settings.settings); !problem.empty()) {
        return Refuse(Utf8(problem));
    }
    release::Manifest manifest;
    // Any DEVICE other than the receiver constant is recorded as "mouse"; DeviceProblem has
    // already refused invalid settings.
    manifest.device = settings.settings.DEVICE == config::kDeviceReceiver ? "receiver" : "mouse";
    if (std::string wrong = ChooseVersion(line, folder, manifest); !wrong.empty()) {
        return CommandUsageError("release", wrong);
    }
    release::Manifest check;
    std::string problem;
    // Each file is read whole up to kMaxFileBytes. Its size and hex digest go into the manifest in
    // the order FilesTheUpdateReads lists them.
    for (const std::string& name : release::FilesTheUpdateReads(settings.settings)) {
        if (std::string wrong = release::FileNameProblem(name); !wrong.empty()) {
            return Refuse(name + ": a release's file " + wrong);
        }
        std::string bytes, error;
        if (!platform::ReadWholeFile(folder + platform::Utf8ToUtf16(name), release::kMaxFileBytes, bytes, &error)) {
            return Refuse(name + " cannot be read: " + error);
        }
        platform::Sha256Digest digest;
        if (!platform::Sha256(bytes, digest, &error)) return Refuse(error);
        manifest.files.push_back({name, bytes.size(), platform::HexDigest(digest)});
    }
    const std::string text = release::WriteManifest(manifest);
    // What is written must read back: a version text of spaces, say, is refused here, not by users.
    if (!release::ParseManifest(text, check, problem)) return Refuse("the manifest would not be valid: " + problem);
    std::string key, signature, error;
    if (!platform::ReadWholeFile(keyPath, kMaxPrivateKeyBytes, key, &error)) {
        return Refuse("the key " + Shown(keyPath) + " cannot be read: " + error);
    }
    // The signature covers exactly the manifest text that is written next, so the two files must
    // come from the same text.
    if (!platform::SignMessage(key, text, signature, &error)) {
        return Refuse("the key " + Shown(keyPath) + " cannot sign: " + error);
    }
    if (!WriteInPlace(folder + platform::Widen(release::kManifestName), text, error) ||
        !WriteInPlace(folder + platform::Widen(release::kSignatureName), signature, error)) {
        return Refuse(error);
    }
    std::printf("%s: %s release %s, %zu files; %s signed with %s\n", Shown(folder + u"release.json").c_str(),
                manifest.device.c_str(), manifest.version.Words().c_str(), manifest.files.size(),
                std::string(release::kSignatureName).c_str(), Shown(keyPath).c_str());
    return kExitOk;
}

// Shared by the version and by each updates-from entry, so both have the same JSON shape.
nlohmann::ordered_json IdentityJson(const release::Identity& identity) {
    return {{"info_text", identity.text}, {"info_number", identity.number}};
}

// kManifestStates is indexed by the ManifestState value, so its order must match the enumerators:
// absent, unreadable, read. The device, version and updatesFrom keys appear only when the manifest
// was read. An empty key becomes JSON null.
void RenderJson(const std::u16string& folder, const release::ReleaseCheck& check, bool verified) {
    static constexpr const char* kManifestStates[] = {"absent", "unreadable", "read"};
    nlohmann::ordered_json out{{"folder", Shown(folder)},
                               {"manifest", kManifestStates[static_cast<int>(check.manifestState)]}};
    if (check.manifestState == release::ManifestState::kRead) {
        out["device"] = check.manifest.device;
        out["version"] = IdentityJson(check.manifest.version);
        nlohmann::ordered_json from = nlohmann::ordered_json::array();
        for (const release::Identity& identity : check.manifest.updatesFrom) from.push_back(IdentityJson(identity));
        out["updatesFrom"] = from;
    }
    out["signature"] = {{"state", release::SignatureStateWord(check.signature)},
                        {"key", check.key.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(check.key)}};
    out["keys"] = check.keys;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const release::FileCheck& file : check.files) {
        files.push_back({{"name", file.expected.name},
                         {"size", file.expected.size},
                         {"sha256", file.expected.sha256},
                         {"state", release::FileStateWord(file.state)}});
    }
    out["files"] = files;
    out["notes"] = check.notes;
    out["problems"] = check.problems;
    out["verified"] = verified;
    PrintJson(out);
}

void RenderText(const std::u16string& folder, const release::ReleaseCheck& check, bool verified) {
    std::printf("Release folder: %s\n", Shown(folder).c_str());
    if (!check.HasManifest()) {
        std::printf("Manifest: none (release.json is absent: nothing to verify)\n");
    } else if (check.manifestState == release::ManifestState::kRead) {
        // Identities X and Y give ", updates from X, Y": the first adds the lead-in and the rest
        // only a comma.
        std::string from;
        for (const release::Identity& identity : check.manifest.updatesFrom) {
            from += (from.empty() ? ", updates from " : ", ") + identity.Words();
        }
        std::printf("Manifest: %s release %s%s\n", check.manifest.device.c_str(),
                    platform::OneLineUtf8(check.manifest.version.Words()).c_str(), from.c_str());
    } else {
        std::printf("Manifest: cannot be used\n");
    }
    // The signature line is printed only when a manifest exists, since without one there is
    // nothing it could sign.
    if (check.HasManifest()) {
        std::printf("Signature: %s%s\n", release::SignatureStateWord(check.signature),
                    check.key.empty() ? "" : (", by " + check.key).c_str());
    }
    for (const release::FileCheck& file : check.files) {
        std::printf("  %s: %s (%llu bytes)\n", platform::OneLineUtf8(file.expected.name).c_str(),
                    release::FileStateWord(file.state), static_cast<unsigned long long>(file.expected.size));
    }
    for (const std::string& note : check.notes) std::printf("Note: %s\n", note.c_str());
    for (const std::string& problem : check.problems) std::printf("Problem: %s\n", problem.c_str());
    std::printf("%s\n", verified ? "Verified" : "NOT verified");
}

int Verify(const CommandLine& line, const std::u16string& folder) {
    std::u16string programFolder;
    if (!platform::GetProgramFolder(programFolder)) return Refuse("the program folder cannot be found");
    // When the folder's settings cannot be read, CheckRelease gets an empty list of files the
    // update reads. The keys come from the keys folder beside the program, not from the release.
    const config::SettingsFile settings = config::ReadSettings(folder);
    const release::ReleaseCheck check = release::CheckRelease(
        folder, programFolder + platform::Widen(release::kKeysFolderName) + platform::kPathSeparator,
        settings.read ? release::FilesTheUpdateReads(settings.settings) : std::vector<std::string>{});
    // A manifest that is present but unreadable never verifies, whatever Usable says. The exit
    // code follows verified in both output forms.
    const bool verified = check.manifestState == release::ManifestState::kRead && check.Usable();
    if (line.Has("--json")) {
        RenderJson(folder, check, verified);
    } else {
        RenderText(folder, check, verified);
    }
    return verified ? kExitOk : kExitFailure;
}

}  // namespace

// The first operand is the action and the second the folder. The make-only flags are refused for
// any other action, and --json is refused for make. Every action other than "make" goes to Verify.
int RunReleaseCommand(const CommandLine& line, ProcessSetup&) {
    const std::string& action = line.operands[0];
    const std::u16string folder = FolderOf(line.operands[1]);
    for (const char* makeOnly : {"--key", "--version-text", "--version-number", "--updates-from"}) {
        if (action != "make" && line.Has(makeOnly)) {
            return CommandUsageError("release", std::string(makeOnly) + " goes with release make");
        }
    }
    if (action == "make" && line.Has("--json")) return CommandUsageError("release", "--json goes with release verify");
    return action == "make" ? Make(line, folder) : Verify(line, folder);
}

}  // namespace kivu::cli
