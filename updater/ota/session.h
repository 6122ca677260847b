// One protocol session with the device: the link, the sequence counters, the geometry the
// device announced, the retry limit, the pacer and the stop request of one transfer. Every
// request is built, sealed, sent, read back and accepted here, so that the exchanges and the
// transfer procedure only say which command to send and what to do with the answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string_view>

#include "platform/pacer.h"
#include "updater/hid/hid_device.h"
#include "updater/ota/report_layout.h"

namespace kivu::ota {

inline constexpr std::int32_t kDefaultRetryLimit = 1000;

// What the device announces in its reply to CMD_FW_INIT_NEW_CHECK.
struct DeviceGeometry {
    std::uint32_t objectSize = 0;
    std::uint16_t chunkSize = 0;
    std::uint16_t packetsPerCheck = 0;
};

// How one command is exchanged: its code and byte 8, its per-attempt log line (or null) and
// the pause between sending it and reading the reply.
struct CommandInfo {
    std::uint8_t code;
    std::uint8_t byte8;
    const char16_t* attemptLine;
    std::chrono::milliseconds replyPause;
};

// Whether a session writes the protocol's lines to the log (each attempt, a device gone, a node
// that cannot be written): an update's and a probe's do; the confirmation after a PASS asks in
// silence and says what it found in its own words, so that the log shows no update after the update.
enum class ProtocolLines { kLogged, kSilent };

class Session {
public:
    hid::HidLink link;
    std::int32_t transferSequence = 0;
    std::int32_t runningSequence = 0;
    DeviceGeometry geometry;
    std::int32_t retryLimit = kDefaultRetryLimit;
    ProtocolLines protocolLines = ProtocolLines::kLogged;

    // Writes one of the protocol's lines to the log, unless the session is silent.
    void Log(std::u16string_view line) const;

    platform::Pacer& pacer() const { return *pacer_; }
    void set_pacer(platform::Pacer* pacer) { pacer_ = pacer != nullptr ? pacer : &platform::RealPacer(); }
    // The stop request of the worker that runs the session; a default token never stops.
    void set_stop_token(std::stop_token stop) { stop_ = std::move(stop); }
    bool stopRequested() const { return stop_.stop_requested(); }
    // Whether the device went away during an exchange since the last ForgetGone (the reason a
    // run failed, in the user's words); read from any thread.
    bool deviceGone() const { return gone_.load(); }
    void ForgetGone() { gone_.store(false); }
    // The attempt an exchange is at while the device has not answered its earlier ones (a
    // handshake may be asked for minutes), 0 otherwise; read from any thread.
    std::int32_t waitingAttempt() const { return waitingAttempt_.load(); }

    // A request of the link's report length with the fixed bytes and the current counters.
    Report NewRequest(std::uint8_t code, std::uint8_t byte8, std::uint8_t byte9) const;
    // Seals the request and sends it (SendData2Dev's retries, with the session's limit).
    // False only when the device is gone; any other failure is left to the reply check.
    bool Send(Report& request);
    // Reads the reply into `buffer` (which holds the request) and applies the acceptance rule.
    // A reply shorter than the protocol's fields is no answer. `gone` is set when the device is.
    bool ReadAccepted(Report& buffer, std::uint8_t requestSequence, bool* gone = nullptr);
    // An accepted exchange: keeps the report as the last reply and moves both counters on.
    void Accept(const Report& report);
    // A pause of the protocol between two requests. It counts from the moment the last report
    // went to or came from the device, together with the pauses asked for since then, so that the time spent reading,
    // logging and building the next request is absorbed instead of added; no interval between
    // two requests is ever shorter than the pauses asked for between them.
    void Pause(std::chrono::milliseconds duration);
    // A procedure's first pause counts from its start rather than from an earlier report.
    void StartPausesNow() { deadline_ = std::chrono::steady_clock::now(); }

    // Send, pause, read, accept; on refusal the request as first built is sent again, until
    // the retry limit or a stop request.
    bool Exchange(const CommandInfo& command, Report request);

private:
    platform::Pacer* pacer_ = &platform::RealPacer();
    std::stop_token stop_;
    std::atomic<bool> gone_{false};
    std::atomic<std::int32_t> waitingAttempt_{0};
    platform::Deadline deadline_{};  // the last report's moment plus the pauses since then
};

}  // namespace kivu::ota
