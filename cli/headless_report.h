// What a headless run tells its caller: a person at a terminal (a bar that fits the terminal,
// the stage, and on FAIL the reason and the log), or a script (--json: one object per line).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "updater/ota/comeback.h"

namespace kivu::cli {

struct RunStart {
    std::string route;     // "mouse", "receiver" or "boot_loader" (the receiver waits in its boot loader)
    std::string device;    // "093A:822A"
    std::string infoText;  // the device's answer to the handshake (empty on the boot-loader route)
    int infoNumber = -1;   // -1: none
    std::string firmware;  // the file sent
};

struct RunStage {
    std::string name;  // "radio" (the receiver's firmware over the air) or "mcu" (its USB MCU)
    int number = 1, of = 1;
    std::string device;  // the identity the stage talks to
    std::string firmware;
};

struct RunResult {
    std::string result;  // "PASS", "FAIL", "INTERRUPTED" or "NOT_STARTED"
    std::string reason;  // empty on PASS: the log's line
    std::string log;     // the log file
    std::string words;   // the reason in the user's words, when more can be said than the line
    // After a PASS: who the device said it was before the update and after its reset (none: not
    // known, or it did not come back), and what the user should know about that.
    std::optional<ota::DeviceIdentity> before{}, after{};
    std::string warning{};
    // The words, then the log's line: what a person or a script is told.
    std::string Told() const { return words.empty() ? reason : words + " [log: " + reason + "]"; }
};

class RunReport {
public:
    virtual ~RunReport() = default;
    // The device is being looked for; one that does not answer is asked for about two minutes.
    virtual void Looking(const std::string& device) = 0;
    // The device has not answered the attempts before this one (0 when it answers again).
    virtual void Waiting(int attempt) = 0;
    virtual void Start(const RunStart& start) = 0;
    virtual void Stage(const RunStage& stage) = 0;
    virtual void Progress(int percent) = 0;
    virtual void Result(const RunResult& result) = 0;
};

std::unique_ptr<RunReport> MakeTextReport();
std::unique_ptr<RunReport> MakeJsonReport();

// The bar line for a terminal `columns` wide (0: not a terminal), never wider than columns - 1
// so that it cannot wrap; a very narrow terminal gets the percentage alone.
std::string ProgressLine(int percent, int columns);

}  // namespace kivu::cli
