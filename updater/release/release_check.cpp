/*
 * Checks a release folder against its manifest. CheckRelease reads the manifest bytes, loads the
 * PEM keys of the keys folder, and verifies the signature over those raw bytes. It then parses the
 * manifest and hashes each file it lists. Every step appends to one ReleaseCheck: readable key
 * names go to keys, refusals to problems, the unsigned case to notes, and the bytes of each
 * matching file to contents. A folder without a manifest returns the default check with no
 * problems, so Usable stays true. FilesTheUpdateReads builds the list of required names from the
 * settings.
 */
#include "updater/release/release_check.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/signature.h"
#include "platform/text.h"

namespace kivu::release {

namespace {

// A key file is a few hundred bytes; a signature under a hundred.
constexpr std::size_t kMaxKeyBytes = 16 * 1024;
constexpr std::size_t kMaxSignatureBytes = 1024;

// name is the label used in check.keys and in messages; pem keeps the file text, so each signature
// trial uses it without reading the file again.
struct TrustedKey {
    std::string name;  // "Keys/maker.pem"
    std::string pem;
};

// The PEM files of the keys folder, in name order; those that cannot be read are problems.
std::vector<TrustedKey> ReadKeys(const std::u16string& keysFolder, ReleaseCheck& check) {
    std::vector<std::u16string> names;
    std::error_code failed;
    // Iteration stops quietly at the first error, including a keys folder that does not exist; the
    // names gathered so far (possibly none) are used.
    for (std::filesystem::directory_iterator it(platform::FileSystemPath(keysFolder), failed), end;
         !failed && it != end; it.increment(failed)) {
        const std::u16string name = platform::FromFileSystemPath(it->path().filename());
        // The size test keeps out a file named just ".pem"; ends_with is case-sensitive, so a name
        // ending in ".PEM" is skipped.
        if (name.size() > 4 && name.ends_with(u".pem")) names.push_back(name);
    }
    // Sorting fixes the order in which CheckSignature tries keys and the order of check.keys,
    // whatever order the directory yields.
    std::sort(names.begin(), names.end());
    std::vector<TrustedKey> keys;
    for (const std::u16string& name : names) {
        TrustedKey key{std::string(kKeysFolderName) + "/" + platform::OneLineUtf8(platform::Utf16ToUtf8(name)), {}};
        std::string error;
        platform::P256PublicKey point;
        // A key counts only if its file reads within kMaxKeyBytes and parses as a P-256 public
        // key; the parsed point is thrown away and only the PEM text is kept.
        if (!platform::ReadWholeFile(keysFolder + name, kMaxKeyBytes, key.pem, &error) ||
            !platform::ReadP256PublicKey(key.pem, point, nullptr, &error)) {
            check.problems.push_back(key.name + " cannot be used as a key: " + error);
            continue;
        }
        check.keys.push_back(key.name);
        keys.push_back(std::move(key));
    }
    return keys;
}

// keys holds only the usable keys and check.keys names the same ones, so both are empty together
// when none could be read.
void CheckSignature(const std::u16string& folder, const std::string& manifestBytes, const std::vector<TrustedKey>& keys,
                    ReleaseCheck& check) {
    const std::string sigName(kSignatureName);
    const std::u16string sigPath = folder + platform::Widen(kSignatureName);
    // All three are empty only when the folder held no .pem file at all, because an unreadable key
    // leaves a problem. Only then is the release accepted unsigned, with a note. One bad key file
    // still makes the signature required.
    if (keys.empty() && check.keys.empty() && check.problems.empty()) {
        check.signature = SignatureState::kNotChecked;
        check.notes.push_back(
            "the release is not signed: the program trusts no key (its Keys folder holds none), "
            "so only the files are checked");
        return;
    }
    std::string signature, error;
    if (!platform::FileExists(sigPath)) {
        check.signature = SignatureState::kMissing;
        // Names the first trusted key, e.g. "Keys/a.pem or another key of its Keys folder" when
        // two are trusted; with none readable it says "its keys".
        check.problems.push_back(sigName + " is missing: this program updates only with releases signed by " +
                                 (check.keys.empty() ? std::string("its keys") : check.keys.front()) +
                                 (check.keys.size() > 1 ? " or another key of its Keys folder" : ""));
        return;
    }
    if (!platform::ReadWholeFile(sigPath, kMaxSignatureBytes, signature, &error)) {
        check.signature = SignatureState::kInvalid;
        check.problems.push_back(sigName + " cannot be read: " + error);
        return;
    }
    // The first key whose check gives kValid is recorded in check.key; the error text of a failed
    // trial is overwritten by the next one and never reported.
    for (const TrustedKey& key : keys) {
        if (platform::VerifySignature(key.pem, manifestBytes, signature, &error) == platform::SignatureCheck::kValid) {
            check.signature = SignatureState::kValid;
            check.key = key.name;
            return;
        }
    }
    check.signature = SignatureState::kInvalid;
    std::string names;
    // Joins the trusted names as "Keys/a.pem, Keys/b.pem"; an empty result means no key could be
    // read.
    for (const std::string& key : check.keys) names += (names.empty() ? "" : ", ") + key;
    check.problems.push_back(sigName + " is not a signature of " + std::string(kManifestName) +
                             " by a key this program trusts (" + (names.empty() ? "none can be read" : names) + ")");
}

// Adds exactly one FileCheck per manifest entry, whatever happens, with a problem for every state
// except kMatches. Only a match puts the bytes into contents, so contents never holds a file that
// failed.
void CheckFile(const std::u16string& folder, const ManifestFile& expected, ReleaseCheck& check) {
    FileCheck file;
    file.expected = expected;
    const std::u16string path = folder + platform::Utf8ToUtf16(expected.name);
    std::string bytes, error;
    if (!platform::FileExists(path)) {
        file.state = FileState::kMissing;
        check.problems.push_back(expected.name + " is missing (" + std::string(kManifestName) + " lists it)");
    } else if (!platform::ReadWholeFile(path, kMaxFileBytes, bytes, &error)) {
        file.state = FileState::kUnreadable;
        check.problems.push_back(expected.name + " cannot be read: " + error);
    } else {
        platform::Sha256Digest digest;
        file.size = bytes.size();
        if (!platform::Sha256(bytes, digest, &error)) {
            file.state = FileState::kUnreadable;
            check.problems.push_back(expected.name + " cannot be hashed: " + error);
        } else {
            file.sha256 = platform::HexDigest(digest);
            // Size is compared before the hash, so a file of another length reports kSizeDiffers
            // even though its SHA-256 differs too; file.size and file.sha256 are filled in either
            // way.
            if (file.size != expected.size) {
                file.state = FileState::kSizeDiffers;
                check.problems.push_back(expected.name + " has " + std::to_string(file.size) + " bytes, " +
                                         std::string(kManifestName) + " says " + std::to_string(expected.size));
            } else if (file.sha256 != expected.sha256) {
                file.state = FileState::kHashDiffers;
                check.problems.push_back(expected.name + " differs from the file " + std::string(kManifestName) +
                                         " names (its SHA-256 is not the listed one)");
            } else {
                file.state = FileState::kMatches;
                check.contents.emplace(expected.name, std::move(bytes));
            }
        }
    }
    check.files.push_back(std::move(file));
}

}  // namespace

ReleaseCheck CheckRelease(const std::u16string& releaseFolder, const std::u16string& keysFolder,
                          const std::vector<std::string>& requiredFiles) {
    ReleaseCheck check;
    const std::u16string manifestPath = releaseFolder + platform::Widen(kManifestName);
    // Without a manifest, manifestState stays kAbsent and problems stays empty: the release counts
    // as usable and no key or signature is checked.
    if (!platform::FileExists(manifestPath)) return check;
    const std::string name(kManifestName);
    std::string bytes, error;
    if (!platform::ReadWholeFile(manifestPath, kMaxManifestBytes, bytes, &error)) {
        check.manifestState = ManifestState::kUnreadable;
        check.problems.push_back(name + " cannot be read: " + error);
        return check;
    }
    // Keys are read only after the manifest bytes are in hand, so an absent or unreadable manifest
    // leaves check.keys empty.
    const std::vector<TrustedKey> keys = ReadKeys(keysFolder, check);
    // The signature is of the exact bytes: it is checked whatever they say.
    CheckSignature(releaseFolder, bytes, keys, check);
    std::string problem;
    // A manifest that does not parse makes the release unusable even when its signature is valid,
    // and no file is checked then.
    if (!ParseManifest(bytes, check.manifest, problem)) {
        check.manifestState = ManifestState::kUnreadable;
        check.problems.push_back(name + ": " + problem);
        return check;
    }
    check.manifestState = ManifestState::kRead;
    for (const ManifestFile& file : check.manifest.files) CheckFile(releaseFolder, file, check);
    for (const std::string& required : requiredFiles) {
        // Only being listed is required here; whether the file matches comes from its own
        // FileCheck.
        if (check.manifest.Find(required) == nullptr) {
            check.problems.push_back(required + " is read by the update but not listed in " + name);
        }
    }
    return check;
}

std::vector<std::string> FilesTheUpdateReads(const config::UpdateSettings& settings) {
    // The settings file is always required. BINFILE is added as it stands, while BINFILE_BL is
    // converted from UTF-16 and added only for the receiver.
    std::vector<std::string> names{"UpdataSetting.xml"};
    if (!settings.BINFILE.empty()) names.push_back(settings.BINFILE);
    if (settings.DEVICE == config::kDeviceReceiver && !settings.BINFILE_BL.empty()) {
        names.push_back(platform::Utf16ToUtf8(settings.BINFILE_BL));
    }
    return names;
}

const char* SignatureStateWord(SignatureState state) {
    switch (state) {
        case SignatureState::kNotChecked: return "not signed";
        case SignatureState::kValid: return "valid";
        case SignatureState::kMissing: return "missing";
        case SignatureState::kInvalid: return "invalid";
    }
    // Reached only for a value outside the enumerators, which gives an empty word.
    return "";
}

const char* FileStateWord(FileState state) {
    switch (state) {
        case FileState::kMatches: return "matches";
        case FileState::kMissing: return "missing";
        case FileState::kUnreadable: return "unreadable";
        case FileState::kSizeDiffers: return "size differs";
        case FileState::kHashDiffers: return "SHA-256 differs";
    }
    return "";
}

}  // namespace kivu::release
