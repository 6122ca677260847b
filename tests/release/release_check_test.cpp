// A release folder held against its manifest, its signature and the program's keys: each way a
// release can be wrong ends as a refusal that names the file or the key, and a folder without a
// manifest stays what it was before manifests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/path.h"
#include "platform/signature.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"
#include "updater/release/release_check.h"

namespace kivu {
namespace {

using release::FileState;
using release::ManifestState;
using release::SignatureState;
namespace fs = std::filesystem;

const std::string kSettings = "<SETTING><INFO><DEVICE>0</DEVICE><BINFILE>mouse.bin</BINFILE></INFO></SETTING>\n";
const std::string kImage(1024, '\x5A');

std::string Sha256Hex(const std::string& bytes) {
    platform::Sha256Digest digest;
    EXPECT_TRUE(platform::Sha256(bytes, digest));
    return platform::HexDigest(digest);
}

release::Manifest MouseManifest() {
    release::Manifest manifest;
    manifest.device = "mouse";
    manifest.version = {"M0108", 264};
    manifest.updatesFrom = {{"M0107", 263}};
    manifest.files = {{"UpdataSetting.xml", kSettings.size(), Sha256Hex(kSettings)},
                      {"mouse.bin", kImage.size(), Sha256Hex(kImage)}};
    return manifest;
}

std::string Sign(const char* privateKey, const std::string& bytes) {
    std::string signature, error;
    EXPECT_TRUE(platform::SignMessage(privateKey, bytes, signature, &error)) << error;
    return signature;
}

// A program folder (with the maker's key in Keys/ when asked) and a release signed by that key.
struct Folders {
    test::TempDir dir{"kivu-release"};
    fs::path program = dir.path() / "program";
    fs::path folder = dir.path() / "release";

    explicit Folders(bool trustKey) {
        fs::create_directories(program / "Keys");
        fs::create_directories(folder);
        if (trustKey) Write(program / "Keys" / "maker.pem", test::keys::kMakerPublic);
        Write(folder / "UpdataSetting.xml", kSettings);
        Write(folder / "mouse.bin", kImage);
        const std::string manifest = release::WriteManifest(MouseManifest());
        Write(folder / "release.json", manifest);
        Write(folder / "release.json.sig", Sign(test::keys::kMakerPrivate, manifest));
    }
    static void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string Read(const std::string& name) const { return test::ReadFileBytes(folder / name); }
    release::ReleaseCheck Check() const {
        const auto wide = [](const fs::path& path) { return platform::FromFileSystemPath(path / ""); };
        return release::CheckRelease(wide(folder), wide(program / "Keys"), {"UpdataSetting.xml", "mouse.bin"});
    }
};

TEST(ReleaseCheck, EachWayAReleaseIsWrongIsRefusedNamingTheFileOrKey) {
    const struct {
        const char* what;
        bool trustKey;
        std::function<void(Folders&)> change;
        ManifestState manifest;
        SignatureState signature;
        const char* problem;  // a words of the one problem; empty: the release is usable
    } cases[] = {
        {"signed and valid", true, [](Folders&) {}, ManifestState::kRead, SignatureState::kValid, ""},
        {"signed by a key the program does not trust", true,
         [](Folders& f) {
             f.Write(f.folder / "release.json.sig", Sign(test::keys::kOtherPrivate, f.Read("release.json")));
         },
         ManifestState::kRead, SignatureState::kInvalid,
         "release.json.sig is not a signature of release.json by a key this program trusts (Keys/maker.pem)"},
        {"the signature cut", true,
         [](Folders& f) { f.Write(f.folder / "release.json.sig", f.Read("release.json.sig").substr(0, 30)); },
         ManifestState::kRead, SignatureState::kInvalid, "release.json.sig is not a signature"},
        {"a signature of another manifest", true,
         [](Folders& f) {
             release::Manifest other = MouseManifest();
             other.version = {"M0109", 265};
             f.Write(f.folder / "release.json.sig", Sign(test::keys::kMakerPrivate, release::WriteManifest(other)));
         },
         ManifestState::kRead, SignatureState::kInvalid, "release.json.sig is not a signature"},
        {"no signature", true, [](Folders& f) { fs::remove(f.folder / "release.json.sig"); }, ManifestState::kRead,
         SignatureState::kMissing,
         "release.json.sig is missing: this program updates only with releases signed by Keys/maker.pem"},
        {"the manifest changed after signing", true,
         [](Folders& f) {
             std::string manifest = f.Read("release.json");
             manifest.replace(manifest.find("M0108"), 5, "M0109");
             f.Write(f.folder / "release.json", manifest);
         },
         ManifestState::kRead, SignatureState::kInvalid, "release.json.sig is not a signature"},
        {"a file changed by one byte", true,
         [](Folders& f) {
             std::string image = kImage;
             image[512] ^= 1;
             f.Write(f.folder / "mouse.bin", image);
         },
         ManifestState::kRead, SignatureState::kValid, "mouse.bin differs from the file release.json names"},
        {"a file one byte longer", true, [](Folders& f) { f.Write(f.folder / "mouse.bin", kImage + "x"); },
         ManifestState::kRead, SignatureState::kValid, "mouse.bin has 1025 bytes, release.json says 1024"},
        {"a file missing", true, [](Folders& f) { fs::remove(f.folder / "mouse.bin"); }, ManifestState::kRead,
         SignatureState::kValid, "mouse.bin is missing (release.json lists it)"},
        {"a manifest that does not parse", true,
         [](Folders& f) {
             const std::string manifest = f.Read("release.json").substr(0, 40);
             f.Write(f.folder / "release.json", manifest);
             f.Write(f.folder / "release.json.sig", Sign(test::keys::kMakerPrivate, manifest));
         },
         ManifestState::kUnreadable, SignatureState::kValid, "release.json: not JSON"},
        {"a file the update reads is not listed", true,
         [](Folders& f) {
             release::Manifest manifest = MouseManifest();
             manifest.files.pop_back();
             const std::string text = release::WriteManifest(manifest);
             f.Write(f.folder / "release.json", text);
             f.Write(f.folder / "release.json.sig", Sign(test::keys::kMakerPrivate, text));
         },
         ManifestState::kRead, SignatureState::kValid,
         "mouse.bin is read by the update but not listed in release.json"},
        {"a key of the program that is no key", true,
         [](Folders& f) { f.Write(f.program / "Keys" / "broken.pem", "not a key"); }, ManifestState::kRead,
         SignatureState::kValid, "Keys/broken.pem cannot be used as a key"},
        {"no manifest", true, [](Folders& f) { fs::remove(f.folder / "release.json"); }, ManifestState::kAbsent,
         SignatureState::kNotChecked, ""},
        {"no key trusted: the files are still checked", false, [](Folders&) {}, ManifestState::kRead,
         SignatureState::kNotChecked, ""},
        {"no key trusted and a file changed", false, [](Folders& f) { f.Write(f.folder / "mouse.bin", kImage + "x"); },
         ManifestState::kRead, SignatureState::kNotChecked, "mouse.bin has 1025 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folders folders(c.trustKey);
        c.change(folders);
        const release::ReleaseCheck check = folders.Check();
        EXPECT_EQ(check.manifestState, c.manifest);
        EXPECT_EQ(check.signature, c.signature);
        if (*c.problem == '\0') {
            EXPECT_TRUE(check.Usable()) << (check.problems.empty() ? "" : check.problems.front());
        } else {
            ASSERT_EQ(check.problems.size(), 1u) << (check.problems.empty() ? "none" : check.problems.back());
            EXPECT_NE(check.problems[0].find(c.problem), std::string::npos) << check.problems[0];
        }
    }
}

TEST(ReleaseCheck, AValidReleaseKeepsTheBytesItHashedAndSaysWhoSignedIt) {
    Folders folders(true);
    const release::ReleaseCheck check = folders.Check();
    ASSERT_TRUE(check.Usable());
    EXPECT_EQ(check.key, "Keys/maker.pem");
    EXPECT_EQ(check.manifest.version, (release::Identity{"M0108", 264}));
    ASSERT_EQ(check.files.size(), 2u);
    EXPECT_EQ(check.files[1].state, FileState::kMatches);
    // The bytes that were hashed are the ones an update sends, whatever the disk holds later.
    fs::remove(folders.folder / "mouse.bin");
    EXPECT_EQ(check.contents.at("mouse.bin"), kImage);
}

TEST(ReleaseCheck, AReleaseWithoutKeysSaysItIsNotSigned) {
    const release::ReleaseCheck check = Folders(false).Check();
    ASSERT_EQ(check.notes.size(), 1u);
    EXPECT_NE(check.notes[0].find("the release is not signed"), std::string::npos);
}

TEST(ReleaseManifest, EveryFieldIsCheckedForItsTypeAndBounds) {
    const std::string sha(64, 'a');
    const auto with = [&](const std::string& files) {
        return R"({"format":1,"device":"mouse","version":{"text":"M0108","number":264},"files":)" + files + "}";
    };
    const struct {
        std::string json;
        const char* problem;  // empty: it parses
    } cases[] = {
        {with(R"([{"name":"mouse.bin","size":1,"sha256":")" + sha + R"("}])"), ""},
        {"[]", "must be a JSON object"},
        {"{", "not JSON"},
        {R"({"format":2})", "\"format\" must be 1"},
        {R"({"format":1,"device":"keyboard"})", "\"device\" must be"},
        {R"({"format":1,"device":"mouse","version":{"text":"M0108","number":70000}})", "version.number"},
        {R"({"format":1,"device":"mouse","version":{"text":"M 108","number":1}})", "printable ASCII"},
        {R"({"format":1,"device":"mouse","version":{"text":"M0108","number":-1}})", "version.number"},
        {R"({"format":1,"device":"mouse","version":{"text":"M0108","number":1.5}})", "version.number"},
        {with("[]"), "\"files\" must be a list of 1 to 16"},
        {with(R"([{"name":"../mouse.bin","size":1,"sha256":")" + sha + R"("}])"), "without a folder"},
        {with(R"([{"name":"a\\b","size":1,"sha256":")" + sha + R"("}])"), "without a folder"},
        {with(R"([{"name":"..","size":1,"sha256":")" + sha + R"("}])"), "must name a file"},
        {with(R"([{"name":"mouse.bin","size":"1","sha256":")" + sha + R"("}])"), "size must be a number"},
        {with(R"([{"name":"mouse.bin","size":99999999999,"sha256":")" + sha + R"("}])"), "size must be a number"},
        {with(R"([{"name":"mouse.bin","size":1,"sha256":"ABC"}])"), "sha256 must be 64"},
        {with(R"([{"name":"m","size":1,"sha256":")" + sha + R"("},{"name":"m","size":1,"sha256":")" + sha + R"("}])"),
         "listed twice"},
        {std::string(release::kMaxManifestBytes + 1, ' '), "larger than"},
    };
    for (const auto& c : cases) {
        release::Manifest manifest;
        std::string problem;
        const bool parsed = release::ParseManifest(c.json, manifest, problem);
        EXPECT_EQ(parsed, *c.problem == '\0') << c.json.substr(0, 120) << ": " << problem;
        if (!parsed) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

TEST(ReleaseManifest, WhatIsWrittenReadsBackTheSame) {
    const release::Manifest written = MouseManifest();
    release::Manifest read;
    std::string problem;
    ASSERT_TRUE(release::ParseManifest(release::WriteManifest(written), read, problem)) << problem;
    EXPECT_EQ(read.device, written.device);
    EXPECT_EQ(read.version, written.version);
    EXPECT_EQ(read.updatesFrom, written.updatesFrom);
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files[1].name, "mouse.bin");
    EXPECT_EQ(read.files[1].size, kImage.size());
    EXPECT_EQ(read.files[1].sha256, written.files[1].sha256);
}

}  // namespace
}  // namespace kivu
