// The process as the command line asks for it, assembled in one place and one order: the
// firmware folder, the HID bus stack, the log's suffix, the event tag, the programmer backend.
#pragma once

#include <memory>

#include "platform/hid_bus.h"
#include "updater/isp/programmer.h"

namespace kivu::hid {
class OneDeviceBus;
}

namespace kivu::cli {

struct CommandLine;
class Recording;

class ProcessSetup {
public:
    ProcessSetup();
    ProcessSetup(const ProcessSetup&) = delete;
    ProcessSetup& operator=(const ProcessSetup&) = delete;
    // The system's bus back in place, then the layers, the top first.
    ~ProcessSetup();

    // False, having said why, when the process cannot be what the line asks.
    bool Assemble(const CommandLine& line);
    // After the run: writes the recording (--record), PASS or FAIL.
    void Finish();

    // The programmer backend the setup chose, for a command that binds the library.
    isp::Programmer& programmer() { return *programmer_; }
    // The same, for a run that owns it from now on (its dialog binds through it).
    std::unique_ptr<isp::Programmer> TakeProgrammer() { return std::move(programmer_); }

private:
    bool UseFirmwareFolders(const CommandLine& line);
    bool StackHidBus(const CommandLine& line);
    void TagLogAndEvents(const CommandLine& line);
    void ChooseProgrammerBackend();

    // The HID bus stack, bottom to top, above the system's: each stands in front of the one
    // below, and the top is the bus the process uses.
    std::unique_ptr<platform::HidBus> emulation_;   // KIVU_HID_EMULATION
    std::unique_ptr<hid::OneDeviceBus> oneDevice_;  // --device
    std::unique_ptr<Recording> recording_;          // --record
    std::unique_ptr<isp::Programmer> programmer_;
};

}  // namespace kivu::cli
