// The staged program run with --headless in a copy of the staged folder against the emulated
// devices, for the three routes and a failing device: exit codes and the whole log file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "platform/named_event.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/log_reader.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"

namespace kivu {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const Lines kHandshake = {"CMD_FW_WRITE(0x27)Times....:1", "CMD_FW_INIT_NEW_CHECK(0x42)Times....:1",
                          "CMD_FW_GET_INFO(0x23)Times....:1"};
// Where the updater runs its programmer, and how long each call may take.
const std::string kHostLine = "The programmer runs in a process of its own and is given 600 s for each call";
const Lines kTransfer = {"CMD_FW_WRITE(0x27)Times....:1", "CMD_FW_INIT_NEW_CHECK(0x42)Times....:1",
                         "CMD_FW_UPGRADE(0x18)Times....:1", "MCU_RESET(0x22)Times....:1"};

// What a PASS adds to the log: the wait for the device's return and who it was before and is
// now. The handshake that asks it is not logged: the protocol's lines end at the verdict, and a
// reader of the log sees no update after the update.
Lines Comeback(const std::string& cameBack) {
    return {"Waiting up to 15 s for the device to come back from its reset", cameBack};
}

bool Logged(const Lines& log, const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); }

// Whether the program folder's log has `line` within about 30 s.
bool WaitForLogLine(const fs::path& folder, const std::string& line) {
    for (int i = 0; i < 3000; ++i) {
        const Lines log = test::LogLines(folder);
        if (std::find(log.begin(), log.end(), line) != log.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A copy of the staged folder whose runs use named events of their own, never the machine-wide
// ones that a real updater on this machine pulses.
class StagedCopy {
public:
    StagedCopy() : folder_(dir_.path() / "Kivu Updata"), space_("e2e-" + std::to_string(std::random_device{}())) {
        fs::copy(KIVU_STAGE_DIR, folder_, fs::copy_options::recursive);
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path().extension() == ".log") fs::remove(entry.path());
        }
    }
    ~StagedCopy() {
        // The program's events live as long as its process: remove what the runs left.
        for (const char16_t* name : {u"Global\\EVENT_UPDATA_PROGRESS", u"Global\\EVENT_UPDATA_FINISH"}) {
            platform::RemoveNamedEvent(EventName(name));
        }
    }
    test::ProcessResult Run(const std::string& scenario, std::vector<std::string> args = {"--headless"},
                            std::vector<std::string> environment = {}) const {
        environment.insert(environment.end(), {"KIVU_HID_EMULATION=" + (folder_ / "emulation" / scenario).string(),
                                               "KIVU_UNATTENDED=1", Namespace()});
        return test::RunProcess(program(), args, environment);
    }
    std::string program() const { return (folder_ / ("Kivu Updata" KIVU_EXECUTABLE_SUFFIX)).string(); }
    std::string Namespace() const { return "KIVU_EVENT_NAMESPACE=" + space_; }
    std::u16string EventName(const char16_t* name) const { return name + (u"@" + platform::Utf8ToUtf16(space_)); }
    const fs::path& folder() const { return folder_; }
    // The lines that name an image about to be sent: the OTA image's length and sum with its
    // trailer as `image` computes them, the MCU image's from its bytes.
    std::string OtaImageLine(const std::string& file) const {
        const std::string path = (folder_ / file).string();
        const test::ProcessResult image = test::RunProcess(program(), {"image", path, "--json"});
        const nlohmann::json json = nlohmann::json::parse(image.out);
        char sum[8];
        std::snprintf(sum, sizeof sum, "0x%04X", json["sum16"].get<unsigned>());
        return "OTA image " + path + ": " + std::to_string(json["length"].get<int>()) +
               " bytes with its trailer, sum16 " + sum;
    }
    std::string McuImageLine(const std::string& file) const {
        const std::string bytes = test::ReadFileBytes(folder_ / file);
        unsigned total = 0;
        for (const char byte : bytes) total += static_cast<unsigned char>(byte);
        char sum[8];
        std::snprintf(sum, sizeof sum, "0x%04X", total & 0xFFFF);
        return "MCU image " + (folder_ / file).string() + ": " + std::to_string(bytes.size()) + " bytes, sum16 " + sum;
    }
    // The receiver's settings in place of the mouse's. (Removed first: the C++ library of the
    // Windows cross build fails copy_file over an existing file.)
    void UseReceiverSettings() const {
        fs::remove(folder_ / "UpdataSetting.xml");
        fs::copy_file(folder_ / "emulation" / "receiver-UpdataSetting.xml", folder_ / "UpdataSetting.xml");
    }

private:
    test::TempDir dir_;
    fs::path folder_;
    std::string space_;
};

TEST(Headless, MouseRoute) {
    StagedCopy stage;
    test::ProcessResult result = stage.Run("mouse.json");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The device comes back from its reset with the new firmware's identity.
    EXPECT_TRUE(result.out.ends_with("100%\nFirmware: M0107 263 -> M0108 264\nPASS\n")) << result.out;
    EXPECT_EQ(test::LogLines(stage.folder()),
              Join({{"Init", "state_start--Device:TX"},
                    kHandshake,
                    kHandshake,
                    {stage.OtaImageLine("mouse.bin")},
                    kTransfer,
                    {"Mouse Kivu_FWUpdate....:Pass"},
                    Comeback("The device came back as M0108 (264); before the update it was M0107 (263)")}));
    std::string image = test::ReadFileBytes(stage.folder() / "mouse.bin");
    const std::string received = test::ReadFileBytes(stage.folder() / "emulation" / "mouse-received.bin");
    ASSERT_EQ(received.size(), image.size() + 32);
    EXPECT_EQ(received.substr(0, image.size()), image);
}

// A program that ships its firmware with a manifest signed by the maker's key: a release that
// holds updates as before; each way it can be wrong is refused before any device is touched,
// with exit code 2 and the file or key named. Made by the program's own `release make`.
TEST(Headless, ASignedReleaseIsCheckedBeforeAnyDeviceIsTouched) {
    test::TempDir maker("kivu-maker");
    const fs::path key = maker.Write("maker.pem", test::keys::kMakerPrivate);
    const fs::path otherKey = maker.Write("other.pem", test::keys::kOtherPrivate);
    const struct {
        const char* what;
        bool keys;
        std::function<void(const StagedCopy&)> change;
        int exitCode;
        const char* says;  // in standard error (a refusal) or the log (a run)
    } cases[] = {
        {"signed and valid", true, [](const StagedCopy&) {}, 0, "signed by Keys/maker.pem"},
        {"a byte of the image changed", true,
         [](const StagedCopy& stage) {
             std::string image = test::ReadFileBytes(stage.folder() / "mouse.bin");
             image[10] = static_cast<char>(image[10] ^ 1);
             std::ofstream(stage.folder() / "mouse.bin", std::ios::binary) << image;
         },
         2, "mouse.bin differs from the file release.json names"},
        {"signed by an unknown key", true,
         [&](const StagedCopy& stage) {
             const test::ProcessResult made = test::RunProcess(
                 stage.program(), {"release", "make", stage.folder().string(), "--key", otherKey.string()});
             ASSERT_EQ(made.exitCode, 0) << made.err;
         },
         2, "release.json.sig is not a signature of release.json by a key this program trusts (Keys/maker.pem)"},
        {"the image missing", true, [](const StagedCopy& stage) { fs::remove(stage.folder() / "mouse.bin"); }, 2,
         "mouse.bin is missing"},
        {"no key trusted", false, [](const StagedCopy&) {}, 0, "not signed"},
        {"no manifest", true, [](const StagedCopy& stage) { fs::remove(stage.folder() / "release.json"); }, 0,
         "Mouse Kivu_FWUpdate....:Pass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StagedCopy stage;
        const test::ProcessResult made =
            test::RunProcess(stage.program(), {"release", "make", stage.folder().string(), "--key", key.string(),
                                               "--version-text", "M0108", "--version-number", "264"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        if (c.keys) {
            fs::create_directories(stage.folder() / "Keys");
            std::ofstream(stage.folder() / "Keys" / "maker.pem") << test::keys::kMakerPublic;
        }
        c.change(stage);
        const test::ProcessResult result = stage.Run("mouse.json");
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        if (c.exitCode == 2) {
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
            EXPECT_FALSE(fs::exists(stage.folder() / "emulation" / "mouse-received.bin"));  // no device touched
            continue;
        }
        std::string log;
        for (const std::string& line : test::LogLines(stage.folder())) log += line + "\n";
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(stage.folder() / "emulation" / "mouse-received.bin"));
    }
}

TEST(Headless, ReceiverRouteInTwoStages) {
    StagedCopy stage;
    stage.UseReceiverSettings();
    test::ProcessResult result = stage.Run("receiver.json");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(test::LogLines(stage.folder()),
              Join({{"Init", "state_start--Device:RX", stage.McuImageLine("receiver_mcu.bin"), kHostLine},
                    kHandshake,
                    kHandshake,
                    {stage.OtaImageLine("receiver.bin")},
                    kTransfer,
                    {"Dongle Kivu_FWUpdate....:Pass", "Dongle MRW5160_FWUpdate....",
                     "MRW5160 FWUPDATE:Programming successfully!!!, UpdateCount:1", "Dongle MRW5160_FWUpdate....:Pass"},
                    Comeback("The device came back as R0108 (264); before the update it was R0107 (263)")}));
    EXPECT_NE(result.out.find("Firmware: R0107 263 -> R0108 264\nPASS\n"), std::string::npos) << result.out;
    EXPECT_EQ(test::ReadFileBytes(stage.folder() / "emulation" / "receiver-mcu-received.bin"),
              test::ReadFileBytes(stage.folder() / "receiver_mcu.bin"));
}

// A library that cannot be loaded is said once, at start-up (a message box in the window, a
// line here), and the receiver run is refused before its radio is touched; a mouse run, which
// never needs it, says nothing of it.
TEST(Headless, AnIspLibraryThatCannotBeLoadedIsSaidOnce) {
    StagedCopy stage;
    stage.UseReceiverSettings();
    const std::string suffix = platform::Utf16ToUtf8(platform::kModuleSuffix);
    ASSERT_TRUE(fs::remove(stage.folder() / "Bin" / ("MRW5160HIDISPSDK" + suffix)));
    const test::ProcessResult result = stage.Run("receiver.json");
    EXPECT_EQ(result.exitCode, 2) << result.err;
    const std::string box = "Failed to load MRW5160HIDISPSDK" + suffix + ".";
    const std::size_t first = result.err.find(box);
    ASSERT_NE(first, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(box, first + 1), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("MRW5160HIDISPSDK is not available: the receiver's MCU cannot be programmed"),
              std::string::npos)
        << result.err;
    // A mouse update never needs the library: nothing is said of it.
    fs::remove(stage.folder() / "UpdataSetting.xml");
    fs::copy_file(fs::path(KIVU_STAGE_DIR) / "UpdataSetting.xml", stage.folder() / "UpdataSetting.xml");
    const test::ProcessResult mouse = stage.Run("mouse.json");
    EXPECT_EQ(mouse.exitCode, 0) << mouse.err;
    EXPECT_EQ(mouse.err.find("MRW5160HIDISPSDK"), std::string::npos) << mouse.err;
}

// A library that is there but cannot start for its maker's plug-in says why in its own box, and
// only there: no second box blames the library, and the reason names the file and what to do.
TEST(Headless, APlugInThatCannotBeLoadedIsSaidOnceAndNamed) {
    const std::string suffix = platform::Utf16ToUtf8(platform::kModuleSuffix);
    const bool dll = suffix == ".dll";
    const std::string plugin = "emulated_programmer" + suffix;
    const struct {
        const char* what;
        std::optional<std::string> bytes;  // the plug-in file's (none: it is missing)
        std::string reason;                // how the run's reason begins and ends
        std::string ends;
    } cases[] = {
        {"missing", std::nullopt, "The maker's programmer plug-in " + plugin + " is missing: add it to ",
         " (the file that Kivu Updata.ini names in [Plugin] Module): the receiver's MCU cannot be programmed"},
        // A 32-bit module's header, whatever the build's own width.
        {"of the other bitness",
         dll ? std::string("MZ") + std::string(0x3A, '\0') + "\x40" + std::string(3, '\0') +
                   std::string(sizeof(void*) == 8 ? "PE\0\0\x4c\x01" : "PE\0\0\x64\x86", 6)
             : std::string(sizeof(void*) == 8 ? "\x7f"
                                                "ELF\x01"
                                              : "\x7f"
                                                "ELF\x02",
                           5) +
                   std::string(59, '\0'),
         "", std::string("; use the ") + (sizeof(void*) == 8 ? "32" : "64") + "-bit Kivu Updata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StagedCopy stage;
        stage.UseReceiverSettings();
        const fs::path file = stage.folder() / "Bin" / plugin;
        ASSERT_TRUE(fs::remove(file));
        if (c.bytes) std::ofstream(file, std::ios::binary) << *c.bytes;
        const test::ProcessResult result = stage.Run("receiver.json");
        EXPECT_EQ(result.exitCode, 2) << result.err;
        const std::size_t box = result.err.find("Failed to load plugin.dll");
        ASSERT_NE(box, std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Failed to load plugin.dll", box + 1), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Failed to load MRW5160HIDISPSDK" + suffix), std::string::npos) << result.err;
        const Lines log = test::LogLines(stage.folder());
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(log.back().starts_with(c.reason)) << log.back();
        EXPECT_TRUE(log.back().ends_with(c.ends)) << log.back();
        EXPECT_NE(log.back().find(c.bytes ? platform::NativePath(platform::FromFileSystemPath(file))
                                          : platform::NativePath(platform::FromFileSystemPath(file.parent_path())) +
                                                platform::Utf16ToUtf8(std::u16string(1, platform::kPathSeparator))),
                  std::string::npos)
            << log.back();
        EXPECT_NE(result.err.find(log.back()), std::string::npos) << result.err;
    }
}

TEST(Headless, BootLoaderRoute) {
    StagedCopy stage;
    test::ProcessResult result = stage.Run("bootloader.json");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(test::LogLines(stage.folder()),
              (Lines{"Init", "state_start--Device:TX", "Bootloader Found, Update Marlow Bootloader",
                     "Dongle MRW5160_FWUpdate....", stage.McuImageLine("receiver_mcu.bin"), kHostLine,
                     "MRW5160 FWUPDATE:Programming successfully!!!, UpdateCount:1", "Mouse Kivu_FWUpdate....:Pass",
                     "Waiting up to 15 s for the device to come back from its reset",
                     "The device came back as R0108 (264)"}));
}

// The verdict is the device's (it accepted and checked the image); whether it came back from its
// reset, and as what, is said beside it.
TEST(Headless, APassSaysWhetherTheDeviceCameBackWithItsNewFirmware) {
    const struct {
        const char* name;
        const char* restart;  // the scenario's "restart"; null: none (the device stays as it was)
        nlohmann::json after;
        const char* warning;
        const char* logged;
    } cases[] = {
        {"unchanged",
         nullptr,
         {{"info_text", "M0107"}, {"info_number", 263}},
         "the device came back with the identity it had before the update, M0107 (263): its new firmware may not have "
         "started",
         "The device came back as M0107 (263); before the update it was M0107 (263)"},
        {"never back", R"({"gone_ms": 0, "back": false})", nullptr,
         "the device did not come back within 1 s of its reset",
         "The device did not come back; before the update it was M0107 (263)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagedCopy stage;
        nlohmann::json scenario =
            nlohmann::json::parse(test::ReadFileBytes(stage.folder() / "emulation" / "mouse.json"));
        nlohmann::json& ota = scenario["devices"][0]["ota"];
        ota.erase("restart");
        if (c.restart != nullptr) ota["restart"] = nlohmann::json::parse(c.restart);
        std::ofstream(stage.folder() / "emulation" / "case.json") << scenario.dump();
        const test::ProcessResult text = stage.Run("case.json", {"--headless"}, {"KIVU_RESTART_WAIT=1"});
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_TRUE(text.out.ends_with("PASS\n")) << text.out;
        EXPECT_NE(text.err.find(c.warning), std::string::npos) << text.err;
        const Lines log = test::LogLines(stage.folder());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.logged);
        const std::string waiting = "Waiting up to 1 s for the device to come back from its reset";
        EXPECT_TRUE(Logged(log, waiting));
        // The confirmation's own line alone: no handshake of the protocol, however often it looked.
        const auto after = std::find(log.begin(), log.end(), waiting);
        if (after != log.end()) {
            EXPECT_EQ(Lines(after + 1, log.end()), Lines{c.logged});
        }
        const test::ProcessResult json = stage.Run("case.json", {"--headless", "--json"}, {"KIVU_RESTART_WAIT=1"});
        const nlohmann::json end =
            nlohmann::json::parse(json.out.substr(json.out.rfind('\n', json.out.size() - 2) + 1));
        EXPECT_EQ(end["result"], "PASS");
        EXPECT_EQ(end["after"], c.after);
        EXPECT_NE(end["warning"].get<std::string>().find(c.warning), std::string::npos) << end.dump();
    }
}

// A control character a device's text carried to the terminal: any below a space but the line
// breaks of the output itself, DEL, or a C1 control written in UTF-8.
bool RawControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    }
    return false;
}

// A device's own words (its USB strings, its firmware's info text) reach the terminal escaped,
// as they reach the log: in devices, devices --probe, a run's start and Firmware: lines and a
// station's verdict, none can clear the screen, command the terminal or forge a line.
TEST(Headless, ADevicesOwnWordsReachTheTerminalEscaped) {
    const struct {
        const char* name;
        const char* text;  // at most the five bytes of the info text
        const char* shown;
    } cases[] = {
        {"a clear screen", "\x1b[2J", "\\x1B[2J"},
        {"a terminal reset",
         "\x1b"
         "c",
         "\\x1Bc"},
        {"a forged verdict", "\nPASS", "\\nPASS"},
        {"an 8-bit control sequence",
         "\xc2\x9b"
         "2J",
         "\\x9B2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagedCopy stage;
        const fs::path emulation = stage.folder() / "emulation";
        nlohmann::json scenario = nlohmann::json::parse(test::ReadFileBytes(emulation / "mouse.json"));
        nlohmann::json& device = scenario["devices"][0];
        device["product"] = c.text;
        device["manufacturer"] = c.text;
        device["ota"]["info_text"] = c.text;
        device["ota"]["restart"]["info_text"] = c.text;
        std::ofstream(emulation / "case.json") << scenario.dump();
        const std::string shown = c.shown;

        const test::ProcessResult devices = stage.Run("case.json", {"devices", "--probe"});
        EXPECT_EQ(devices.exitCode, 0) << devices.err;
        EXPECT_FALSE(RawControl(devices.out)) << devices.out;
        EXPECT_NE(devices.out.find(shown + " / " + shown + "\n"), std::string::npos) << devices.out;
        EXPECT_NE(devices.out.find("probe: firmware " + shown + " 263;"), std::string::npos) << devices.out;

        const test::ProcessResult run = stage.Run("case.json", {"--headless"}, {"KIVU_RESTART_WAIT=2"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_FALSE(RawControl(run.out)) << run.out;
        EXPECT_FALSE(RawControl(run.err)) << run.err;
        EXPECT_NE(run.out.find("(it reports " + shown + " 263)"), std::string::npos) << run.out;
        EXPECT_TRUE(run.out.ends_with("\nFirmware: " + shown + " 263 -> " + shown + " 264\nPASS\n")) << run.out;

        const test::ProcessResult station = stage.Run("case.json", {"--headless", "--all"}, {"KIVU_RESTART_WAIT=2"});
        EXPECT_EQ(station.exitCode, 0) << station.err;
        EXPECT_FALSE(RawControl(station.out)) << station.out;
        EXPECT_NE(station.out.find("PASS (" + shown + " 263 -> " + shown + " 264)"), std::string::npos) << station.out;
    }
}

// What a run printed, without its percentages (how many show depends on the run's pace).
std::string WithoutProgress(const std::string& out) {
    std::istringstream in(out);
    std::string kept, line;
    while (std::getline(in, line)) {
        if (!line.ends_with("%")) kept += line + "\n";
    }
    return kept;
}

// A session recorded with --record plays back as the device: the same log, verdict and image,
// whether the device passed, failed, or left for a while after its reset or for good.
TEST(Headless, ARecordedSessionReplaysToTheSameRun) {
    const struct {
        const char* name;
        const char* scenario;
        const char* restart;  // replaces the mouse's "restart"; null: the scenario's own
        int exitCode;
    } cases[] = {
        {"pass", "mouse.json", nullptr, 0},
        {"fail", "failing.json", nullptr, 1},
        {"away for a while", "mouse.json", R"({"gone_ms": 900, "info_text": "M0108", "info_number": 264})", 0},
        {"never back", "mouse.json", R"({"gone_ms": 0, "back": false})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagedCopy stage;
        const fs::path emulation = stage.folder() / "emulation";
        nlohmann::json scenario = nlohmann::json::parse(test::ReadFileBytes(emulation / c.scenario));
        if (c.restart != nullptr) scenario["devices"][0]["ota"]["restart"] = nlohmann::json::parse(c.restart);
        std::ofstream(emulation / "case.json") << scenario.dump();
        const std::string recording = (stage.folder() / "recording.json").string();
        const test::ProcessResult recorded =
            stage.Run("case.json", {"--headless", "--record", recording}, {"KIVU_RESTART_WAIT=2"});
        ASSERT_EQ(recorded.exitCode, c.exitCode) << recorded.err;
        EXPECT_NE(recorded.err.find("the recording of 1 device is in " + recording), std::string::npos) << recorded.err;
        const Lines log = test::LogLines(stage.folder());
        const std::string image = test::ReadFileBytes(emulation / "mouse-received.bin");

        // Nothing of this machine in it: no path, not even the device's.
        const std::string text = test::ReadFileBytes(recording);
        EXPECT_EQ(text.find("emulated:"), std::string::npos);
        EXPECT_EQ(text.find(stage.folder().string()), std::string::npos);
        std::ofstream(stage.folder() / "replay.json") << text;
        for (const auto& entry : fs::directory_iterator(stage.folder())) {
            if (entry.path().extension() == ".log") fs::remove(entry.path());
        }
        // The person playing it names where the image goes.
        const test::ProcessResult replayed = stage.Run(
            "../replay.json", {"--headless"},
            {"KIVU_RESTART_WAIT=2", "KIVU_REPLAY_RECEIVED_IMAGE=" + (stage.folder() / "replayed.bin").string()});
        EXPECT_EQ(replayed.exitCode, c.exitCode) << replayed.err;
        EXPECT_EQ(WithoutProgress(replayed.out), WithoutProgress(recorded.out));
        EXPECT_EQ(test::LogLines(stage.folder()), log);
        if (c.exitCode == 0) {
            EXPECT_EQ(test::ReadFileBytes(stage.folder() / "replayed.bin"), image);
        }
    }
}

// --record FILE: FILE is the user's own regular file or absent, and none of the files the run
// reads. A refused one is left as it was, before any device is touched (and a FIFO is not
// opened: nothing waits for a reader); an accepted one is replaced at the end in one step, by a
// new file, so that another name of the old file keeps the old content.
TEST(Headless, ARecordingNeverReplacesWhatItShouldNot) {
    const struct {
        const char* name;
        const char* target;  // in the staged folder
        const char* says;    // null: accepted
    } cases[] = {
        {"the settings' firmware", "mouse.bin", "would replace "},
        {"the firmware after -BIN", "other.bin", "which the run reads: name another file"},
        {"the settings", "UpdataSetting.xml", "would replace "},
        {"the scenario", "emulation/mouse.json", "would replace "},
        {"the program", "Kivu Updata" KIVU_EXECUTABLE_SUFFIX, "would replace "},
#ifndef _WIN32
        {"another name of the firmware", "firmware-link.bin", "would replace "},
        {"a symbolic link", "link.json", "cannot be written: a symbolic link"},
        {"a FIFO", "fifo.json", "cannot be written: Not a regular file"},
        {"a folder", "emulation", "cannot be written: Is a directory"},
#endif
        {"an old recording", "old.json", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagedCopy stage;
        const fs::path target = stage.folder() / c.target;
        std::ofstream(stage.folder() / "other.bin", std::ios::binary)
            << test::ReadFileBytes(stage.folder() / "mouse.bin");
        std::ofstream(stage.folder() / "victim.json") << "kept";
        std::ofstream(stage.folder() / "old.json") << "old";
#ifndef _WIN32
        fs::create_hard_link(stage.folder() / "mouse.bin", stage.folder() / "firmware-link.bin");
        fs::create_hard_link(stage.folder() / "old.json", stage.folder() / "old-second-name.json");
        fs::create_symlink(stage.folder() / "victim.json", stage.folder() / "link.json");
        ASSERT_EQ(mkfifo((stage.folder() / "fifo.json").c_str(), 0600), 0);
        // A reader with room for a whole recording: a program that opened the FIFO would go on
        // instead of waiting for ever, and the case would fail rather than hang.
        const int fifoReader = open((stage.folder() / "fifo.json").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifoReader, 0);
        fcntl(fifoReader, F_SETPIPE_SZ, 1 << 20);
#endif
        fs::remove(stage.folder() / "emulation" / "mouse-received.bin");
        const bool regular = fs::is_regular_file(fs::symlink_status(target));
        const std::string before = regular ? test::ReadFileBytes(target) : "";
        std::vector<fs::path> there;
        for (const auto& entry : fs::directory_iterator(target.parent_path())) there.push_back(entry.path());
        const test::ProcessResult result = stage.Run(
            "mouse.json", {"--headless", "--record", target.string(), "-BIN", (stage.folder() / "other.bin").string()});
#ifndef _WIN32
        close(fifoReader);
#endif
        if (c.says != nullptr) {
            EXPECT_EQ(result.exitCode, 2) << result.err;
            EXPECT_NE(result.err.find("Kivu Updata: the recording " + target.string()), std::string::npos)
                << result.err;
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
            EXPECT_FALSE(fs::exists(stage.folder() / "emulation" / "mouse-received.bin"));  // no device touched
            if (regular) {
                EXPECT_EQ(test::ReadFileBytes(target), before);
            }
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_NE(result.err.find("the recording of 1 device is in " + target.string()), std::string::npos)
                << result.err;
            EXPECT_NE(test::ReadFileBytes(target).find("\"replay\""), std::string::npos);
#ifndef _WIN32
            EXPECT_EQ(test::ReadFileBytes(stage.folder() / "old-second-name.json"), "old");
#endif
        }
        EXPECT_EQ(test::ReadFileBytes(stage.folder() / "victim.json"), "kept");
        EXPECT_EQ(test::ReadFileBytes(stage.folder() / "mouse.bin"), test::ReadFileBytes(stage.folder() / "other.bin"));
        // No file of its own left behind: the temporary one beside the target is gone, renamed or
        // removed.
        for (const auto& entry : fs::directory_iterator(target.parent_path())) {
            const bool leftover = entry.path().filename().string().starts_with(target.filename().string() + ".") &&
                                  std::find(there.begin(), there.end(), entry.path()) == there.end();
            EXPECT_FALSE(leftover) << entry.path();
        }
    }
}

// A run that strays from the recording (here: another image) stops at the first request that
// differs, and says which and how.
TEST(Headless, AReplayNamesTheFirstRequestThatDiffersFromTheRecording) {
    StagedCopy stage;
    const std::string recording = (stage.folder() / "recording.json").string();
    const std::string firmware = (stage.folder() / "mouse.bin").string();
    ASSERT_EQ(stage.Run("mouse.json", {"--headless", "--record", recording, "-BIN", firmware}).exitCode, 0);
    // Nothing of this machine, not even the file the user named.
    EXPECT_EQ(test::ReadFileBytes(recording).find(stage.folder().string()), std::string::npos);
    std::string other = test::ReadFileBytes(stage.folder() / "mouse.bin");
    other[0] = static_cast<char>(other[0] ^ 0x01);
    std::ofstream(stage.folder() / "other.bin", std::ios::binary) << other;
    const test::ProcessResult replayed =
        stage.Run("../recording.json", {"--headless", "-BIN", (stage.folder() / "other.bin").string()});
    EXPECT_EQ(replayed.exitCode, 1);
    // The first content packet (after two handshakes, the size, the check and the object): its
    // checksum byte is the first to differ.
    EXPECT_NE(replayed.err.find("KIVU_HID_EMULATION: the run differs from the recording: step 19: SET 03 "),
              std::string::npos)
        << replayed.err;
    EXPECT_NE(replayed.err.find(" 00 40 09 38 "), std::string::npos) << replayed.err;
    EXPECT_NE(replayed.err.find(" ...: byte 1 is 0x91 where the recording has 0x92\n"), std::string::npos)
        << replayed.err;
    EXPECT_NE(test::LogLines(stage.folder()).back().find("CMD_FW_CRC_CHECK(0x41)"), std::string::npos);
    EXPECT_FALSE(fs::exists(stage.folder() / "emulation" / "replayed.bin"));
}

// A station: three mice alike and a fourth whose reset is never answered, updated at once. Each
// run has its log, its events tagged with its device, and its verdict; one FAIL fails the whole.
TEST(Station, AllUpdatesEveryDeviceAtOnceWithALogAndAVerdictEach) {
    StagedCopy stage;
    const fs::path emulation = stage.folder() / "emulation";
    nlohmann::json scenario = nlohmann::json::parse(test::ReadFileBytes(emulation / "mouse.json"));
    scenario["devices"][0]["count"] = 3;
    scenario["devices"].push_back(nlohmann::json::parse(test::ReadFileBytes(emulation / "failing.json"))["devices"][0]);
    std::ofstream(emulation / "station.json") << scenario.dump();
    test::StartedProcess follower(
        stage.program(), {"wait-event", "finish", "--device", "emulated:1", "--timeout", "120"}, {stage.Namespace()});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the follower waits before the run begins

    const test::ProcessResult run =
        stage.Run("station.json", {"--headless", "--all", "--json"}, {"KIVU_RESTART_WAIT=2"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::map<std::string, std::string> verdicts;
    nlohmann::json summary;
    while (std::getline(lines, line)) {
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "summary") {
            summary = event;
            continue;
        }
        ASSERT_TRUE(event.contains("path")) << line;  // every run's event says whose it is
        if (event["event"] == "result") verdicts[event["path"]] = event["result"];
    }
    EXPECT_EQ(verdicts,
              (std::map<std::string, std::string>{
                  {"emulated:0", "PASS"}, {"emulated:1", "PASS"}, {"emulated:2", "PASS"}, {"emulated:3", "FAIL"}}));
    EXPECT_EQ(summary["passed"], 3);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(follower.Wait().exitCode, 0);

    const std::string sent = test::ReadFileBytes(emulation / "mouse-received-0.bin");
    EXPECT_EQ(sent.substr(0, 4096), test::ReadFileBytes(stage.folder() / "mouse.bin"));
    for (const char* other : {"mouse-received-1.bin", "mouse-received-2.bin"})
        EXPECT_EQ(test::ReadFileBytes(emulation / other), sent);
    // A log per device, named after it, and none of the day's own.
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(stage.folder())) {
        if (entry.path().extension() == ".log") logs.push_back(entry.path().filename().string().substr(9));
    }
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(logs, (std::vector<std::string>{"Log_emulated-0.log", "Log_emulated-1.log", "Log_emulated-2.log",
                                              "Log_emulated-3.log"}));

    // One device of the station alone, in the day's log.
    for (const auto& entry : fs::directory_iterator(stage.folder())) {
        if (entry.path().extension() == ".log") fs::remove(entry.path());
    }
    fs::remove(emulation / "mouse-received-2.bin");
    const test::ProcessResult one =
        stage.Run("station.json", {"--headless", "--device", "emulated:2"}, {"KIVU_RESTART_WAIT=2"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(test::ReadFileBytes(emulation / "mouse-received-2.bin"), sent);
    EXPECT_FALSE(test::LogLines(stage.folder()).empty());
    const test::ProcessResult absent = stage.Run("station.json", {"--headless", "--device", "emulated:9"});
    EXPECT_EQ(absent.exitCode, 2);
    EXPECT_NE(absent.err.find("no device emulated:9 is connected"), std::string::npos) << absent.err;
}

// In text, a station shows each device's progress as lines of its own, named after the device.
TEST(Station, TextShowsEachDevicesProgress) {
    StagedCopy stage;
    const fs::path emulation = stage.folder() / "emulation";
    nlohmann::json scenario = nlohmann::json::parse(test::ReadFileBytes(emulation / "mouse.json"));
    scenario["devices"][0]["count"] = 2;
    std::ofstream(emulation / "pair.json") << scenario.dump();
    const test::ProcessResult run = stage.Run("pair.json", {"--headless", "--all"}, {"KIVU_RESTART_WAIT=2"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char* device : {"emulated:0", "emulated:1"}) {
        SCOPED_TRACE(device);
        std::istringstream lines(run.out);
        std::string line;
        std::vector<int> shown;
        const std::string prefix = device + std::string(": ");
        while (std::getline(lines, line)) {
            if (line.starts_with(prefix) && line.ends_with("%")) shown.push_back(std::stoi(line.substr(prefix.size())));
        }
        ASSERT_FALSE(shown.empty()) << run.out;
        EXPECT_EQ(shown.back(), 100) << run.out;
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << run.out;
        EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << run.out;  // each tenth once
    }
    EXPECT_NE(run.out.find("2 of 2 devices passed\n"), std::string::npos) << run.out;
}

TEST(Headless, FailingDeviceAndNoDevice) {
    StagedCopy stage;
    test::ProcessResult failing = stage.Run("failing.json");
    EXPECT_EQ(failing.exitCode, 1) << failing.out << failing.err;
    EXPECT_TRUE(failing.out.ends_with("FAIL\n")) << failing.out;
    EXPECT_NE(failing.err.find("the log's last line: MCU_RESET(0x22)Times....:10"), std::string::npos) << failing.err;
    Lines resets;
    for (int a = 1; a <= 10; ++a) resets.push_back("MCU_RESET(0x22)Times....:" + std::to_string(a));
    const Lines transfer(kTransfer.begin(), kTransfer.end() - 1);
    EXPECT_EQ(test::LogLines(stage.folder()), Join({{"Init", "state_start--Device:TX"},
                                                    kHandshake,
                                                    kHandshake,
                                                    {stage.OtaImageLine("mouse.bin")},
                                                    transfer,
                                                    resets}));

    StagedCopy empty;
    std::ofstream(empty.folder() / "none.json") << R"({"devices": []})";
    test::ProcessResult none =
        test::RunProcess((empty.folder() / ("Kivu Updata" KIVU_EXECUTABLE_SUFFIX)).string(), {"--headless"},
                         {"KIVU_HID_EMULATION=" + (empty.folder() / "none.json").string()});
    EXPECT_EQ(none.exitCode, 2);
    // What was looked for, and where the log is.
    EXPECT_NE(
        none.err.find("no run could start: the device is not connected: plug it in and run again (looked for 093A:822A "
                      "and the boot loader 093A:8230) [log: Cannot Find Device!]"),
        std::string::npos)
        << none.err;
    EXPECT_NE(none.err.find("the log is " + (empty.folder() / "").string()), std::string::npos) << none.err;
    EXPECT_EQ(test::LogLines(empty.folder()), (Lines{"Init", "state_start--Device:TX", "Cannot Find Device!"}));
}

// Why a run failed or could not start, in words first, with the log's line after them.
TEST(Headless, FailuresAreSaidInWordsBeforeTheLogsLine) {
    const struct {
        const char* name;
        const char* settings;  // replaces UpdataSetting.xml; null: removed
        const char* scenario;
        int exitCode;
        const char* says;
        const char* removed = nullptr;  // another file of the folder
    } cases[] = {
        {"settings cut short", "<SETTING><INFO>", "mouse.json", 2,
         "UpdataSetting.xml cannot be used: the file is not well-formed XML, perhaps cut short"},
        {"settings missing", nullptr, "mouse.json", 2, "UpdataSetting.xml cannot be used: "},
        {"no firmware named",
         "<SETTING><INFO><DEVICE>0</DEVICE><VID>093A</VID><PID>822A</PID><BINFILE></BINFILE></INFO></SETTING>",
         "mouse.json", 2, "the settings name no firmware file (BINFILE is empty in "},
        {"unplugged", "", "unplug.json", 1, "the device was unplugged during the update: plug it in and run again"},
        {"skin missing", "", "mouse.json", 2, "Skin.xml cannot be read (", "Image/Skin.xml"},
    };
    for (const auto& c : cases) {
        StagedCopy stage;
        nlohmann::json scenario =
            nlohmann::json::parse(test::ReadFileBytes(stage.folder() / "emulation" / "mouse.json"));
        scenario["devices"][0]["ota"]["faults"] =
            nlohmann::json::parse(R"([{"kind": "unplug_after_content", "packets": 5}])");
        std::ofstream(stage.folder() / "emulation" / "unplug.json") << scenario.dump();
        if (c.removed != nullptr) fs::remove(stage.folder() / c.removed);
        if (c.settings == nullptr) {
            fs::remove(stage.folder() / "UpdataSetting.xml");
        } else if (*c.settings != '\0') {
            std::ofstream(stage.folder() / "UpdataSetting.xml", std::ios::trunc) << c.settings;
        }
        const test::ProcessResult text = stage.Run(c.scenario);
        EXPECT_EQ(text.exitCode, c.exitCode) << c.name << text.err;
        EXPECT_NE(text.err.find(c.says), std::string::npos) << c.name << text.err;
        if (c.exitCode == 2) {
            EXPECT_NE(text.err.find("Kivu Updata: no run could start: "), std::string::npos) << text.err;
        }
        const test::ProcessResult json = stage.Run(c.scenario, {"--headless", "--json"});
        const std::string last = json.out.substr(json.out.rfind('{', json.out.size() - 2));
        const std::string reason = nlohmann::json::parse(last)["reason"];
        EXPECT_NE(reason.find(c.says), std::string::npos) << c.name << reason;
        EXPECT_NE(reason.find(" [log: "), std::string::npos) << c.name << reason;
    }
}

// Another process waiting with wait-event finish is released once per OTA run, PASS or FAIL.
TEST(Headless, FinishEventReachesAnotherProcess) {
    for (const char* scenario : {"mouse.json", "failing.json"}) {
        StagedCopy stage;
        std::unique_ptr<platform::NamedEvent> finish =
            platform::CreateNamedEvent(stage.EventName(u"Global\\EVENT_UPDATA_FINISH"));
        ASSERT_NE(finish, nullptr);
        test::StartedProcess waiter(stage.program(), {"wait-event", "finish", "--timeout", "60"}, {stage.Namespace()});
        for (int i = 0; i < 5000 && finish->Waiters() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(finish->Waiters(), 0u) << scenario;
        const test::ProcessResult run = stage.Run(scenario);
        EXPECT_EQ(run.exitCode, std::string(scenario) == "mouse.json" ? 0 : 1) << scenario;
        EXPECT_EQ(waiter.Wait().exitCode, 0) << scenario;
    }
}

TEST(Headless, BinArgumentChoosesTheFirmwareFile) {
    StagedCopy stage;
    std::ofstream(stage.folder() / "other.bin", std::ios::binary) << std::string(100, '\x7E');
    test::ProcessResult result = test::RunProcess(
        (stage.folder() / ("Kivu Updata" KIVU_EXECUTABLE_SUFFIX)).string(),
        {"--headless", "-BIN", (stage.folder() / "other.bin").string()},
        {"KIVU_HID_EMULATION=" + (stage.folder() / "emulation" / "mouse.json").string(), stage.Namespace()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(test::ReadFileBytes(stage.folder() / "emulation" / "mouse-received.bin").substr(0, 100),
              std::string(100, '\x7E'));
}

// --headless --json: one object per line, for scripts and factory lines.
TEST(Headless, JsonEventsForEveryStage) {
    StagedCopy stage;
    stage.UseReceiverSettings();
    const test::ProcessResult result = stage.Run("receiver.json", {"--headless", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<nlohmann::json> events;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
    ASSERT_GE(events.size(), 5u) << result.out;
    const std::string folder = (stage.folder() / "").string();
    nlohmann::json start = nlohmann::json::parse(R"({"event": "start", "route": "receiver",
        "device": {"id": "093A:822A", "info_text": "R0107", "info_number": 263}})");
    start["firmware"] = folder + "receiver.bin";
    EXPECT_EQ(events[0], start);
    EXPECT_EQ(events[1]["stage"], "radio");
    const auto mcu = std::find_if(events.begin(), events.end(),
                                  [](const auto& e) { return e["event"] == "stage" && e["stage"] == "mcu"; });
    ASSERT_NE(mcu, events.end());
    EXPECT_EQ((*mcu)["number"], 2);
    EXPECT_EQ((*mcu)["firmware"], folder + "receiver_mcu.bin");
    int last = -1;
    for (const auto& e : events) {
        if (e["event"] != "progress") continue;
        EXPECT_GT(e["percent"].get<int>(), last);  // one line per change, rising
        last = e["percent"];
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(events.back()["event"], "result");
    EXPECT_EQ(events.back()["result"], "PASS");
    EXPECT_EQ(events.back()["log"].get<std::string>().rfind(folder, 0), 0u);
    EXPECT_EQ(events.back()["log_written"], true);
    EXPECT_EQ(events.back()["before"], nlohmann::json::parse(R"({"info_text": "R0107", "info_number": 263})"));
    EXPECT_EQ(events.back()["after"], nlohmann::json::parse(R"({"info_text": "R0108", "info_number": 264})"));
    EXPECT_FALSE(events.back().contains("warning"));

    const test::ProcessResult failing = stage.Run("failing.json", {"--headless", "--json"});
    EXPECT_EQ(failing.exitCode, 1);
    const nlohmann::json end = nlohmann::json::parse(failing.out.substr(failing.out.rfind('{')));
    EXPECT_EQ(end["result"], "FAIL");
    EXPECT_EQ(end["reason"], "MCU_RESET(0x22)Times....:10");

    const test::ProcessResult wrong = stage.Run("mouse.json", {"--headless", "--jsn"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("unknown argument '--jsn' for --headless"), std::string::npos) << wrong.err;
}

// Ctrl-C during a handshake that the device never answers (about two minutes of attempts) ends
// the run at once, with a line that says the device may need the update again. Meanwhile the run
// says that it waits for the device, in text and in JSON.
TEST(Headless, CtrlCEndsAnUnansweredHandshake) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        StagedCopy stage;
        std::ofstream(stage.folder() / "emulation" / "silent.json")
            << R"({"devices": [{"vid": "0x093A", "pid": "0x822A",
            "ota": {"faults": [{"kind": "drop_reply", "times": 1000000}]}}]})";
        std::vector<std::string> args{"--headless"};
        if (json) args.push_back("--json");
        test::StartedProcess run(
            stage.program(), args,
            {"KIVU_HID_EMULATION=" + (stage.folder() / "emulation" / "silent.json").string(), stage.Namespace()});
        ASSERT_TRUE(WaitForLogLine(stage.folder(), "CMD_FW_WRITE(0x27)Times....:3"));
        run.Interrupt();
        const test::ProcessResult result = run.Wait();
        EXPECT_EQ(result.exitCode, 130) << result.err;
        if (json) {
            EXPECT_NE(result.out.find(R"({"event":"waiting","attempt":2})"), std::string::npos) << result.out;
            EXPECT_NE(result.out.find(R"("result":"INTERRUPTED")"), std::string::npos) << result.out;
        } else {
            EXPECT_NE(result.out.find("Looking for the device 093A:822A ...\nWaiting for the device to answer ...\n"),
                      std::string::npos)
                << result.out;
            EXPECT_TRUE(result.out.ends_with("INTERRUPTED\n")) << result.out;
        }
        const Lines log = test::LogLines(stage.folder());
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2], "The start was stopped before the device answered");
        EXPECT_EQ(log.back(), "The run was interrupted: the device may need the update again");
        EXPECT_EQ(std::find(log.begin(), log.end(), "CMD_FW_WRITE(0x27)Times....:1000"), log.end());
    }
}

// Ctrl-C during the MCU stage waits for the programming, which cannot be interrupted: the run
// ends as the programming did, and says that Ctrl-C waited.
TEST(Headless, CtrlCDuringTheMcuStageWaitsForTheProgramming) {
    StagedCopy stage;
    stage.UseReceiverSettings();
    test::StartedProcess run(stage.program(), {"--headless"},
                             {"KIVU_HID_EMULATION=" + (stage.folder() / "emulation" / "receiver.json").string(),
                              "KIVU_UNATTENDED=1", stage.Namespace()});
    ASSERT_TRUE(WaitForLogLine(stage.folder(), "Dongle MRW5160_FWUpdate...."));
    run.Interrupt();
    const test::ProcessResult result = run.Wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.ends_with("PASS\n")) << result.out;
    EXPECT_NE(result.err.find("Ctrl-C waits for the MCU programming to end"), std::string::npos) << result.err;
    EXPECT_TRUE(Logged(test::LogLines(stage.folder()), "Dongle MRW5160_FWUpdate....:Pass"));
    EXPECT_EQ(test::ReadFileBytes(stage.folder() / "emulation" / "receiver-mcu-received.bin"),
              test::ReadFileBytes(stage.folder() / "receiver_mcu.bin"));
}

// A programmer plug-in that never returns or that crashes runs in a process of its own: the run
// still ends, with FAIL and the reason, or at a second Ctrl-C with INTERRUPTED.
TEST(Headless, AHangingOrCrashingPlugInEndsTheRunWithAVerdict) {
    const std::string kStopped = "MRW5160 FWUPDATE:the programmer stopped during Program (its process: ";
    const struct {
        const char* mode;
        int interrupts;
        int exitCode;
        std::string lastLine;  // a prefix of the log's last line before the verdict
    } cases[] = {
        {"hang", 0, 1,
         "MRW5160 FWUPDATE:the programmer did not return within 3 s (Program): the MCU may not be programmed"},
        {"crash", 0, 1, kStopped},
#if !defined(_WIN32)  // Wine gives no console, so no Ctrl-C, to a child whose output goes to files
        {"hang", 2, 130, "MRW5160 FWUPDATE:the programming was abandoned during Program"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " with " + std::to_string(c.interrupts) + " Ctrl-C");
        StagedCopy stage;
        stage.UseReceiverSettings();
        const std::string plugin = "test_plugin" KIVU_MODULE_SUFFIX;
        fs::copy_file(KIVU_TEST_PLUGIN, stage.folder() / "Bin" / plugin);
        fs::remove(stage.folder() / "Kivu Updata.ini");
        std::ofstream(stage.folder() / "Kivu Updata.ini")
            << "[Plugin]\nModule=" << (fs::path("Bin") / plugin).string() << "\nConfig=mode.txt\n";
        std::ofstream(stage.folder() / "mode.txt") << c.mode;
        test::StartedProcess run(stage.program(), {"--headless", "--json"},
                                 {"KIVU_HID_EMULATION=" + (stage.folder() / "emulation" / "receiver.json").string(),
                                  "KIVU_UNATTENDED=1", "KIVU_PROGRAM_TIMEOUT=3", stage.Namespace()});
        if (c.interrupts > 0) {
            ASSERT_TRUE(WaitForLogLine(stage.folder(), "Dongle MRW5160_FWUpdate...."));
            for (int i = 0; i < c.interrupts; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                run.Interrupt();
            }
        }
        const test::ProcessResult result = run.Wait();
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        const Lines log = test::LogLines(stage.folder());
        const auto line =
            std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(c.lastLine); });
        ASSERT_NE(line, log.end()) << result.out << result.err;
        EXPECT_TRUE(line->ends_with(c.interrupts > 0 ? ": the receiver may need the update again"
                                                     : ": the MCU may not be programmed"))
            << *line;
        // The JSON's last object is the verdict, with the reason.
        const std::string last = result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1);
        const nlohmann::json verdict = nlohmann::json::parse(last);
        EXPECT_EQ(verdict["result"], c.interrupts > 0 ? "INTERRUPTED" : "FAIL") << last;
    }
}

// The test plug-in named by the folder's INI file, in `mode` (see test_plugin.cpp).
void UseTestPlugin(const StagedCopy& stage, const std::string& mode) {
    const std::string plugin = "test_plugin" KIVU_MODULE_SUFFIX;
    fs::copy_file(KIVU_TEST_PLUGIN, stage.folder() / "Bin" / plugin);
    fs::remove(stage.folder() / "Kivu Updata.ini");
    std::ofstream(stage.folder() / "Kivu Updata.ini")
        << "[Plugin]\nModule=" << (fs::path("Bin") / plugin).string() << "\nConfig=mode.txt\n";
    std::ofstream(stage.folder() / "mode.txt") << mode;
}

// The JSON's last object: the verdict.
nlohmann::json Verdict(const std::string& out) {
    return nlohmann::json::parse(out.substr(out.rfind('\n', out.size() - 2) + 1));
}

// A plug-in that hangs or crashes while it loads is named as such, and the receiver's radio is
// not touched: no run starts.
TEST(Headless, APlugInThatHangsOrCrashesWhileLoadingIsNamedAndNoRunStarts) {
    const struct {
        const char* mode;
        std::string line;  // a prefix of the reason's log line
    } cases[] = {
        {"hang-load",
         "The programmer plug-in did not finish loading within 2 s: the receiver's MCU cannot be programmed"},
        {"crash-load", "The programmer plug-in crashed while loading ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        StagedCopy stage;
        stage.UseReceiverSettings();
        UseTestPlugin(stage, c.mode);
        const test::ProcessResult result =
            stage.Run("receiver.json", {"--headless", "--json"}, {"KIVU_PROGRAM_TIMEOUT=2"});
        EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
        const Lines log = test::LogLines(stage.folder());
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(log.back().starts_with(c.line)) << log.back();
        EXPECT_EQ(log, (Lines{"Init", "state_start--Device:RX", log.back()}));  // the radio untouched
        const nlohmann::json verdict = Verdict(result.out);
        EXPECT_EQ(verdict["result"], "NOT_STARTED");
        EXPECT_NE(verdict["reason"].get<std::string>().find(c.line), std::string::npos) << verdict;
        EXPECT_EQ(result.err.find("MRW5160HIDISPSDK is not available"), std::string::npos) << result.err;
    }
}

// A mouse update never needs the receiver's plug-in: it is not loaded, so one that would hang
// while loading delays nothing.
TEST(Headless, AMouseRunNeverLoadsTheReceiversPlugIn) {
    StagedCopy stage;
    UseTestPlugin(stage, "hang-load");
    const fs::path marker = stage.folder() / "plugin-loaded.txt";
    const test::ProcessResult result = stage.Run(
        "mouse.json", {"--headless"}, {"KIVU_PROGRAM_TIMEOUT=30", "KIVU_TEST_PLUGIN_MARKER=" + marker.string()});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(result.out.ends_with("PASS\n")) << result.out;
    EXPECT_FALSE(fs::exists(marker));
}

// A programmer time-out too large for the waits is cut to the longest one, and said; the run
// goes on as with any other.
TEST(Headless, AProgrammerTimeOutAboveTheBoundIsClampedAndSaid) {
    StagedCopy stage;
    stage.UseReceiverSettings();
    const test::ProcessResult result = stage.Run("receiver.json", {"--headless"}, {"KIVU_PROGRAM_TIMEOUT=9300000000"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const Lines log = test::LogLines(stage.folder());
    EXPECT_TRUE(Logged(log, "The programmer runs in a process of its own and is given 86400 s for each call"));
    EXPECT_TRUE(
        Logged(log, "KIVU_PROGRAM_TIMEOUT is above 86400 s, the longest a call may be given: that is the limit"));
}

// An MCU image larger than the MCU holds is refused before any device is touched.
TEST(Headless, AnMcuImageOverItsBoundIsRefusedBeforeTheRadioIsTouched) {
    StagedCopy stage;
    stage.UseReceiverSettings();
    const fs::path mcu = stage.folder() / "receiver_mcu.bin";
    fs::resize_file(mcu, 1024 * 1024 + 1);
    const test::ProcessResult result = stage.Run("receiver.json");
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    const std::string refusal =
        "The MCU firmware file " + mcu.string() +
        " is larger than 1048576 bytes, more than the receiver's MCU holds: it is not programmed";
    EXPECT_EQ(test::LogLines(stage.folder()), (Lines{"Init", "state_start--Device:RX", refusal}));
    EXPECT_NE(result.err.find(refusal), std::string::npos) << result.err;
}

#if !defined(_WIN32)
// A terminal that closes (SIGHUP) or a reader that goes away (SIGPIPE at the next write) during
// the transfer does not end the run half way: it goes on to PASS, which the log records.
TEST(Headless, AClosedTerminalOrReaderDoesNotEndTheTransfer) {
    const struct {
        const char* what;
        const char* script;  // run in the program folder; $0 is the program
    } cases[] = {
        {"a reader that goes away", R"sh("$0" --headless | head -c 1 >/dev/null; exit "${PIPESTATUS[0]}")sh"},
        // Once the transfer's own INIT_NEW_CHECK is logged (the third: two handshakes come first),
        // with a firmware file long enough to be sent for a few seconds.
        {"a terminal that closes", R"sh("$0" --headless -BIN long.bin >/dev/null & run=$!
            for i in $(seq 3000); do
              [ "$(cat ./*_Log.log 2>/dev/null | grep -c 'CMD_FW_INIT_NEW_CHECK(0x42)Times....:1')" -ge 3 ] && break
              sleep 0.01
            done
            kill -HUP "$run" || exit 99
            wait "$run")sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StagedCopy stage;
        std::ofstream(stage.folder() / "long.bin", std::ios::binary) << std::string(20000, '\x5A');
        const test::ProcessResult result = test::RunProcess(
            "/bin/bash", {"-c", std::string("cd \"$(dirname \"$0\")\" || exit 98\n") + c.script, stage.program()},
            {"KIVU_HID_EMULATION=" + (stage.folder() / "emulation" / "mouse.json").string(), "KIVU_UNATTENDED=1",
             stage.Namespace()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(Logged(test::LogLines(stage.folder()), "Mouse Kivu_FWUpdate....:Pass"));
    }
}

// Signals that may reach a run mid-transfer: each either ends the run with its verdict and exit
// code or is ignored and the run goes on to PASS; none ends it without a word.
TEST(Headless, ASignalMidTransferEndsTheRunWithAVerdictOrNotAtAll) {
    const struct {
        const char* signal;  // as kill -s takes it
        int exitCode;
        const char* verdict;
    } cases[] = {
        {"USR1", 0, "PASS"},          {"USR2", 0, "PASS"}, {"ALRM", 0, "PASS"}, {"VTALRM", 0, "PASS"},
        {"PROF", 0, "PASS"},          {"IO", 0, "PASS"},   {"PWR", 0, "PASS"},  {"RTMIN+3", 0, "PASS"},
        {"XFSZ", 0, "PASS"},          {"HUP", 0, "PASS"},  {"PIPE", 0, "PASS"}, {"TERM", 130, "INTERRUPTED"},
        {"XCPU", 130, "INTERRUPTED"},
    };
    // Once the transfer has made progress, with a firmware file long enough to be sent for a
    // few seconds.
    const std::string script = R"sh(cd "$(dirname "$0")" || exit 98
        "$0" --headless --json -BIN long.bin >run.json & run=$!
        for i in $(seq 6000); do
          grep -q '"event":"progress","percent":[1-9]' run.json && break
          sleep 0.01
        done
        kill -s "$1" "$run" || exit 99
        wait "$run")sh";
    // All at once: each run mostly waits for its device.
    std::vector<std::unique_ptr<StagedCopy>> stages;
    std::vector<std::unique_ptr<test::StartedProcess>> runs;
    for (const auto& c : cases) {
        auto& stage = *stages.emplace_back(std::make_unique<StagedCopy>());
        std::ofstream(stage.folder() / "long.bin", std::ios::binary) << std::string(20000, '\x5A');
        runs.push_back(std::make_unique<test::StartedProcess>(
            "/bin/bash", std::vector<std::string>{"-c", script, stage.program(), c.signal},
            std::vector<std::string>{"KIVU_HID_EMULATION=" + (stage.folder() / "emulation" / "mouse.json").string(),
                                     "KIVU_UNATTENDED=1", stage.Namespace()}));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.signal);
        const test::ProcessResult result = runs[i]->Wait();
        const std::string out = test::ReadFileBytes(stages[i]->folder() / "run.json");
        EXPECT_EQ(result.exitCode, c.exitCode) << out << result.err;
        ASSERT_GT(out.size(), 1u) << result.err;
        const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
        const nlohmann::json verdict = nlohmann::json::parse(last, nullptr, false);
        EXPECT_EQ(verdict.value("result", ""), c.verdict) << out;
        const Lines log = test::LogLines(stages[i]->folder());
        ASSERT_FALSE(log.empty());
        if (c.exitCode == 0) {
            EXPECT_TRUE(Logged(log, "Mouse Kivu_FWUpdate....:Pass"));
        } else {
            EXPECT_EQ(log.back(), "The run was interrupted: the device may need the update again");
        }
    }
}

// A terminal sends Ctrl-C to its foreground process group: a station's whole group here, in the
// middle of its devices' transfers. The runs go on to their end, each with its PASS and its
// image; the station says why and ends with its summary.
TEST(Station, CtrlCAtTheTerminalDoesNotCutTheDevicesRunsShort) {
    StagedCopy stage;
    const fs::path emulation = stage.folder() / "emulation";
    nlohmann::json scenario = nlohmann::json::parse(test::ReadFileBytes(emulation / "mouse.json"));
    scenario["devices"][0]["count"] = 3;
    std::ofstream(emulation / "station.json") << scenario.dump();
    const std::string image(20000, '\x5A');
    std::ofstream(stage.folder() / "long.bin", std::ios::binary) << image;
    // setsid: a group of its own, as a terminal's shell gives each job.
    const test::ProcessResult result = test::RunProcess(
        "/bin/bash",
        {"-c", R"sh(cd "$(dirname "$0")" || exit 98
            setsid "$0" --headless --all --json -BIN long.bin >station.json & station=$!
            for i in $(seq 6000); do
              moving=0
              for device in 0 1 2; do
                event="\"path\":\"emulated:$device\",\"event\":\"progress\",\"percent\":[1-9]"
                grep -q "$event" station.json && moving=$((moving + 1))
              done
              [ "$moving" = 3 ] && break
              sleep 0.01
            done
            kill -s INT -- "-$station" || exit 99
            wait "$station")sh",
         stage.program()},
        {"KIVU_HID_EMULATION=" + (emulation / "station.json").string(), "KIVU_UNATTENDED=1", stage.Namespace()});
    const std::string out = test::ReadFileBytes(stage.folder() / "station.json");
    EXPECT_EQ(result.exitCode, 0) << out << result.err;
    EXPECT_NE(result.err.find("the devices' runs are not cut short"), std::string::npos) << result.err;
    std::map<std::string, std::string> verdicts;
    nlohmann::json summary;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.value("event", "") == "summary") summary = event;
        if (event.value("event", "") == "result") verdicts[event["path"]] = event["result"];
    }
    const std::map<std::string, std::string> passed{
        {"emulated:0", "PASS"}, {"emulated:1", "PASS"}, {"emulated:2", "PASS"}};
    EXPECT_EQ(verdicts, passed) << out;
    EXPECT_EQ(summary.value("passed", -1), 3) << out;
    for (const char* received : {"mouse-received-0.bin", "mouse-received-1.bin", "mouse-received-2.bin"}) {
        EXPECT_TRUE(test::ReadFileBytes(emulation / received).substr(0, image.size()) == image) << received;
    }
}

// wait-event tells a quiet updater (1: the timeout ran out) from one it can never hear (3: the
// event cannot be opened, here because a folder stands where its object would be).
TEST(WaitEvent, TimeoutAndAnEventThatCannotBeOpenedExitDifferently) {
    StagedCopy stage;
    const test::ProcessResult quiet =
        test::RunProcess(stage.program(), {"wait-event", "finish", "--timeout", "0.1"}, {stage.Namespace()});
    EXPECT_EQ(quiet.exitCode, 1) << quiet.err;
    const fs::path object =
        "/dev/shm" + platform::NamedEventObjectName(stage.EventName(u"Global\\EVENT_UPDATA_FINISH"));
    fs::remove(object);
    fs::create_directory(object);
    const test::ProcessResult unopened =
        test::RunProcess(stage.program(), {"wait-event", "finish", "--timeout", "0.1"}, {stage.Namespace()});
    fs::remove(object);
    EXPECT_EQ(unopened.exitCode, 3);
    EXPECT_NE(unopened.err.find("the event cannot be opened: "), std::string::npos) << unopened.err;
}

// An event that cannot be made (here a folder stands where its object would be) does not stop
// the run, and the run says that other processes cannot follow it.
TEST(Headless, ARunWhoseEventsCannotBeMadeSaysSo) {
    StagedCopy stage;
    const fs::path object =
        "/dev/shm" + platform::NamedEventObjectName(stage.EventName(u"Global\\EVENT_UPDATA_PROGRESS"));
    fs::remove(object);
    fs::create_directory(object);
    const test::ProcessResult result = stage.Run("mouse.json");
    fs::remove(object);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("Kivu Updata: other processes cannot follow this run: "), std::string::npos)
        << result.err;
}

// A disk that takes no more bytes (here the file size limit of 0): the run itself passes, and its
// result says that the log it names misses its lines instead of pointing at an empty file.
TEST(Headless, ALogThatCannotBeWrittenIsSaidToBeIncomplete) {
    StagedCopy stage;
    const test::ProcessResult result = test::RunProcess(
        // The output goes through pipes, to which the limit does not apply, and a cat each that
        // bash waits for: the standard error's last words must be in its file when bash ends.
        "/bin/bash",
        {"-c",
         "{ (trap '' XFSZ; ulimit -f 0; exec \"$0\" --headless --json) 2>&1 >&3 3>&- | cat >&2; "
         "exit \"${PIPESTATUS[0]}\"; } 3>&1 | cat; exit \"${PIPESTATUS[0]}\"",
         stage.program()},
        {"KIVU_HID_EMULATION=" + (stage.folder() / "emulation" / "mouse.json").string(), "KIVU_UNATTENDED=1",
         stage.Namespace()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const nlohmann::json end =
        nlohmann::json::parse(result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1));
    EXPECT_EQ(end["result"], "PASS");
    EXPECT_EQ(end["log_written"], false);
    EXPECT_NE(result.err.find("could not be written to the log"), std::string::npos) << result.err;
    EXPECT_TRUE(test::LogLines(stage.folder()).empty());
}
#endif

}  // namespace
}  // namespace kivu
