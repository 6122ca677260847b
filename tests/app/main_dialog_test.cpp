#include "updater/app/main_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "emulator/hid/emulated_bus.h"
#include "emulator/programmer/emulated_programmer.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/log_reader.h"
#include "tests/support/programmer_thunks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_dialog_host.h"
#include "updater/app/painting.h"
#include "updater/log/log.h"

namespace kivu::app {
namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

class SilentBoxes final : public platform::MessageBoxPresenter {
public:
    void ShowOk(std::u16string_view text, std::u16string_view) override {
        shown.push_back(platform::Utf16ToUtf8(text));
        if (whileShowing) whileShowing();
    }
    bool AskYesNo(std::u16string_view text, std::u16string_view) override {
        asked.push_back(platform::Utf16ToUtf8(text));
        if (whileAsking) whileAsking();
        return answer;
    }
    Lines shown;
    Lines asked;
    bool answer = true;                  // the user's answer to every question
    std::function<void()> whileAsking;   // what happens while the question is open
    std::function<void()> whileShowing;  // what happens while a box is open
};

// Holds the pauses of every thread but the test's own until `released` says so: a run that
// cannot end on its own before the test has acted on it.
class HoldingPacer final : public platform::Pacer {
public:
    void Pause(milliseconds) override {
        if (std::this_thread::get_id() == owner_ || !released) return;
        while (!released()) std::this_thread::sleep_for(milliseconds(1));
    }
    void PauseUntil(platform::Deadline, milliseconds duration) override { Pause(duration); }
    std::function<bool()> released;  // asked on the pausing thread

private:
    std::thread::id owner_ = std::this_thread::get_id();
};

std::string PngHeader(int width, int height) {
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (int v : {width, height}) {
        for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    return png;
}

const config::Rect kExit{440, 8, 456, 24};
const config::Rect kStart{120, 300, 210, 340};
const config::Rect kProgress{20, 250, 320, 262};

class DialogTest : public ::testing::Test {
protected:
    enum class Device { kMouse, kReceiver, kBootLoader, kNone };

    void SetUp() override {
        // Tables of cases run SetUp again in the same folder: each case starts a fresh log.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            if (entry.path().extension() == ".log") std::filesystem::remove(entry.path());
        }
        platform::SetMessageBoxPresenter(&boxes_);
        dir_.Write(
            "Image/Skin.xml",
            "<SKIN><MAINSCREENNEW><Main>main.png</Main></MAINSCREENNEW><OBJECT>"
            "<EXIT>Exit,440,8,16,16,exit.png,X</EXIT><BUTTON_START>Start,120,300,90,40,start.png,S</BUTTON_START>"
            "<PROGRESS>P,20,250,300,12,bar.png,P</PROGRESS></OBJECT></SKIN>");
        dir_.Write("Image/main.png", PngHeader(464, 360));
        dir_.Write("mouse.bin", std::string(500, '\x11'));
        dir_.Write("receiver.bin", std::string(300, '\x22'));
        dir_.Write("mcu.bin", std::string(200, '\x33'));
    }
    void TearDown() override {
        if (dialog_) {
            dialog_->ispLibrary.StopWorker();
            engine_->StopWorkers();
        }
        dialog_.reset();
        engine_.reset();
        platform::SetHidBus(nullptr);
        platform::SetMessageBoxPresenter(nullptr);
        LogTarget = {};
    }

    void Settings(int device) { Settings(std::to_string(device)); }
    // DEVICE as the file writes it.
    void Settings(const std::string& device) {
        dir_.Write("UpdataSetting.xml", "<SETTING><INFO><DEVICE>" + device +
                                            "</DEVICE><VID>093A</VID><PID>822A</PID><BINFILE>" +
                                            (device == "1" ? "receiver.bin" : "mouse.bin") +
                                            "</BINFILE><VID_BL>093A</VID_BL><PID_BL>8230</PID_BL>"
                                            "<BINFILE_BL>mcu.bin</BINFILE_BL></INFO></SETTING>");
    }

    void Start(int device, Device present, std::vector<emulator::OtaFault> faults = {}) {
        Start(std::to_string(device), present, std::move(faults));
    }
    void Start(const std::string& device, Device present, std::vector<emulator::OtaFault> faults = {}) {
        Settings(device);
        if (spoil_) spoil_();
        std::vector<emulator::EmulatedDeviceConfig> devices;
        if (present == Device::kMouse || present == Device::kReceiver) {
            emulator::EmulatedDeviceConfig d;
            d.vendorId = 0x093A;
            d.productId = 0x822A;
            emulator::OtaConfig ota;
            ota.objectSize = 256;
            ota.chunkSize = 50;
            ota.packetsPerCheck = 4;
            ota.faults = std::move(faults);
            d.ota = ota;
            d.tracePath = tracePath_;
            devices.push_back(d);
        } else if (present == Device::kBootLoader) {
            emulator::EmulatedDeviceConfig d;
            d.vendorId = 0x093A;
            d.productId = 0x8230;
            devices.push_back(d);
        }
        bus_ = std::make_unique<emulator::EmulatedBus>(devices);
        platform::SetHidBus(bus_.get());
        const auto suffix = std::to_string(std::random_device{}());
        engine_ = std::make_unique<ota::UpdateEngine>(
            ota::EngineOptions{platform::Utf8ToUtf16("Test\\p" + suffix), platform::Utf8ToUtf16("Test\\f" + suffix)});
        engine_->set_pacer(&pacer_);
        dialog_ =
            std::make_unique<CCustomMainDlg>(host_, *engine_, isp::ChooseProgrammer(programmerHost_), dir_.Folder());
        // The sequence on the test's thread, step by step: the tests of the start's and the
        // confirmation's own threads turn these on again.
        dialog_->startInBackground = false;
        dialog_->confirmAfterPass = false;
        host_.Attach(dialog_.get());
        dialog_->OnInitDialog();
        dialog_->ispLibrary.set_pacer(&pacer_);
        // The emulated programmer plays the library in this process, unless a host runs it.
        if (!programmerHost_) test::UseEmulatedProgrammer(dialog_->ispLibrary, &programmer_);
        emulator::ProgrammerScenario scenario;
        scenario.startsIn = emulator::ProgrammerScenario::Identity::kBootLoader;
        programmer_.Configure(scenario);
        programmer_.SetMainWnd(host_.WindowHandle());
    }

    void ClickStart() { dialog_->OnLButtonDown(150, 320); }
    // The update's own programmer host (the staged program, copied here, as the host reads the
    // INI file beside its program) with the staged facade and the test plug-in in `mode`.
    void UseRealHostWithTestPlugin(const char* mode) {
        namespace fs = std::filesystem;
        const std::string facade = "MRW5160HIDISPSDK" + platform::Utf16ToUtf8(platform::kModuleSuffix);
        fs::create_directories(dir_.path() / "Bin");
        fs::copy_file(fs::path(KIVU_STAGE_DIR) / "Bin" / facade, dir_.path() / "Bin" / facade);
        fs::copy_file(KIVU_TEST_PLUGIN, dir_.path() / "Bin" / ("test_plugin" KIVU_MODULE_SUFFIX));
        dir_.Write("Kivu Updata.ini", "[Plugin]\nModule=Bin/test_plugin" KIVU_MODULE_SUFFIX "\nConfig=mode.txt\n");
        dir_.Write("mode.txt", mode);
        const std::string program = "Kivu Updata" KIVU_EXECUTABLE_SUFFIX;
        fs::copy_file(fs::path(KIVU_STAGE_DIR) / program, dir_.path() / program);
        programmerHost_ =
            isp::ProgrammerHostCommand{dir_.Folder() + platform::Utf8ToUtf16(program), {u"--programmer-host"}};
    }
    // What the emulated MCU answers to each Program call from now on.
    void ProgrammerResults(std::vector<std::int32_t> results) {
        emulator::ProgrammerScenario scenario;
        scenario.startsIn = emulator::ProgrammerScenario::Identity::kBootLoader;
        scenario.results = std::move(results);
        programmer_.Configure(scenario);
    }
    // Runs the workers of the current stage to their end and lets the poll timer see it.
    void FinishStage() {
        FinishWorkers();
        host_.Advance(milliseconds(40));
    }
    long Count(const std::string& line) const {
        const Lines log = Log();
        return static_cast<long>(std::count(log.begin(), log.end(), line));
    }
    void FinishWorkers() {
        engine_->JoinOtaWorker();
        dialog_->ispLibrary.JoinWorker();
    }
    Lines Log() const { return test::LogLines(dir_.path()); }
    bool Logged(const std::string& line) const {
        const Lines log = Log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    // The release's files changed after the settings are written and before the window reads them.
    std::function<void()> spoil_;
    std::string tracePath_;  // where the OTA device writes the requests it gets, when not empty
    test::TempDir dir_;
    std::optional<isp::ProgrammerHostCommand> programmerHost_;  // the dialogs' programmer host, if any
    SilentBoxes boxes_;
    platform::RecordingPacer pacer_;
    HoldingPacer holding_;
    test::TestDialogHost host_;
    emulator::EmulatedProgrammer programmer_;
    std::unique_ptr<emulator::EmulatedBus> bus_;
    std::unique_ptr<ota::UpdateEngine> engine_;
    std::unique_ptr<CCustomMainDlg> dialog_;
};

TEST_F(DialogTest, InitialisationInOrder) {
    Start(0, Device::kMouse);
    EXPECT_EQ(Log(), (Lines{"Init"}));
    // No library in this folder, which a mouse update never needs: nothing is said of it.
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(host_.iconsSet, 1);
    EXPECT_EQ(host_.window, (config::Rect{0, 0, 464, 360}));
    EXPECT_EQ(dialog_->startArea, kStart);
    EXPECT_EQ(dialog_->exitArea, kExit);
    EXPECT_EQ(dialog_->progressArea, kProgress);
    EXPECT_EQ(host_.progressControlArea, kProgress);
    EXPECT_EQ(host_.resultControl().Text(), u"TEST");
    // The OTA worker's result reaches the host's control (through a wrapper that wakes the host).
    ASSERT_NE(engine_->resultControl, nullptr);
    EXPECT_EQ(engine_->resultControl->Text(), u"TEST");
    engine_->resultControl->SetText(u"FAIL");
    EXPECT_EQ(host_.resultControl().Text(), u"FAIL");
    EXPECT_EQ(engine_->progressControl, &host_.progressBar());
    EXPECT_EQ(dialog_->ispLibrary.resultControl, &host_.resultControl());
    EXPECT_EQ(dialog_->buttonState, Idle);
    EXPECT_TRUE(dialog_->startEnabled);
    EXPECT_EQ(engine_->contentPause.load(), 10);
    // Not for the receiver's settings either: the binding waits for a run.
    Start(1, Device::kReceiver);
    EXPECT_TRUE(boxes_.shown.empty());
}

// The binding waits for a run that needs the MCU stage: a mouse run never makes it; a receiver
// run makes it before the radio is touched, its box shown once, after the reason is logged.
TEST_F(DialogTest, TheBindingWaitsForARunThatNeedsIt) {
    const Lines loadFailure{"Failed to load MRW5160HIDISPSDK" + platform::Utf16ToUtf8(platform::kModuleSuffix) + "."};
    const std::string unavailable = "MRW5160HIDISPSDK is not available: the receiver's MCU cannot be programmed";
    Start(0, Device::kMouse);
    test::UseEmulatedProgrammer(dialog_->ispLibrary, nullptr);
    ClickStart();
    FinishStage();
    EXPECT_EQ(Log().back(), "Mouse Kivu_FWUpdate....:Pass");
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_TRUE(dialog_->ispLibrary.bindingPending());

    Start(1, Device::kReceiver);
    test::UseEmulatedProgrammer(dialog_->ispLibrary, nullptr);
    Lines logAtTheBox;
    boxes_.whileShowing = [&] { logAtTheBox = Log(); };
    ClickStart();
    EXPECT_EQ(boxes_.shown, loadFailure);
    EXPECT_EQ(logAtTheBox.back(), unavailable);
    EXPECT_EQ(dialog_->buttonState, Failed);
    ClickStart();
    ClickStart();  // a second run: the binding is not tried again
    EXPECT_EQ(boxes_.shown, loadFailure);
    EXPECT_EQ(Count(unavailable), 2);
}

// A plug-in that hangs while loading keeps the start waiting, not the window: it paints, and
// closing it ends the start at once, the programmer host with it.
TEST_F(DialogTest, TheWindowClosesWhileThePlugInLoads) {
    namespace fs = std::filesystem;
    const fs::path marker = dir_.path() / "plugin-loaded.txt";
    platform::SetEnvironment("KIVU_TEST_PLUGIN_MARKER", marker.string());
    platform::SetEnvironment("KIVU_PROGRAM_TIMEOUT", "60");  // without a stop, the start would end only then
    UseRealHostWithTestPlugin("hang-load");
    Start(1, Device::kReceiver);
    dialog_->startInBackground = true;
    ClickStart();
    // The host has loaded the plug-in, whose start-up does not end.
    for (int i = 0; i < 30000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(fs::exists(marker));
    host_.Advance(milliseconds(40));  // the window's timers run
    EXPECT_TRUE(dialog_->starting());
    dialog_->OnCancel();
    platform::SetEnvironment("KIVU_TEST_PLUGIN_MARKER", "");
    platform::SetEnvironment("KIVU_PROGRAM_TIMEOUT", "");
    EXPECT_EQ(host_.endedWith(), IDCANCEL);
    const Lines log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(Lines(log.end() - 2, log.end()),
              (Lines{"The start was stopped while the programmer plug-in was loading",
                     "The run was stopped by closing the window: the device may need the update again"}));
}

// After a programmer that crashed, every run again in the same window starts a new programmer
// host on its start's own thread, which ends before the MCU stage: the host lives on and answers
// (here the test programmer's "Fail to open device!!!"), run after run.
TEST_F(DialogTest, EveryRunAgainAfterAProgrammerCrashReachesALiveHost) {
    UseRealHostWithTestPlugin("crash");  // the first host's Program crashes it
    Start(1, Device::kReceiver);
    dialog_->ispLibrary.repeatLimit = 1;
    dialog_->startInBackground = true;
    // Bounded, so that a start that never ends fails the test instead of hanging it.
    const auto untilStarted = [this] {
        for (int tick = 0; tick < 30000 && dialog_->starting(); ++tick) {
            std::this_thread::sleep_for(milliseconds(1));
            host_.Advance(milliseconds(40));
        }
        ASSERT_FALSE(dialog_->starting()) << "the background start did not end";
    };
    // One run of both stages; the MCU stage's last word on the programming.
    const auto run = [&] {
        ClickStart();
        untilStarted();
        EXPECT_EQ(dialog_->receiverStage(), 0);
        FinishStage();  // the radio's stage
        EXPECT_EQ(dialog_->receiverStage(), 1);
        FinishStage();  // the MCU stage, in the host
        EXPECT_EQ(dialog_->buttonState, Failed);
        const Lines log = Log();
        const auto last = std::find_if(log.rbegin(), log.rend(),
                                       [](const std::string& line) { return line.rfind("MRW5160 FWUPDATE:", 0) == 0; });
        return last == log.rend() ? std::string() : *last;
    };
    const std::string crashed = run();
    EXPECT_EQ(crashed.rfind("MRW5160 FWUPDATE:the programmer stopped during Program (its process: ", 0), 0u) << crashed;

    dir_.Write("mode.txt", "programmer");  // the hosts started from now on answer
    for (int again = 2; again <= 3; ++again) {
        SCOPED_TRACE("run " + std::to_string(again));
        ClickStart();  // back to Start
        EXPECT_EQ(run(), "MRW5160 FWUPDATE:Firmware Version is not for this chip!!!, UpdateCount:1");
        EXPECT_EQ(Count("Dongle Kivu_FWUpdate....:Pass"), again);
    }
    dialog_->ispLibrary.StopWorker();
}

// Without a skin the window shows a page that says why (see DescribeFallback): a click drags it,
// except on its close area.
TEST_F(DialogTest, WithoutASkinAClickDragsOrCloses) {
    std::filesystem::remove(dir_.path() / "Image" / "Skin.xml");
    Start(1, Device::kMouse);
    EXPECT_EQ(Log(), (Lines{"Init", "Cannot Read Skin File!"}));
    EXPECT_FALSE(host_.controlsCreated);
    EXPECT_EQ(engine_->contentPause.load(), 40);
    dialog_->OnLButtonDown(150, 320);
    dialog_->OnLButtonDown(20, 10);
    EXPECT_EQ(host_.drags.size(), 2u);
    EXPECT_EQ(host_.endedWith(), 0);
    const FallbackPage page = DescribeFallback(*dialog_);
    const std::u16string skinFile = dir_.Folder() + u"Image" + platform::kPathSeparator + u"Skin.xml";
    std::string missing;  // the system's own words
    EXPECT_FALSE(platform::OpenFile(skinFile, "rb", &missing));
    EXPECT_EQ(page.lines[0],
              u"The skin file " + skinFile + u" cannot be read: " + platform::Utf8ToUtf16(missing) + u".");
    // A headless run needs the skin too: the page sends nobody there.
    for (const std::u16string& line : page.lines) EXPECT_EQ(line.find(u"--headless"), std::u16string::npos);
    // The template's size in pixels depends on the system's dialog font: the X follows the
    // window's real right edge, and where it would be at the nominal size a click drags.
    dialog_->OnSize(541, 286);
    dialog_->OnLButtonDown(FallbackCloseArea(kTemplateWidth).left + 4, 12);
    EXPECT_EQ(host_.drags.size(), 3u);
    EXPECT_EQ(host_.endedWith(), 0);
    dialog_->OnLButtonDown(541 - 22, 22);
    EXPECT_EQ(host_.endedWith(), IDCANCEL);
}

TEST_F(DialogTest, MouseRouteFromClickToPass) {
    Start(0, Device::kMouse);
    ClickStart();
    EXPECT_EQ(dialog_->buttonState, Pressed);
    EXPECT_FALSE(dialog_->startEnabled);
    EXPECT_TRUE(host_.TimerRunning(kPollTimerId));
    FinishWorkers();
    host_.Advance(milliseconds(40));
    EXPECT_EQ(dialog_->buttonState, Passed);
    EXPECT_EQ(host_.outcomeDisplay().Text(), u"PASS");
    EXPECT_FALSE(host_.TimerRunning(kPollTimerId));
    const Lines log = Log();
    EXPECT_EQ(log[1], "state_start--Device:TX");
    EXPECT_EQ(log.back(), "Mouse Kivu_FWUpdate....:Pass");
    EXPECT_EQ(log[log.size() - 2], "MCU_RESET(0x22)Times....:1");
    // After PASS a click enables Start but keeps the PASS picture.
    ClickStart();
    EXPECT_EQ(dialog_->buttonState, Passed);
    EXPECT_TRUE(dialog_->startEnabled);
}

// The outcome on the screen enables Start at once, whether or not a frame is painted (a
// headless run paints none): after FAIL the next click returns to Start.
TEST_F(DialogTest, TheOutcomeEnablesStartWithoutAPaint) {
    const struct {
        const char* what;
        Device present;
        std::int32_t outcome;
    } cases[] = {{"PASS", Device::kMouse, Passed},
                 {"FAIL of a run", Device::kMouse, Failed},
                 {"FAIL of the start", Device::kNone, Failed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start(0, c.present,
              c.outcome == Failed && c.present == Device::kMouse
                  ? std::vector<emulator::OtaFault>{{emulator::OtaFault::Kind::kStatus, 0x18, 1, 100000, 0, 0}}
                  : std::vector<emulator::OtaFault>{});
        ClickStart();
        if (dialog_->buttonState == Pressed) {  // a run began
            EXPECT_FALSE(dialog_->startEnabled);
            FinishStage();
        }
        ASSERT_EQ(dialog_->buttonState, c.outcome);
        EXPECT_TRUE(dialog_->startEnabled);
    }
}

// After PASS the device is asked who it is once back from its reset, on a thread of its own:
// the window says so meanwhile, may be closed without a question, and then says what came back.
// (This emulated device does not restart, so it answers as before: said as a warning.)
TEST_F(DialogTest, APassAwaitsTheDevicesReturnAndSaysWhatCameBack) {
    Start(0, Device::kMouse);
    dialog_->confirmAfterPass = true;
    ClickStart();
    FinishWorkers();
    host_.Advance(milliseconds(40));
    ASSERT_EQ(dialog_->buttonState, Passed);
    EXPECT_TRUE(Logged("Waiting up to 15 s for the device to come back from its reset"));
    for (int tick = 0; tick < 3000 && dialog_->confirming(); ++tick) {
        EXPECT_EQ(dialog_->faceWords(),
                  (FaceWords{FaceWords::kStatus, {u"Done: waiting for the device to restart..."}}));
        std::this_thread::sleep_for(milliseconds(1));
        host_.Advance(milliseconds(40));
    }
    ASSERT_FALSE(dialog_->confirming()) << "the device's return was not taken over";
    EXPECT_FALSE(host_.TimerRunning(kPollTimerId));
    ASSERT_TRUE(dialog_->comeback().has_value());
    EXPECT_EQ(dialog_->comeback()->before, dialog_->comeback()->after);
    EXPECT_EQ(Log().back(), "The device came back as " + engine_->deviceInfoText + " (" +
                                std::to_string(engine_->deviceInfoNumber) + "); before the update it was " +
                                engine_->deviceInfoText + " (" + std::to_string(engine_->deviceInfoNumber) + ")");
    EXPECT_EQ(dialog_->faceWords().where, FaceWords::kReason);
    EXPECT_EQ(
        dialog_->faceWords().paragraphs.front().rfind(u"The device took the update, but the device came back with the "
                                                      u"identity it had before the update",
                                                      0),
        0u);
}

// The same test for the mouse (DEVICE 0) and the receiver (DEVICE 1).
class DialogDeviceTest : public DialogTest, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(Devices, DialogDeviceTest, ::testing::Values(0, 1));

TEST_P(DialogDeviceTest, PollTimerShowsThePercentage) {
    const int device = GetParam();
    Start(device, Device::kMouse);
    ClickStart();
    FinishWorkers();
    // A run at 37 per cent, as the controls show it mid-transfer.
    host_.resultControl().SetText(u"");
    host_.progressBar().SetPosition(37);
    host_.Advance(milliseconds(40));
    EXPECT_EQ(dialog_->shownPercent, device == 1 ? 18 : 37);
    EXPECT_EQ(dialog_->buttonState, Idle);
    EXPECT_TRUE(host_.TimerRunning(kPollTimerId));
    EXPECT_EQ(host_.invalidations.back(), kProgress);
    // The stage and the percentage take the idle hint's place.
    EXPECT_EQ(
        dialog_->faceWords(),
        (FaceWords{FaceWords::kStatus, {device == 1 ? u"Stage 1 of 2, the radio: 18%" : u"Updating the mouse: 37%"}}));
}

TEST_F(DialogTest, ReceiverRouteSwitchesToTheIspStage) {
    Start(1, Device::kReceiver);
    ClickStart();
    FinishWorkers();
    pacer_.Clear();
    host_.Advance(milliseconds(40));
    EXPECT_TRUE(Logged("Dongle Kivu_FWUpdate....:Pass"));
    EXPECT_EQ(dialog_->receiverStage(), 1);
    EXPECT_EQ(pacer_.Pauses().front(), milliseconds(1000));
    EXPECT_EQ(dialog_->shownPercent, 50);
    EXPECT_TRUE(Logged("Dongle MRW5160_FWUpdate...."));
    FinishWorkers();
    EXPECT_EQ(host_.progressBar().Position(), 100);  // the plug-in's last WM_ISP_PROGRESS
    host_.Advance(milliseconds(40));
    EXPECT_EQ(Log().back(), "Dongle MRW5160_FWUpdate....:Pass");
    EXPECT_EQ(dialog_->buttonState, Passed);
    EXPECT_EQ(dialog_->faceWords(), (FaceWords{FaceWords::kStatus, {u"The update is complete."}}));

    EXPECT_EQ(dialog_->OnIspProgress(40, 0), 0);
    EXPECT_EQ(host_.progressBar().Position(), 70);
    for (auto [wParam, position] : {std::pair{0, 50}, {1, 50}, {99, 99}, {100, 100}}) {
        dialog_->OnIspProgress(static_cast<std::uintptr_t>(wParam), 0);
        EXPECT_EQ(host_.progressBar().Position(), position);
    }
}

TEST_F(DialogTest, ReceiverOtaFailureEndsTheRunWithoutTheIspStage) {
    Start(1, Device::kReceiver, {{emulator::OtaFault::Kind::kStatus, 0x18, 1, 100000, 0, 0}});
    ClickStart();
    FinishWorkers();
    host_.Advance(milliseconds(40));
    EXPECT_EQ(dialog_->buttonState, Failed);
    EXPECT_EQ(host_.outcomeDisplay().Text(), u"FAIL");
    EXPECT_EQ(Log().back(), "CMD_FW_UPGRADE_(0x18)....:Failed");
    EXPECT_FALSE(Logged("Dongle MRW5160_FWUpdate...."));
    EXPECT_FALSE(host_.TimerRunning(kPollTimerId));
    // Nothing more than the log's line can be said, and where the log is.
    EXPECT_EQ(dialog_->faceWords(),
              (FaceWords{FaceWords::kReason,
                         {u"The update failed: CMD_FW_UPGRADE_(0x18)....:Failed", u"The log: " + TodaysLogFile()}}));

    // The first click after FAIL shows Start and an empty bar; the second starts a new run.
    ClickStart();
    EXPECT_EQ(dialog_->buttonState, Idle);
    EXPECT_EQ(host_.progressBar().Position(), 0);
    EXPECT_TRUE(dialog_->startEnabled);
    ClickStart();
    EXPECT_EQ(dialog_->buttonState, Pressed);
    EXPECT_TRUE(host_.TimerRunning(kPollTimerId));
}

TEST_P(DialogDeviceTest, BootLoaderRoute) {
    const int device = GetParam();
    Start(device, Device::kBootLoader);
    ClickStart();
    EXPECT_EQ(dialog_->shownPercent, 50);
    EXPECT_EQ(host_.progressBar().Position() >= 50, true);
    FinishWorkers();
    host_.Advance(milliseconds(40));
    const Lines log = Log();
    // 200 bytes of 0x33 sum to 0x27D8. A receiver run reads its MCU image before anything else;
    // the boot loader's own route reads it when its stage begins.
    const std::string image = "MCU image " + platform::Utf16ToUtf8(dir_.Folder()) + "mcu.bin: 200 bytes, sum16 0x27D8";
    const Lines expected = device == 1
                               ? Lines{"state_start--Device:RX", image, "Bootloader Found, Update Marlow Bootloader",
                                       "Dongle MRW5160_FWUpdate...."}
                               : Lines{"state_start--Device:TX", "Bootloader Found, Update Marlow Bootloader",
                                       "Dongle MRW5160_FWUpdate....", image};
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(Lines(log.begin() + 1, log.begin() + 5), expected);
    EXPECT_EQ(log.back(), device == 1 ? "Dongle MRW5160_FWUpdate....:Pass" : "Mouse Kivu_FWUpdate....:Pass");
    EXPECT_EQ(dialog_->buttonState, Passed);
}

// A run that cannot start shows FAIL, so that the screen changes and the next click returns to
// Start as after any failure; the log says why.
TEST_F(DialogTest, ARunThatCannotStartShowsFailAndSaysWhy) {
    Start(0, Device::kNone);
    ClickStart();
    EXPECT_EQ(Log(), (Lines{"Init", "state_start--Device:TX", "Cannot Find Device!"}));
    EXPECT_EQ(dialog_->startFailure(), u"Cannot Find Device!");
    EXPECT_EQ(dialog_->buttonState, Failed);
    EXPECT_EQ(host_.outcomeDisplay().Text(), u"FAIL");
    EXPECT_FALSE(host_.TimerRunning(kPollTimerId));
    EXPECT_EQ(dialog_->faceWords().paragraphs.front(),
              u"The device is not connected: plug it in and run again (looked for 093A:822A and the boot loader "
              u"093A:8230)");
    ClickStart();  // back to Start, and to the skin's own words
    EXPECT_EQ(dialog_->buttonState, Idle);
    EXPECT_TRUE(dialog_->startEnabled);
    EXPECT_EQ(dialog_->faceWords(), FaceWords{});

    Start(0, Device::kMouse);
    std::filesystem::remove(dir_.path() / "mouse.bin");
    ClickStart();
    EXPECT_EQ(Log().back(), "Cannot Open Kivu Bin File!");
    EXPECT_EQ(dialog_->startFailure(), u"Cannot Open Kivu Bin File!");
    EXPECT_EQ(dialog_->buttonState, Failed);
}

// A release that cannot be sent is refused before the device hears a word: whatever a file is
// refused for without the device is checked before the first report, and settings that cannot be
// read send the run to no device at all (their built-in identifiers may be another device's).
TEST_F(DialogTest, ABrokenReleaseIsRefusedBeforeTheDeviceIsAsked) {
    const std::string folder = platform::Utf16ToUtf8(dir_.Folder());
    const std::string unusable = "The settings file " + folder + "UpdataSetting.xml cannot be used: ";
    const auto write = [this](const char* name, std::string bytes) {
        return [this, name, bytes] { dir_.Write(name, bytes); };
    };
    const auto remove = [this](const char* name) {
        return [this, name] { std::filesystem::remove_all(dir_.path() / name); };
    };
    const auto settingsNaming = [this](const char* file) {
        return [this, file] {
            dir_.Write("UpdataSetting.xml",
                       std::string("<SETTING><INFO><DEVICE>0</DEVICE><VID>093A</VID><PID>822A</PID><BINFILE>") + file +
                           "</BINFILE></INFO></SETTING>");
        };
    };
    const struct {
        const char* what;
        int device;
        std::function<void()> spoil;
        Lines logged;       // the lines between the start and the refusal, each as it begins
        std::string words;  // the start of the words that say why
    } cases[] = {
        {"settings missing",
         0,
         remove("UpdataSetting.xml"),
         {unusable},
         "the settings file " + folder + "UpdataSetting.xml cannot be used: "},
        {"settings cut short",
         0,
         write("UpdataSetting.xml", "<SETTING><INFO><DEVICE>0</DEVICE><VID>09"),
         {unusable + "the file is not well-formed XML, perhaps cut short"},
         "the settings file " + folder + "UpdataSetting.xml cannot be used: "},
        {"settings unreadable (a folder at their name)",
         0,
         [this] {
             std::filesystem::remove(dir_.path() / "UpdataSetting.xml");
             std::filesystem::create_directories(dir_.path() / "UpdataSetting.xml");
         },
         {unusable},
         "the settings file " + folder + "UpdataSetting.xml cannot be used: "},
        {"no firmware file named", 0, settingsNaming(""), {}, "the settings name no firmware file"},
        {"image missing", 0, remove("mouse.bin"), {}, "the firmware file " + folder + "mouse.bin is not there"},
        {"image empty",
         0,
         write("mouse.bin", ""),
         {"Firmware file is empty: an update would send the device nothing"},
         "the firmware file " + folder + "mouse.bin cannot be sent"},
        {"image too large",
         0,
         write("mouse.bin", std::string(131072, 'x')),
         {"Firmware file of 131072 bytes is too large: with its trailer at most 131072 bytes fit"},
         "the firmware file " + folder + "mouse.bin cannot be sent"},
        {"image is a folder",
         0,
         [this] {
             std::filesystem::remove(dir_.path() / "mouse.bin");
             std::filesystem::create_directories(dir_.path() / "mouse.bin");
         },
         {},
         "the firmware file " + folder + "mouse.bin is not there"},
        {"image named in another case",
         0,
         settingsNaming("Mouse.BIN"),
         {"The firmware file " + folder + "Mouse.BIN is not there: " + folder +
          "mouse.bin is there, whose name differs only in case: the settings must name it as it is"},
         "the firmware file " + folder + "Mouse.BIN is not there: " + folder + "mouse.bin is there"},
        {"a receiver's radio image empty",
         1,
         write("receiver.bin", ""),
         {"Firmware file is empty: an update would send the device nothing"},
         "the firmware file " + folder + "receiver.bin cannot be sent"},
    };
    tracePath_ = (dir_.path() / "trace.txt").string();
    for (const auto& c : cases) {
        // Windows opens a file whatever the case of the name it is given: there the name is sound.
        if (platform::kPathSeparator == u'\\' && std::string_view(c.what) == "image named in another case") continue;
        SCOPED_TRACE(c.what);
        SetUp();
        std::filesystem::remove(tracePath_);
        spoil_ = c.spoil;
        Start(c.device, c.device == 1 ? Device::kReceiver : Device::kMouse);
        // The folders made for a case go before the next one writes files of those names.
        spoil_ = nullptr;
        ClickStart();
        Lines expected{"Init", c.device == 1 ? "state_start--Device:RX" : "state_start--Device:TX"};
        expected.insert(expected.end(), c.logged.begin(), c.logged.end());
        expected.push_back("Cannot Open Kivu Bin File!");
        const Lines log = Log();
        EXPECT_EQ(log.size(), expected.size()) << testing::PrintToString(log);
        for (std::size_t i = 0; i < std::min(log.size(), expected.size()); ++i)
            EXPECT_TRUE(log[i].starts_with(expected[i])) << log[i];
        EXPECT_EQ(dialog_->startFailure(), u"Cannot Open Kivu Bin File!");
        EXPECT_EQ(dialog_->buttonState, Failed);
        EXPECT_TRUE(platform::Utf16ToUtf8(dialog_->failureWords).starts_with(c.words))
            << platform::Utf16ToUtf8(dialog_->failureWords);
        // The device's trace, complete once its bus is gone: not one request.
        platform::SetHidBus(nullptr);
        bus_.reset();
        const std::string trace = std::filesystem::exists(tracePath_) ? test::ReadFileBytes(tracePath_) : std::string();
        EXPECT_EQ(trace, "");
        if (std::filesystem::is_directory(dir_.path() / "UpdataSetting.xml"))
            std::filesystem::remove(dir_.path() / "UpdataSetting.xml");
        if (std::filesystem::is_directory(dir_.path() / "mouse.bin"))
            std::filesystem::remove(dir_.path() / "mouse.bin");
    }

    // A sound release asks the device as before: its handshake is the trace's first request.
    SetUp();
    std::filesystem::remove(tracePath_);
    Start(0, Device::kMouse);
    ClickStart();
    FinishStage();
    EXPECT_EQ(dialog_->buttonState, Passed);
    platform::SetHidBus(nullptr);
    bus_.reset();
    EXPECT_TRUE(test::ReadFileBytes(tracePath_).find(" SET ") != std::string::npos);
}

// The window looks for the device on a thread of its own and the poll timer takes the result
// over: the same lines, states and outcome as a start on the dialog's thread.
TEST_F(DialogTest, ABackgroundStartEndsAsAStartOnTheDialogsThread) {
    // Bounded, so that a start that never ends fails the test instead of hanging it (a
    // minute of the host's clock: far beyond any start's handshake).
    const auto untilStarted = [this] {
        for (int tick = 0; tick < 1500 && dialog_->starting(); ++tick) {
            std::this_thread::sleep_for(milliseconds(1));
            host_.Advance(milliseconds(40));
        }
        ASSERT_FALSE(dialog_->starting()) << "the background start did not end";
    };
    Start(0, Device::kMouse);
    dialog_->startInBackground = true;
    ClickStart();
    EXPECT_EQ(dialog_->buttonState, Pressed);
    EXPECT_TRUE(host_.TimerRunning(kPollTimerId));
    untilStarted();
    FinishStage();
    EXPECT_EQ(Log().back(), "Mouse Kivu_FWUpdate....:Pass");
    EXPECT_EQ(dialog_->buttonState, Passed);

    Start(0, Device::kBootLoader);
    dialog_->startInBackground = true;
    ClickStart();
    untilStarted();
    EXPECT_EQ(dialog_->receiverStage(), 1);
    EXPECT_EQ(dialog_->shownPercent, 50);  // the bar itself may already follow the ISP worker
    FinishStage();
    EXPECT_EQ(Log().back(), "Mouse Kivu_FWUpdate....:Pass");

    Start(0, Device::kNone);
    dialog_->startInBackground = true;
    ClickStart();
    untilStarted();
    EXPECT_EQ(dialog_->startFailure(), u"Cannot Find Device!");
    EXPECT_EQ(dialog_->buttonState, Failed);
    EXPECT_FALSE(host_.TimerRunning(kPollTimerId));
}

// A PASS means that every stage of the route ran and passed in this very run, whatever an
// earlier run left behind.
TEST_F(DialogTest, ARetryAfterAFailedMcuStageRunsEveryStageAgain) {
    Start(1, Device::kReceiver);
    ProgrammerResults({8});
    ClickStart();
    FinishStage();  // the OTA stage passes
    FinishStage();  // the MCU stage fails
    ASSERT_EQ(dialog_->buttonState, Failed);
    ASSERT_EQ(Count("Dongle MRW5160_FWUpdate...."), 1);
    EXPECT_EQ(dialog_->faceWords().paragraphs.front(),
              u"The receiver's USB chip was not programmed and the receiver waits in its boot loader: run again to "
              u"program it");

    ProgrammerResults({0});
    ClickStart();  // back to Start
    ClickStart();  // the second run
    FinishStage();
    EXPECT_EQ(Count("Dongle Kivu_FWUpdate....:Pass"), 2);
    EXPECT_EQ(Count("Dongle MRW5160_FWUpdate...."), 2);  // the MCU stage ran again
    EXPECT_EQ(dialog_->buttonState, Pressed);
    FinishStage();
    EXPECT_EQ(Log().back(), "Dongle MRW5160_FWUpdate....:Pass");
    EXPECT_EQ(dialog_->buttonState, Passed);
    EXPECT_EQ(dialog_->faceWords(), (FaceWords{FaceWords::kStatus, {u"The update is complete."}}));
}

const char* const kStopQuestion =
    "An update is running; stopping now may leave the device needing the update again. Stop it?";

// Closing the window during a run asks first: No leaves the run alone, Yes stops it and says so.
TEST_F(DialogTest, ClosingDuringARunAsksFirst) {
    Start(0, Device::kMouse);
    // The transfer waits until it is stopped: a run that ended first would be taken as ended.
    holding_.released = [this] { return engine_->session.stopRequested(); };
    engine_->set_pacer(&holding_);
    engine_->set_relay_pacer(&pacer_);  // the relay ends on its own stop, not the session's
    ClickStart();
    boxes_.answer = false;
    dialog_->OnCancel();
    EXPECT_EQ(boxes_.asked, Lines{kStopQuestion});
    EXPECT_EQ(host_.endedWith(), 0);
    boxes_.answer = true;
    dialog_->OnCancel();
    EXPECT_EQ(host_.endedWith(), IDCANCEL);
    EXPECT_EQ(Log().back(), "The run was stopped by closing the window: the device may need the update again");
}

// A run that ends while the question is open is not said to be stopped: its verdict is logged.
TEST_F(DialogTest, ARunThatEndsWhileTheQuestionIsOpenKeepsItsVerdict) {
    Start(0, Device::kMouse);
    ClickStart();
    boxes_.whileAsking = [this] { FinishWorkers(); };
    dialog_->OnCancel();
    EXPECT_EQ(host_.endedWith(), IDCANCEL);
    EXPECT_EQ(Log().back(), "Mouse Kivu_FWUpdate....:Pass");
    EXPECT_EQ(Count("The run was stopped by closing the window: the device may need the update again"), 0);
}

// During the MCU stage the window stays until the programming has returned, its verdict logged:
// a user who takes the vanished window for the end could unplug a receiver mid-programming.
TEST_F(DialogTest, ClosingDuringTheMcuStageWaitsForTheProgramming) {
    Start(1, Device::kReceiver);
    emulator::ProgrammerScenario slow;
    slow.startsIn = emulator::ProgrammerScenario::Identity::kBootLoader;
    slow.progressIntervalMs = 200;  // Program takes about a second of real time
    programmer_.Configure(slow);
    ClickStart();
    FinishStage();  // the OTA stage passes; the MCU stage begins
    ASSERT_TRUE(dialog_->ispLibrary.WorkerRunning());
    dialog_->OnCancel();
    EXPECT_EQ(boxes_.asked, Lines{kStopQuestion});
    EXPECT_EQ(Log().back(), "The window closes when the MCU programming ends, which cannot be stopped");
    host_.Advance(milliseconds(40));
    EXPECT_EQ(host_.endedWith(), 0);  // still programming
    dialog_->ispLibrary.JoinWorker();
    host_.Advance(milliseconds(40));
    EXPECT_EQ(host_.endedWith(), IDCANCEL);
    EXPECT_EQ(Log().back(), "Dongle MRW5160_FWUpdate....:Pass");
    EXPECT_EQ(Count("Dongle MRW5160_FWUpdate....:Pass"), 1);  // the verdict is taken once
}

// DEVICE names the route; any other value would run the receiver's MCU stage under the mouse's
// name. Such settings start nothing, the device untouched, and say why.
// A value that is no plain number (read as one, it would be the mouse) is refused alike.
TEST_F(DialogTest, ADeviceOtherThanMouseOrReceiverStartsNothing) {
    const struct {
        const char* device;  // as UpdataSetting.xml writes it
        const char* said;    // as the reason names it
    } cases[] = {
        {"2", "2"},
        {"7", "7"},
        {"0x1", "\"0x1\""},
        {"", "\"\""},
        {"\xEF\xBC\x91", "\"\xEF\xBC\x91\""},  // a full-width 1
        {"+1", "\"+1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        Start(std::string(c.device), Device::kReceiver);
        const std::size_t before = Log().size();
        ClickStart();
        const std::string reason =
            "DEVICE " + std::string(c.said) +
            " in UpdataSetting.xml is neither the mouse (0) nor the receiver (1): no update starts";
        const auto log = Log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
                  std::vector<std::string>{reason});
        EXPECT_EQ(platform::Utf16ToUtf8(dialog_->startFailure()), reason);
        EXPECT_EQ(dialog_->buttonState, Failed);
        EXPECT_FALSE(host_.TimerRunning(kPollTimerId));
    }
}

// A receiver's radio is not updated unless its MCU stage can follow: the library and the MCU
// image are checked before the first byte goes to the device, and the image read then is the one
// programmed, whatever happens to the file during the first stage.
TEST_F(DialogTest, AReceiverRunChecksItsMcuStageBeforeTheRadioIsTouched) {
    const std::string mcu = platform::Utf16ToUtf8(dir_.Folder()) + "mcu.bin";
    const std::string unavailable = "MRW5160HIDISPSDK is not available: the receiver's MCU cannot be programmed";
    const std::string plugin =
        platform::Utf16ToUtf8(dir_.Folder()) + "plug" + platform::Utf16ToUtf8(platform::kModuleSuffix);
    const std::string word = platform::Utf16ToUtf8(platform::kModuleSuffix) == ".dll" ? " DLL" : " module";
    enum class Spoil { kNoLibrary, kPlugInOfTheOtherBitness, kNoImage, kEmptyImage };
    const struct {
        const char* what;
        Spoil spoil;
        std::string reason;
        Lines before;  // the lines between the start and the reason
    } cases[] = {
        {"no library", Spoil::kNoLibrary, unavailable, {}},
        // The system says only that the load failed; the plug-in's header says why.
        {"a 32-bit plug-in",
         Spoil::kPlugInOfTheOtherBitness,
         plugin + " is a 32-bit" + word + "; use the 32-bit Kivu Updata",
         {unavailable}},
        {"no MCU image", Spoil::kNoImage, "Cannot find the MCU firmware file " + mcu, {}},
        {"an empty MCU image", Spoil::kEmptyImage, "The MCU firmware file " + mcu + " is empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Start(1, Device::kReceiver);
        switch (c.spoil) {
            case Spoil::kNoLibrary: test::UseEmulatedProgrammer(dialog_->ispLibrary, nullptr); break;
            case Spoil::kPlugInOfTheOtherBitness: {
                test::UseEmulatedProgrammer(dialog_->ispLibrary, nullptr);
                std::ofstream(platform::FileSystemPath(platform::HostIniPath(dir_.Folder())))
                    << "[Plugin]\nModule="
                    << "plug" << platform::Utf16ToUtf8(platform::kModuleSuffix) << "\nConfig=c.json\n";
                dir_.Write("plug" + platform::Utf16ToUtf8(platform::kModuleSuffix),
                           word == " DLL" ? std::string("MZ") + std::string(0x3A, '\0') + "\x40" +
                                                std::string(3, '\0') + std::string("PE\0\0\x4c\x01", 6)
                                          : std::string("\x7f"
                                                        "ELF\x01",
                                                        5) +
                                                std::string(59, '\0'));
                break;
            }
            case Spoil::kNoImage: std::filesystem::remove(dir_.path() / "mcu.bin"); break;
            case Spoil::kEmptyImage: dir_.Write("mcu.bin", ""); break;
        }
        ClickStart();
        Lines expected{"Init", "state_start--Device:RX"};
        expected.insert(expected.end(), c.before.begin(), c.before.end());
        expected.push_back(c.reason);
        EXPECT_EQ(Log(), expected);
        EXPECT_EQ(platform::Utf16ToUtf8(dialog_->startFailure()), c.reason);
        EXPECT_EQ(dialog_->buttonState, Failed);
    }

    SetUp();
    Start(1, Device::kReceiver);
    emulator::ProgrammerScenario scenario;
    scenario.startsIn = emulator::ProgrammerScenario::Identity::kBootLoader;
    scenario.receivedImage = (dir_.path() / "mcu-received.bin").string();
    programmer_.Configure(scenario);
    ClickStart();
    dir_.Write("mcu.bin", std::string(200, '\x44'));  // replaced during the radio's stage
    FinishStage();
    FinishStage();
    EXPECT_EQ(Log().back(), "Dongle MRW5160_FWUpdate....:Pass");
    EXPECT_EQ(test::ReadFileBytes(dir_.path() / "mcu-received.bin"), std::string(200, '\x33'));
}

TEST_F(DialogTest, ARetryOfTheBootLoaderRouteWithDevice0StartsAgain) {
    Start(0, Device::kBootLoader);
    ProgrammerResults({8});
    ClickStart();
    FinishStage();
    ASSERT_EQ(dialog_->buttonState, Failed);
    ProgrammerResults({0});
    ClickStart();
    ClickStart();
    EXPECT_EQ(Count("Bootloader Found, Update Marlow Bootloader"), 2);
    FinishStage();
    EXPECT_EQ(dialog_->buttonState, Passed);
}

TEST_F(DialogTest, ClicksByArea) {
    Start(0, Device::kMouse);
    dialog_->OnLButtonDown(100, 255);  // the progress area: nothing
    EXPECT_TRUE(host_.drags.empty());
    dialog_->OnLButtonDown(5, 5);  // anywhere else: a drag
    ASSERT_EQ(host_.drags.size(), 1u);
    EXPECT_EQ(host_.drags[0], (std::pair{5, 5}));
    ClickStart();
    ClickStart();  // during a run: changes nothing
    EXPECT_EQ(dialog_->buttonState, Pressed);
    dialog_->OnLButtonDown(445, 12);  // EXIT, even during a run
    EXPECT_EQ(host_.endedWith(), IDCANCEL);
    FinishWorkers();
}

}  // namespace
}  // namespace kivu::app
