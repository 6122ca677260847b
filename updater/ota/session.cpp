#include "updater/ota/session.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"
#include "updater/log/log.h"

namespace kivu::ota {

Report Session::NewRequest(std::uint8_t code, std::uint8_t byte8, std::uint8_t byte9) const {
    return MakeRequest(link.selectedReportLength, code, transferSequence, runningSequence, byte8, byte9);
}

namespace {

// A device that is gone cannot answer any retry: say why once, and let the exchange fail.
bool Gone(const Session& session, const platform::HidResult& outcome, std::atomic<bool>& seen) {
    if (outcome.status != platform::HidStatus::kGone) return false;
    session.Log(u"The device is gone: " + platform::Utf8ToUtf16(outcome.reason));
    seen.store(true);
    return true;
}

}  // namespace

void Session::Log(std::u16string_view line) const {
    if (protocolLines == ProtocolLines::kLogged) WriteLog(line);
}

bool Session::Send(Report& request) {
    SealRequest(request);
    platform::HidResult outcome;
    // The pauses count from the moment the report goes out, not from when the call returns:
    // the device's own handling of it is then part of the next pause.
    deadline_ = std::chrono::steady_clock::now();
    hid::SendData2Dev(link.handle.get(), request.data(), request.size(), retryLimit, &outcome);
    return !Gone(*this, outcome, gone_);
}

void Session::Pause(std::chrono::milliseconds duration) {
    // Before the first report there is nothing to count from.
    if (deadline_ == platform::Deadline{}) StartPausesNow();
    deadline_ += duration;
    pacer().PauseUntil(deadline_, duration);
}

bool Session::ReadAccepted(Report& buffer, std::uint8_t requestSequence, bool* gone) {
    platform::HidResult outcome;
    deadline_ = std::chrono::steady_clock::now();
    const bool read = hid::ReadReport(link.handle.get(), buffer.data(), buffer.size(), &outcome);
    if (gone != nullptr) *gone = Gone(*this, outcome, gone_);
    return read && outcome.count >= kMinReportLength && ReplyAccepted(buffer, requestSequence);
}

void Session::Accept(const Report& report) {
    auto& last = link.lastReply;
    std::fill(last.begin(), last.end(), 0);
    std::memcpy(last.data(), report.data(), std::min(report.size(), last.size()));
    ++transferSequence;
    ++runningSequence;
}

bool Session::Exchange(const CommandInfo& command, Report request) {
    SealRequest(request);
    const Report original = request;
    const std::uint8_t sequence = original.Get8(kReqTransferSeq);
    std::int32_t attemptsLeft = retryLimit;
    // However the exchange ends, nobody is left waiting for it.
    struct Waiting {
        std::atomic<std::int32_t>& attempt;
        ~Waiting() { attempt.store(0); }
    } waiting{waitingAttempt_};
    for (std::int32_t attempt = 1; !stopRequested(); ++attempt) {
        if (attempt > 1) waiting.attempt.store(attempt);
        if (command.attemptLine != nullptr) Log(command.attemptLine + platform::Decimal(attempt));
        Report buffer = original;
        if (!Send(buffer)) return false;
        Pause(command.replyPause);
        bool gone = false;
        const bool accepted = ReadAccepted(buffer, sequence, &gone);
        if (gone) return false;
        if (command.code == kCmdCrcCheck && !accepted) {
            Log(u"CMD_FW_CRC_CHECK(0x41)Failed,Times....:" + platform::Decimal(attempt));
        }
        Pause(std::chrono::milliseconds(10));
        if (accepted) {
            Accept(buffer);
            return true;
        }
        if (--attemptsLeft <= 0) return false;
    }
    return false;
}

}  // namespace kivu::ota
