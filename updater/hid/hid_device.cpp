/*
 * Finds the interfaces with one vendor and product id on the current HID bus, picks the collection
 * that meets a link's report criteria, claims and opens it, and moves feature reports through its
 * handle. EnumerateInterfaces fills a HidInterfaceList. SelectCollection reads that list and
 * writes the chosen path and report length into a HidLink. OpenLink opens that path, and
 * SendData2Dev and ReadReport then use the link's handle, so the calls go in that order.
 */
#include "updater/hid/hid_device.h"

#include <string>

#include "platform/debug_output.h"
#include "platform/text.h"

namespace kivu::hid {

using platform::HidReportType;

// Every call starts from an empty list, so nothing from an earlier enumeration remains; the result
// is false when no present interface has both ids.
bool EnumerateInterfaces(HidInterfaceList& list, std::uint16_t vendorId, std::uint16_t productId) {
    list = HidInterfaceList{};
    list.wantedVendorId = vendorId;
    list.wantedProductId = productId;
    bool found = false;
    for (platform::HidInterfaceInfo& info : platform::CurrentHidBus().Enumerate()) {
        if (info.vendorId != vendorId || info.productId != productId) continue;
        found = true;
        list.lastAttributes = {12, info.vendorId, info.productId, info.versionNumber};
        HidInterfaceRecord record;
        record.path = info.path;
        record.capabilities = info.collection.caps;
        // Index 0, 1 and 2 of the cap arrays are taken as input, output and feature; moving is
        // possible because info lives in the vector returned by Enumerate, which is dropped after
        // the loop.
        record.inputButtonCaps = std::move(info.collection.buttonCaps[0]);
        record.outputButtonCaps = std::move(info.collection.buttonCaps[1]);
        record.featureButtonCaps = std::move(info.collection.buttonCaps[2]);
        record.inputValueCaps = std::move(info.collection.valueCaps[0]);
        record.outputValueCaps = std::move(info.collection.valueCaps[1]);
        record.featureValueCaps = std::move(info.collection.valueCaps[2]);
        // The strings are held in 256 units, as the platform's string queries fill them.
        list.productName = info.product.substr(0, 255);
        list.manufacturerName = info.manufacturer.substr(0, 255);
        list.interfaces.push_back(std::move(record));
        // count follows interfaces.size() after each push, while the names above are overwritten
        // by each match and so describe the last one.
        list.count = static_cast<std::int32_t>(list.interfaces.size());
    }
    return found;
}

namespace {

std::uint16_t ByteLength(const HidInterfaceRecord& record, HidReportType type) {
    switch (type) {
        case HidReportType::kInput: return record.capabilities.inputReportByteLength;
        case HidReportType::kOutput: return record.capabilities.outputReportByteLength;
        default: return record.capabilities.featureReportByteLength;
    }
}

const std::vector<platform::HidCapRecord>& Caps(const HidInterfaceRecord& record, HidReportType type, bool value) {
    switch (type) {
        case HidReportType::kInput: return value ? record.inputValueCaps : record.inputButtonCaps;
        case HidReportType::kOutput: return value ? record.outputValueCaps : record.outputButtonCaps;
        default: return value ? record.featureValueCaps : record.featureButtonCaps;
    }
}

struct Criterion {
    HidReportType type;
    bool value;  // value capabilities (else buttons)
    std::uint8_t reportId;
    std::uint16_t length;
};

}  // namespace

// Criteria run in table order, value ones first. passes can only fall, and each set criterion
// rewrites selectedReportLength, so it ends as the last one's length. Example:
// featureValueReportId 5, first feature value cap with id 5 and featureReportByteLength 65 passes
// with 65; with 300 the record is refused and refusedReportLength becomes 300.
bool SelectCollection(const HidInterfaceList& list, HidLink& link) {
    // Cleared once per call, so it keeps the length of the last record refused for size, whatever
    // records come after.
    link.refusedReportLength = 0;
    const Criterion criteria[] = {
        {HidReportType::kInput, true, link.inputValueReportId, link.inputReportLength},
        {HidReportType::kOutput, true, link.outputValueReportId, link.outputReportLength},
        {HidReportType::kFeature, true, link.featureValueReportId, link.featureReportLength},
        {HidReportType::kInput, false, link.inputButtonReportId, link.inputButtonReportLength},
        {HidReportType::kOutput, false, link.outputButtonReportId, link.outputButtonReportLength},
        {HidReportType::kFeature, false, link.featureButtonReportId, link.featureButtonReportLength},
    };
    for (const HidInterfaceRecord& record : list.interfaces) {
        bool passes = true;
        // Usage filters only when both usage and usagePage are set; one without the other compares
        // nothing.
        if (link.usage != 0 && link.usagePage != 0) {
            passes = record.capabilities.usage == link.usage && record.capabilities.usagePage == link.usagePage;
        }
        for (const Criterion& c : criteria) {
            if (c.reportId != 0) {
                const auto& caps = Caps(record, c.type, c.value);
                // Only the first capability record of that kind is compared, and a record with
                // none of that kind fails.
                passes = passes && !caps.empty() && caps.front().reportId == c.reportId;
                link.selectedReportLength = passes ? ByteLength(record, c.type) : 0;
                // A report that cannot fit lastReply would overflow it: such a device is refused.
                if (link.selectedReportLength > kMaxReportLength) {
                    link.refusedReportLength = link.selectedReportLength;
                    passes = false;
                    link.selectedReportLength = 0;
                }
            }
            if (c.length != 0) {
                passes = passes && ByteLength(record, c.type) == c.length;
                link.selectedReportLength = passes ? ByteLength(record, c.type) : 0;
            }
        }
        if (passes) {
            link.path = record.path;
            return true;
        }
    }
    return false;
}

bool OpenLink(HidLink& link) {
    link.handle.reset();
    link.readWriteRefusal.clear();
    link.heldBy.clear();
    // The new claim before the old one goes, so that no other process slips in between.
    platform::HidBus& bus = platform::CurrentHidBus();
    std::shared_ptr<platform::DeviceClaim> claim = bus.Claim(link.path, link.heldBy);
    link.claim = std::move(claim);
    // When Claim gives nothing, heldBy holds what it wrote and no open is tried.
    if (!link.claim) return false;
    link.handle = bus.Open(link.path, platform::HidAccess::kReadWrite, &link.readWriteRefusal);
    link.readWrite = link.handle != nullptr;
    // readWrite stays false and readWriteRefusal keeps the first attempt's reason; reportsPossible
    // then depends on whether the bus needs read-write for reports.
    if (!link.handle) link.handle = bus.Open(link.path, platform::HidAccess::kNone);
    link.reportsPossible = link.readWrite || !bus.ReportsNeedReadWrite();
    return link.handle != nullptr;
}

namespace {

platform::HidResult NoHandle() { return {platform::HidStatus::kFailed, 0, "the device is not open"}; }

}  // namespace

bool SendData2Dev(platform::HidHandle* handle, const std::uint8_t* report, std::size_t length, std::int32_t retryLimit,
                  platform::HidResult* outcome) {
    // A null handle yields the NoHandle failure instead of a call, so it is logged and passed on
    // like any bus failure.
    const platform::HidResult result = handle != nullptr ? handle->SetFeature(report, length) : NoHandle();
    if (!result.ok()) platform::DebugOutput(u"SendData2Dev false,Count:" + platform::Decimal(retryLimit));
    if (outcome != nullptr) *outcome = result;
    return true;
}

bool ReadReport(platform::HidHandle* handle, std::uint8_t* report, std::size_t length, platform::HidResult* outcome) {
    const platform::HidResult result = handle != nullptr ? handle->GetFeature(report, length) : NoHandle();
    if (outcome != nullptr) *outcome = result;
    return result.ok();
}

}  // namespace kivu::hid
