/*
 * Emulates the device end of the OTA feature-report protocol: SetFeature takes a request, checks
 * it against the fixed layout and the device's state, and stores a reply that the next GetFeature
 * hands back. Process runs CheckFrame on the checksum, marks and sequence bytes, then finds the
 * command's entry in kCommands, checks bytes 8 and 9 and the zero padding, and calls the handler.
 * The handlers move the phase from idle through size announced and checking to upgraded.
 * Configured faults, matched per command, lose requests, replace statuses, drop or alter replies,
 * or unplug the device. Each broken rule goes through Violation, and an answered reset makes the
 * device leave and, if configured, come back with a new identity.
 */
#include "emulator/hid/ota_device.h"

#include "emulator/hid/scenario_paths.h"

#include <cstdio>

namespace kivu::emulator {

namespace {

// Command codes as byte 6 of a request carries them; kCommands pairs each with its byte 8 and
// handler.
constexpr std::uint8_t kWrite = 0x27, kInitNewCheck = 0x42, kGetInfo = 0x23, kObjectCreate = 0x25, kContent = 0x40,
                       kCrcCheck = 0x41, kUpgrade = 0x18, kReset = 0x22;

// Where each field sits in a report, as the device reads the wire. The updater has its own
// description of the layout; this one stays apart so that a fault in one shows against the other.
constexpr std::uint8_t kReportId = 3, kReplyMark = 0x65, kRequestMarkA = 0x65, kRequestMarkB = 0x3A;
// SetFeature refuses shorter requests before reading any field, so every fixed index below is in
// range: a 65-byte report passes, a 22-byte one does not.
constexpr std::size_t kMinLength = 23;  // byte 22 is the last field of any request or reply
// Request bytes.
constexpr std::size_t kIdByte = 0, kChecksumByte = 1, kMarkAByte = 2, kMarkBByte = 3, kSequenceByte = 4, kZeroByte = 5,
                      kCommandByte = 6, kRunningSequenceByte = 7, kByte8 = 8, kByte9 = 9, kParameterBytes = 10,
                      kContentBytes = 9;
// Reply bytes (byte 0 and the echo of the request's byte 4 as in the request).
constexpr std::size_t kMarkByte = 1, kStatusByte = 2, kInfoTextBytes = 10, kInfoNumberBytes = 15, kObjectSizeBytes = 15,
                      kChunkSizeBytes = 19, kPacketsPerCheckBytes = 21;

// The time between the GET that returns the reset's reply and the moment unplugged() starts
// reporting the device gone.
constexpr std::chrono::milliseconds kLeavingTime{20};

// A reply status for each kind of protocol violation, so that a trace tells them apart.
constexpr std::uint8_t kBadHeader = 1, kBadSequence = 2, kBadCommand = 3, kBadState = 4, kBadChecksum = 5;

// Little-endian read: bytes 10 27 00 00 at `at` give 10000. The top byte is cast before its shift
// so that a high bit lands in an unsigned value.
std::uint32_t Le32(const std::vector<std::uint8_t>& r, std::size_t at) {
    return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<std::uint32_t>(r[at + 3]) << 24;
}
std::uint16_t Le16(const std::vector<std::uint8_t>& r, std::size_t at) {
    return static_cast<std::uint16_t>(r[at] | r[at + 1] << 8);
}
// Low byte first: Put32 of 4096 stores 00 10 00 00.
void Put32(std::vector<std::uint8_t>& r, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) r[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}
void Put16(std::vector<std::uint8_t>& r, std::size_t at, std::uint16_t v) {
    r[at] = static_cast<std::uint8_t>(v);
    r[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Sums modulo 65536, wrapping at each step, so the result depends only on the bytes, however long
// the image.
std::uint16_t Sum16(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);
    return sum;
}
// A reply with its report id and mark, everything else 0.
std::vector<std::uint8_t> BlankReply(std::size_t length) {
    std::vector<std::uint8_t> reply(length, 0);
    reply[kIdByte] = kReportId;
    reply[kMarkByte] = kReplyMark;
    return reply;
}
// Formats only the low byte, so any int gives two hex digits: 300 gives 0x2C.
std::string Hex(int value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", value & 0xFF);
    return buffer;
}

}  // namespace

OtaDevice::OtaDevice(OtaConfig config, std::size_t reportLength)
    : config_(std::move(config)), reportLength_(reportLength) {}

// Each violation is kept in violationLog_, which violations() counts, and is passed to the
// observer if one is set.
void OtaDevice::Violation(const std::string& text) {
    violationLog_.push_back(text);
    if (observer_) observer_(text);
}

// Returns the first fault of this kind with times left whose command matches (-1 matches any). A
// fault with skip left counts it down and lets this request pass, so skip 2 applies on the third
// match. Callers decrement times themselves.
OtaFault* OtaDevice::MatchFault(OtaFault::Kind kind, int command) {
    for (OtaFault& fault : config_.faults) {
        if (fault.kind != kind || fault.times <= 0 || (fault.command >= 0 && fault.command != command)) continue;
        if (fault.skip > 0) {
            --fault.skip;
            continue;
        }
        return &fault;
    }
    return nullptr;
}

// While away, the device is gone only from leavesAt_ until backAt_, or for good when it never
// comes back. Before leavesAt_ the reset's reply is still readable. away_ is set only in
// GetFeature and only when config_.restart exists.
bool OtaDevice::unplugged() const {
    if (unplugged_) return true;
    if (!away_) return false;
    const auto now = std::chrono::steady_clock::now();
    return now >= leavesAt_ && (!config_.restart->back || now < backAt_);
}

// Runs at the start of each SET and GET, so the device returns on its next access after backAt_
// rather than on a timer. The cleared state makes the host start over, and the next accepted
// request may carry any sequence.
void OtaDevice::ComeBackIfDue() {
    if (!away_ || !config_.restart->back || std::chrono::steady_clock::now() < backAt_) return;
    away_ = false;
    config_.infoText = config_.restart->infoText;
    config_.infoNumber = config_.restart->infoNumber;
    phase_ = Phase::kIdle;
    haveSequence_ = false;
    replyPending_ = false;
    lastApplied_ = false;
    dropNextReply_ = false;
}

// True means the report was taken, even when it is refused with a bad status; false only when the
// device is gone.
bool OtaDevice::SetFeature(const std::uint8_t* report, std::size_t length) {
    ComeBackIfDue();
    if (unplugged()) return false;
    std::vector<std::uint8_t> request(report, report + length);
    // A malformed header is answered, not refused: the SET succeeds and the next GET reads
    // kBadHeader. The id byte is read only after the length checks pass, and the message reads it
    // only when the length is nonzero.
    if (length != reportLength_ || length < kMinLength || request[kIdByte] != kReportId) {
        Violation("request of " + std::to_string(length) + " bytes or report id " +
                  (length > 0 ? Hex(request[kIdByte]) : std::string("none")) + " where report 3 of " +
                  std::to_string(reportLength_) + " bytes is expected");
        lastReply_ = BlankReply(reportLength_);
        lastReply_[kStatusByte] = kBadHeader;
        replyPending_ = true;
        lastApplied_ = false;
        return true;
    }
    const int command = request[kCommandByte];
    if (OtaFault* lost = MatchFault(OtaFault::Kind::kDropRequest, command)) {
        // Lost on the way: the device never sees the request, and its state and reply stay.
        --lost->times;
        return true;
    }
    if (command == kContent && UnplugDue()) return false;  // "packets": 0 unplugs before the first

    std::vector<std::uint8_t> reply;
    // lastApplied_ holds only after an accepted request, so a repeat of a refused request goes
    // through Process again.
    if (lastApplied_ && request == lastRequest_) {
        // The same request again: the host retries after a reply it did not accept. The
        // device answers as before without doing the work twice.
        reply = cleanReply_;
    } else {
        // Content packets are exempt from status faults because their replies are never returned.
        OtaFault* statusFault = command == kContent ? nullptr : MatchFault(OtaFault::Kind::kStatus, command);
        if (statusFault != nullptr) {
            --statusFault->times;
            reply = BlankReply(reportLength_);
            reply[kStatusByte] = statusFault->value;
            // The injected status keeps the sequence echo, so only byte 2 differs from a genuine
            // reply, and the device state is untouched.
            reply[kSequenceByte] = request[kSequenceByte];
            lastApplied_ = false;
        } else {
            const std::uint8_t status = Process(request, reply);
            reply[kStatusByte] = status;
            lastApplied_ = status == 0;
        }
        lastRequest_ = request;
    }
    // A content packet leaves cleanReply_, lastReply_ and the fault flags as they were, so its
    // status shows only in the violation log and a later CRC check.
    if (command == kContent) {
        UnplugDue();  // the device goes right after the packet that was its last
        return true;  // no reply: the previous one stays readable
    }
    // cleanReply_ keeps the unfaulted answer for a retry while lastReply_ may take the stale echo
    // below. dropNextReply_ is cleared first, so a drop armed by an earlier request does not
    // outlive a new reply.
    cleanReply_ = reply;
    lastReply_ = reply;
    replyPending_ = true;
    dropNextReply_ = false;
    if (OtaFault* drop = MatchFault(OtaFault::Kind::kDropReply, command)) {
        --drop->times;
        dropNextReply_ = true;
    }
    if (OtaFault* stale = MatchFault(OtaFault::Kind::kStaleEcho, command)) {
        --stale->times;
        // A request with byte 4 of 7 reads back 8, so the echo no longer matches.
        lastReply_[kSequenceByte] = static_cast<std::uint8_t>(lastReply_[kSequenceByte] + 1);
    }
    return true;
}

// The caller's buffer must hold report id 3 in byte 0 on entry. replyPending_ is cleared only when
// the device comes back, so the same reply can be read again and again.
bool OtaDevice::GetFeature(std::uint8_t* report, std::size_t length) {
    ComeBackIfDue();
    if (unplugged() || !replyPending_ || length != reportLength_) return false;
    if (report[kIdByte] != kReportId) {
        Violation("a read of report " + Hex(report[kIdByte]) + " where report 3 is expected");
        return false;
    }
    // A dropped reply fails one read only; the next GET returns it.
    if (dropNextReply_) {
        dropNextReply_ = false;
        return false;
    }
    std::copy(lastReply_.begin(), lastReply_.end(), report);
    // Only the first successful read after the reset arms the departure, since resetAnswered_ is
    // then cleared. With goneMs 500 the device is gone from 20 ms to 520 ms after that read.
    if (resetAnswered_ && config_.restart) {
        // The reset's reply has reached the host: the device starts its new firmware.
        resetAnswered_ = false;
        away_ = true;
        // As a real device, it leaves a moment after its answer, which thus reaches the host
        // also through a kernel that drops what a vanished device still owes.
        leavesAt_ = std::chrono::steady_clock::now() + kLeavingTime;
        backAt_ = leavesAt_ + std::chrono::milliseconds(config_.restart->goneMs);
    }
    return true;
}

// The commands the device knows: byte 8 that each request must carry (byte 9 repeats the code),
// and the handler that does the work. Content packets carry their chunk length in byte 8.
const OtaDevice::CommandEntry OtaDevice::kCommands[] = {
    {kWrite, 0x06, 4, &OtaDevice::OnWrite},       {kInitNewCheck, 0x02, 0, &OtaDevice::OnInitNewCheck},
    {kGetInfo, 0x02, 0, &OtaDevice::OnGetInfo},   {kObjectCreate, 0x09, 8, &OtaDevice::OnObjectCreate},
    {kContent, 0, 0, &OtaDevice::OnContent},  // its data and padding are checked by the handler
    {kCrcCheck, 0x03, 2, &OtaDevice::OnCrcCheck}, {kUpgrade, 0x0C, 11, &OtaDevice::OnUpgrade},
    {kReset, 0x02, 0, &OtaDevice::OnReset},
};

std::uint8_t OtaDevice::Process(const std::vector<std::uint8_t>& r, std::vector<std::uint8_t>& reply) {
    // The blank frame and the sequence echo are set before any check, so every refusal still
    // echoes byte 4.
    reply = BlankReply(r.size());
    reply[kSequenceByte] = r[kSequenceByte];
    const Request request{r, "command " + Hex(r[kCommandByte])};
    if (const std::uint8_t status = CheckFrame(request)) return status;
    for (const CommandEntry& entry : kCommands) {
        if (entry.code != r[kCommandByte]) continue;
        // Content is exempt because its byte 8 is the chunk length and its data runs past byte 10.
        if (entry.code != kContent && (r[kByte8] != entry.byte8 || r[kByte9] != entry.code)) {
            Violation(request.name + ": bytes 8 and 9 must be " + Hex(entry.byte8) + " and " + Hex(entry.code));
            return kBadCommand;
        }
        if (entry.code != kContent && !ZeroFrom(r, kParameterBytes + entry.parameterBytes)) {
            Violation(request.name + ": bytes after its " + std::to_string(entry.parameterBytes) +
                      " parameter bytes must be 0");
            return kBadCommand;
        }
        const std::uint8_t status = (this->*entry.handler)(request, reply);
        // Only an accepted request advances lastSequence_; a refused one uses up no sequence
        // number.
        if (status == 0) {
            haveSequence_ = true;
            lastSequence_ = r[kSequenceByte];
        }
        return status;
    }
    Violation(request.name + ": unknown command");
    return kBadCommand;
}

// The bytes every request carries: the checksum, the fixed marks and the two sequence bytes.
std::uint8_t OtaDevice::CheckFrame(const Request& request) {
    const auto& r = request.bytes;
    std::uint8_t checksum = 0;
    // The checksum sums, modulo 256, every byte from byte 2 to the end, padding included, leaving
    // out the report id and the checksum byte.
    for (std::size_t i = kMarkAByte; i < r.size(); ++i) checksum = static_cast<std::uint8_t>(checksum + r[i]);
    if (r[kChecksumByte] != checksum) {
        Violation(request.name + ": checksum " + Hex(r[kChecksumByte]) + ", expected " + Hex(checksum));
        return kBadChecksum;
    }
    if (r[kMarkAByte] != kRequestMarkA || r[kMarkBByte] != kRequestMarkB || r[kZeroByte] != 0) {
        Violation(request.name + ": bytes 2, 3 and 5 must be 0x65, 0x3A and 0x00");
        return kBadHeader;
    }
    // Byte 4 counts every request; byte 7 keeps a fixed distance from it, except in
    // CMD_FW_OBJECT_CREATE, which repeats byte 4. CMD_FW_WRITE sets the distance.
    const std::uint8_t command = r[kCommandByte];
    const std::uint8_t sequence = r[kSequenceByte], running = r[kRunningSequenceByte];
    // A write skips the sequence check and sets the delta from its own bytes, so it can start a
    // new numbering: bytes 4 and 7 of 10 and 13 fix a delta of 3.
    if (command == kWrite) {
        sequenceDelta_ = static_cast<std::uint8_t>(running - sequence);
        return 0;
    }
    // Before any accepted request, or after a return from reset, any byte 4 is taken. After that
    // it must be the last accepted one plus one, wrapping from 255 to 0.
    if (haveSequence_ && sequence != static_cast<std::uint8_t>(lastSequence_ + 1)) {
        Violation(request.name + ": sequence byte 4 is " + std::to_string(sequence) + ", expected " +
                  std::to_string(static_cast<std::uint8_t>(lastSequence_ + 1)));
        return kBadSequence;
    }
    // With delta 3, byte 4 of 20 needs byte 7 of 23, but an object create with byte 4 of 20 needs
    // 20.
    const std::uint8_t expected7 =
        command == kObjectCreate ? sequence : static_cast<std::uint8_t>(sequence + sequenceDelta_);
    if (running != expected7) {
        Violation(request.name + ": sequence byte 7 is " + std::to_string(running) + ", expected " +
                  std::to_string(expected7));
        return kBadSequence;
    }
    return 0;
}

// Called before and after each content packet: packets 0 unplugs before the first packet, and
// packets N unplugs after the Nth. Once set, unplugged_ stays set.
bool OtaDevice::UnplugDue() {
    const OtaFault* unplug = MatchFault(OtaFault::Kind::kUnplugAfterContent, -1);
    if (unplug != nullptr && contentPackets_ >= unplug->packets) unplugged_ = true;
    return unplugged_;
}

bool OtaDevice::ZeroFrom(const std::vector<std::uint8_t>& r, std::size_t from) {
    for (std::size_t k = from; k < r.size(); ++k) {
        if (r[k] != 0) return false;
    }
    return true;
}

bool OtaDevice::Transferring(const Request& request) {
    if (phase_ == Phase::kChecking) return true;
    Violation(request.name + ": no transfer in progress");
    return false;
}

std::uint8_t OtaDevice::OnWrite(const Request& request, std::vector<std::uint8_t>&) {
    const std::uint32_t size = Le32(request.bytes, kParameterBytes);
    if (size == 0) {
        phase_ = Phase::kIdle;
    } else {
        phase_ = Phase::kSizeAnnounced;
        announcedLength_ = size;
    }
    return 0;
}

// Received data is discarded only when a size was announced. An init in any other phase still
// returns the transfer parameters, and a repeated init mid-transfer keeps the bytes received so
// far.
std::uint8_t OtaDevice::OnInitNewCheck(const Request&, std::vector<std::uint8_t>& reply) {
    if (phase_ == Phase::kSizeAnnounced) {
        phase_ = Phase::kChecking;
        received_.clear();
        runningSum_ = 0;
        objectOpen_ = false;
        objectEnd_ = 0;
    }
    Put32(reply, kObjectSizeBytes, config_.objectSize);
    Put16(reply, kChunkSizeBytes, config_.chunkSize);
    Put16(reply, kPacketsPerCheckBytes, config_.packetsPerCheck);
    return 0;
}

std::uint8_t OtaDevice::OnGetInfo(const Request&, std::vector<std::uint8_t>& reply) {
    // Bytes 10 to 14 take at most five characters; a shorter text leaves the rest 0.
    for (std::size_t k = 0; k < 5 && k < config_.infoText.size(); ++k) {
        reply[kInfoTextBytes + k] = static_cast<std::uint8_t>(config_.infoText[k]);
    }
    Put16(reply, kInfoNumberBytes, config_.infoNumber);
    return 0;
}

std::uint8_t OtaDevice::OnObjectCreate(const Request& request, std::vector<std::uint8_t>&) {
    const std::uint32_t offset = Le32(request.bytes, kParameterBytes);
    const std::uint32_t size = Le32(request.bytes, kParameterBytes + 4);
    if (!Transferring(request)) return kBadState;
    // Objects come in order with no gaps: with objectSize 4096 and 8192 bytes received, only an
    // object at 8192 of 4096 bytes is accepted.
    if (size != config_.objectSize || offset != received_.size() || offset % config_.objectSize != 0) {
        Violation(request.name + ": object at " + std::to_string(offset) + " of " + std::to_string(size) +
                  " bytes, expected one at " + std::to_string(received_.size()) + " of " +
                  std::to_string(config_.objectSize));
        return kBadState;
    }
    objectOpen_ = true;
    objectEnd_ = offset + size;
    return 0;
}

std::uint8_t OtaDevice::OnContent(const Request& request, std::vector<std::uint8_t>&) {
    const auto& r = request.bytes;
    const std::size_t chunk = r[kByte8];  // a content packet's chunk length
    // The packet is counted before any check, so refused packets also count toward the unplug
    // fault.
    ++contentPackets_;
    if (phase_ != Phase::kChecking || !objectOpen_) {
        Violation(request.name + ": content without an object");
        return kBadState;
    }
    // With 4096 bytes received of an object ending at 8192, a 56-byte chunk fits; a chunk may
    // never pass the open object's end.
    if (chunk == 0 || chunk > r.size() - kContentBytes || chunk > config_.chunkSize ||
        received_.size() + chunk > objectEnd_) {
        Violation(request.name + ": chunk of " + std::to_string(chunk) + " bytes at " +
                  std::to_string(received_.size()) + " does not fit the object ending at " +
                  std::to_string(objectEnd_));
        return kBadState;
    }
    if (!ZeroFrom(r, kContentBytes + chunk)) {
        Violation(request.name + ": bytes after the chunk's " + std::to_string(chunk) + " bytes must be 0");
        return kBadCommand;
    }
    const auto data = r.begin() + static_cast<std::ptrdiff_t>(kContentBytes);
    received_.insert(received_.end(), data, data + static_cast<std::ptrdiff_t>(chunk));
    // runningSum_ covers every accepted content byte since the init, across all objects, and the
    // CRC check compares against it.
    runningSum_ = static_cast<std::uint16_t>(runningSum_ + Sum16(&*data, chunk));
    return 0;
}

std::uint8_t OtaDevice::OnCrcCheck(const Request& request, std::vector<std::uint8_t>&) {
    if (!Transferring(request)) return kBadState;
    if (Le16(request.bytes, kParameterBytes) != runningSum_) {
        Violation(request.name + ": checksum " + std::to_string(Le16(request.bytes, kParameterBytes)) + ", expected " +
                  std::to_string(runningSum_));
        return kBadChecksum;
    }
    return 0;
}

std::uint8_t OtaDevice::OnUpgrade(const Request& request, std::vector<std::uint8_t>&) {
    // Bytes 10 to 13 hold the image length, 14 and 15 the sum, and 16 to 20 the tag.
    const std::uint32_t imageLength = Le32(request.bytes, kParameterBytes);
    const std::uint16_t sum = Le16(request.bytes, kParameterBytes + 4);
    if (!Transferring(request)) return kBadState;
    // Received bytes beyond the announced length are left out of the sum and the written file.
    if (imageLength != announcedLength_ || imageLength > received_.size()) {
        Violation(request.name + ": length " + std::to_string(imageLength) + ", announced " +
                  std::to_string(announcedLength_) + ", received " + std::to_string(received_.size()));
        return kBadState;
    }
    const auto tagBytes = request.bytes.begin() + static_cast<std::ptrdiff_t>(kParameterBytes + 6);
    const std::string tag(tagBytes, tagBytes + 5);
    if (tag != config_.upgradeTag.substr(0, 5)) {
        Violation(request.name + ": upgrade tag '" + tag + "', expected '" + config_.upgradeTag.substr(0, 5) + "'");
        return kBadCommand;
    }
    if (Sum16(received_.data(), imageLength) != sum) {
        Violation(request.name + ": image sum " + std::to_string(sum) + " does not match the received bytes");
        return kBadChecksum;
    }
    // Only a fully checked upgrade reaches this phase, which OnReset requires.
    phase_ = Phase::kUpgraded;
    ++upgradedImages_;
    if (!config_.receivedImagePath.empty()) {
        WriteOutputFile(config_.receivedImagePath, received_.data(), imageLength);
    }
    return 0;
}

std::uint8_t OtaDevice::OnReset(const Request& request, std::vector<std::uint8_t>&) {
    if (phase_ != Phase::kUpgraded) {
        Violation(request.name + ": reset before an upgrade");
        return kBadState;
    }
    // Accepting the reset only marks it answered; the device leaves after GetFeature hands out
    // this reply.
    ++resets_;
    phase_ = Phase::kIdle;
    resetAnswered_ = true;
    return 0;
}

}  // namespace kivu::emulator
