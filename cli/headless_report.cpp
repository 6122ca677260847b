/*
 * Renders a headless run's events for the person or program that started it, through one of two
 * RunReport implementations that the run calls in order: Looking, then Waiting and Progress as it
 * goes, Start and Stage as they begin, and Result once at the end. TextReport prints plain lines
 * and an in-place progress bar on a terminal, or one line per percent when the output has no
 * width. JsonReport prints one JSON object per event. Both say on standard error when log lines
 * were lost.
 */
#include "cli/headless_report.h"

#include <algorithm>
#include <cstdio>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "platform/path.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "updater/log/log.h"

namespace kivu::cli {

// Says nothing unless the log fell back; LogTarget.folder is then the folder the log actually went
// to.
void SayWhereTheLogGoes(bool fellBack) {
    if (!fellBack) return;
    std::fprintf(stderr, "Kivu Updata: the program folder cannot be written; the log goes to %s\n",
                 platform::NativePath(LogTarget.folder).c_str());
}

// Example: 80 columns give a width of min(40, 80 - 1 - 7) = 40, and 50% fills 20 of it. With 17
// columns the width would be 9, so only the number is returned.
std::string ProgressLine(int percent, int columns) {
    char number[8];
    // Clamping keeps the text at most "100%", which with its terminator fits the 8 bytes.
    std::snprintf(number, sizeof number, "%3d%%", std::clamp(percent, 0, 100));
    constexpr int kWidest = 40, kAround = 7;  // "[" "] " and "100%"
    // One column is left unused on top of the brackets, the blank and the number.
    const int width = std::min(kWidest, columns - 1 - kAround);
    if (width < 10) return number;
    const int filled = std::clamp(percent, 0, 100) * width / 100;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.') + "] " + number;
}

namespace {

// A run whose log misses lines (a full disk, say) must not leave the reader trusting that file.
void SayTheLogIsIncomplete(const std::string& log) {
    std::fprintf(stderr, "Kivu Updata: lines of this run could not be written to the log %s: it is incomplete\n",
                 log.c_str());
}

class TextReport final : public RunReport {
public:
    void Looking(const std::string& device) override { Line("Looking for the device " + device + " ..."); }
    // A "boot_loader" route prints no line here; the Stage call that follows it names the device
    // and file.
    void Start(const RunStart& start) override {
        if (start.route == "mouse") {
            Line("Updating the mouse " + start.device + Answer(start) + " from " + start.firmware);
        } else if (start.route == "receiver") {
            Line("Updating the receiver " + start.device + Answer(start) + ": two stages");
        }
    }
    void Stage(const RunStage& stage) override {
        const std::string what =
            stage.name == "radio" ? "its radio firmware over the air" : "its USB MCU through the ISP library";
        Line("Stage " + std::to_string(stage.number) + " of " + std::to_string(stage.of) + ": " + what + " (" +
             stage.device + ") from " + stage.firmware);
    }
    void Waiting(int attempt) override {
        // Resetting last_ makes the next Progress draw the bar again even when its percent has not
        // changed.
        last_ = -1;  // the bar is drawn again once the device answers
        if (attempt <= 0) return;
        const std::string line = "Waiting for the device to answer: attempt " + std::to_string(attempt);
        if (platform::TerminalColumns() > 0) {
            // Cut to one less than the terminal's width, and never to less than one character, so
            // the line stays on one row.
            Redraw(line.substr(0, static_cast<std::size_t>(std::max(platform::TerminalColumns() - 1, 1))));
        } else if (!waitSaid_) {
            std::printf("Waiting for the device to answer ...\n");  // once: a log file needs no count
        }
        waitSaid_ = true;
        std::fflush(stdout);
    }
    void Progress(int percent) override {
        // Repeated percents from each poll tick are dropped, so a plain log gets one line per
        // change.
        if (percent == last_) return;
        last_ = percent;
        waitSaid_ = false;
        const int columns = platform::TerminalColumns();
        if (columns > 0) {
            Redraw(ProgressLine(percent, columns));
        } else {
            std::printf("%d%%\n", percent);
        }
        std::fflush(stdout);
    }
    void Result(const RunResult& result) override {
        // Closes a bar still on screen, so the result starts on a line of its own.
        EndBar();
        // The device's own words reach the terminal: escaped, as in the log.
        if (result.before && result.after) {
            std::printf("Firmware: %s -> %s\n", platform::OneLineUtf8(result.before->Text()).c_str(),
                        platform::OneLineUtf8(result.after->Text()).c_str());
        } else if (result.after) {
            std::printf("Firmware: %s\n", platform::OneLineUtf8(result.after->Text()).c_str());
        }
        std::printf("%s\n", result.result.c_str());
        std::fflush(stdout);
        if (!result.warning.empty())
            std::fprintf(stderr, "Kivu Updata: %s\n", platform::OneLineUtf8(result.warning).c_str());
        // The words, the log's last line and the log's path go to standard error only for a result
        // other than PASS; a warning is shown for any result.
        if (result.result != "PASS") {
            if (!result.words.empty())
                std::fprintf(stderr, "Kivu Updata: %s\n", platform::OneLineUtf8(result.words).c_str());
            if (!result.reason.empty())
                std::fprintf(stderr, "Kivu Updata: the log's last line: %s\n", result.reason.c_str());
            if (!result.log.empty()) std::fprintf(stderr, "Kivu Updata: the log is %s\n", result.log.c_str());
        }
        if (LogLinesLost()) SayTheLogIsIncomplete(result.log);
    }

private:
    static std::string Answer(const RunStart& start) {
        // An empty text with a negative number means the device gave no answer, as for a receiver
        // found in its boot loader.
        if (start.infoText.empty() && start.infoNumber < 0) return "";
        return " (it reports " + platform::OneLineUtf8(start.infoText) + " " + std::to_string(start.infoNumber) + ")";
    }
    void Line(const std::string& text) {
        // Any bar on screen is finished with a newline first, so the line does not overwrite it.
        EndBar();
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    // The bar's line, drawn again in place.
    void Redraw(const std::string& line) {
        if (escapes_) {
            // Back to the line's start and clear it: the width may have changed since the last draw.
            std::printf("\r\x1b[K%s", line.c_str());
        } else {
            // A console without escape sequences: blanks cover what is left of the last draw.
            const std::size_t blanks = drawn_ > line.size() ? drawn_ - line.size() : 0;
            std::printf("\r%s%s", line.c_str(), std::string(blanks, ' ').c_str());
        }
        drawn_ = line.size();
        barShown_ = true;
    }
    void EndBar() {
        // Also resets last_ and drawn_, so the next Progress starts a fresh bar.
        if (barShown_) std::printf("\n");
        barShown_ = false;
        last_ = -1;
        drawn_ = 0;
    }
    int last_ = -1;
    bool barShown_ = false;
    bool waitSaid_ = false;
    const bool escapes_ = platform::TerminalUnderstandsEscapes();
    std::size_t drawn_ = 0;  // the length of the last bar drawn
};

class JsonReport final : public RunReport {
public:
    // The JSON has no looking event.
    void Looking(const std::string&) override {}  // the start event follows, or the result
    void Waiting(int attempt) override {
        if (attempt > 0) PrintJson({{"event", "waiting"}, {"attempt", attempt}});
    }
    void Start(const RunStart& start) override {
        nlohmann::ordered_json device{{"id", start.device}};
        if (!start.infoText.empty() || start.infoNumber >= 0) {
            device["info_text"] = start.infoText;
            device["info_number"] = start.infoNumber;
        }
        PrintJson({{"event", "start"}, {"route", start.route}, {"device", device}, {"firmware", start.firmware}});
    }
    void Stage(const RunStage& stage) override {
        PrintJson({{"event", "stage"},
                   {"stage", stage.name},
                   {"number", stage.number},
                   {"of", stage.of},
                   {"device", stage.device},
                   {"firmware", stage.firmware}});
    }
    void Progress(int percent) override {
        if (percent == last_) return;
        last_ = percent;
        PrintJson({{"event", "progress"}, {"percent", percent}});
    }
    void Result(const RunResult& result) override {
        nlohmann::ordered_json event{{"event", "result"},
                                     {"result", result.result},
                                     {"reason", result.Told()},
                                     {"log", result.log},
                                     {"log_written", !LogLinesLost()}};
        // before and after are written only for a PASS, each as null when the identity is absent.
        if (result.result == "PASS") {
            event["before"] = Identity(result.before);
            event["after"] = Identity(result.after);
            if (!result.warning.empty()) event["warning"] = result.warning;
        }
        PrintJson(event);
        if (LogLinesLost()) SayTheLogIsIncomplete(result.log);
    }

private:
    static nlohmann::ordered_json Identity(const std::optional<ota::DeviceIdentity>& identity) {
        if (!identity) return nullptr;
        return {{"info_text", identity->infoText}, {"info_number", identity->infoNumber}};
    }
    int last_ = -1;
};

}  // namespace

// The two reports behind --json or its absence; the caller owns the returned object.
std::unique_ptr<RunReport> MakeTextReport() { return std::make_unique<TextReport>(); }
std::unique_ptr<RunReport> MakeJsonReport() { return std::make_unique<JsonReport>(); }

}  // namespace kivu::cli
