// The facade library's entry points as the binding uses them, one interface whichever way they
// are reached: the library loaded into this process (InProcessProgrammer), or in a programmer
// host, a process of its own that a plug-in which hangs or crashes ends instead of the updater
// (HostedProgrammer). The process's setup chooses one (ChooseProgrammer) and hands it to what
// binds; the binding decides when to bind and what the run says, a backend only binds and calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ispfacade/plugin/programmer_plugin.h"

namespace kivu::isp {

// The largest MCU image programmed: far above the chip's flash, and bounded so that a wrong file
// (a disk image, a log) is refused before any device is touched instead of being read whole and
// sent to the programmer. The programmer host refuses a larger count from its pipe too.
inline constexpr std::uint32_t kMaxMcuImageSize = 1024 * 1024;

// The library's file, relative to the program folder ("Bin/MRW5160HIDISPSDK.so").
std::u16string LibraryRelativePath();
// What a binding that could not load the library shows: "Failed to load MRW5160HIDISPSDK.so.".
std::u16string LoadFailure();
// Why the library of `programFolder`, which is there, cannot start for its maker's plug-in: the
// settings file names a module that is missing or of the other bitness. The library
// then shows its own box about it. Empty when the plug-in is not the cause.
// What the run says of it ("the maker's programmer plug-in Bin/programmer.so is missing: add it
// to /opt/kivu/Bin/ ..."), empty when the run's own line names it already (the other bitness).
std::optional<std::u16string> PlugInProblem(const std::u16string& programFolder);

// How the updater starts its host: its own program file, with the arguments that make it one.
struct ProgrammerHostCommand {
    std::u16string program;
    std::vector<std::u16string> arguments;  // the program folder is appended
};

// What binding found of the modules it loaded, for `check`, which then loads none of them in
// its own process when a host loaded them (a plug-in that prints as it loads would write into
// check's report).
struct BindingDetails {
    bool libraryLoaded = false;
    std::uint8_t exports = 0;     // bit i: kFacadeExports[i] is exported
    std::string libraryReason;    // why the library could not be loaded
    bool moduleLoaded = false;    // the plug-in module the INI file names
    bool moduleEmulated = false;  // it exports kEmulatedProgrammerExport
    std::string moduleReason;
    std::uint32_t libraryMessages = 0;  // the first of the host's messages() that the library showed itself
};

// What `check` learns of the library and its plug-in module.
struct Inspection {
    std::optional<BindingDetails> details;     // none when they could not be found out
    std::vector<std::string> libraryMessages;  // what the library showed while it started
    std::string problem;                       // why there are no details
};

class Programmer {
public:
    // Says a message of the binding's (a failing step) the way the binding decides: shown at
    // once, kept for later, or quiet.
    using Say = std::function<void(const std::u16string&)>;
    // A binding that was stopped found nothing out: the next run binds again.
    enum class BindEnd { kFinished, kStopped };

    Programmer() = default;
    virtual ~Programmer() = default;
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    // Binds the library of `programFolder` (ending with its separator) and hands it `window`;
    // what a failing step would show goes to `say`. `stop` ends a binding that waits (a host's
    // start) at once.
    virtual BindEnd Bind(const std::u16string& programFolder, KivuWindowHandle window, const Say& say,
                         std::stop_token stop) = 0;
    // Whether every entry point can be called.
    virtual bool bound() const = 0;
    // Whether a binding made earlier has since been lost (a host that crashed or was ended at a
    // time-out), so that the next run binds again.
    virtual bool lost() { return false; }
    // Why binding gave no entry points, in the run's words ("the programmer plug-in did not
    // finish loading within 2 s"), when more is known than that the library is not available.
    virtual std::string bindFailure() const { return {}; }
    // Logs how the calls are made, beside the line that names the MCU image; nothing to say for
    // calls in this process.
    virtual void LogHowCallsRun() const {}

    // One call each; nullopt, with the reason logged, when the programmer gave no answer.
    virtual std::optional<std::int32_t> OpenDevice(std::int32_t vendorId, std::int32_t productId) = 0;
    virtual std::optional<std::int32_t> Program(std::uint32_t loadAddress, const std::uint8_t* image,
                                                std::uint32_t count) = 0;
    // Ends a call in progress at once (a second Ctrl-C), where that can be done: only a host's.
    virtual void Abandon() {}

    // For `check`: the library and the plug-in module of `programFolder` loaded as a binding
    // loads them, where a binding loads them, without showing a box.
    virtual Inspection Inspect(const std::u16string& programFolder) = 0;
};

// The programmer of a process: in a programmer host started with `host` when there is one (the
// updater: a plug-in that hangs or crashes must not take the run or check with it), else the
// library loaded into this process (a program that cannot name its own file).
std::unique_ptr<Programmer> ChooseProgrammer(std::optional<ProgrammerHostCommand> host);

}  // namespace kivu::isp
