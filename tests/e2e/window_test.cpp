// The skinned window in a real X server: Xvfb without a window manager, started by the test on
// a free display, driven with xdotool, looked at with ImageMagick's import.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tests/support/log_reader.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kivu {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

std::string Tool(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates) {
        if (fs::exists(c)) return c;
    }
    return {};
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = Tool({"/usr/bin/Xvfb"});
        xdotool_ = Tool({"/usr/bin/xdotool"});
        import_ = Tool({"/usr/bin/import-im6.q16", "/usr/bin/import"});
        convert_ = Tool({"/usr/bin/convert-im6.q16", "/usr/bin/convert"});
        if (xvfb_.empty() || xdotool_.empty() || import_.empty() || convert_.empty()) {
            GTEST_SKIP() << "needs xvfb, xdotool and imagemagick";
        }
        // A free display: no lock file and no socket.
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 50 && display_.empty(); ++attempt) {
            const int n = 100 + static_cast<int>(random() % 800);
            if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
                !fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
                display_ = ":" + std::to_string(n);
            }
        }
        server_ = std::make_unique<test::StartedProcess>(
            // -noreset: without it the server resets whenever its last client leaves (xdotool's
            // probe below), and refuses the program's connection while it does.
            xvfb_, std::vector<std::string>{display_, "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"});
        const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(milliseconds(10));
        ASSERT_TRUE(fs::exists(socket)) << "Xvfb did not start";
        // The socket can appear before the server takes connections: wait until it answers.
        bool answering = false;
        for (int i = 0; i < 200 && !answering; ++i) {
            answering = X(xdotool_, {"getdisplaygeometry"}).exitCode == 0;
            if (!answering) std::this_thread::sleep_for(milliseconds(50));
        }
        ASSERT_TRUE(answering) << "Xvfb does not answer";
        fs::copy(KIVU_STAGE_DIR, folder_, fs::copy_options::recursive);
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path().extension() == ".log") fs::remove(entry.path());
        }
    }
    void TearDown() override {
        program_.reset();
        server_.reset();
    }

    // Starts the program and waits for its first frame, which it reports on standard error;
    // a fatal failure with the program's output when the frame does not come.
    void StartProgram(const std::string& scenario) {
        program_ = std::make_unique<test::StartedProcess>(
            (folder_ / "Kivu Updata").string(), std::vector<std::string>{},
            std::vector<std::string>{"DISPLAY=" + display_, "KIVU_UNATTENDED=1", "KIVU_DEBUG_OUTPUT=1",
                                     "KIVU_HID_EMULATION=" + (folder_ / "emulation" / scenario).string()});
        // The window is mapped once xdotool finds it visible, and painted once the program says so.
        bool visible = false;
        for (int i = 0; i < 1500 && !program_->Ended(); ++i) {  // up to about 30 s for a sanitizer build
            visible = visible || X(xdotool_, {"search", "--onlyvisible", "--name", "^Kivu Updata$"}).exitCode == 0;
            if (visible && program_->ErrorSoFar().find("First frame presented") != std::string::npos) return;
            std::this_thread::sleep_for(milliseconds(20));
        }
        const test::ProcessResult result = program_->Stop();
        program_.reset();
        FAIL() << "the window showed no frame; the program said: " << result.out << result.err;
    }
    // The window, its Start clicked, with a device that never answers the handshake.
    // `idleHint`, when given, receives the default skin's STATUS area before the click.
    void StartAnUnansweredHandshake(std::string* idleHint = nullptr) {
        std::ofstream(folder_ / "emulation" / "silent.json") << R"({"devices": [{"vid": "0x093A", "pid": "0x822A",
            "ota": {"faults": [{"kind": "drop_reply", "times": 1000000}]}}]})";
        ASSERT_NO_FATAL_FAILURE(StartProgram("silent.json"));
        if (idleHint != nullptr) *idleHint = ScreenRegion(160, 176, 280, 22);
        Click(240, 260);
    }
    test::ProcessResult X(const std::string& tool, const std::vector<std::string>& args) const {
        return test::RunProcess(tool, args, {"DISPLAY=" + display_});
    }
    void Click(int x, int y) const { X(xdotool_, {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }
    bool WaitForLogLine(const std::string& line, int occurrences = 1) const {
        for (int i = 0; i < 600; ++i) {
            const Lines log = test::LogLines(folder_);
            if (std::count(log.begin(), log.end(), line) >= occurrences) return true;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return false;
    }
    // Whether the region of the screen shows `expected` within a few seconds (a paint may lag
    // behind the log on a busy machine).
    bool ScreenShows(int x, int y, int w, int h, const std::string& expected) const {
        for (int i = 0; i < 50; ++i) {
            if (ScreenRegion(x, y, w, h) == expected) return true;
            std::this_thread::sleep_for(milliseconds(100));
        }
        return false;
    }
    // The RGBA bytes of a region of the screen, or of a picture file.
    std::string ScreenRegion(int x, int y, int w, int h) const {
        const fs::path shot = dir_.path() / "shot.png";
        X(import_, {"-window", "root", shot.string()});
        return Raw(shot, x, y, w, h);
    }
    std::string Raw(const fs::path& picture, int x, int y, int w, int h) const {
        const fs::path raw = dir_.path() / "region.rgba";
        test::RunProcess(
            convert_, {picture.string(), "-crop",
                       std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y),
                       "+repage", "-alpha", "off", "-depth", "8", "rgb:" + raw.string()});
        return test::ReadFileBytes(raw);
    }
    bool WaitForExit(int& exitCode) {
        test::ProcessResult result = program_->Wait();
        exitCode = result.exitCode;
        said_ = result.out + result.err;
        program_.reset();
        return true;
    }

    test::TempDir dir_;
    fs::path folder_ = dir_.path() / "Kivu Updata";
    std::string xvfb_, xdotool_, import_, convert_, display_;
    std::unique_ptr<test::StartedProcess> server_;
    std::unique_ptr<test::StartedProcess> program_;
    std::string said_;  // what the program printed, once it ended
};

// The default skin's places: Start 170,240 140x40; the bar 40,212 400x12; EXIT 444,14 24x24.
TEST_F(WindowTest, UpdatesTheMouseAndShowsPassWithAFullBar) {
    ASSERT_NO_FATAL_FAILURE(StartProgram("mouse.json"));
    Click(240, 260);
    ASSERT_TRUE(WaitForLogLine("Mouse Kivu_FWUpdate....:Pass"));
    const fs::path image = folder_ / "Image";
    // The opaque middle of the PASS picture and of the filled bar, exactly as in the files.
    EXPECT_TRUE(ScreenShows(190, 250, 100, 20, Raw(image / "pass.png", 20, 10, 100, 20)));
    EXPECT_TRUE(ScreenShows(60, 215, 360, 6, Raw(image / "progress_over.png", 20, 3, 360, 6)));
    // Then the device, back from its reset, is asked who it is now.
    ASSERT_TRUE(WaitForLogLine("The device came back as M0108 (264); before the update it was M0107 (263)"));
    Click(456, 26);  // EXIT
    int exitCode = -1;
    WaitForExit(exitCode);
    EXPECT_EQ(exitCode, 0);
    const Lines log = test::LogLines(folder_);
    const auto pass = std::find(log.begin(), log.end(), "Mouse Kivu_FWUpdate....:Pass");
    ASSERT_NE(pass, log.end());
    ASSERT_NE(pass + 1, log.end());
    EXPECT_EQ(pass[1], "Waiting up to 15 s for the device to come back from its reset");
    EXPECT_EQ(log.back(), "The device came back as M0108 (264); before the update it was M0107 (263)");
}

TEST_F(WindowTest, ASecondRunAfterAFailure) {
    ASSERT_NO_FATAL_FAILURE(StartProgram("failing.json"));
    Click(240, 260);
    ASSERT_TRUE(WaitForLogLine("MCU_RESET(0x22)Times....:10"));
    EXPECT_TRUE(ScreenShows(190, 250, 100, 20, Raw(folder_ / "Image" / "fail.png", 20, 10, 100, 20)));
    // Return and Space press Start as a click does: back to Start with an empty bar, then a new run.
    X(xdotool_, {"key", "Return"});
    EXPECT_TRUE(ScreenShows(190, 250, 100, 20, Raw(folder_ / "Image" / "start.png", 20, 10, 100, 20)));
    X(xdotool_, {"key", "space"});
    ASSERT_TRUE(WaitForLogLine("state_start--Device:TX", 2));
    // The device dropped only its first ten reset replies: the second run passes.
    ASSERT_TRUE(WaitForLogLine("Mouse Kivu_FWUpdate....:Pass"));
    X(xdotool_, {"key", "Escape"});
    int exitCode = -1;
    WaitForExit(exitCode);
    EXPECT_EQ(exitCode, 0);
}

// Closing during the MCU stage (the question answered Yes, unattended) keeps the window until
// the programming has returned: a window that vanished would look like the end, and a receiver
// unplugged then could be left broken.
TEST_F(WindowTest, ClosingDuringTheMcuStageKeepsTheWindowUntilTheProgrammingEnds) {
    fs::copy_file(folder_ / "emulation" / "receiver-UpdataSetting.xml", folder_ / "UpdataSetting.xml",
                  fs::copy_options::overwrite_existing);
    // A programmer whose Program takes several seconds.
    std::ofstream(folder_ / "emulation" / "receiver-mcu.json", std::ios::trunc)
        << R"({"normal": {"vid": "0x093A", "pid": "0x822A"}, "bootloader": {"vid": "0x093A", "pid": "0x8230"},
              "starts_in": "bootloader", "results": [0], "progress": [0, 25, 50, 75, 100],
              "progress_interval_ms": 1500})";
    ASSERT_NO_FATAL_FAILURE(StartProgram("receiver.json"));
    Click(240, 260);
    ASSERT_TRUE(WaitForLogLine("Dongle MRW5160_FWUpdate...."));
    X(xdotool_, {"key", "Escape"});
    ASSERT_TRUE(WaitForLogLine("The window closes when the MCU programming ends, which cannot be stopped"));
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(X(xdotool_, {"search", "--onlyvisible", "--name", "^Kivu Updata$"}).exitCode, 0);
    EXPECT_FALSE(program_->Ended());
    int exitCode = -1;
    WaitForExit(exitCode);
    EXPECT_EQ(exitCode, 0);
    const Lines log = test::LogLines(folder_);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "MRW5160 FWUPDATE:Programming successfully!!!, UpdateCount:1");
    EXPECT_EQ(log.back(), "Dongle MRW5160_FWUpdate....:Pass");
}

// The terminal the window was started from closes during the transfer (SIGHUP): the window
// goes on to PASS instead of leaving the device half written.
TEST_F(WindowTest, AClosedTerminalDoesNotEndTheWindowsTransfer) {
    ASSERT_NO_FATAL_FAILURE(StartProgram("mouse.json"));
    Click(240, 260);
    // The third new-check opens the transfer (the first two are the handshakes'); its content
    // takes seconds.
    ASSERT_TRUE(WaitForLogLine("CMD_FW_INIT_NEW_CHECK(0x42)Times....:1", 3));
    program_->HangUp();
    ASSERT_TRUE(WaitForLogLine("Mouse Kivu_FWUpdate....:Pass"));
    EXPECT_FALSE(program_->Ended());
    X(xdotool_, {"key", "Escape"});
    int exitCode = -1;
    WaitForExit(exitCode);
    EXPECT_EQ(exitCode, 0);
}

// A run that cannot start (no device) shows FAIL, so that the screen answers the click; the next
// click returns to Start.
// The reason takes the place of the device's instructions until that click.
TEST_F(WindowTest, ARunThatCannotStartShowsFail) {
    std::ofstream(folder_ / "emulation" / "none.json") << R"({"devices": []})";
    ASSERT_NO_FATAL_FAILURE(StartProgram("none.json"));
    const std::string instructions = ScreenRegion(160, 98, 280, 110);  // the default skin's REASON area
    Click(240, 260);
    ASSERT_TRUE(WaitForLogLine("Cannot Find Device!"));
    EXPECT_TRUE(ScreenShows(190, 250, 100, 20, Raw(folder_ / "Image" / "fail.png", 20, 10, 100, 20)));
    EXPECT_NE(ScreenRegion(160, 98, 280, 110), instructions);
    Click(240, 260);
    EXPECT_TRUE(ScreenShows(190, 250, 100, 20, Raw(folder_ / "Image" / "start.png", 20, 10, 100, 20)));
    EXPECT_TRUE(ScreenShows(160, 98, 280, 110, instructions));
    X(xdotool_, {"key", "Escape"});
    int exitCode = -1;
    WaitForExit(exitCode);
    EXPECT_EQ(exitCode, 0);
}

// Without a readable skin the window says why and where the log is, instead of a black box, and
// its X closes it.
TEST_F(WindowTest, ASkinThatCannotBeReadShowsWhyAndCloses) {
    fs::remove(folder_ / "Image" / "Skin.xml");
    ASSERT_NO_FATAL_FAILURE(StartProgram("mouse.json"));
    const std::string page = ScreenRegion(0, 0, 464, 286);
    ASSERT_EQ(page.size(), 464u * 286u * 3u);
    // Text in the top half, where a black box would have none: at least a few hundred pixels
    // differ from the page's background colour.
    const std::string background = page.substr((285 * 464 + 10) * 3, 3);
    int text = 0;
    for (std::size_t at = 0; at < page.size() / 2; at += 3) text += page.compare(at, 3, background) != 0 ? 1 : 0;
    EXPECT_GT(text, 500);
    EXPECT_NE(background, std::string(3, '\0'));
    Click(442, 22);  // the X
    int exitCode = -1;
    WaitForExit(exitCode);
    EXPECT_EQ(exitCode, 0) << said_;
    EXPECT_EQ(test::LogLines(folder_), (Lines{"Init", "Cannot Read Skin File!"}));
}

// A device that never answers is asked for about two minutes; the window keeps working
// meanwhile, and closing it ends the handshake and the process at once.
// Meanwhile the idle hint gives way to the attempt the handshake is at.
TEST_F(WindowTest, ClosingDuringAnUnansweredHandshakeEndsTheProgram) {
    std::string idleHint;
    ASSERT_NO_FATAL_FAILURE(StartAnUnansweredHandshake(&idleHint));
    ASSERT_TRUE(WaitForLogLine("CMD_FW_WRITE(0x27)Times....:3"));
    const std::string waiting = ScreenRegion(160, 176, 280, 22);
    EXPECT_NE(waiting, idleHint);
    ASSERT_TRUE(WaitForLogLine("CMD_FW_WRITE(0x27)Times....:12"));
    EXPECT_NE(ScreenRegion(160, 176, 280, 22), waiting);  // a later attempt
    // Still painting: a drag by the background in several steps of an absolute pointer (as
    // remote desktops and scripted input move it) follows the pointer to its last place, and
    // the window is drawn there (above the attempt, which moves on meanwhile).
    const std::string before = ScreenRegion(0, 0, 464, 170);
    X(xdotool_, {"mousemove", "100", "40",        "mousedown", "1",       "mousemove", "110", "50",
                 "sleep",     "0.1", "mousemove", "130",       "70",      "sleep",     "0.1", "mousemove",
                 "150",       "90",  "sleep",     "0.1",       "mouseup", "1"});
    EXPECT_TRUE(ScreenShows(50, 50, 464, 170, before));
    X(xdotool_, {"key", "Escape"});
    int exitCode = -1;
    WaitForExit(exitCode);
    EXPECT_EQ(exitCode, 0);
    const Lines log = test::LogLines(folder_);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "The start was stopped before the device answered");
    EXPECT_EQ(log.back(), "The run was stopped by closing the window: the device may need the update again");
    EXPECT_EQ(std::find(log.begin(), log.end(), "CMD_FW_WRITE(0x27)Times....:1000"), log.end());
}

// Ctrl-C in the terminal that started the window is Escape: the run stops as a close stops it,
// instead of the process ending in the middle of whatever it was sending.
TEST_F(WindowTest, CtrlCInTheStartingTerminalActsAsEscape) {
    ASSERT_NO_FATAL_FAILURE(StartAnUnansweredHandshake());
    ASSERT_TRUE(WaitForLogLine("CMD_FW_WRITE(0x27)Times....:2"));
    program_->Interrupt();
    int exitCode = -1;
    WaitForExit(exitCode);
    EXPECT_EQ(exitCode, 0) << said_;
    const Lines log = test::LogLines(folder_);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "The run was stopped by closing the window: the device may need the update again");
}

}  // namespace
}  // namespace kivu
