// The updater's end of its programmer host (see programmer_host.h): starts the host, shows the
// binding's messages as the binding would have, forwards the plug-in's window messages to the
// updater's window, and bounds every call, so that a plug-in that hangs or crashes ends the
// MCU stage as a failure with its reason instead of hanging or ending the updater.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ispfacade/plugin/programmer_plugin.h"
#include "platform/child_process.h"
#include "updater/isp/programmer.h"

namespace kivu::isp {

// How one call into the programmer ended.
struct ProgrammerCall {
    enum class Outcome { kReturned, kTimedOut, kEnded, kAbandoned };
    Outcome outcome = Outcome::kReturned;
    std::int32_t result = 0;  // when it returned
    std::string how;          // when the host ended: "killed by signal 11 (Segmentation fault)"
};

class ProgrammerProcess {
public:
    // How a start that gave no host ended: the host could not be made, did not report within
    // the limit (its plug-in hangs while loading), ended before it reported (crashed while
    // loading), or the start was stopped.
    enum class StartFailure { kNone, kNotStarted, kTimedOut, kEnded, kStopped };
    // Starts the host for `programFolder` and waits (at most `limit`, or until `stop`) for its
    // binding. Null when the host could not be started or did not report; `why` then says so,
    // and `failure`, when given, how.
    static std::unique_ptr<ProgrammerProcess> Start(const ProgrammerHostCommand& command,
                                                    const std::u16string& programFolder, KivuWindowHandle window,
                                                    std::chrono::seconds limit, std::string& why,
                                                    std::stop_token stop = {}, StartFailure* failure = nullptr);
    ~ProgrammerProcess();
    ProgrammerProcess(const ProgrammerProcess&) = delete;
    ProgrammerProcess& operator=(const ProgrammerProcess&) = delete;

    // Whether the host bound the library; the messages it would have shown otherwise.
    bool bound() const { return bound_; }
    const std::vector<std::u16string>& messages() const { return messages_; }
    const BindingDetails& details() const { return details_; }
    // Whether the host has ended (it crashed, was killed at a time-out, or was abandoned).
    bool ended();

    ProgrammerCall OpenDevice(std::int32_t vendorId, std::int32_t productId, std::chrono::seconds limit);
    ProgrammerCall Program(std::uint32_t loadAddress, const std::uint8_t* image, std::uint32_t count,
                           std::chrono::seconds limit);
    // Ends the host now: a call in progress ends as kAbandoned (a second Ctrl-C).
    void Abandon();

private:
    ProgrammerProcess(std::unique_ptr<platform::ChildProcess> child, KivuWindowHandle window);
    void ReadFrames();
    bool ReadBound();
    bool ReadText(std::string& text);
    // The reader's reads; a failed one marks the channel's end.
    bool Receive(void* data, std::size_t size);
    template <typename Value>
    bool Take(Value& value);
    ProgrammerCall Call(const std::string& request, std::chrono::seconds limit);

    std::unique_ptr<platform::ChildProcess> child_;
    KivuWindowHandle window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::int32_t> result_;  // guarded
    bool reported_ = false;               // guarded: the binding's frame arrived
    bool ended_ = false;                  // guarded: the host's output ended
    bool abandoned_ = false;              // guarded
    std::string how_;                     // guarded: how the host ended
    bool bound_ = false;
    std::vector<std::u16string> messages_;
    BindingDetails details_;
    bool channelEnded_ = false;  // the reader's own
    std::mutex callMutex_;       // one call at a time
    std::thread reader_;         // last: joined before anything it uses goes
};

}  // namespace kivu::isp
