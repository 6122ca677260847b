/*
 * Runs the staged program as a separate process, with chosen arguments and environment variables,
 * and holds its exit code, standard output and standard error against exact text or parsed JSON: 0
 * for success, 1 for a failed run or a problem found, 2 for most refused command lines.
 * ProgramCopy gives a test a private program folder. The folder builders each call the one they
 * extend and then add or overwrite files, and the CheckCase table pairs each builder with an
 * expected exit code and a checking function for one parameterised test of `check`. Emulated
 * devices come from scenario files named by KIVU_HID_EMULATION, and runs that accept the staged
 * emulated programmer carry KIVU_EMULATED_MCU=1. A few tests call library functions directly
 * instead, such as LibraryPathProblem and ProgressLine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/check_isp.h"
#include "cli/headless_report.h"
#include "platform/file.h"
#include "platform/os.h"
#include "platform/text.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "updater/isp/isp_library.h"

namespace kivu {
namespace {

// Version and help exit 0, and each refused line exits 2 with its message on standard error. When
// JSON was asked for, the message instead becomes a one-key object on standard output.
TEST(CommandLine, VersionHelpAndUsageErrors) {
    test::ProcessResult version = test::RunProcess(test::StagedProgram(), {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Compared whole, so a banner or any extra line beside the version number fails the test.
    EXPECT_EQ(version.out, "1.0.1.7\n");

    test::ProcessResult help = test::RunProcess(test::StagedProgram(), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage:"), std::string::npos);
    // The help speaks of this system's files and folders, and offers what works here.
    EXPECT_NE(help.out.find("MRW5160HIDISPSDK" + platform::Utf16ToUtf8(platform::kModuleSuffix)), std::string::npos);
    // The module suffix and the log folder hint both come from platform constants, so the help is
    // checked against the system the test was built for.
    EXPECT_NE(help.out.find(platform::kUserLogFolderHint), std::string::npos) << help.out;
    // Both sides are booleans: the help names udev-rule exactly where the platform has udev rules,
    // and not at all elsewhere.
    EXPECT_EQ(help.out.find("udev-rule") != std::string::npos, platform::kHasUdevRules) << help.out;
    if (platform::kSlashHelp) {
        // On systems that take "/?", it must print the very same help, byte for byte.
        EXPECT_EQ(test::RunProcess(test::StagedProgram(), {"/?"}).out, help.out);
    }
    if (!platform::kHasUdevRules) {
        // Where there is no udev, the word is still known: it exits 2 with a message naming Linux
        // as the system the command is for.
        const test::ProcessResult udev = test::RunProcess(test::StagedProgram(), {"udev-rule"});
        EXPECT_EQ(udev.exitCode, 2);
        EXPECT_NE(udev.err.find("udev-rule is for Linux"), std::string::npos) << udev.err;
    }

    // One unknown option and one unknown bare word; in each case the error must quote the word as
    // it was given.
    for (const char* bad : {"--frobnicate", "frobnicate"}) {
        test::ProcessResult result = test::RunProcess(test::StagedProgram(), {bad});
        EXPECT_EQ(result.exitCode, 2) << bad;
        EXPECT_NE(result.err.find(bad), std::string::npos) << result.err;
    }
    // Every usage error says what was wrong before the usage line.
    const struct {
        // The command line of each case. `says` is a fragment searched for in standard error, so a
        // trailing "\n" pins where the message ends, and a following "Usage:" pins the usage line
        // right after it.
        std::vector<std::string> args;
        const char* says;
    } usage[] = {
        {{"image"}, "Kivu Updata image: missing FILE\nUsage: Kivu Updata image FILE"},
        {{"image", "f", "--chunk"}, "image: missing value for --chunk\n"},
        {{"image", "f", "--object", "x"}, "image: 'x' is not a number from 0 to 4294967295 for --object\n"},
        {{"image", "f", "--frob"}, "image: unknown option '--frob'\n"},
        {{"xml", "f"}, "xml: missing SECTION KEY\n"},
        {{"check", "extra"}, "check: unexpected argument 'extra'\nUsage: Kivu Updata check [--json]\n"},
        {{"devices", "--prob"}, "devices: unknown option '--prob'\n"},
        {{"wait-event", "start"}, "wait-event: unknown event 'start' (progress or finish)\n"},
        {{"wait-event", "finish", "--timeout", "-1"}, "wait-event: '-1' is not a number of seconds for --timeout\n"},
        {{"release"}, "release: missing the action: make or verify\n"},
        {{"release", "sign", "d"}, "release: unknown action 'sign' (make or verify)\n"},
        {{"release", "make"}, "release: missing DIR\n"},
        {{"release", "make", "d"}, "release: release make needs --key PRIVATE.pem\n"},
        {{"release", "verify", "d", "--key", "k.pem"}, "release: --key goes with release make\n"},
        {{"release", "make", "d", "--key", "k.pem", "--version-number", "70000"},
         "release: '70000' is not a number from 0 to 65535 for --version-number\n"},
        {{"--headless", "--jsn"}, "unknown argument '--jsn' for --headless\n"},
        {{"--headless", "--firmware-folder"}, "Kivu Updata: --firmware-folder needs a folder\n"},
        {{"check", "--firmware-folder="}, "Kivu Updata: --firmware-folder needs a folder\n"},
        {{"-BIN"}, "Kivu Updata: -BIN needs the firmware file's name after it"},
        {{"--headless", "--json", "-BIN"}, "Kivu Updata: -BIN needs the firmware file's name after it"},
        {{"--firmware-folder", "no such folder"},
         "the firmware folder no such folder is not a folder (it does not exist)\n"},
        {{"--headless", "--record"}, "Kivu Updata: --record needs a file to write\n"},
        {{"check", "--record=r.json"}, "Kivu Updata: --record goes with --headless or devices --probe\n"},
        {{"devices", "--record", "r.json"}, "Kivu Updata: --record goes with --headless or devices --probe\n"},
        {{"check", "--device", "emulated:0"},
         "Kivu Updata: --device goes with the window, --headless, devices --probe or wait-event\n"},
        {{"--headless", "--all", "--device", "emulated:0"},
         "Kivu Updata: --all updates every device: it goes without --device and --record\n"},
        {{"check", "--all"}, "Kivu Updata: --all goes with --headless\n"},
        {{"--headless", "--record", "no such folder/r.json"},
         "Kivu Updata: cannot write the recording no such folder/r.json\n"},
        // A number is digits: not "-1" read as the largest one, nor one too large for the system.
        {{"image", "f", "--object", "-1"}, "image: '-1' is not a number from 0 to 4294967295 for --object\n"},
        {{"image", "f", "--object", "4294967296"},
         "image: '4294967296' is not a number from 0 to 4294967295 for --object\n"},
    };
    for (const auto& c : usage) {
        // Each case is a fresh process, and c.args[0] in the failure output names the command that
        // misbehaved.
        test::ProcessResult result = test::RunProcess(test::StagedProgram(), c.args);
        EXPECT_EQ(result.exitCode, 2) << c.args[0];
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // Asked for JSON, a command that fails still prints an object: the error, on standard output.
    const struct {
        // One case per command: its args, the exit code expected, and the error text that must be
        // the only member of the printed object. The missing image file gives 1, not 2, because
        // the line was accepted and the run itself failed.
        std::vector<std::string> args;
        int exitCode;
        const char* error;
    } jsonFailures[] = {
        {{"devices", "--json", "--prob"}, 2, "unknown option '--prob'"},
        {{"check", "--json", "extra"}, 2, "unexpected argument 'extra'"},
        {{"--headless", "--json", "--jsn"}, 2, "unknown argument '--jsn' for --headless"},
        {{"--firmware-folder", "no such folder", "check", "--json"},
         2,
         "the firmware folder no such folder is not a folder (it does not exist)"},
        {{"image", "no such file", "--json"}, 1, "cannot open no such file"},
    };
    for (const auto& c : jsonFailures) {
        test::ProcessResult result = test::RunProcess(test::StagedProgram(), c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0];
        // nlohmann's dump() with no indent writes compact JSON. The program must therefore print
        // exactly {"error":"..."} and a newline, with nothing else on standard output.
        const std::string expected = nlohmann::json::object({{"error", c.error}}).dump() + "\n";
        EXPECT_EQ(result.out, expected) << c.args[0];
    }
    // "--json" after -BIN is part of the file's name, not a wish for JSON.
    EXPECT_EQ(test::RunProcess(test::StagedProgram(), {"--bogus", "-BIN", "--json"}).out, "");

    // The help's summaries start in one column.
    std::istringstream lines(help.out);
    // Checks the layout of every line of the help captured at the start of the test.
    for (std::string line; std::getline(lines, line);) {
        // A summary beside its syntax, or on the lines below it, starts in column 36.
        const bool beside = line.starts_with("  Kivu Updata ") && line.size() > 36 && line.substr(34, 2) == "  ";
        // A syntax line with its summary beside it starts "  Kivu Updata ", is longer than 36
        // characters and has blanks at indexes 34 and 35; its first non-blank searched from 34
        // must then be at 36. A line of at least 20 leading blanks is a continuation, whose first
        // non-blank searched from 0 must also be at 36.
        if (beside || line.starts_with(std::string(20, ' '))) {
            EXPECT_EQ(line.find_first_not_of(' ', beside ? 34 : 0), 36u) << line;
        }
        // Every help line, syntax or summary, fits in 80 columns.
        EXPECT_LE(line.size(), 80u) << line;
    }
}

// A line the program refuses touches nothing: the file named for a recording stays as it was.
TEST(CommandLine, AUsageErrorLeavesTheRecordingFileAsItWas) {
    test::TempDir dir;
    // Write returns the file's path; the text written is what must survive the refused runs.
    const std::filesystem::path file = dir.Write("mine.json", "the user's own");
    // In both lines, --record names the file before the error appears: in one an unknown option,
    // in the other a stray argument. Each must exit 2 and leave the file's bytes exactly as
    // written.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"devices", "--probe", "--record", file.string(), "--bogus"},
          std::vector<std::string>{"--headless", "--record", file.string(), "stray"}}) {
        const test::ProcessResult result = test::RunProcess(test::StagedProgram(), args);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_EQ(test::ReadFileBytes(file), "the user's own") << args.back();
    }
}

}  // namespace
}  // namespace kivu

namespace kivu {
namespace {

// A program folder whose path leaves the library's file beyond the system's limit (Windows'
// 259 characters) is named as the cause, before the library's own "cannot be loaded".
TEST(CheckCommand, AProgramFolderTooLongForTheLibraryIsSaidToBe) {
    const std::u16string fits = u"C:\\Kivu Updata\\";
    // An empty string is the answer for a path that fits under the limit.
    EXPECT_EQ(cli::LibraryPathProblem(fits, 259), "");
    const std::u16string deep = u"C:\\" + std::u16string(240, u'x') + u"\\";
    EXPECT_EQ(cli::LibraryPathProblem(deep, 0), "");  // no limit on this system
    // With the 259 limit, the 244-character folder (3 + 240 + 1) plus the library's relative path
    // goes past it, and the message quotes the sum.
    const std::string problem = cli::LibraryPathProblem(deep, 259);
    // The count quoted is the full length the library's file would have: the folder's characters
    // plus those of the relative path.
    const std::size_t length = deep.size() + isp::LibraryRelativePath().size();
    EXPECT_NE(problem.find("the program folder's path is too long for the ISP library: " + std::to_string(length) +
                           " characters"),
              std::string::npos)
        << problem;
}

// The system's own words for a missing file.
std::string MissingFileMessage(const test::TempDir& dir) {
    // OpenFile on a name that is not there puts the system's own wording in `message`. That
    // wording differs between systems, so taking it from the same call keeps the expected JSON
    // right on each one.
    std::string message;
    platform::OpenFile(dir.Folder() + u"no-such-file", "rb", &message);
    return message;
}

TEST(XmlCommand, ReportsLoadParseAndLookup) {
    test::TempDir dir;
    // é is two bytes in UTF-8, &amp; is an entity and the quotes are plain text. The value must
    // come back decoded, with the quotes escaped again inside JSON.
    dir.Write("good.xml", "<r><S><K>caf\xc3\xa9 &amp; \"q\"</K></S></r>");
    // The empty element after the root is a second top-level element, so the document is not well
    // formed; the section and key before it are still read.
    dir.Write("bad.xml", "<r><S><K>v</K></S></r><x/>");
    // `result` reports bytes against wide characters. good.xml is 36 bytes, and é's two bytes make
    // one wide character, hence 35. bad.xml is 26 ASCII bytes, so 26 both ways. The missing file
    // exits 1, with every other field false or empty.
    struct Case {
        std::string file;
        int exitCode;
        std::string json;
    } cases[] = {
        {"good.xml", 0,
         R"({"loaded":true,"well_formed":true,"result":"UTF-8 length 36 to 35 wide chars ","value":"café & \"q\"","found":true})"},
        {"bad.xml", 0,
         R"({"loaded":true,"well_formed":false,"result":"UTF-8 length 26 to 26 wide chars  Root element has sibling","value":"v","found":true})"},
        {"missing.xml", 1,
         R"({"loaded":false,"well_formed":false,"result":")" + MissingFileMessage(dir) +
             R"(","value":"","found":false})"},
    };
    for (const Case& c : cases) {
        test::ProcessResult result =
            test::RunProcess(test::StagedProgram(), {"xml", (dir.path() / c.file).string(), "S", "K", "--json"});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.file;
        EXPECT_EQ(result.out, c.json + "\n") << c.file;
    }
    // Without --json, only the decoded value is printed, followed by a newline.
    test::ProcessResult plain =
        test::RunProcess(test::StagedProgram(), {"xml", (dir.path() / "good.xml").string(), "S", "K"});
    EXPECT_EQ(plain.out, "café & \"q\"\n");
    // A missing key and an empty value read the same as text, but not as JSON.
    dir.Write("empty.xml", "<r><S><K></K></S></r>");
    // K is present but empty, while Other is absent. Both exit 0 with an empty value, and only
    // "found" tells them apart.
    for (const auto& [key, found] : {std::pair{"K", true}, std::pair{"Other", false}}) {
        const test::ProcessResult lookup =
            test::RunProcess(test::StagedProgram(), {"xml", (dir.path() / "empty.xml").string(), "S", key, "--json"});
        EXPECT_EQ(lookup.exitCode, 0);
        EXPECT_EQ(nlohmann::json::parse(lookup.out)["found"], found) << key;
        EXPECT_EQ(nlohmann::json::parse(lookup.out)["value"], "") << key;
    }
    // A file alone, without SECTION KEY, is a usage error.
    EXPECT_EQ(test::RunProcess(test::StagedProgram(), {"xml", "only-a-file"}).exitCode, 2);
}

}  // namespace
}  // namespace kivu

namespace kivu {
namespace {

// A relative path as this platform spells it ('/' becomes its separator), and a module's name.
std::string Native(std::string path) {
    // The separator is a char16_t. Being '/' or '\\', it fits in one char, so the narrowing keeps
    // it.
    const char separator = static_cast<char>(platform::kPathSeparator);
    std::replace(path.begin(), path.end(), '/', separator);
    return path;
}
// A module's file name on this system: the stem followed by the platform's module suffix.
std::string Module(const std::string& stem) { return stem + platform::Utf16ToUtf8(platform::kModuleSuffix); }

// A copy of the staged program in a folder of its own, with the files a test gives it.
class ProgramCopy {
public:
    // folder_ is built from dir_, which is declared first and so constructed first. The program is
    // copied in under the fixed name "Kivu Updata" plus the executable suffix, so the folder
    // holding it, whose path contains a blank, is where that copy runs from.
    ProgramCopy() : folder_(dir_.path() / "Kivu Updata") {
        std::filesystem::create_directories(folder_);
        std::filesystem::copy_file(test::StagedProgram(), folder_ / ("Kivu Updata" KIVU_EXECUTABLE_SUFFIX));
    }
    // Creates any missing parent folders and writes in binary mode, so the bytes land unchanged
    // and an existing file is replaced whole.
    void Write(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories((folder_ / name).parent_path());
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
    }
    // Runs the copy rather than the staged program, so what it reads beside itself is only what
    // the test put there.
    test::ProcessResult Run(const std::vector<std::string>& args,
                            const std::vector<std::string>& environment = {}) const {
        return test::RunProcess((folder_ / ("Kivu Updata" KIVU_EXECUTABLE_SUFFIX)).string(), args, environment);
    }
    // Copies a file or folder of the staged program folder into this one.
    void CopyFromStage(const std::string& name) const {
        std::filesystem::create_directories((folder_ / name).parent_path());
        // recursive lets a whole folder such as Bin come across, and overwrite_existing lets a
        // later step replace a file an earlier builder wrote.
        std::filesystem::copy(
            std::filesystem::path(KIVU_STAGE_DIR) / name, folder_ / name,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }
    const std::filesystem::path& folder() const { return folder_; }

private:
    // Must stay declared before folder_, whose initialiser reads it.
    test::TempDir dir_;
    std::filesystem::path folder_;
};

// The folder states that `check` tells apart, each built afresh: every state fails on its own.
// Each step adds to the one before it.
void SettingsFirmwareAndSkin(const ProgramCopy& program) {
    // The settings name rx.bin and mcu.bin, but only rx.bin is written. The skin's BUTTON_START
    // names start.png, which is never copied, so there are two problems at once. MRWREPEAT_MAX is
    // written as A, and the first case expects repeatLimit 10 from it.
    program.Write("UpdataSetting.xml",
                  "<SETTING><INFO><DEVICE>1</DEVICE><VID>093A</VID><PID>822A</PID><BINFILE>rx.bin</BINFILE>"
                  "<VID_BL>ABCD</VID_BL><PID_BL>1234</PID_BL><BINFILE_BL>mcu.bin</BINFILE_BL>"
                  "<MRWREPEAT_MAX>A</MRWREPEAT_MAX></INFO></SETTING>");
    program.Write("rx.bin", "firmware");
    program.Write("Image/Skin.xml",
                  "<SKIN><MAINSCREENNEW><Main>main.png</Main></MAINSCREENNEW><OBJECT>"
                  "<BUTTON_START>Start,120,300,90,40,start.png,S</BUTTON_START></OBJECT></SKIN>");
    // The main picture is a real one from the stage, so Main's picture is both found and read.
    program.CopyFromStage("Image/main.png");
}
void EveryFileButTheIspLibrary(const ProgramCopy& program) {
    // Builds on the step before, then writes mcu.bin and rewrites the skin without BUTTON_START.
    // start.png is then no longer needed, and only the INI file and the ISP library are lacking.
    SettingsFirmwareAndSkin(program);
    program.Write("mcu.bin", "mcu");
    program.Write("Image/Skin.xml", "<SKIN><MAINSCREENNEW><Main>main.png</Main></MAINSCREENNEW></SKIN>");
}
void ALibraryWithAMissingPlugin(const ProgramCopy& program) {
    // The staged Bin folder brings the library. The INI names a module called "missing" and a
    // Config under emulation that this step does not copy, so both are reported as not found.
    EveryFileButTheIspLibrary(program);
    program.CopyFromStage("Bin");
    program.Write("Kivu Updata.ini",
                  "[Plugin]\nModule=Bin/" + Module("missing") + "\nConfig=emulation/receiver-mcu.json\n");
}
void Complete(const ProgramCopy& program) {
    // The whole staged set on top of settings, firmware and skin: the library, the INI file and
    // the emulation Config that the INI names.
    EveryFileButTheIspLibrary(program);
    program.CopyFromStage("Bin");
    program.CopyFromStage("Kivu Updata.ini");
    program.CopyFromStage("emulation/receiver-mcu.json");
}
// The plug-in replaced by a module of the other bitness (32-bit, beside this 64-bit program).
void APlugInOfTheOtherBitness(const ProgramCopy& program) {
    // Starts from a complete folder, so the plug-in's bitness is the only thing left to fail.
    Complete(program);
    std::string head;
    // A PE head where modules end in .dll, an ELF head otherwise. Only a header is written, with
    // no code after it.
    if (platform::Utf16ToUtf8(platform::kModuleSuffix) == ".dll") {
        // 0x80 zero bytes with "MZ" at the start. The byte at 0x3C holds 0x40, the offset at which
        // the PE signature is then placed.
        head.assign(0x80, '\0');
        head.replace(0, 2, "MZ");
        head[0x3C] = 0x40;
        head.replace(0x40, 6, std::string("PE\0\0\x4c\x01", 6));  // x86
    } else {
        // Seven identifying bytes padded with 57 zeros make a 64-byte head.
        head = std::string(
                   "\x7f"
                   "ELF\x01\x01\x01",
                   7) +
               std::string(57, '\0');  // ELFCLASS32
    }
    // The staged module is removed, and a file holding just the head takes its name.
    std::filesystem::remove(program.folder() / "Bin" / Module("emulated_programmer"));
    program.Write("Bin/" + Module("emulated_programmer"), head);
}
void CompleteWithAnUnknownDevice(const ProgramCopy& program) {
    // DEVICE 2 with no VID or PID at all; the rest of the folder stays complete.
    Complete(program);
    program.Write(
        "UpdataSetting.xml",
        "<SETTING><INFO><DEVICE>2</DEVICE><BINFILE>rx.bin</BINFILE><BINFILE_BL>mcu.bin</BINFILE_BL></INFO></SETTING>");
}
// The background picture there, but cut short, as by a copy that did not finish.
void CompleteWithAPictureCutShort(const ProgramCopy& program) {
    Complete(program);
    // Takes 200 bytes from the staged picture. head starts zero-filled, so a shorter source would
    // leave zeros at its end.
    std::ifstream in(std::filesystem::path(KIVU_STAGE_DIR) / "Image" / "main.png", std::ios::binary);
    std::string head(200, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    program.Write("Image/main.png", head);
}
void CompleteWithBrokenSettings(const ProgramCopy& program) {
    Complete(program);
    // An element left open, so the settings cannot be parsed.
    program.Write("UpdataSetting.xml", "<SETTING><INFO>");
}

// What a run would be refused for, found before a device is plugged in.
void CompleteWithAnEmptyImage(const ProgramCopy& program) {
    Complete(program);
    // The file exists but is empty, so BINFILE is found yet refused for sending.
    program.Write("rx.bin", "");
}
void CompleteWithAnImageTooLarge(const ProgramCopy& program) {
    Complete(program);
    // 131072 bytes, the size the matching case's message quotes as too large.
    program.Write("rx.bin", std::string(131072, 'x'));  // no room left for the trailer
}
void CompleteWithAnEmptyMcuFile(const ProgramCopy& program) {
    Complete(program);
    program.Write("mcu.bin", "");
}
void CompleteWithAnMcuFileTooLarge(const ProgramCopy& program) {
    Complete(program);
    // 1048577 bytes, one past the 1048576 that the message names.
    program.Write("mcu.bin", std::string(1024 * 1024 + 1, 'm'));
}
// The test plug-in named by the INI file, misbehaving while it loads as `mode` says.
void CompleteWithTheTestPlugIn(const ProgramCopy& program, const char* mode) {
    Complete(program);
    // The test plug-in built beside the tests. The INI points Config at mode.txt, whose text picks
    // how the plug-in misbehaves.
    std::filesystem::copy_file(KIVU_TEST_PLUGIN, program.folder() / "Bin" / Module("test_plugin"));
    program.Write("Kivu Updata.ini", "[Plugin]\nModule=Bin/" + Module("test_plugin") + "\nConfig=mode.txt\n");
    program.Write("mode.txt", mode);
}
void CompleteWithAPlugInThatHangsLoading(const ProgramCopy& program) {
    CompleteWithTheTestPlugIn(program, "hang-load");
}
void CompleteWithAPlugInThatCrashesLoading(const ProgramCopy& program) {
    CompleteWithTheTestPlugIn(program, "crash-load");
}
void CompleteWithAPlugInThatPrintsLoading(const ProgramCopy& program) {
    // In "print-init" mode the plug-in writes while it initialises; the two cases using it require
    // none of that text in check's report.
    CompleteWithTheTestPlugIn(program, "print-init");
}
void CompleteWithSettingsThatAreNotNumbers(const ProgramCopy& program) {
    Complete(program);
    // A PID made of letters, an empty BINFILE, a five-digit VID_BL and a PID_BL with a trailing
    // blank. That gives three problems, plus one value that must not count as a problem.
    program.Write("UpdataSetting.xml",
                  "<SETTING><INFO><DEVICE>1</DEVICE><VID>093A</VID><PID>ZZZZ</PID><BINFILE></BINFILE>"
                  "<VID_BL>1093A</VID_BL><PID_BL>8230 </PID_BL><BINFILE_BL>mcu.bin</BINFILE_BL></INFO></SETTING>");
}

// One state of the program folder: how to build it, whether to ask for JSON, the exit code check
// must give, and a function that checks its output.
struct CheckCase {
    const char* name;
    // A plain function pointer, which every builder above matches.
    void (*prepare)(const ProgramCopy&);
    bool json;
    int exitCode;
    // Checks what `check` printed; `folder` is the program folder with its separator.
    void (*expect)(const std::string& out, const std::string& folder);
    // Left null, the run gets no extra variable.
    const char* environment = nullptr;  // one variable for the run, NAME=value
};

// The lambdas here capture nothing, so they convert to the function pointer `expect`.
const CheckCase kCheckCases[] = {
    {"MissingMcuFileAndStartPicture", SettingsFirmwareAndSkin, true, 1,
     [](const std::string& out, const std::string&) {
         nlohmann::json json = nlohmann::json::parse(out);
         const nlohmann::json& settings = json["settings"];
         EXPECT_EQ(settings["read"], true);
         EXPECT_EQ(settings["DEVICE"], 1);
         EXPECT_EQ(settings["VID"], 0x093A);
         EXPECT_EQ(settings["PID_BL"], 0x1234);
         EXPECT_EQ(settings["BINFILE"], "rx.bin");
         EXPECT_EQ(settings["BINFILE_BL"], "mcu.bin");
         EXPECT_EQ(settings["callerTag"], "-GUI-");
         // repeatLimit 10 comes from MRWREPEAT_MAX "A". contentPause 40 comes from no key written
         // in these settings.
         EXPECT_EQ(settings["repeatLimit"], 10);
         EXPECT_EQ(settings["contentPause"], 40);
         const nlohmann::json& skin = json["skin"];
         EXPECT_EQ(skin["read"], true);
         // Nineteen items: the report lists every item the skin reader knows, not only those in
         // the file. So items[18] is DONGLE/TEXT_5 with an empty value.
         ASSERT_EQ(skin["items"].size(), 19u);
         EXPECT_EQ(skin["items"][0],
                   nlohmann::json::parse(R"({"section":"MAINSCREENNEW","item":"Main","value":"main.png",
             "rect":[0,0,0,0],"picture":"main.png","pictureFound":true,"pictureRead":true})"));
         // The rect is left, top, right, bottom, derived from x, y, w, h: 120 + 90 = 210 and 300 +
         // 40 = 340. start.png was never copied, so it is neither found nor read.
         EXPECT_EQ(skin["items"][2], nlohmann::json::parse(R"({"section":"OBJECT","item":"BUTTON_START",
             "value":"Start,120,300,90,40,start.png,S","rect":[120,300,210,340],"picture":"start.png","pictureFound":false,
             "pictureRead":false})"));
         EXPECT_EQ(skin["items"][18]["section"], "DONGLE");
         EXPECT_EQ(skin["items"][18]["item"], "TEXT_5");
         EXPECT_EQ(skin["items"][18]["value"], "");
     }},
    {"MissingMcuFileAndStartPictureAsText", SettingsFirmwareAndSkin, false, 1,
     [](const std::string& out, const std::string&) {
         EXPECT_NE(out.find("firmware file of BINFILE_BL not found: mcu.bin"), std::string::npos) << out;
         EXPECT_NE(out.find("picture of OBJECT/BUTTON_START not found: Image/start.png"), std::string::npos) << out;
     }},
    {"NoIspLibrary", EveryFileButTheIspLibrary, true, 1,
     [](const std::string& out, const std::string& folder) {
         nlohmann::json json = nlohmann::json::parse(out);
         // mcu.bin now exists, so both firmware files are found even though the library is not.
         EXPECT_EQ(json["firmware"], nlohmann::json::parse(R"([{"key":"BINFILE","file":"rx.bin","found":true},
                                                               {"key":"BINFILE_BL","file":"mcu.bin","found":true}])"));
         EXPECT_EQ(json["isp"]["library"]["found"], false);
         EXPECT_EQ(json["isp"]["usable"], false);
         const nlohmann::json& problems = json["problems"];
         // Only the last three problems are compared; any before them are left free.
         ASSERT_GE(problems.size(), 3u);
         EXPECT_EQ(nlohmann::json(std::vector<nlohmann::json>(problems.end() - 3, problems.end())),
                   nlohmann::json({"the INI file " + folder + "Kivu Updata.ini names no [Plugin] Module",
                                   "the INI file " + folder + "Kivu Updata.ini names no [Plugin] Config",
                                   "ISP library not found: " + folder + Native("Bin/" + Module("MRW5160HIDISPSDK"))}));
     }},
    {"MissingPlugin", ALibraryWithAMissingPlugin, false, 1,
     [](const std::string& out, const std::string& folder) {
         // The path is the program folder plus the INI's relative path, written in this system's
         // separators.
         EXPECT_NE(out.find("plug-in module not found: " + folder + Native("Bin/" + Module("missing"))),
                   std::string::npos)
             << out;
         EXPECT_NE(out.find("plug-in Config file not found"), std::string::npos) << out;
     }},
    {"Complete", Complete, false, 0,
     [](const std::string& out, const std::string&) {
         // With every file present and the emulated programmer allowed, check exits 0 and names
         // the three exports it found.
         EXPECT_NE(out.find("exports: SetMainWnd OpenDevice Program"), std::string::npos) << out;
         // The decoder's status text is for the JSON form; people read "read".
         EXPECT_NE(out.find("Settings (UpdataSetting.xml): read\n"), std::string::npos) << out;
         EXPECT_NE(out.find("(found, the emulated programmer)"), std::string::npos) << out;
     },
     "KIVU_EMULATED_MCU=1"},
    {"APictureCutShort", CompleteWithAPictureCutShort, false, 1,
     [](const std::string& out, const std::string&) {
         // The picture exists but its bytes are cut short: it is found but cannot be read, and the
         // check exits 1.
         EXPECT_NE(out.find("main.png  [cannot be read]\n"), std::string::npos) << out;
         EXPECT_NE(out.find("picture of MAINSCREENNEW/Main cannot be read: Image/main.png"), std::string::npos) << out;
         EXPECT_EQ(out.find("No problems found."), std::string::npos) << out;
     },
     "KIVU_EMULATED_MCU=1"},
    // The staged folder copied to a PC: the plug-in would answer for a real receiver.
    {"EmulatedProgrammerOnARealBus", Complete, false, 1,
     [](const std::string& out, const std::string& folder) {
         // The same complete folder, run without KIVU_EMULATED_MCU. The INI names the emulated
         // programmer, and the library then fails to load.
         EXPECT_NE(
             out.find("the INI file " + folder + "Kivu Updata.ini names the emulated programmer " + folder +
                      Native("Bin/" + Module("emulated_programmer")) + ", which acts only on the emulated HID bus"),
             std::string::npos)
             << out;
         EXPECT_NE(
             out.find("ISP library " + folder + Native("Bin/" + Module("MRW5160HIDISPSDK")) + " cannot be loaded: "),
             std::string::npos)
             << out;
         // The plug-in's own words, through the library's message box.
         EXPECT_NE(out.find("ISP library says: The emulated programmer acts only on the emulated HID bus"),
                   std::string::npos)
             << out;
     }},
    {"PlugInOfTheOtherBitness", APlugInOfTheOtherBitness, false, 1,
     [](const std::string& out, const std::string& folder) {
         // The word follows the module suffix: " DLL" where that is .dll, " module" otherwise.
         const std::string word = platform::Utf16ToUtf8(platform::kModuleSuffix) == ".dll" ? " DLL" : " module";
         EXPECT_NE(out.find(folder + Native("Bin/" + Module("emulated_programmer")) + " is a 32-bit" + word +
                            "; use the 32-bit Kivu Updata"),
                   std::string::npos)
             << out;
     },
     "KIVU_EMULATED_MCU=1"},
    {"UnknownDevice", CompleteWithAnUnknownDevice, false, 1,
     [](const std::string& out, const std::string&) {
         // DEVICE 2 is shown as written and refused as neither 0 nor 1.
         EXPECT_NE(out.find("DEVICE 2 (unknown)"), std::string::npos) << out;
         EXPECT_NE(out.find("DEVICE 2 in UpdataSetting.xml is neither the mouse (0) nor the receiver (1)"),
                   std::string::npos)
             << out;
     }},
    {"EmptyImage", CompleteWithAnEmptyImage, false, 1,
     [](const std::string& out, const std::string&) {
         // The empty BINFILE is found but refused for sending.
         EXPECT_NE(out.find("firmware file of BINFILE rx.bin cannot be sent: Firmware file is empty"),
                   std::string::npos)
             << out;
     },
     "KIVU_EMULATED_MCU=1"},
    {"ImageTooLarge", CompleteWithAnImageTooLarge, false, 1,
     [](const std::string& out, const std::string&) {
         EXPECT_NE(out.find("rx.bin cannot be sent: Firmware file of 131072 bytes is too large"), std::string::npos)
             << out;
     },
     "KIVU_EMULATED_MCU=1"},
    {"EmptyMcuFile", CompleteWithAnEmptyMcuFile, false, 1,
     [](const std::string& out, const std::string&) {
         EXPECT_NE(out.find("firmware file of BINFILE_BL mcu.bin is empty"), std::string::npos) << out;
     },
     "KIVU_EMULATED_MCU=1"},
    {"McuFileTooLarge", CompleteWithAnMcuFileTooLarge, false, 1,
     [](const std::string& out, const std::string&) {
         EXPECT_NE(
             out.find("firmware file of BINFILE_BL mcu.bin is larger than 1048576 bytes, more than the receiver's MCU "
                      "holds: a run refuses it"),
             std::string::npos)
             << out;
     },
     "KIVU_EMULATED_MCU=1"},
    // The plug-in is loaded as the update loads it, in a host process: check names what it does.
    {"PlugInThatHangsLoading", CompleteWithAPlugInThatHangsLoading, true, 1,
     [](const std::string& out, const std::string&) {
         // The timeout comes from KIVU_PROGRAM_TIMEOUT=2, and the message quotes it. It must be
         // the last problem in the list.
         const nlohmann::json json = nlohmann::json::parse(out);
         EXPECT_EQ(json["isp"]["usable"], false);
         EXPECT_EQ(json["problems"].back(), "the programmer plug-in did not finish loading within 2 s") << out;
     },
     "KIVU_PROGRAM_TIMEOUT=2"},
    {"PlugInThatCrashesLoading", CompleteWithAPlugInThatCrashesLoading, false, 1,
     [](const std::string& out, const std::string&) {
         // A crash while loading counts as a problem, so "No problems found." must not appear.
         EXPECT_NE(out.find("the programmer plug-in crashed while loading ("), std::string::npos) << out;
         EXPECT_EQ(out.find("No problems found."), std::string::npos) << out;
     }},
    // What the plug-in writes as it loads goes nowhere near check's report: it loads in the host only.
    {"PlugInThatPrintsLoading", CompleteWithAPlugInThatPrintsLoading, true, 0,
     [](const std::string& out, const std::string&) {
         const nlohmann::json json = nlohmann::json::parse(out);  // throws on a corrupted report
         EXPECT_EQ(json["isp"]["usable"], true) << out;
         EXPECT_EQ(json["isp"]["library"]["exports"],
                   nlohmann::json::parse(R"({"SetMainWnd":true,"OpenDevice":true,"Program":true})"));
         EXPECT_EQ(json["isp"]["plugin"]["module"]["loadable"], true);
         EXPECT_EQ(out.find("Initialize: reading"), std::string::npos) << out;
     }},
    {"PlugInThatPrintsLoadingAsText", CompleteWithAPlugInThatPrintsLoading, false, 0,
     [](const std::string& out, const std::string&) {
         EXPECT_NE(out.find("exports: SetMainWnd OpenDevice Program\n"), std::string::npos) << out;
         EXPECT_NE(out.find("(found, loadable)"), std::string::npos) << out;
         EXPECT_EQ(out.find("Initialize: reading"), std::string::npos) << out;
     }},
    {"SettingsThatAreNotNumbers", CompleteWithSettingsThatAreNotNumbers, false, 1,
     [](const std::string& out, const std::string&) {
         // The five-digit VID_BL keeps its last four digits, as the message says, and the PID made
         // of letters is read as 0x0000.
         for (const char* says :
              {"PID \"ZZZZ\" in UpdataSetting.xml is not a hexadecimal number: it is read as 0x0000",
               "VID_BL 0x1093A in UpdataSetting.xml has more than four hexadecimal digits: it is read as 0x093A",
               "the settings name no firmware file of BINFILE (BINFILE is empty)"}) {
             EXPECT_NE(out.find(says), std::string::npos) << says << "\n" << out;
         }
         EXPECT_EQ(out.find("PID_BL \"8230"), std::string::npos) << out;  // trailing blanks are no fault
     },
     "KIVU_EMULATED_MCU=1"},
    {"BrokenSettings", CompleteWithBrokenSettings, true, 1,
     [](const std::string& out, const std::string&) {
         const nlohmann::json json = nlohmann::json::parse(out);
         EXPECT_EQ(json["settings"]["read"], false);
         EXPECT_EQ(json["settings"]["VID"], 0x093A);  // the default identifiers
     }},
};

// gtest finds this through argument-dependent lookup, so a failing case is printed by its name
// rather than as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class CheckCommandStates : public ::testing::TestWithParam<CheckCase> {};

// Each case builds its own folder copy and runs check once, with or without --json and with the
// case's variable if it has one. The case's function then checks the output.
TEST_P(CheckCommandStates, SaysWhatTheFolderHoldsAndLacks) {
    const CheckCase& c = GetParam();
    ProgramCopy program;
    c.prepare(program);
    const test::ProcessResult result =
        program.Run(c.json ? std::vector<std::string>{"check", "--json"} : std::vector<std::string>{"check"},
                    c.environment != nullptr ? std::vector<std::string>{c.environment} : std::vector<std::string>{});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    // Appending an empty path gives the folder with a trailing separator, which the expected
    // messages join straight to file names.
    c.expect(result.out, (program.folder() / "").string());
}

// Each instance is named after its case. gtest accepts only letters, digits and underscores in
// these names, and every entry in the table keeps to that.
INSTANTIATE_TEST_SUITE_P(CheckCommand, CheckCommandStates, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& state) {
                             return std::string(state.param.name);
                         });

// check refuses what the update refuses: a DEVICE that is not the digit 0 or 1 is shown as
// written and said once, never read as the mouse.
TEST(CheckCommand, ADeviceThatIsNotTheDigit0Or1IsAProblem) {
    // Each value written as DEVICE and how check must quote it: in double quotes, so the empty one
    // shows as "".
    const struct {
        const char* device;
        const char* shown;
    } cases[] = {
        {"0x1", "\"0x1\""}, {"", "\"\""}, {"\xEF\xBC\x91", "\"\xEF\xBC\x91\""},  // a full-width 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        ProgramCopy program;
        Complete(program);
        // A complete folder whose settings then change DEVICE alone.
        program.Write("UpdataSetting.xml",
                      std::string("<SETTING><INFO><DEVICE>") + c.device +
                          "</DEVICE><BINFILE>rx.bin</BINFILE><BINFILE_BL>mcu.bin</BINFILE_BL></INFO></SETTING>");
        const test::ProcessResult result = program.Run({"check"}, {"KIVU_EMULATED_MCU=1"});
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        EXPECT_NE(result.out.find(std::string("DEVICE ") + c.shown + " (unknown)"), std::string::npos) << result.out;
        const std::string said =
            std::string("DEVICE ") + c.shown + " in UpdataSetting.xml is neither the mouse (0) nor the receiver (1)";
        EXPECT_NE(result.out.find(said), std::string::npos) << result.out;
        // The value is refused as an unknown device, not as a malformed number.
        EXPECT_EQ(result.out.find("is not a decimal number"), std::string::npos) << result.out;
    }
}

// A release folder holds the settings and the firmware files; the program folder the rest.
// Without the option, the program folder's (missing) settings are what the commands see.
TEST(FirmwareFolder, CheckAndTheUdevRuleReadTheReleaseFolder) {
    ProgramCopy program;
    Complete(program);
    test::TempDir release;
    for (const char* name : {"UpdataSetting.xml", "rx.bin", "mcu.bin"}) {
        // Moving the three files out leaves the program folder without settings or firmware.
        std::filesystem::rename(program.folder() / name, release.path() / name);
    }
    // With a trailing separator, as the JSON reports the folder.
    const std::string folder = (release.path() / "").string();
    const test::ProcessResult checked =
        program.Run({"check", "--json", "--firmware-folder", release.path().string()}, {"KIVU_EMULATED_MCU=1"});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    const nlohmann::json json = nlohmann::json::parse(checked.out);
    EXPECT_EQ(json["firmwareFolder"], folder);
    EXPECT_EQ(json["settings"]["BINFILE"], "rx.bin");
    // bootLoaderId joins VID_BL and PID_BL with a colon, both in the hexadecimal the settings use.
    EXPECT_EQ(json["settings"]["bootLoaderId"], "ABCD:1234");  // ids as every command's JSON names them
    EXPECT_EQ(json["firmware"], nlohmann::json::parse(R"([{"key":"BINFILE","file":"rx.bin","found":true},
                                                          {"key":"BINFILE_BL","file":"mcu.bin","found":true}])"));
    // Without the option, the program folder has no settings left, so check fails.
    EXPECT_EQ(program.Run({"check"}, {"KIVU_EMULATED_MCU=1"}).exitCode, 1);
    if (platform::kHasUdevRules) {
        // The rule is made from the release's settings, so their boot-loader pair appears in it.
        const test::ProcessResult rule = program.Run({"udev-rule", "--firmware-folder", folder});
        EXPECT_EQ(rule.exitCode, 0) << rule.err;
        EXPECT_NE(rule.out.find("ABCD:1234"), std::string::npos) << rule.out;  // the release's boot loader
        const test::ProcessResult ruleJson = program.Run({"udev-rule", "--json", "--firmware-folder", folder});
        // ids[1] carries the boot loader's pair.
        EXPECT_EQ(nlohmann::json::parse(ruleJson.out)["ids"][1]["id"], "ABCD:1234") << ruleJson.out;
        // No settings, no rule: one for the built-in identifiers could open another device.
        const test::ProcessResult none = program.Run({"udev-rule", "--json"});
        // Without settings there is no rule: the exit code is 1, with the reason in the JSON
        // error.
        EXPECT_EQ(none.exitCode, 1);
        EXPECT_NE(nlohmann::json::parse(none.out)["error"].get<std::string>().find("UpdataSetting.xml cannot be read"),
                  std::string::npos)
            << none.out;
    }
}

// A release is checked for what its DEVICE needs. The installed program ships no programmer
// plug-in: a mouse release, which never loads it nor reads BINFILE_BL, passes with the plug-in
// said as a note; a receiver release, whose MCU stage needs both, still fails for them.
TEST(FirmwareFolder, CheckAsksOfAReleaseWhatItsDeviceNeeds) {
    // problems and notes hold the expected start of each message, in order. An empty mcuFile
    // leaves BINFILE_BL empty in the settings.
    const struct {
        const char* name;
        const char* device;
        const char* mcuFile;  // BINFILE_BL, written to the release when "mcu.bin"
        int exitCode;
        std::vector<std::string> problems;  // the start of each, in order
        std::vector<std::string> notes;
    } cases[] = {
        {"a mouse release without BINFILE_BL",
         "0",
         "",
         0,
         {},
         {"plug-in module not found: ", "plug-in Config file not found: ", "ISP library "}},
        {"a mouse release whose BINFILE_BL is not there",
         "0",
         "gone.bin",
         0,
         {},
         {"firmware file of BINFILE_BL not found: gone.bin, which the mouse does not need",
          "plug-in module not found: ", "plug-in Config file not found: ", "ISP library "}},
        {"a receiver release",
         "1",
         "mcu.bin",
         1,
         {"plug-in module not found: ", "plug-in Config file not found: ", "ISP library "},
         {}},
        {"a receiver release without BINFILE_BL",
         "1",
         "",
         1,
         {"the settings name no firmware file of BINFILE_BL (BINFILE_BL is empty)",
          "plug-in module not found: ", "plug-in Config file not found: ", "ISP library "},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The installed program's folder: the facade library, and an INI file naming the maker's
        // plug-in, which is not there.
        ProgramCopy program;
        // A folder laid out like an installation: Image and Bin from the stage, plus an INI naming
        // a programmer module and Config that do not exist.
        program.CopyFromStage("Image");
        program.CopyFromStage("Bin");
        program.Write("Kivu Updata.ini",
                      "[Plugin]\nModule=Bin/" + Module("programmer") + "\nConfig=Bin/programmer.cfg\n");
        test::TempDir release;
        // Release settings in which only DEVICE and BINFILE_BL vary per case; fw.bin holds 500
        // bytes and the identifiers are fixed.
        release.Write("UpdataSetting.xml", std::string("<SETTING><INFO><DEVICE>") + c.device +
                                               "</DEVICE><VID>093A</VID><PID>822A</PID><BINFILE>fw.bin</BINFILE>"
                                               "<VID_BL>093A</VID_BL><PID_BL>8230</PID_BL><BINFILE_BL>" +
                                               c.mcuFile + "</BINFILE_BL></INFO></SETTING>");
        release.Write("fw.bin", std::string(500, '\x11'));
        if (std::string(c.mcuFile) == "mcu.bin") release.Write("mcu.bin", std::string(200, '\x33'));
        const test::ProcessResult result =
            program.Run({"check", "--json", "--firmware-folder", release.path().string()});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        const nlohmann::json json = nlohmann::json::parse(result.out);
        // Both lists are compared by the same steps, through a pointer to the expected vector.
        for (const auto& [key, expected] : {std::pair{"problems", &c.problems}, std::pair{"notes", &c.notes}}) {
            // Converting the JSON array to a vector of strings throws if any element is not a
            // string.
            std::vector<std::string> said = json[key];
            // The library's own words follow; only the check's own are compared.
            said.erase(std::remove_if(said.begin(), said.end(),
                                      [](const std::string& line) { return line.starts_with("ISP library says: "); }),
                       said.end());
            ASSERT_EQ(said.size(), expected->size()) << key << ": " << json[key].dump();
            for (std::size_t i = 0; i < said.size(); ++i) {
                // Only the start of each message is fixed, in order, because the paths after it
                // vary with the temporary folders.
                EXPECT_TRUE(said[i].starts_with((*expected)[i])) << key << ": " << said[i];
            }
        }
        // The text form gives the same exit code. "No problems found." appears exactly when no
        // problems are expected, and the notes heading exactly when notes are.
        const test::ProcessResult text = program.Run({"check", "--firmware-folder", release.path().string()});
        EXPECT_EQ(text.exitCode, c.exitCode);
        EXPECT_EQ(text.out.find("No problems found.") != std::string::npos, c.problems.empty()) << text.out;
        EXPECT_EQ(text.out.find("Notes (what this release's device does not need):") != std::string::npos,
                  !c.notes.empty())
            << text.out;
    }
}

// A release given the way makers ship it, or named as another system would take it: each is said
// for what it is, not as a file that is simply missing.
TEST(FirmwareFolder, AReleaseGivenOrNamedWrongSaysHow) {
    ProgramCopy program;
    Complete(program);
    test::TempDir release;
    // A file starting with the zip local-header signature, and an empty one named only .ZIP. Each
    // is refused with exit 2 as a folder that is really a zip.
    release.Write("release.zip", std::string("PK\x03\x04", 4) + std::string(60, '\0'));
    release.Write("archive.ZIP", "");  // a zip by its name alone
    for (const char* zip : {"release.zip", "archive.ZIP"}) {
        const test::ProcessResult zipped =
            program.Run({"check", "--firmware-folder", (release.path() / zip).string()}, {"KIVU_EMULATED_MCU=1"});
        EXPECT_EQ(zipped.exitCode, 2) << zipped.out;
        EXPECT_NE(zipped.err.find("is not a folder: it is a zip file, unpack it first"), std::string::npos)
            << zipped.err;
    }
    const struct {
        const char* binfile;
        std::string says;
    } cases[] = {
        {"Firmware\\rx.bin",
         "firmware file of BINFILE not found: Firmware\\rx.bin (its name has '\\', which is no folder "
         "separator on this system: write '/' in the settings)"},
        {"RX.bin", "firmware file of BINFILE not found: RX.bin (" + (release.path() / "rx.bin").string() +
                       " is there, whose name differs only in case: the settings must name it as it is)"},
    };
    // rx.bin exists both at the top and under Firmware, so only the name written in the settings
    // can be wrong.
    release.Write("rx.bin", "firmware");
    release.Write("mcu.bin", "mcu");
    release.Write("Firmware/rx.bin", "firmware");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binfile);
        // Where '\\' is the separator, Firmware\\rx.bin is a real path and there is nothing to
        // report.
        if (platform::kPathSeparator == u'\\' && std::string(c.binfile).find('\\') != std::string::npos) continue;
        release.Write("UpdataSetting.xml", std::string("<SETTING><INFO><DEVICE>1</DEVICE><BINFILE>") + c.binfile +
                                               "</BINFILE><BINFILE_BL>mcu.bin</BINFILE_BL></INFO></SETTING>");
        const test::ProcessResult checked =
            program.Run({"check", "--firmware-folder", release.path().string()}, {"KIVU_EMULATED_MCU=1"});
        // Where names differ only in case the system finds the file: nothing to say there.
        if (checked.exitCode == 0) continue;
        // Elsewhere the message says why the name failed, and in the case mix-up it names the file
        // that is there.
        EXPECT_NE(checked.out.find(c.says), std::string::npos) << checked.out;
    }
}

// A rule is made only for identifiers that name the device: one read as 0000 (not a number, or
// missing) would open the wrong device, or none, to every user.
TEST(UdevRuleCommand, IdentifiersThatNameNoDeviceMakeNoRule) {
    // Skipped where the platform makes no udev rules.
    if (!platform::kHasUdevRules) GTEST_SKIP() << "no udev on this system";
    const struct {
        const char* ids;  // the settings' identifier keys
        const char* says;
    } cases[] = {
        {"<VID>093A</VID><PID>ZZZZ</PID>", "PID \"ZZZZ\" in UpdataSetting.xml is not a hexadecimal number"},
        {"<VID>093A</VID>", "PID is 0000 or missing in UpdataSetting.xml, which names no device"},
        {"<VID>093A</VID><PID>0000</PID>", "PID is 0000 or missing in UpdataSetting.xml, which names no device"},
        {"<VID>093A</VID><PID>822A</PID><VID_BL>093A</VID_BL>",
         "PID_BL is 0000 or missing in UpdataSetting.xml, which names no device"},
        {"<VID>1093A</VID><PID>822A</PID>", "VID 0x1093A in UpdataSetting.xml has more than four hexadecimal digits"},
    };
    // One folder serves all cases; the settings file is rewritten before each run.
    ProgramCopy program;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids);
        program.Write("UpdataSetting.xml", std::string("<SETTING><INFO><DEVICE>0</DEVICE>") + c.ids +
                                               "<BINFILE>fw.bin</BINFILE></INFO></SETTING>");
        const test::ProcessResult text = program.Run({"udev-rule"});
        // A refused rule prints nothing on standard output, so no partial rule can be captured;
        // the reason goes to standard error.
        EXPECT_EQ(text.exitCode, 1) << text.out;
        EXPECT_EQ(text.out, "");
        EXPECT_NE(text.err.find(c.says), std::string::npos) << text.err;
        // With --json, the same reason comes back as the "error" member.
        const test::ProcessResult json = program.Run({"udev-rule", "--json"});
        EXPECT_EQ(json.exitCode, 1);
        EXPECT_NE(nlohmann::json::parse(json.out)["error"].get<std::string>().find(c.says), std::string::npos)
            << json.out;
    }
    // Both identifiers are valid and there is no DEVICE key, so the rule is made and the exit code
    // is 0.
    program.Write("UpdataSetting.xml", "<SETTING><INFO><VID>093A</VID><PID>822A</PID></INFO></SETTING>");
    const test::ProcessResult sound = program.Run({"udev-rule"});
    EXPECT_EQ(sound.exitCode, 0) << sound.err;
    // The kernel match puts the identifiers in upper-case hexadecimal between colons.
    EXPECT_NE(sound.out.find("KERNELS==\"*:093A:822A.*\""), std::string::npos) << sound.out;
}

}  // namespace
}  // namespace kivu

namespace kivu {
namespace {

// A device that an update holds is not asked (its reports would interleave with the transfer):
// the probe names the holder, never this user's rights to the node.
TEST(DevicesCommand, AProbeOfADeviceBeingUpdatedSaysByWhom) {
    test::TempDir dir;
    // The scenario marks the one device as held by a named process, which the probe must report as
    // the holder.
    dir.Write("held.json", R"j({"devices": [
        {"vid": "0x093A", "pid": "0x822A", "held_by": "process 4711 (Kivu Updata)", "ota": {"info_text": "V0123"}}]})j");
    const std::string scenario = "KIVU_HID_EMULATION=" + (dir.path() / "held.json").string();
    ProgramCopy program;
    const test::ProcessResult text = program.Run({"devices", "--probe"}, {scenario});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("    probe: not asked: the device is being updated by process 4711 (Kivu Updata)\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("udev"), std::string::npos) << text.out;
    const test::ProcessResult json = program.Run({"devices", "--probe", "--json"}, {scenario});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json list = nlohmann::json::parse(json.out);
    // The one device is listed as two entries, and the second is the one probed.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["probe"],
              nlohmann::json::parse(R"j({"answered": false, "being_updated_by": "process 4711 (Kivu Updata)"})j"));
}

TEST(DevicesCommand, ListsTheEmulatedDevicesOfAScenario) {
    test::TempDir dir;
    dir.Write("scenario.json", R"({"devices": [
        {"vid": "0x093A", "pid": "0x822A", "product": "Kivu Mouse", "manufacturer": "Kivu", "feature_length": 32,
         "ota": {"object_size": 4096}},
        {"vid": 43981, "pid": "0x1234", "product": "Boot loader",
         "report_descriptor": "06 00 FF 09 01 A1 01 85 05 75 08 95 07 B1 02 C0"}]})");
    // The staged program itself, run with only the scenario variable.
    test::ProcessResult result = test::RunProcess(test::StagedProgram(), {"devices", "--json"},
                                                  {"KIVU_HID_EMULATION=" + (dir.path() / "scenario.json").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    nlohmann::json list = nlohmann::json::parse(result.out);
    ASSERT_EQ(list.size(), 3u);
    // Numbers in a scenario may be hexadecimal strings or plain integers: 0x093A is 2362, 0x822A
    // is 33322, and 43981 is 0xABCD. The first entry is the device's mouse collection, and the
    // scenario's feature length goes to the next entry.
    EXPECT_EQ(list[0], nlohmann::json::parse(
                           R"({"path":"emulated:0","id":"093A:822A","vid":2362,"pid":33322,"product":"Kivu Mouse",
        "manufacturer":"Kivu","physical_path":"","usage_page":1,"usage":2,"input_length":4,"output_length":0,"feature_length":0,
        "feature_value_report_id":null})"));
    // The second entry of the first device is on the vendor-defined page, with the scenario's
    // feature_length 32 and report id 3.
    EXPECT_EQ(list[1]["usage_page"], 0xFF00);
    EXPECT_EQ(list[1]["feature_length"], 32);
    EXPECT_EQ(list[1]["feature_value_report_id"], 3);
    // The boot loader becomes emulated:1. Its feature length 8 and report id 5 come from the
    // report descriptor given in the scenario.
    EXPECT_EQ(list[2]["path"], "emulated:1");
    EXPECT_EQ(list[2]["feature_length"], 8);
    EXPECT_EQ(list[2]["feature_value_report_id"], 5);

    // --probe asks only the device of the settings (here their default 093A:822A), with the
    // updater's handshake; another device with a feature report 3 is never written to.
    ProgramCopy program;
    dir.Write("probe.json", R"({"devices": [
        {"vid": "0xABCD", "pid": "0x1234", "ota": {"info_text": "XXXXX"}},
        {"vid": "0x093A", "pid": "0x822A", "ota": {"object_size": 2048, "chunk_size": 50, "packets_per_check": 8,
                                                    "info_text": "V0123", "info_number": 291}}]})");
    const std::string scenario = "KIVU_HID_EMULATION=" + (dir.path() / "probe.json").string();
    // probe.json lists ABCD:1234 first, so it takes the first two entries; the settings' default
    // device is 093A:822A.
    test::ProcessResult probed = program.Run({"devices", "--probe", "--json"}, {scenario});
    ASSERT_EQ(probed.exitCode, 0) << probed.err;
    nlohmann::json probes = nlohmann::json::parse(probed.out);
    // Four entries, two per device. Entry 1 belongs to ABCD:1234 and is not asked. Entry 2 is the
    // mouse collection of the settings' device, and entry 3 answers.
    ASSERT_EQ(probes.size(), 4u);
    EXPECT_EQ(probes[1]["probe"], nullptr);
    EXPECT_EQ(probes[2]["probe"], nullptr);  // the mouse collection of the device
    EXPECT_EQ(probes[3]["probe"], nlohmann::json::parse(R"({"answered": true, "info_text": "V0123", "info_number": 291,
        "object_size": 2048, "chunk_size": 50, "packets_per_check": 8})"));
    test::ProcessResult text = program.Run({"devices", "--probe"}, {scenario});
    // The text form gives the same answer on one line, indented under its device.
    EXPECT_NE(text.out.find("    probe: firmware V0123 291; object size 2048, chunk size 50, 8 packets per check\n"),
              std::string::npos)
        << text.out;
    test::ProcessResult absent =
        program.Run({"devices", "--probe"}, {"KIVU_HID_EMULATION=" + (dir.path() / "scenario.json").string()});
    // scenario.json's first device gives no info_text or info_number, yet an answer of V0102 258
    // is expected.
    EXPECT_NE(absent.out.find("probe: firmware V0102 258"), std::string::npos) << absent.out;

    // A receiver present only in its boot loader answers no handshake: a run would program it.
    program.Write("UpdataSetting.xml", test::ReadFileBytes(std::filesystem::path(KIVU_STAGE_DIR) / "emulation" /
                                                           "receiver-UpdataSetting.xml"));
    test::ProcessResult waiting = program.Run(
        {"devices", "--probe"},
        {"KIVU_HID_EMULATION=" + (std::filesystem::path(KIVU_STAGE_DIR) / "emulation" / "bootloader.json").string()});
    // With receiver settings and the boot-loader scenario, the probe reports that a run would
    // program the MCU.
    EXPECT_NE(waiting.out.find("The receiver waits in its boot loader (093A:8230): a run would program its MCU.\n"),
              std::string::npos)
        << waiting.out;

    dir.Write("bad.json", R"({"devices": [{"vid": "0x093A", "pid": "x"}]})");
    test::ProcessResult bad = test::RunProcess(test::StagedProgram(), {"devices"},
                                               {"KIVU_HID_EMULATION=" + (dir.path() / "bad.json").string()});
    // A malformed scenario is a usage error, named by its JSON path.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("devices[0].pid: 'x' is not a number"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace kivu

namespace kivu {
namespace {

TEST(ImageCommand, ChunksAndRefusals) {
    test::TempDir dir;
    // 10000 bytes of 0x01.
    dir.Write("fw.bin", std::string(10000, '\x01'));
    // 131041 bytes: with the 32 bytes the trailer adds (10000 became 10032), that is 131073, one
    // more than 131072.
    dir.Write("big.bin", std::string(131041, '\x01'));
    test::ProcessResult result =
        test::RunProcess(test::StagedProgram(), {"image", (dir.path() / "fw.bin").string(), "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    nlohmann::json json = nlohmann::json::parse(result.out);
    // The length grows by 32 because a trailer is appended.
    EXPECT_EQ(json["length"], 10032);
    // A 16-bit sum, taken modulo 65536: the 10000 bytes of 0x01 add 10000, and the trailer's bytes
    // add the rest.
    EXPECT_EQ(json["sum16"], (10000 + 2 * 0x2E + 4 * (0x55 + 0xAA)) % 65536);
    EXPECT_EQ(json["trailer_appended"], true);
    ASSERT_GT(json["chunks"].size(), 75u);
    // The short chunk at index 73 closes an object: 73 chunks of 56 plus one of 8 make 4096, and
    // the next object starts again at 56.
    EXPECT_EQ(json["chunks"][72], 56);
    EXPECT_EQ(json["chunks"][73], 8);
    EXPECT_EQ(json["chunks"][74], 56);

    test::ProcessResult small =
        test::RunProcess(test::StagedProgram(), {"image", (dir.path() / "fw.bin").string(), "--chunk", "1000",
                                                 "--object", "4096", "--report-length", "1100", "--json"});
    // With --object 4096 and --chunk 1000, each object splits into four chunks of 1000 and one of
    // 96, since 4 × 1000 + 96 = 4096.
    EXPECT_EQ(nlohmann::json::parse(small.out)["chunks"],
              nlohmann::json::parse("[1000,1000,1000,1000,96,1000,1000,1000,1000,96,1000,1000]"));

    test::ProcessResult big = test::RunProcess(test::StagedProgram(), {"image", (dir.path() / "big.bin").string()});
    // Refused as too large, with exit code 1.
    EXPECT_EQ(big.exitCode, 1);
    EXPECT_NE(big.err.find("too large"), std::string::npos) << big.err;
    EXPECT_EQ(test::RunProcess(test::StagedProgram(), {"image", (dir.path() / "none.bin").string()}).exitCode, 1);
    // Chunk 0 is accepted as a number but refused by the run, so the exit code is 1, not 2.
    EXPECT_EQ(
        test::RunProcess(test::StagedProgram(), {"image", (dir.path() / "fw.bin").string(), "--chunk", "0"}).exitCode,
        1);
    // No file at all is a usage error.
    EXPECT_EQ(test::RunProcess(test::StagedProgram(), {"image"}).exitCode, 2);
}

}  // namespace
}  // namespace kivu

namespace kivu {
namespace {

TEST(WindowCommand, WithoutAReachableDisplayItSaysSoInsteadOfWaiting) {
    // One clear line, without what the window system's libraries say or which driver was tried.
    const std::string line =
        "Kivu Updata: cannot open the window (the display cannot be reached); 'Kivu Updata --headless' runs without "
        "one\n";
    // The first environment gives DISPLAY a display number with nothing behind it, and the second
    // gives WAYLAND_DISPLAY a name with nothing behind it.
    for (const std::vector<std::string>& environment :
         {std::vector<std::string>{"DISPLAY=:9999", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
          std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY=no-such-display", "XDG_RUNTIME_DIR",
                                   "SDL_VIDEODRIVER"}}) {
        test::ProcessResult result = test::RunProcess(test::StagedProgram(), {}, environment);
        EXPECT_EQ(result.exitCode, 2);
        // Standard error must be exactly the one line, with nothing the window libraries printed.
        EXPECT_EQ(result.err, line);
    }
}

}  // namespace
}  // namespace kivu

namespace kivu::cli {
namespace {

// The bar never reaches the terminal's last column (a wrapped line cannot be redrawn in place)
// and gives way to the bare percentage when there is no room for it.
TEST(HeadlessProgress, TheBarFitsTheTerminal) {
    // Each case gives a percentage, the terminal's columns and the exact line expected.
    const struct {
        int percent, columns;
        const char* line;
    } cases[] = {
        {50, 80, "[####################....................]  50%"},
        {100, 30, "[######################] 100%"},
        {0, 20, "[............]   0%"},
        {7, 17, "  7%"},
        {120, 0, "100%"},
    };
    for (const auto& c : cases) {
        // At 80 columns the bar has 40 cells, 20 filled at 50%. At 30 columns it has 22 cells and
        // at 20 it has 12, each line one column short of the terminal. At 17 only the percentage
        // is left, and 120% shows as 100%.
        const std::string line = ProgressLine(c.percent, c.columns);
        EXPECT_EQ(line, c.line) << c.percent << "% in " << c.columns;
        // With 0 columns there is no width to stay under.
        if (c.columns > 0) {
            EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns));
        }
    }
}

}  // namespace
}  // namespace kivu::cli

namespace kivu {
namespace {

// A maker's release made, verified, tampered with and refused, with keys made by openssl; openssl
// itself agrees with the signature. (Where openssl cannot run, as under Wine, the keys' own
// tests hold the Windows build against what openssl made.)
TEST(ReleaseCommand, MakeAndVerifyRoundTripWithKeysMadeByOpenssl) {
    const std::string openssl = "/usr/bin/openssl";
    // Skipped unless openssl exists at that path and runs.
    if (!std::filesystem::exists(openssl) || test::RunProcess(openssl, {"version"}).exitCode != 0) {
        GTEST_SKIP() << "openssl cannot run here";
    }
    ProgramCopy program;
    test::TempDir maker("kivu-maker");
    const std::string key = (maker.path() / "maker.pem").string(), other = (maker.path() / "other.pem").string();
    // The maker's key: EC on P-256, written by genpkey.
    ASSERT_EQ(
        test::RunProcess(openssl, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key})
            .exitCode,
        0);
    // A second key on the same curve, one the program will not trust.
    ASSERT_EQ(
        test::RunProcess(openssl, {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", other}).exitCode, 0);
    std::filesystem::create_directories(program.folder() / "Keys");
    const std::string trusted = (program.folder() / "Keys" / "maker.pem").string();
    // Only the public half goes into the program's Keys folder, which holds the keys it trusts.
    ASSERT_EQ(test::RunProcess(openssl, {"pkey", "-in", key, "-pubout", "-out", trusted}).exitCode, 0);

    const std::filesystem::path folder = maker.path() / "release";
    std::filesystem::create_directories(folder);
    // A mouse release: DEVICE 0 and BINFILE only, with no BINFILE_BL.
    std::ofstream(folder / "UpdataSetting.xml", std::ios::binary)
        << "<SETTING><INFO><DEVICE>0</DEVICE><BINFILE>mouse.bin</BINFILE></INFO></SETTING>";
    std::ofstream(folder / "mouse.bin", std::ios::binary) << std::string(4096, '\x11');
    const std::string dir = folder.string();

    const test::ProcessResult made = program.Run({"release", "make", dir, "--key", key, "--version-text", "M0108",
                                                  "--version-number", "264", "--updates-from", "M0107:263"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Two files: the settings and mouse.bin.
    EXPECT_NE(made.out.find("mouse release M0108 264, 2 files"), std::string::npos) << made.out;
    const std::string manifest = (folder / "release.json").string(), signature = (folder / "release.json.sig").string();
    // openssl checks the signature file against release.json with the trusted public key. The
    // signature is therefore plain ECDSA over SHA-256, readable without this program.
    EXPECT_EQ(test::RunProcess(openssl, {"dgst", "-sha256", "-verify", trusted, "-signature", signature, manifest}).out,
              "Verified OK\n");

    test::ProcessResult verified = program.Run({"release", "verify", dir});
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
    EXPECT_NE(verified.out.find("Signature: valid, by Keys/maker.pem"), std::string::npos) << verified.out;
    verified = program.Run({"release", "verify", dir, "--json"});
    EXPECT_EQ(verified.exitCode, 0);
    const nlohmann::json json = nlohmann::json::parse(verified.out);
    EXPECT_EQ(json["verified"], true);
    EXPECT_EQ(json["version"], (nlohmann::json{{"info_text", "M0108"}, {"info_number", 264}}));
    EXPECT_EQ(json["signature"]["key"], "Keys/maker.pem");

    // Tampered with, each way refused with the file or the key named; put back after each.
    const std::string image = test::ReadFileBytes(folder / "mouse.bin");
    const std::string signedBytes = test::ReadFileBytes(signature);
    // Each tampering step: its name, the change it makes, and the problem line that must follow.
    const struct {
        const char* what;
        std::function<void()> change;
        const char* problem;
    } tampered[] = {
        {"a byte of the image",
         [&] { std::ofstream(folder / "mouse.bin", std::ios::binary) << std::string(4095, '\x11') << '\x12'; },
         "Problem: mouse.bin differs from the file release.json names"},
        {"signed with another key",
         [&] {
             test::RunProcess(openssl, {"dgst", "-sha256", "-sign", other, "-out", signature, manifest});
         },
         "Problem: release.json.sig is not a signature of release.json by a key this program trusts (Keys/maker.pem)"},
        {"no signature", [&] { std::filesystem::remove(signature); }, "Problem: release.json.sig is missing"},
    };
    // After each check, both the image and the signature are written back, so each change is
    // tested on its own; the removed signature is recreated from signedBytes.
    for (const auto& t : tampered) {
        t.change();
        const test::ProcessResult refused = program.Run({"release", "verify", dir});
        EXPECT_EQ(refused.exitCode, 1) << t.what;
        EXPECT_NE(refused.out.find(t.problem), std::string::npos) << t.what << ": " << refused.out;
        EXPECT_NE(refused.out.find("NOT verified"), std::string::npos) << t.what;
        std::ofstream(folder / "mouse.bin", std::ios::binary) << image;
        std::ofstream(signature, std::ios::binary) << signedBytes;
    }
    // Made again without a version, the folder's own manifest gives it.
    ASSERT_EQ(program.Run({"release", "make", dir, "--key", key}).exitCode, 0);
    EXPECT_NE(test::ReadFileBytes(manifest).find("\"M0107\""), std::string::npos);
    // A program that trusts no key checks the files and says the release is not signed.
    std::filesystem::remove_all(program.folder() / "Keys");
    // Without Keys, the files are still checked and the run exits 0.
    const test::ProcessResult notSigned = program.Run({"release", "verify", dir});
    EXPECT_EQ(notSigned.exitCode, 0);
    EXPECT_NE(notSigned.out.find("the release is not signed"), std::string::npos) << notSigned.out;
    // The private key is never shipped inside the release.
    std::filesystem::copy_file(key, folder / "maker.pem");
    const test::ProcessResult inside = program.Run({"release", "make", dir, "--key", (folder / "maker.pem").string()});
    // make refuses a key inside the folder it signs, with exit code 1.
    EXPECT_EQ(inside.exitCode, 1);
    EXPECT_NE(inside.err.find("is in the release folder"), std::string::npos) << inside.err;
}

}  // namespace
}  // namespace kivu
