#include "updater/isp/hosted_programmer.h"

#include <cstdlib>
#include <utility>

#include "platform/debug_output.h"
#include "platform/dynamic_module.h"
#include "platform/environment.h"
#include "platform/text.h"
#include "updater/log/log.h"

namespace kivu::isp {

namespace {

// How long one call into the programmer may take; `clamped` says whether a larger value was cut.
std::chrono::seconds ProgrammerCallLimit(bool& clamped) {
    clamped = false;
    const std::optional<std::string> text = platform::GetEnvironment("KIVU_PROGRAM_TIMEOUT");
    char* end = nullptr;
    // Past the range of long long, strtoll gives its largest value: clamped below like any other.
    const long long seconds = text ? std::strtoll(text->c_str(), &end, 10) : 0;
    if (!text || end == text->c_str() || *end != '\0' || seconds <= 0) return std::chrono::seconds(600);
    if (seconds > kMaxProgrammerCallLimit) {
        clamped = true;
        return std::chrono::seconds(kMaxProgrammerCallLimit);
    }
    return std::chrono::seconds(seconds);
}

// Why a programmer host gave no binding, in the run's words ("the programmer plug-in did not
// finish loading within 2 s"); empty when it started.
std::string HostStartProblem(ProgrammerProcess::StartFailure failure, std::chrono::seconds limit,
                             const std::string& why) {
    switch (failure) {
        case ProgrammerProcess::StartFailure::kTimedOut:
            return "the programmer plug-in did not finish loading within " + std::to_string(limit.count()) + " s";
        case ProgrammerProcess::StartFailure::kEnded: {
            // The host's own words end with how its process ended ("killed by signal 11 (...)").
            const std::size_t colon = why.find(": ");
            return "the programmer plug-in crashed while loading (its process: " +
                   (colon == std::string::npos ? why : why.substr(colon + 2)) + ")";
        }
        default: return {};
    }
}

}  // namespace

HostedProgrammer::HostedProgrammer(ProgrammerHostCommand command)
    : command_(std::move(command)), callLimit_(ProgrammerCallLimit(callLimitClamped_)) {}

Programmer::BindEnd HostedProgrammer::Bind(const std::u16string& programFolder, KivuWindowHandle window, const Say& say,
                                           std::stop_token stop) {
    host_.reset();
    bindFailure_.clear();
    std::string why;
    ProgrammerProcess::StartFailure failure = ProgrammerProcess::StartFailure::kNone;
    host_ = ProgrammerProcess::Start(command_, programFolder, window, callLimit_, why, stop, &failure);
    if (!host_) {
        platform::DebugOutput(u"Cannot start the programmer host: " + platform::Utf8ToUtf16(why));
        if (failure == ProgrammerProcess::StartFailure::kStopped) return BindEnd::kStopped;
        // A plug-in that hangs or crashes while loading is named as such in the run's words.
        bindFailure_ = HostStartProblem(failure, callLimit_, why);
        say(LoadFailure());
        return BindEnd::kFinished;
    }
    // A crash while loading that the system contained (Windows' loader) is named as the crash
    // it is, as one that ended the host is.
    if (!host_->bound() && host_->details().libraryReason.starts_with(platform::kStartUpCrashed)) {
        bindFailure_ = "the programmer plug-in crashed while loading (" + host_->details().libraryReason + ")";
    }
    // What the binding in the host would have shown, shown here, where the user looks.
    for (const std::u16string& message : host_->messages()) say(message);
    return BindEnd::kFinished;
}

void HostedProgrammer::LogHowCallsRun() const {
    WriteLog(u"The programmer runs in a process of its own and is given " + platform::Decimal(callLimit_.count()) +
             u" s for each call");
    if (callLimitClamped_) {
        WriteLog(u"KIVU_PROGRAM_TIMEOUT is above " + platform::Decimal(kMaxProgrammerCallLimit) +
                 u" s, the longest a call may be given: that is the limit");
    }
}

std::optional<std::int32_t> HostedProgrammer::Answer(const ProgrammerCall& call, const char16_t* operation) const {
    switch (call.outcome) {
        case ProgrammerCall::Outcome::kReturned: return call.result;
        case ProgrammerCall::Outcome::kTimedOut:
            WriteLog(u"MRW5160 FWUPDATE:the programmer did not return within " + platform::Decimal(callLimit_.count()) +
                     u" s (" + operation + u"): the MCU may not be programmed");
            break;
        case ProgrammerCall::Outcome::kEnded:
            WriteLog(u"MRW5160 FWUPDATE:the programmer stopped during " + std::u16string(operation) +
                     u" (its process: " + platform::Utf8ToUtf16(call.how) + u"): the MCU may not be programmed");
            break;
        case ProgrammerCall::Outcome::kAbandoned:
            WriteLog(u"MRW5160 FWUPDATE:the programming was abandoned during " + std::u16string(operation) +
                     u": the receiver may need the update again");
            break;
    }
    return std::nullopt;
}

std::optional<std::int32_t> HostedProgrammer::OpenDevice(std::int32_t vendorId, std::int32_t productId) {
    return Answer(host_->OpenDevice(vendorId, productId, callLimit_), u"OpenDevice");
}

std::optional<std::int32_t> HostedProgrammer::Program(std::uint32_t loadAddress, const std::uint8_t* image,
                                                      std::uint32_t count) {
    return Answer(host_->Program(loadAddress, image, count, callLimit_), u"Program");
}

void HostedProgrammer::Abandon() {
    if (host_) host_->Abandon();
}

Inspection HostedProgrammer::Inspect(const std::u16string& programFolder) {
    Inspection found;
    std::string why;
    ProgrammerProcess::StartFailure failure = ProgrammerProcess::StartFailure::kNone;
    const std::unique_ptr<ProgrammerProcess> host =
        ProgrammerProcess::Start(command_, programFolder, nullptr, callLimit_, why, {}, &failure);
    if (!host) {
        found.problem = HostStartProblem(failure, callLimit_, why);
        if (found.problem.empty()) found.problem = "the programmer host cannot be started: " + why;
        return found;
    }
    // The library's own boxes; the binding's (that it failed) are said by check in its words.
    const std::vector<std::u16string>& messages = host->messages();
    for (std::size_t i = 0; i < host->details().libraryMessages && i < messages.size(); ++i) {
        found.libraryMessages.push_back(platform::Utf16ToUtf8(messages[i]));
    }
    found.details = host->details();
    return found;
}

}  // namespace kivu::isp
