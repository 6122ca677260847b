// The facade library loaded by a host program, as the updater loads it: the host's INI file,
// the plug-in it names, and the three exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/os.h"
#include "platform/text.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kivu {
namespace {

namespace fs = std::filesystem;

// A module's file name on this platform: "plug/isp" is Module("plug/isp") on Linux, .dll on Windows.
std::string Module(const std::string& stem) { return stem + platform::Utf16ToUtf8(platform::kModuleSuffix); }
const std::string kFacade = Module("MRW5160HIDISPSDK");

// A host program copied into a folder of its own under a chosen name, with the library in Bin.
class HostFolder {
public:
    explicit HostFolder(const std::string& hostName, const fs::path& subFolder = "Tools")
        : host_(dir_.path() / subFolder / (hostName + KIVU_EXECUTABLE_SUFFIX)) {
        fs::create_directories(folder() / "Bin");
        fs::copy_file(KIVU_FACADE_HOST, host_);
        fs::copy_file(std::string(KIVU_STAGE_DIR) + "/Bin/" + kFacade, folder() / "Bin" / kFacade);
    }
    fs::path folder() const { return host_.parent_path(); }
    void Write(const std::string& name, const std::string& text) const {
        fs::create_directories((folder() / name).parent_path());
        std::ofstream(folder() / name) << text;
    }
    void CopyPlugin(const std::string& from, const std::string& to) const {
        fs::create_directories((folder() / to).parent_path());
        fs::copy_file(from, folder() / to);
    }
    test::ProcessResult Run(std::vector<std::string> args = {}, std::vector<std::string> env = {}) const {
        args.insert(args.begin(), (folder() / "Bin" / kFacade).string());
        env.push_back("KIVU_UNATTENDED=1");
        return test::RunProcess(host_.string(), args, env);
    }
    const test::TempDir& dir() const { return dir_; }

private:
    test::TempDir dir_;
    fs::path host_;
};

TEST(Facade, ReadsTheHostsIniAndForwardsToTheProgrammer) {
    HostFolder host("a.b");
    host.CopyPlugin(KIVU_TEST_PLUGIN, Module("plug/isp"));
    host.Write("a.b.ini", "[plugin]\n module = \"" + Module("plug/isp") + "\" \nCONFIG=conf/mode.txt\n");
    host.Write("conf/mode.txt", "programmer");
    host.Write("a.ini", "[Plugin]\nModule=" + Module("missing") + "\nConfig=missing.txt\n");  // not the host's name
    test::ProcessResult result = host.Run({"0x093A", "0x822A"});
    EXPECT_EQ(result.out, "loaded\nOpenDevice 5\nProgram 3\n") << result.err;
    EXPECT_EQ(result.err, "");
}

TEST(Facade, AProgramFolderLongerThanWindowsPathsStillLoadsThePlugin) {
    // Linux has no 259-character limit: a deep program folder must not lose the MCU stage.
    HostFolder host("host", fs::path(std::string(150, 'a')) / std::string(150, 'b'));
    ASSERT_GT(host.folder().string().size(), 300u);
    host.CopyPlugin(KIVU_TEST_PLUGIN, Module("plug/isp"));
    host.Write("host.ini", "[Plugin]\nModule=" + Module("plug/isp") + "\nConfig=mode.txt\n");
    host.Write("mode.txt", "programmer");
    EXPECT_EQ(host.Run({"0x093A", "0x822A"}).out, "loaded\nOpenDevice 5\nProgram 3\n");
}

TEST(Facade, AbsoluteModulePathAndTheEmulatedProgrammer) {
    HostFolder host("Kivu Updata");
    const fs::path plugin = host.dir().path() / "elsewhere" / Module("emulated_programmer");
    fs::create_directories(plugin.parent_path());
    fs::copy_file(std::string(KIVU_STAGE_DIR) + "/Bin/" + Module("emulated_programmer"), plugin);
    host.Write("Kivu Updata.ini", "[Plugin]\nModule=" + plugin.string() + "\nConfig=mcu.json\n");
    host.Write("mcu.json",
               R"({"normal": {"vid": "0x093A", "pid": "0x822A"}, "bootloader": {"vid": "0x093A", "pid": "0x8230"},
                              "starts_in": "bootloader", "results": [8], "call_log": "calls.txt"})");
    test::ProcessResult result = host.Run({"0x093A", "0x8230", "0x093A", "0x822A"}, {"KIVU_EMULATED_MCU=1"});
    // Program's 8 comes from the plug-in, through the cast across the two modules.
    EXPECT_EQ(result.out, "loaded\nOpenDevice 1\nOpenDevice 0\nProgram 8\n") << result.err;
    std::ifstream calls(host.folder() / "calls.txt");
    std::string first;
    std::getline(calls, first);
    EXPECT_EQ(first, "Initialize(" + (host.folder() / "mcu.json").string() + ") = true");

    // Without the emulated bus it refuses to play a real receiver's MCU, and the library's
    // start-up fails with it.
    result = host.Run({"0x093A", "0x8230"});
    EXPECT_NE(result.err.find("The emulated programmer acts only on the emulated HID bus"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Failed to load plugin.dll"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("OpenDevice"), std::string::npos) << result.out;
}

TEST(Facade, FailedStartUpShowsTheMessageAndRefusesTheLoad) {
    struct Case {
        const char* label;
        std::string ini;
        std::vector<std::string> env;
        bool pluginLoaded;
        const char* facadeCopy = nullptr;  // a copy of the facade library under this module name
        std::string secondLine = "";       // what the message's second line says, when given
    } cases[] = {
        {"no INI file", "", {}, false, nullptr, "host.ini names no [Plugin] Module"},
        {"empty Module",
         "[Plugin]\nModule=\nConfig=mode.txt\n",
         {},
         false,
         nullptr,
         "host.ini names no [Plugin] Module"},
        {"empty Config",
         "[Plugin]\nModule=" + Module("plug") + "\nConfig=\n",
         {},
         false,
         nullptr,
         "host.ini names no [Plugin] Config"},
        // The module's full path and the system's own reason.
        {"missing module",
         "[Plugin]\nModule=" + Module("none") + "\nConfig=mode.txt\n",
         {},
         false,
         nullptr,
         Module("none") + ": "},
        {"null service",
         "[Plugin]\nModule=" + Module("plug") + "\nConfig=mode.txt\n",
         {"KIVU_TEST_PLUGIN_MODE=null-service"},
         true,
         nullptr,
         Module("plug") + " did not hand out I_PiPluginFacade@MRW5160HIDISPSDK"},
        {"Initialize fails",
         "[Plugin]\nModule=" + Module("plug") + "\nConfig=no-such-config.txt\n",
         {},
         true,
         nullptr,
         Module("plug") + " did not start with "},
        // A module whose start-up would load itself again runs it once per real load, as a DLL's
        // entry point does, instead of recursing until the stack is gone.
        {"the facade itself", "[Plugin]\nModule=Bin/" + kFacade + "\nConfig=mode.txt\n", {}, false},
        {"a copy of the facade", "[Plugin]\nModule=" + Module("copy") + "\nConfig=mode.txt\n", {}, false, "copy"},
    };
    for (const Case& c : cases) {
        HostFolder host("host");
        host.CopyPlugin(KIVU_TEST_PLUGIN, Module("plug"));
        host.Write("mode.txt", "programmer");
        if (!c.ini.empty()) host.Write("host.ini", c.ini);
        if (c.facadeCopy != nullptr)
            host.CopyPlugin(std::string(KIVU_STAGE_DIR) + "/Bin/" + kFacade, Module(c.facadeCopy));
        std::vector<std::string> env = c.env;
        const fs::path marker = host.folder() / "marker";
        env.push_back("KIVU_TEST_PLUGIN_MARKER=" + marker.string());
        test::ProcessResult result = host.Run({}, env);
        EXPECT_EQ(result.exitCode, 0) << c.label << ": " << result.err;
        EXPECT_EQ(result.out, "not loaded\n") << c.label;
        const std::size_t said = result.err.find("Failed to load plugin.dll");
        EXPECT_NE(said, std::string::npos) << c.label << ": " << result.err;
        if (!c.secondLine.empty() && said != std::string::npos) {
            const std::size_t next = result.err.find('\n', said);
            EXPECT_NE(result.err.find(c.secondLine, next), std::string::npos) << c.label << ": " << result.err;
        }
        EXPECT_EQ(fs::exists(marker), c.pluginLoaded) << c.label;
    }
}

TEST(Facade, ExportsWithoutAProgrammerGiveZeroAndSeven) {
    for (const char* mode : {"no-programmer", "wrong-type"}) {
        HostFolder host("host");
        host.CopyPlugin(KIVU_TEST_PLUGIN, Module("plug"));
        host.Write("host.ini", "[Plugin]\nModule=" + Module("plug") + "\nConfig=mode.txt\n");
        host.Write("mode.txt", mode);
        test::ProcessResult result = host.Run({"1", "2"});
        EXPECT_EQ(result.out, "loaded\nOpenDevice 0\nProgram 7\n") << mode << result.err;
    }
}

TEST(Facade, ExportsExactlyItsFunctionsAndTheModuleHooks) {
    const std::string library = std::string(KIVU_STAGE_DIR) + "/Bin/" + kFacade;
    test::ProcessResult nm = test::RunProcess("/usr/bin/nm", {"-D", "--defined-only", library});
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    std::set<std::string> symbols;
    std::istringstream lines(nm.out);
    std::string address, type, name;
    while (lines >> address >> type >> name) symbols.insert(name);
    EXPECT_EQ(symbols, (std::set<std::string>{"KivuModuleShutdown", "KivuModuleStartup", "OpenDevice", "Program",
                                              "SetMainWnd"}));
}

}  // namespace
}  // namespace kivu
