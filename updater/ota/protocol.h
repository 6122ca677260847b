// The OTA command protocol's exchanges over feature report 3, and the device handshake. Each
// exchange builds its request's parameters and hands it to the session.
#pragma once

#include <cstdint>
#include <string>

#include "updater/hid/hid_device.h"
#include "updater/ota/session.h"

namespace kivu::ota {

bool WriteSize(Session& session, std::uint32_t size);
bool InitNewCheck(Session& session);
bool GetInfo(Session& session);
bool CreateObject(Session& session, std::uint32_t offset);
bool CheckCrc(Session& session, std::uint16_t sum);
bool Upgrade(Session& session, std::uint32_t length, std::uint16_t sum, const std::string& upgradeTag);
// CMD_MCU_RESET: up to 10 attempts with a retry limit of 1; true when one was accepted.
bool Reset(Session& session);
// A content packet: sent without reading a reply; the request becomes the last reply.
void SendContent(Session& session, const std::uint8_t* data, std::size_t length);

// Opens the link and runs the handshake; fills the geometry and hands back the device's info.
bool OpenAndIdentify(Session& session, std::string& infoText, std::uint16_t& infoNumber);

// Sets `session.link` to the collection the updater uses among the present interfaces with
// these identifiers (feature report kReportId), listed in `interfaces`. A device whose report
// is too long for the protocol is logged as such. False when no collection can be used.
bool FindOtaCollection(Session& session, hid::HidInterfaceList& interfaces, std::uint16_t vendorId,
                       std::uint16_t productId);

// What looking for the device and asking it who it is found.
enum class Identified { kNoDevice, kNoAnswer, kAnswered };
// FindOtaCollection, then OpenAndIdentify: the same for an update and for a probe.
Identified FindAndIdentify(Session& session, hid::HidInterfaceList& interfaces, std::uint16_t vendorId,
                           std::uint16_t productId, std::string& infoText, std::uint16_t& infoNumber);

}  // namespace kivu::ota
