/*
 * Plays a recorded session back: the cursor next_ walks the steps, and Advance takes the presence
 * steps at it once they are due in real time. SetFeature and GetFeature each match the next report
 * step and answer with its recorded outcome. The first mismatch is kept in divergence_, and from
 * then on every call fails as a gone device. When a path is given, accepted content packets are
 * gathered and written out at an accepted upgrade. HexText formats bytes for the recording file
 * and for these messages alike.
 */
#include "emulator/hid/replay_device.h"

#include "emulator/hid/scenario_paths.h"

#include <algorithm>
#include <cstdio>

namespace kivu::emulator {

namespace {

// The few fields of the update's requests the replay needs to rebuild the image it was sent.
constexpr std::size_t kCommandByte = 6, kChunkByte = 8, kParameterBytes = 10, kContentBytes = 9, kStatusByte = 2;
// Command values read at kCommandByte of a request; only these three change the gathered image.
constexpr std::uint8_t kObjectCreate = 0x25, kContent = 0x40, kUpgrade = 0x18;

// Little-endian, and 0 when fewer than 4 bytes lie at the offset: 00 10 00 00 reads 4096. The top
// byte is widened so that the shift by 24 stays unsigned.
std::uint32_t Le32(const std::vector<std::uint8_t>& r, std::size_t at) {
    if (r.size() < at + 4) return 0;
    return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<std::uint32_t>(r[at + 3]) << 24;
}

}  // namespace

std::string HexText(const std::uint8_t* bytes, std::size_t count, std::size_t limit) {
    std::string text;
    // Room for " XX" and the terminator. With count 20 and limit 16, sixteen bytes are written,
    // then " ...".
    char buffer[4];
    for (std::size_t i = 0; i < count && i < limit; ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += buffer;
    }
    if (count > limit) text += " ...";
    return text;
}

ReplayDevice::ReplayDevice(std::vector<RecordedStep> steps, std::string receivedImagePath)
    : steps_(std::move(steps)), receivedImagePath_(std::move(receivedImagePath)) {}

void ReplayDevice::Advance() {
    // Stops at the first report step, so presence is settled before each request is matched.
    while (next_ < steps_.size() && steps_[next_].kind == RecordedStep::Kind::kPresence) {
        const RecordedStep& step = steps_[next_];
        if (!step.present) {
            present_ = false;
            // Away for as long as the recording shows, counted from now.
            const std::size_t back = next_ + 1;
            // Only an absence followed directly by a return gets a time; otherwise backAt_ stays
            // empty and Returning is false. An absence at t 1000 with a return at t 1600 keeps the
            // device away for 600 ms from now, and a negative gap counts as 0.
            if (back < steps_.size() && steps_[back].kind == RecordedStep::Kind::kPresence && steps_[back].present) {
                backAt_ = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::max<std::int64_t>(0, steps_[back].t - step.t));
            }
        } else {
            // Leaves the cursor on this step, so a later call checks the time again.
            if (backAt_ && std::chrono::steady_clock::now() < *backAt_) return;
            present_ = true;
            backAt_.reset();
        }
        ++next_;
    }
}

bool ReplayDevice::Present() {
    Advance();
    return present_;
}

bool ReplayDevice::Returning() {
    Advance();
    return !present_ && backAt_.has_value();
}

// Only the first difference is kept and printed; later calls pass it back in, so every reason
// names that first difference.
platform::HidResult ReplayDevice::Diverged(const std::string& what, const std::string& where) {
    if (!divergence_) {
        divergence_ = what;
        std::fprintf(stderr, "KIVU_HID_EMULATION: the run differs from the recording: %s\n", what.c_str());
    }
    // As a device that is gone: nothing the run does later can bring the replay back in step,
    // and retrying would only bury the difference under retries.
    return {platform::HidStatus::kGone, 0, where + ": the run differs from the recording: " + *divergence_};
}

platform::HidResult ReplayDevice::SetFeature(const std::uint8_t* report, std::size_t length, const std::string& where) {
    if (divergence_) return Diverged(*divergence_, where);
    Advance();
    const std::string at = "step " + std::to_string(next_ + 1) + ": ";
    if (next_ >= steps_.size())
        return Diverged(at + "the recording has ended, and the run sends SET " + HexText(report, length, 16), where);
    const RecordedStep& step = steps_[next_];
    if (step.kind != RecordedStep::Kind::kSet) {
        return Diverged(at + "the recording has a GET, and the run sends SET " + HexText(report, length, 16), where);
    }
    if (length != step.bytes.size()) {
        return Diverged(at + "SET of " + std::to_string(length) + " bytes where the recording has " +
                            std::to_string(step.bytes.size()),
                        where);
    }
    // The lengths are equal here, so the recorded bytes cover the whole range.
    const auto [mine, theirs] = std::mismatch(report, report + length, step.bytes.begin());
    if (mine != report + length) {
        char bytes[64];
        std::snprintf(bytes, sizeof bytes, "byte %zu is 0x%02X where the recording has 0x%02X",
                      static_cast<std::size_t>(mine - report), *mine, *theirs);
        return Diverged(at + "SET " + HexText(report, length, 12) + ": " + bytes, where);
    }
    // The step is used up even when it recorded a failure, which is returned with 0 bytes.
    ++next_;
    if (step.status != platform::HidStatus::kOk) return {step.status, 0, where + ": " + step.message};
    // A content packet has no reply of its own: it counts when it reaches the device, once
    // (a packet sent twice in a row is a retry).
    if (!receivedImagePath_.empty() && length > kContentBytes && report[kCommandByte] == kContent &&
        step.bytes != lastRequest_) {
        // The byte at kChunkByte gives the payload size, capped by what follows kContentBytes: a
        // 64-byte report that says 48 adds 48 bytes, and one that says 200 adds 55.
        const std::size_t chunk = std::min<std::size_t>(report[kChunkByte], length - kContentBytes);
        received_.insert(received_.end(), report + kContentBytes, report + kContentBytes + chunk);
    }
    // Received reads the next GET's reply against this request; a failed SET leaves it unchanged.
    lastRequest_ = step.bytes;
    return {platform::HidStatus::kOk, length, {}};
}

platform::HidResult ReplayDevice::GetFeature(std::uint8_t* report, std::size_t length, const std::string& where) {
    if (divergence_) return Diverged(*divergence_, where);
    Advance();
    const std::string at = "step " + std::to_string(next_ + 1) + ": ";
    const std::string asked =
        "GET of report " + HexText(report, length > 0 ? 1 : 0) + " (" + std::to_string(length) + " bytes)";
    if (next_ >= steps_.size()) return Diverged(at + "the recording has ended, and the run asks for a " + asked, where);
    const RecordedStep& step = steps_[next_];
    if (step.kind != RecordedStep::Kind::kGet) {
        return Diverged(at + "the recording has SET " + HexText(step.bytes.data(), step.bytes.size(), 12) +
                            ", and the run asks for a " + asked,
                        where);
    }
    // Only the length and the report id are compared; the rest of the host's buffer does not count
    // for a GET.
    if (length != step.length || length == 0 || step.bytes.empty() || report[0] != step.bytes[0]) {
        return Diverged(at + "the run asks for a " + asked + " where the recording has a GET of report " +
                            HexText(step.bytes.data(), step.bytes.empty() ? 0 : 1) + " (" +
                            std::to_string(step.length) + " bytes)",
                        where);
    }
    ++next_;
    if (step.status != platform::HidStatus::kOk) return {step.status, 0, where + ": " + step.message};
    // Bytes beyond the recorded reply come back as 0.
    std::fill(report, report + length, 0);
    std::copy_n(step.bytes.begin(), std::min(length, step.bytes.size()), report);
    Received(lastRequest_, step.bytes);
    return {platform::HidStatus::kOk, std::min(length, step.bytes.size()), {}};
}

// The image as the device kept it: content from where the host created its object, written
// out when the device accepted the upgrade.
void ReplayDevice::Received(const std::vector<std::uint8_t>& request, const std::vector<std::uint8_t>& reply) {
    // A request no longer than kParameterBytes changes nothing; accepted means the reply's byte at
    // kStatusByte is 0.
    if (receivedImagePath_.empty() || request.size() <= kParameterBytes) return;
    const bool accepted = reply.size() > kStatusByte && reply[kStatusByte] == 0;
    switch (request[kCommandByte]) {
        case kObjectCreate:
            // Only ever shortens: with 5000 bytes gathered and a parameter of 4096, 4096 remain,
            // and a parameter of 0 clears them.
            if (accepted) received_.resize(std::min<std::size_t>(received_.size(), Le32(request, kParameterBytes)));
            break;
        case kUpgrade:
            if (accepted) {
                // Writes at most the parameter's count of the gathered bytes and keeps them for
                // any later upgrade.
                const std::size_t length = std::min<std::size_t>(received_.size(), Le32(request, kParameterBytes));
                WriteOutputFile(receivedImagePath_, received_.data(), length);
            }
            break;
        default: break;
    }
}

}  // namespace kivu::emulator
