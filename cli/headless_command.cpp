// Kivu Updata --headless [--json] [-BIN FILE]: the real start-up and initialisation in the
// program folder, a click on the centre of the Start area, and the run followed through the
// poll timer, reported on the terminal or as JSON lines. Exit codes: 0 PASS, 1 FAIL, 2 no run
// could start (or bad arguments), 130 interrupted by Ctrl-C.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/headless_report.h"
#include "cli/json_output.h"
#include "cli/process_setup.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "updater/app/failure_words.h"
#include "updater/app/headless_host.h"
#include "updater/app/main_dialog.h"
#include "updater/log/log.h"
#include "updater/ota/update_engine.h"

namespace kivu::cli {

namespace {

constexpr int kExitInterrupted = 130;  // as a shell reports a process ended by Ctrl-C

// Follows one run: what started, which stage runs, the progress, and how it ended.
class RunFollower {
public:
    RunFollower(app::CCustomMainDlg& dialog, ota::UpdateEngine& engine, RunReport& report)
        : dialog_(dialog), engine_(engine), report_(report) {}

    void Tick() {
        if (const int attempt = engine_.session.waitingAttempt(); attempt != waiting_) {
            waiting_ = attempt;
            report_.Waiting(attempt);
        }
        if (dialog_.starting()) return;               // still looking for the device
        if (!dialog_.startFailure().empty()) return;  // no run: the caller says why
        if (!started_) {
            started_ = true;
            ReportStart();
        }
        if (dialog_.settings.DEVICE == config::kDeviceReceiver && dialog_.receiverStage() != stage_) {
            stage_ = dialog_.receiverStage();
            ReportStage();
        }
        report_.Progress(dialog_.shownPercent);
    }

    // A PASS ends the run once the device's return has been awaited.
    bool Ended() const {
        return !dialog_.starting() &&
               ((dialog_.buttonState == app::Passed && !dialog_.confirming()) || dialog_.buttonState == app::Failed);
    }

private:
    std::string McuFile() const { return Native(dialog_.firmwareFolder + dialog_.settings.BINFILE_BL); }
    static std::string Native(const std::u16string& path) { return platform::NativePath(path); }

    void ReportStart() {
        const config::UpdateSettings& settings = dialog_.settings;
        if (dialog_.receiverStage() == app::kMcuStage) {  // found in its boot loader: only the MCU stage runs
            stage_ = app::kMcuStage;
            report_.Start({"boot_loader", UsbIdText(settings.VID_BL, settings.PID_BL), "", -1, McuFile()});
            report_.Stage({"mcu", 1, 1, UsbIdText(settings.VID_BL, settings.PID_BL), McuFile()});
            return;
        }
        const bool receiver = settings.DEVICE == config::kDeviceReceiver;
        report_.Start({receiver ? "receiver" : "mouse", UsbIdText(settings.VID, settings.PID), engine_.deviceInfoText,
                       engine_.deviceInfoNumber, Native(engine_.firmwarePath)});
        if (receiver)
            report_.Stage({"radio", 1, 2, UsbIdText(settings.VID, settings.PID), Native(engine_.firmwarePath)});
    }

    void ReportStage() {
        if (stage_ == app::kMcuStage) {
            report_.Stage({"mcu", 2, 2, UsbIdText(dialog_.settings.VID_BL, dialog_.settings.PID_BL), McuFile()});
        }
    }

    app::CCustomMainDlg& dialog_;
    ota::UpdateEngine& engine_;
    RunReport& report_;
    bool started_ = false;
    std::int32_t stage_ = app::kRadioStage;
    int waiting_ = 0;  // the attempt last reported
};

// Why no run could start: words first, then the log's line.
std::string StartFailure(const app::CCustomMainDlg& dialog, const ota::UpdateEngine& engine) {
    return RunResult{"NOT_STARTED", Utf8(dialog.startFailure()), "", Utf8(app::StartFailureInWords(dialog, engine))}
        .Told();
}

int NoRun(RunReport& report, bool json, const std::string& why, const std::string& logFile, bool sayLog) {
    if (json) report.Result({"NOT_STARTED", why, logFile, {}});
    std::fprintf(stderr, "Kivu Updata: no run could start: %s\n", why.c_str());
    if (sayLog && !json) std::fprintf(stderr, "Kivu Updata: the log is %s\n", logFile.c_str());
    return kExitUsage;
}

int Interrupted(app::CCustomMainDlg& dialog, RunReport& report, const std::string& logFile) {
    if (dialog.ispLibrary.WorkerRunning() && platform::InterruptCount() < 2) {
        std::fprintf(stderr, "Kivu Updata: waiting for the MCU programming to finish before ending\n");
    }
    dialog.StopRun();
    const std::u16string interrupted = u"The run was interrupted: the device may need the update again";
    WriteLog(interrupted);
    report.Result({"INTERRUPTED", Utf8(interrupted), logFile, {}});
    platform::InterruptHandled();
    return kExitInterrupted;
}

// Clicks the centre of the Start area and follows the run through the host's poll timer until
// it ends or Ctrl-C asks to stop. True when a second Ctrl-C abandoned the MCU programming (whose
// worker then ends with a FAIL that is not the run's verdict).
bool ClickStartAndFollow(app::CCustomMainDlg& dialog, app::HeadlessHost& host, RunReport& report,
                         RunFollower& follower) {
    const config::Rect& start = dialog.startArea;
    dialog.OnLButtonDown((start.left + start.right) / 2, (start.top + start.bottom) / 2);
    if (dialog.starting()) report.Looking(UsbIdText(dialog.settings.VID, dialog.settings.PID));
    // Ctrl-C during the MCU stage waits for the programming, which cannot be interrupted: the
    // run's verdict is then its outcome.
    bool waitingForProgramming = false, abandoned = false;
    const auto done = [&] {
        if (follower.Ended()) return true;
        if (!platform::InterruptRequested()) return false;
        if (!dialog.ispLibrary.WorkerRunning()) return true;
        if (waitingForProgramming && platform::InterruptCount() >= 2) {
            // The user insists: a programmer that hangs must not keep the run for ever.
            std::fprintf(stderr,
                         "Kivu Updata: a second Ctrl-C: the MCU programming is abandoned; the receiver may "
                         "need the update again\n");
            dialog.ispLibrary.AbandonProgramming();
            abandoned = true;
            return true;
        }
        if (waitingForProgramming) return false;
        waitingForProgramming = true;
        std::fprintf(stderr,
                     "Kivu Updata: Ctrl-C waits for the MCU programming to end, which cannot be interrupted; "
                     "a second Ctrl-C abandons it\n");
        return false;
    };
    host.Run(done, [&] { follower.Tick(); });
    if (abandoned) return true;
    follower.Tick();
    return false;
}

}  // namespace

// A run from its first word to its verdict, in the order a person at the terminal sees it: long,
// as each step needs what the one before made, and apart they would only hand it on.
int RunHeadless(const CommandLine& line, ProcessSetup& process) {
    // Before any helper process starts, which keeps them ignored.
    platform::IgnoreStraySignals();
    const bool json = line.Has("--json");
    // Nobody may be there to click a box: its text goes to standard error (and the reason to the
    // JSON's result), with or without KIVU_UNATTENDED.
    platform::SetMessageBoxPresenter(&platform::StandardErrorBoxes());
    const std::unique_ptr<RunReport> report = json ? MakeJsonReport() : MakeTextReport();
    ota::UpdateEngine& engine = ota::Engine();
    if (!engine.eventFailure().empty()) {
        std::fprintf(stderr, "Kivu Updata: other processes cannot follow this run: %s\n",
                     engine.eventFailure().c_str());
    }
    engine.commandLine = platform::PathFromNative(JoinArguments(line.bin));  // "-BIN" names a file: lossless

    app::HeadlessHost host;
    app::CCustomMainDlg dialog(host, engine, process.TakeProgrammer());
    host.Attach(&dialog);
    dialog.OnInitDialog();
    SayWhereTheLogGoes(dialog.logFellBack());
    const std::string logFile = platform::NativePath(TodaysLogFile());
    if (!dialog.skinRead || dialog.startArea.Empty()) {
        // The run is the window's sequence, whose Start and controls the skin places.
        const std::string skinFile =
            platform::NativePath(config::PictureFolder(dialog.programFolder) + config::kSkinFileName);
        const std::string why =
            dialog.skinRead
                ? RunResult{"", "the skin has no Start area", "", "the skin " + skinFile + " has no Start area"}.Told()
                : RunResult{"", "Cannot Read Skin File!", "",
                            "the skin file " + skinFile + " cannot be read (" +
                                Utf8(dialog.skinDocument.ProblemInWords()) +
                                "): the program's files are incomplete, install the program again"}
                      .Told();
        return NoRun(*report, json, why, logFile, false);
    }

    platform::CatchInterrupt();
    platform::KeepRunningWithoutTerminal();
    RunFollower follower(dialog, engine, *report);
    const bool abandoned = ClickStartAndFollow(dialog, host, *report, follower);
    // Ctrl-C while the device's return is awaited ends the wait, not the PASS.
    if (abandoned || (platform::InterruptRequested() && !follower.Ended() && dialog.buttonState != app::Passed)) {
        return Interrupted(dialog, *report, logFile);
    }
    // The workers have ended or wait for a pulse that will not come: end them before leaving.
    dialog.StopRun();
    if (!dialog.startFailure().empty()) return NoRun(*report, json, StartFailure(dialog, engine), logFile, true);
    if (dialog.buttonState == app::Passed) {
        report->Progress(100);
        RunResult result{"PASS", "", logFile, {}};
        if (const std::optional<app::ComebackReport>& comeback = dialog.comeback()) {
            result.before = comeback->before;
            result.after = comeback->after;
            result.warning = comeback->warning;
        }
        report->Result(result);
        return kExitOk;
    }
    report->Result({"FAIL", Utf8(LastLogMessage()), logFile, Utf8(app::FailureInWords(dialog, engine))});
    return kExitFailure;
}

}  // namespace kivu::cli
