/*
 * Checks ReadSettings, which reads UpdataSetting.xml from a folder into a SettingsFile: whether
 * the file was read, the UpdateSettings keys, an optional repeat limit and content pause, and any
 * number problems. The first table covers a missing or malformed file, how each key's number is
 * parsed and bounded, which INFO element is searched, and how file names are decoded. The second
 * table checks the message DeviceProblem gives for DEVICE values that are not the digit 0 or 1.
 * Each case writes into a fresh TempDir, so no file is left over from the case before.
 */
#include "updater/config/settings.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/temp_dir.h"

namespace kivu::config {
namespace {

// One file and every value expected from it; repeatLimit and contentPause are compared after the
// defaults fill in what the file leaves unset.
struct SettingsCase {
    const char* label;
    std::optional<std::string> file;  // nothing: no file at all
    bool read;
    std::uint32_t device;
    std::uint16_t vid, pid;
    std::string binfile;
    std::uint16_t vidBl, pidBl;
    std::u16string binfileBl;
    std::int32_t repeatLimit;
    std::int32_t contentPause;
};

// Wraps keys in the SETTING and INFO elements that ReadSettings searches.
std::string Info(const std::string& keys) { return "<SETTING><INFO>" + keys + "</INFO></SETTING>"; }

TEST(ReadSettings, TableOfFiles) {
    // Worked results from the table: VID and PID are hexadecimal with or without "0x" and blanks;
    // "-1" gives 0xFFFF and "zz" gives 0; "12345" gives 0x2345, while "FFFFFFFFFF" stops at 0xFFFF
    // and DEVICE 4294967297 at 0xFFFFFFFF. MRWREPEAT_MAX is hexadecimal too: "13" is 0x13 = 19,
    // "A" is 10, and "0" leaves the default. Only the first INFO is searched, an INFO nested in it
    // is, and an INFO that is the root yields no keys. Text keeps line breaks and decodes "&amp;"
    // and UTF-8.
    const SettingsCase cases[] = {
        {"no file", std::nullopt, false, 0, 0x093A, 0x822A, "", 0, 0, u"", 20, 10},
        {"not well-formed", "<SETTING><INFO><DEVICE>1</DEVICE></INFO>", false, 0, 0x093A, 0x822A, "", 0, 0, u"", 20,
         10},
        {"complete",
         "<?xml version='1.0' encoding='UTF-8'?>\n<SETTING>\n  <INFO>\n    <DEVICE>1</DEVICE>\n    <VID>093A</VID>\n"
         "    <PID>822A</PID>\n    <BINFILE>receiver.bin</BINFILE>\n    <VID_BL>ABCD</VID_BL>\n"
         "    <PID_BL>1234</PID_BL>\n    <BINFILE_BL>receiver_mcu.bin</BINFILE_BL>\n"
         "    <MRWREPEAT_MAX>A</MRWREPEAT_MAX>\n  </INFO>\n</SETTING>\n",
         true, 1, 0x093A, 0x822A, "receiver.bin", 0xABCD, 0x1234, u"receiver_mcu.bin", 10, 40},
        {"missing keys read as 0", Info("<VID>0x1234</VID>"), true, 0, 0x1234, 0, "", 0, 0, u"", 20, 10},
        {"prefixes, blanks, signs", Info("<VID> 0X093a</VID><PID>\t+822A</PID><PID_BL>-1</PID_BL><VID_BL>zz</VID_BL>"),
         true, 0, 0x093A, 0x822A, "", 0, 0xFFFF, u"", 20, 10},
        {"too large for 16 bits", Info("<VID>12345</VID><PID>FFFFFFFFFF</PID><DEVICE>4294967297</DEVICE>"), true,
         0xFFFFFFFF, 0x2345, 0xFFFF, "", 0, 0, u"", 20, 10},
        {"repeat limit 13 is nineteen", Info("<MRWREPEAT_MAX>13</MRWREPEAT_MAX>"), true, 0, 0, 0, "", 0, 0, u"", 19,
         10},
        {"repeat limit 14 is twenty", Info("<MRWREPEAT_MAX>14</MRWREPEAT_MAX>"), true, 0, 0, 0, "", 0, 0, u"", 20, 10},
        {"repeat limit 1", Info("<MRWREPEAT_MAX>1</MRWREPEAT_MAX>"), true, 0, 0, 0, "", 0, 0, u"", 1, 10},
        {"repeat limit 0", Info("<MRWREPEAT_MAX>0</MRWREPEAT_MAX>"), true, 0, 0, 0, "", 0, 0, u"", 20, 10},
        {"device 2", Info("<DEVICE>2</DEVICE>"), true, 2, 0, 0, "", 0, 0, u"", 20, 10},
        {"device is decimal", Info("<DEVICE>0x1</DEVICE>"), true, 0, 0, 0, "", 0, 0, u"", 20, 10},
        {"second INFO not searched", "<S><INFO><VID>1</VID></INFO><INFO><PID>2</PID></INFO></S>", true, 0, 1, 0, "", 0,
         0, u"", 20, 10},
        {"INFO nested in INFO", "<S><INFO><X/><INFO><PID>2</PID></INFO></INFO></S>", true, 0, 0, 2, "", 0, 0, u"", 20,
         10},
        {"INFO as the root", "<INFO><DEVICE>1</DEVICE><VID>1234</VID></INFO>", true, 0, 0, 0, "", 0, 0, u"", 20, 10},
        {"file names keep line breaks and references",
         Info("<BINFILE>\nmouse &amp; co.bin</BINFILE><BINFILE_BL>caf\xc3\xa9.bin</BINFILE_BL>"), true, 0, 0, 0,
         "\nmouse & co.bin", 0, 0, u"caf\u00e9.bin", 20, 10},
    };
    for (const SettingsCase& c : cases) {
        test::TempDir dir;
        // With no file given, the folder stays empty and read must come back false.
        if (c.file) dir.Write("UpdataSetting.xml", *c.file);
        const SettingsFile file = ReadSettings(dir.Folder());
        const UpdateSettings& settings = file.settings;
        EXPECT_EQ(file.read, c.read) << c.label;
        EXPECT_EQ(settings.DEVICE, c.device) << c.label;
        EXPECT_EQ(settings.VID, c.vid) << c.label;
        EXPECT_EQ(settings.PID, c.pid) << c.label;
        EXPECT_EQ(settings.BINFILE, c.binfile) << c.label;
        EXPECT_EQ(settings.VID_BL, c.vidBl) << c.label;
        EXPECT_EQ(settings.PID_BL, c.pidBl) << c.label;
        EXPECT_EQ(settings.BINFILE_BL, c.binfileBl) << c.label;
        // callerTag is "-GUI-" in every case, including no file and a malformed one.
        EXPECT_EQ(settings.callerTag, "-GUI-") << c.label;
        EXPECT_EQ(file.repeatLimit.value_or(kDefaultRepeatLimit), c.repeatLimit) << c.label;
        EXPECT_EQ(file.contentPauseMs.value_or(kDefaultContentPauseMs), c.contentPause) << c.label;
    }
}

// DEVICE names the route: the digit 0 or 1 (blanks around it, as a hand-written file may have,
// are no fault). Any other value starts nothing: read as a number, "0x1", an empty value or
// digits of another script would be the mouse.
TEST(ReadSettings, DeviceIsTheDigit0Or1OrNoDevice) {
    // The tail of every refusal; the value shown before it is bare for a number (DEVICE 2) and
    // quoted as written for anything else.
    const std::u16string refused =
        u" in UpdataSetting.xml is neither the mouse (0) nor the receiver (1): no update starts";
    const struct {
        const char* label;
        std::optional<std::string> device;  // nothing: no DEVICE key
        std::uint32_t read;                 // the route when no problem is said
        std::u16string problem;
    } cases[] = {
        {"mouse", "0", kDeviceMouse, u""},
        {"receiver", "1", kDeviceReceiver, u""},
        {"blanks around", "\n    1\n  ", kDeviceReceiver, u""},
        {"no key: the mouse, as before", std::nullopt, kDeviceMouse, u""},
        {"another number", "2", 2, u"DEVICE 2" + refused},
        {"hexadecimal", "0x1", kDeviceMouse, u"DEVICE \"0x1\"" + refused},
        {"empty", "", kDeviceMouse, u"DEVICE \"\"" + refused},
        {"blanks only", "  ", kDeviceMouse, u"DEVICE \"  \"" + refused},
        {"full-width digit", "\xEF\xBC\x91", kDeviceMouse, u"DEVICE \"\uFF11\"" + refused},
        {"signed", "+1", kDeviceMouse, u"DEVICE \"+1\"" + refused},
        {"trailing text", "1 (receiver)", kDeviceMouse, u"DEVICE \"1 (receiver)\"" + refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        // Every file also carries a VID, so the case without DEVICE still has an INFO with a key
        // in it.
        dir.Write("UpdataSetting.xml",
                  Info((c.device ? "<DEVICE>" + *c.device + "</DEVICE>" : "") + "<VID>093A</VID>"));
        const SettingsFile file = ReadSettings(dir.Folder());
        ASSERT_TRUE(file.read);
        // An empty problem means DEVICE was 0 or 1, or absent, which reads as the mouse.
        EXPECT_EQ(DeviceProblem(file.settings), c.problem);
        // The route read is checked only when no problem is said; a refused value leaves DEVICE at
        // 0 unless it parsed as a number, as "2" did.
        if (c.problem.empty()) {
            EXPECT_EQ(file.settings.DEVICE, c.read);
        }
        // Said once, as the device's problem, not also as a number read as 0.
        EXPECT_TRUE(file.numberProblems.empty());
    }
}

}  // namespace
}  // namespace kivu::config
