/*
 * Runs one firmware transfer over a session whose handshake has filled the geometry. It announces
 * the size, runs the init check, creates the first object, then streams the chunks with CRC checks
 * and new objects, and ends with a final check, the upgrade and a reset. Pauses between steps
 * count from the last report, and progress climbs from 0 to 100. A failed command logs a line and
 * returns false; a stop request or a failed reset returns false without a line from here.
 */
#include "updater/ota/transfer.h"

#include <chrono>

#include "updater/log/log.h"
#include "updater/ota/protocol.h"

namespace kivu::ota {

namespace {

using std::chrono::milliseconds;

bool Fail(const char16_t* line) {
    WriteLog(line);
    return false;
}

}  // namespace

bool TransferImage(UpdateEngine& engine) {
    const FirmwareImage& image = engine.image;
    const auto imageLength = static_cast<std::uint32_t>(image.length);
    Session& session = engine.session;
    const DeviceGeometry& geometry = session.geometry;

    // The transfer sequence restarts at 1, and the first pause counts from now rather than from
    // the handshake's last report.
    session.transferSequence = 1;
    session.StartPausesNow();
    engine.ReportProgress(0);
    session.Pause(milliseconds(50));
    if (!WriteSize(session, imageLength)) return Fail(u"CMD_FW_WRITE(0x27)....:Failed");
    engine.ReportProgress(10);
    session.Pause(milliseconds(50));
    if (!InitNewCheck(session)) return Fail(u"CMD_FW_INIT_NEW_CHECK(0x42)....:Failed");
    engine.ReportProgress(20);
    session.Pause(milliseconds(50));
    if (!CreateObject(session, 0)) return Fail(u"CMD_FW_OBJECT_CREATE(0x25)....:Failed");
    engine.ReportProgress(30);
    session.Pause(milliseconds(50));

    std::uint32_t packetsSinceCheck = 0;
    std::uint32_t bytesSent = 0;
    std::uint16_t runningSum = 0;
    const std::size_t n = image.chunks.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (session.stopRequested()) return false;
        const FirmwareChunk& chunk = image.chunks[i];
        ++packetsSinceCheck;
        bytesSent += chunk.length;
        // runningSum accumulates over every chunk sent so far and wraps at 65536; a check does not
        // reset it.
        runningSum = static_cast<std::uint16_t>(runningSum + chunk.sum16);
        SendContent(session, chunk.data.data(), chunk.length);
        // bytesSent counts padded chunk lengths, which end on object boundaries. With objectSize
        // 4096, chunkSize 256 and packetsPerCheck 8, a check follows every 8th chunk, and the 16th
        // chunk also creates the object at 4096.
        const bool objectFilled = geometry.objectSize != 0 && bytesSent % geometry.objectSize == 0;
        if (packetsSinceCheck >= geometry.packetsPerCheck || objectFilled) {
            session.Pause(milliseconds(50));
            if (!CheckCrc(session, runningSum)) return Fail(u"CMD_FW_CRC_CHECK(0x41)....:Failed");
            session.Pause(milliseconds(50));
            if (objectFilled) {
                if (!CreateObject(session, bytesSent)) return Fail(u"CMD_FW_OBJECT_CREATE(0x25)....:Failed");
                session.Pause(milliseconds(50));
            }
            packetsSinceCheck = 0;
        }
        // contentPause is read again for every chunk, so a change takes effect during the
        // transfer.
        session.Pause(milliseconds(engine.contentPause.load()));
        // Progress runs from 30 toward 80: chunk 50 of 100 reports 55.
        engine.ReportProgress(static_cast<std::int32_t>(30.0f + 50.0f * static_cast<float>(i) / static_cast<float>(n)));
    }

    engine.ReportProgress(80);
    session.Pause(milliseconds(50));
    if (!CheckCrc(session, runningSum)) return Fail(u"CMD_FW_CRC_CHECK(0x41)....:Failed");
    engine.ReportProgress(85);
    session.Pause(milliseconds(50));
    // Upgrade gets the image length including the trailer and image.sum16, not the padded bytes
    // that were sent.
    if (!Upgrade(session, imageLength, image.sum16, engine.upgradeTag))
        return Fail(u"CMD_FW_UPGRADE_(0x18)....:Failed");
    engine.ReportProgress(90);
    session.Pause(milliseconds(50));
    if (!Reset(session)) return false;
    engine.ReportProgress(100);
    session.Pause(milliseconds(50));
    return true;
}

}  // namespace kivu::ota
