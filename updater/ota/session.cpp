#include "updater/ota/session.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"
#include "updater/log/log.h"

namespace kivu::ota {

Report Session::NewRequest(std::uint8_t code, std::uint8_t byte8, std::uint8_t byte9) const {
    return MakeRequest(link.selectedReportLength, code, transferSequence, runningSequence, byte8, byte9);
}

void Session::Send(Report& request) const {
    SealRequest(request);
    hid::SendData2Dev(link.handle.get(), request.data(), request.size(), retryLimit);
}

bool Session::ReadAccepted(Report& buffer, std::uint8_t requestSequence) const {
    return hid::ReadReport(link.handle.get(), buffer.data(), buffer.size()) && ReplyAccepted(buffer, requestSequence);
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
    for (std::int32_t attempt = 1; !stopRequested(); ++attempt) {
        if (command.attemptLine != nullptr) WriteLog(command.attemptLine + platform::Decimal(attempt));
        Report buffer = original;
        Send(buffer);
        pacer().Pause(command.replyPause);
        const bool accepted = ReadAccepted(buffer, sequence);
        if (command.code == kCmdCrcCheck && !accepted) {
            WriteLog(u"CMD_FW_CRC_CHECK(0x41)Failed,Times....:" + platform::Decimal(attempt));
        }
        pacer().Pause(std::chrono::milliseconds(10));
        if (accepted) {
            Accept(buffer);
            return true;
        }
        if (--attemptsLeft <= 0) return false;
    }
    return false;
}

}  // namespace kivu::ota
