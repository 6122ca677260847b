// The facade library run in a programmer host (see programmer_process.h): every call bounded,
// a host that hangs or crashes a failure with its reason instead of the updater's end.
#pragma once

#include <chrono>
#include <memory>

#include "updater/isp/programmer.h"
#include "updater/isp/programmer_process.h"

namespace kivu::isp {

// The longest KIVU_PROGRAM_TIMEOUT taken, one day: a larger value is clamped to it (the waits
// count in nanoseconds, and about 9.2e9 s would overflow them).
inline constexpr std::int64_t kMaxProgrammerCallLimit = 86400;

class HostedProgrammer final : public Programmer {
public:
    // Takes the limit of each call from KIVU_PROGRAM_TIMEOUT now: seconds, 600 by default, far
    // above a real programming's time, at most kMaxProgrammerCallLimit.
    explicit HostedProgrammer(ProgrammerHostCommand command);

    // Starts a host (ending one that ran before), which binds the library; its messages are
    // said here, where the user looks.
    BindEnd Bind(const std::u16string& programFolder, KivuWindowHandle window, const Say& say,
                 std::stop_token stop) override;
    bool bound() const override { return host_ && host_->bound(); }
    // A host that could not bind the library ended at once, and said why: starting it again would
    // only say so again. One that bound and then ended (a crash, a time-out) is lost.
    bool lost() override { return host_ && host_->bound() && host_->ended(); }
    std::string bindFailure() const override { return bindFailure_; }
    void LogHowCallsRun() const override;
    std::optional<std::int32_t> OpenDevice(std::int32_t vendorId, std::int32_t productId) override;
    std::optional<std::int32_t> Program(std::uint32_t loadAddress, const std::uint8_t* image,
                                        std::uint32_t count) override;
    void Abandon() override;
    // A host of its own binds the library: a plug-in that hangs or crashes while loading is then
    // a problem found, not the end of check (or a pass), and one that writes to its standard
    // output as it loads writes nowhere near check's report. No details when the host did not
    // report them (loading in this process would hang or crash it too).
    Inspection Inspect(const std::u16string& programFolder) override;

private:
    // The answer of a call, or why there was none (logged).
    std::optional<std::int32_t> Answer(const ProgrammerCall& call, const char16_t* operation) const;

    ProgrammerHostCommand command_;
    bool callLimitClamped_ = false;
    std::chrono::seconds callLimit_;
    std::unique_ptr<ProgrammerProcess> host_;
    std::string bindFailure_;  // why the host gave no binding (a hang or crash while loading)
};

}  // namespace kivu::isp
