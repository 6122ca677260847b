/*
 * Implements each OTA command as one request whose parameters go from byte 10 onward and which
 * Session::Exchange sends and retries. Reset and the content packet drive the session's send and
 * read steps themselves. OpenAndIdentify stores the device's object size, chunk size and packets
 * per check in the session geometry, which CreateObject and the transfer read, so it must run
 * first. FindAndIdentify selects the collection and then runs the handshake, giving one of three
 * outcomes.
 */
#include "updater/ota/protocol.h"

#include <chrono>

#include "platform/program_arguments.h"
#include "platform/text.h"

namespace kivu::ota {

namespace {

using std::chrono::milliseconds;

// Each entry holds the code, byte 8, the attempt log line and the pause before the reply is read;
// object creation and CRC checks log no attempt line and wait 30 ms instead of 100.
constexpr CommandInfo kWriteInfo{kCmdWrite, 0x06, u"CMD_FW_WRITE(0x27)Times....:", milliseconds(100)};
constexpr CommandInfo kInitInfo{kCmdInitNewCheck, 0x02, u"CMD_FW_INIT_NEW_CHECK(0x42)Times....:", milliseconds(100)};
constexpr CommandInfo kGetInfoInfo{kCmdGetInfo, 0x02, u"CMD_FW_GET_INFO(0x23)Times....:", milliseconds(100)};
constexpr CommandInfo kCreateInfo{kCmdObjectCreate, 0x09, nullptr, milliseconds(30)};
constexpr CommandInfo kCrcInfo{kCmdCrcCheck, 0x03, nullptr, milliseconds(30)};
constexpr CommandInfo kUpgradeInfo{kCmdUpgrade, 0x0C, u"CMD_FW_UPGRADE(0x18)Times....:", milliseconds(100)};

// Byte 9 repeats the command code in every request built here.
Report Request(const Session& session, const CommandInfo& command) {
    return session.NewRequest(command.code, command.byte8, command.code);
}

}  // namespace

bool WriteSize(Session& session, std::uint32_t size) {
    Report r = Request(session, kWriteInfo);
    r.PutLe(kReqParams, size, 4);
    return session.Exchange(kWriteInfo, std::move(r));
}

bool InitNewCheck(Session& session) { return session.Exchange(kInitInfo, Request(session, kInitInfo)); }

bool GetInfo(Session& session) { return session.Exchange(kGetInfoInfo, Request(session, kGetInfoInfo)); }

bool CreateObject(Session& session, std::uint32_t offset) {
    Report r = Request(session, kCreateInfo);
    r.PutLe(kReqParams, offset, 4);
    // The offset is at bytes 10 to 13 and the announced object size at 14 to 17, both
    // little-endian.
    r.PutLe(kReqParams + 4, session.geometry.objectSize, 4);
    return session.Exchange(kCreateInfo, std::move(r));
}

bool CheckCrc(Session& session, std::uint16_t sum) {
    Report r = Request(session, kCrcInfo);
    r.PutLe(kReqParams, sum, 2);
    return session.Exchange(kCrcInfo, std::move(r));
}

bool Upgrade(Session& session, std::uint32_t length, std::uint16_t sum, const std::string& upgradeTag) {
    Report r = Request(session, kUpgradeInfo);
    // The length is at bytes 10 to 13 and the 16-bit sum at 14 and 15, then at most five tag bytes
    // from byte 16; a longer tag is cut to five.
    r.PutLe(kReqParams, length, 4);
    r.PutLe(kReqParams + 4, sum, 2);
    for (std::size_t k = 0; k < 5 && k < upgradeTag.size(); ++k) {
        r.Put8(kReqParams + 6 + k, static_cast<std::uint8_t>(upgradeTag[k]));
    }
    return session.Exchange(kUpgradeInfo, std::move(r));
}

bool Reset(Session& session) {
    // The device reboots as it answers, so the reset has its own short schedule: a pause before
    // each attempt, one send, a 1 ms wait for the reply.
    session.retryLimit = 1;
    bool accepted = false;
    // Besides 10 attempts and a stop request, the loop ends when a send or a read finds the device
    // gone, as a rebooting device may be.
    for (int attempt = 1; attempt <= 10 && !accepted && !session.stopRequested(); ++attempt) {
        session.Log(u"MCU_RESET(0x22)Times....:" + platform::Decimal(attempt));
        session.Pause(milliseconds(50));
        Report r = session.NewRequest(kCmdReset, 0x02, kCmdReset);
        if (!session.Send(r)) break;
        const std::uint8_t sequence = r.Get8(kReqTransferSeq);
        session.Pause(milliseconds(1));
        bool gone = false;
        if (session.ReadAccepted(r, sequence, &gone)) {
            session.Pause(milliseconds(1));
            session.Accept(r);
            accepted = true;
        }
        if (gone) break;
    }
    // The limit goes back to kDefaultRetryLimit, whatever it was before the call.
    session.retryLimit = kDefaultRetryLimit;
    return accepted;
}

void SendContent(Session& session, const std::uint8_t* data, std::size_t length) {
    // Byte 8 carries the low byte of the content length; byte 9 is overwritten by the first
    // content byte, since content starts there. The send's result is not checked, and Accept moves
    // both counters on regardless.
    Report r = session.NewRequest(kCmdContent, static_cast<std::uint8_t>(length), 0);
    r.PutBytes(kReqContent, {data, length});
    session.Send(r);
    session.Accept(r);
}

bool OpenAndIdentify(Session& session, std::string& infoText, std::uint16_t& infoNumber) {
    if (!hid::OpenLink(session.link)) return false;
    // A link opened without write access still goes on when feature reports can be exchanged.
    if (!session.link.readWrite) {
        session.Log(u"Cannot open " + session.link.path + u" for reading and writing: " +
                    platform::Utf8ToUtf16(session.link.readWriteRefusal));
        if (!session.link.reportsPossible) {
            // Every exchange would fail for as long as the retry limit lasts (minutes): say why now.
            session.Log(u"The device cannot be updated without write access to its HID node: install the udev rule (" +
                        platform::Utf8ToUtf16(platform::CommandName()) +
                        u" udev-rule) or run as a user who may write to the node");
            return false;
        }
    }
    const std::uint16_t length = session.link.selectedReportLength;
    if (length < kMinReportLength || length > hid::kMaxReportLength) {
        // Such a report cannot carry the protocol's fields, or would not fit lastReply.
        session.Log(u"Feature report length " + platform::Decimal(length) + u" cannot carry the OTA protocol");
        return false;
    }
    // The handshake is a size write of 0, then CMD_FW_INIT_NEW_CHECK, whose accepted reply Accept
    // left in lastReply; the geometry is read from its bytes 15, 19 and 21.
    if (!WriteSize(session, 0)) return false;
    if (!InitNewCheck(session)) return false;
    const Report init(session.link.lastReply.data(), session.link.lastReply.size());
    session.geometry.objectSize = init.GetLe(kRepObjectSize, 4);
    session.geometry.chunkSize = static_cast<std::uint16_t>(init.GetLe(kRepChunkSize, 2));
    session.geometry.packetsPerCheck = static_cast<std::uint16_t>(init.GetLe(kRepPacketsPerCheck, 2));
    // Whether GetInfo was accepted does not change the result; the fields below come from
    // lastReply as it stands afterwards.
    GetInfo(session);
    const Report info(session.link.lastReply.data(), session.link.lastReply.size());
    infoText.clear();
    // Takes up to five characters from byte 10, ending early at a zero byte; with the number from
    // bytes 15 and 16 this gives, for example, "M0107" and 263.
    for (std::size_t k = 0; k < 5 && info.Get8(kRepInfoText + k) != 0; ++k) {
        infoText.push_back(static_cast<char>(info.Get8(kRepInfoText + k)));
    }
    infoNumber = static_cast<std::uint16_t>(info.GetLe(kRepInfoNumber, 2));
    return true;
}

bool FindOtaCollection(Session& session, hid::HidInterfaceList& interfaces, std::uint16_t vendorId,
                       std::uint16_t productId) {
    // The report ID is set on the link before a collection is selected.
    session.link.featureValueReportId = kReportId;
    if (!hid::EnumerateInterfaces(interfaces, vendorId, productId)) return false;
    if (hid::SelectCollection(interfaces, session.link)) return true;
    // A nonzero refusedReportLength is the only case logged here; finding no device returns false
    // without a line.
    if (session.link.refusedReportLength != 0) {
        // The device is there, but its report is longer than the updater can hold: say so, as for
        // a report too short for the protocol, instead of only "Cannot Find Device!".
        session.Log(u"Feature report length " + platform::Decimal(session.link.refusedReportLength) +
                    u" cannot carry the OTA protocol");
    }
    return false;
}

Identified FindAndIdentify(Session& session, hid::HidInterfaceList& interfaces, std::uint16_t vendorId,
                           std::uint16_t productId, std::string& infoText, std::uint16_t& infoNumber) {
    if (!FindOtaCollection(session, interfaces, vendorId, productId)) return Identified::kNoDevice;
    // kNoAnswer covers every failure after the device was found, including a link that cannot be
    // opened.
    return OpenAndIdentify(session, infoText, infoNumber) ? Identified::kAnswered : Identified::kNoAnswer;
}

}  // namespace kivu::ota
