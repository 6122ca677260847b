/*
 * Records what the devices of a run do while passing every call through to the inner bus.
 * Enumerate notes each recorded device leaving or coming back as a presence step and keeps the
 * list for Open. Open wraps the inner handle in Handle, which forwards each SET and GET and
 * appends it, with its outcome, to the Device that DeviceFor chose. The devices, their steps and
 * the last enumeration are shared under mutex_, while calls to the inner bus are made outside it.
 * Json writes the devices in the keys the scenario reader accepts.
 */
#include "emulator/hid/recording_bus.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/text.h"

namespace kivu::emulator {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Four upper-case hex digits after 0x: 2362 becomes "0x093A", which fits the buffer with its
// terminator.
std::string Id16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// report_id is left out when it is 0, which the reader takes as its default; a range writes
// usage_min and usage_max where a single usage writes usage, and the reader tells the two apart
// this way.
ordered_json RecordJson(const platform::HidCapRecord& record) {
    ordered_json item;
    item["usage_page"] = Id16(record.usagePage);
    if (record.reportId != 0) item["report_id"] = record.reportId;
    if (record.isRange) {
        item["usage_min"] = Id16(record.usageMin);
        item["usage_max"] = Id16(record.usageMax);
    } else {
        item["usage"] = Id16(record.usageMin);
    }
    item["bit_size"] = record.bitSize;
    item["report_count"] = record.reportCount;
    item["logical_min"] = record.logicalMin;
    item["logical_max"] = record.logicalMax;
    return item;
}

// A report kind with no records is left out, and so is a group with no kind at all, rather than
// being written as an empty list.
ordered_json CollectionJson(const platform::HidCollection& collection) {
    ordered_json item;
    item["usage_page"] = Id16(collection.caps.usagePage);
    item["usage"] = Id16(collection.caps.usage);
    item["input_length"] = collection.caps.inputReportByteLength;
    item["output_length"] = collection.caps.outputReportByteLength;
    item["feature_length"] = collection.caps.featureReportByteLength;
    static constexpr const char* kKinds[] = {"input", "output", "feature"};
    for (const auto& [group, lists] :
         {std::pair{"buttons", &collection.buttonCaps}, std::pair{"values", &collection.valueCaps}}) {
        ordered_json byKind = ordered_json::object();
        for (int kind = 0; kind < 3; ++kind) {
            if ((*lists)[kind].empty()) continue;
            ordered_json records = ordered_json::array();
            for (const platform::HidCapRecord& record : (*lists)[kind]) records.push_back(RecordJson(record));
            byKind[kKinds[kind]] = std::move(records);
        }
        if (!byKind.empty()) item[group] = std::move(byKind);
    }
    return item;
}

// A presence step writes only t and present. length is written only when it differs from the byte
// count, since the reader defaults it to that count.
ordered_json StepJson(const RecordedStep& step) {
    ordered_json item;
    item["t"] = step.t;
    if (step.kind == RecordedStep::Kind::kPresence) {
        item["present"] = step.present;
        return item;
    }
    item[step.kind == RecordedStep::Kind::kSet ? "set" : "get"] = HexText(step.bytes.data(), step.bytes.size());
    if (step.length != step.bytes.size()) item["length"] = step.length;
    if (step.status == platform::HidStatus::kFailed) item["failed"] = step.message;
    if (step.status == platform::HidStatus::kGone) item["gone"] = step.message;
    return item;
}

// System messages may come in the locale's code page: what is not UTF-8 becomes U+FFFD.
template <typename Json>
std::string Dump(const Json& value) {
    // Compact output with non-ASCII kept as UTF-8 rather than escaped; the replace handler keeps
    // dump from throwing on bad text.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Path, version and strings are ignored, so every interface or re-enumeration with the same id
// pair maps to one Device.
bool SameDevice(const platform::HidInterfaceInfo& a, const platform::HidInterfaceInfo& b) {
    return a.vendorId == b.vendorId && a.productId == b.productId;
}

}  // namespace

// Passes each call through and records it with its outcome.
class RecordingBus::Handle final : public platform::HidHandle {
public:
    // Holds references to the bus and to a Device; the Device keeps its address because devices_
    // holds it behind a unique_ptr, and the handle must not outlive the bus.
    Handle(RecordingBus& bus, Device& device, std::unique_ptr<platform::HidHandle> inner, std::u16string path)
        : bus_(bus), device_(device), inner_(std::move(inner)), path_(std::move(path)) {}

    platform::HidResult SetFeature(const std::uint8_t* report, std::size_t length) override {
        const platform::HidResult result = inner_->SetFeature(report, length);
        // Recorded after the call returns, so t is when the call finished; a SET records all
        // length bytes sent, whatever the outcome.
        Record(RecordedStep::Kind::kSet, report, length, length, result);
        return result;
    }

    platform::HidResult GetFeature(std::uint8_t* report, std::size_t length) override {
        // The id is saved before the call, which writes into report; a failed GET then records
        // this id alone, or no bytes for a zero length.
        const std::uint8_t id = length > 0 ? report[0] : 0;
        const platform::HidResult result = inner_->GetFeature(report, length);
        if (result.ok()) {
            Record(RecordedStep::Kind::kGet, report, length, length, result);
        } else {
            Record(RecordedStep::Kind::kGet, &id, length > 0 ? 1 : 0, length, result);
        }
        return result;
    }

private:
    // The message is built before the lock is taken; Append stamps the time under the lock, so one
    // device's steps follow the order in which their calls took the lock.
    void Record(RecordedStep::Kind kind, const std::uint8_t* bytes, std::size_t count, std::size_t length,
                const platform::HidResult& result) {
        RecordedStep step;
        step.kind = kind;
        step.bytes.assign(bytes, bytes + count);
        step.length = length;
        step.status = result.status;
        // Message strips the path so that no path reaches the file.
        if (!result.ok()) step.message = bus_.Message(result.reason, path_);
        std::lock_guard lock(bus_.mutex_);
        bus_.Append(device_, std::move(step));
    }

    RecordingBus& bus_;
    Device& device_;
    std::unique_ptr<platform::HidHandle> inner_;
    std::u16string path_;
};

RecordingBus::RecordingBus(platform::HidBus& inner, std::string recordedBy)
    : ForwardingHidBus(inner), recordedBy_(std::move(recordedBy)), begun_(platform::MonotonicMilliseconds()) {}

RecordingBus::~RecordingBus() = default;

void RecordingBus::Append(Device& device, RecordedStep step) {
    step.t = platform::MonotonicMilliseconds() - begun_;
    device.steps.push_back(std::move(step));
}

std::vector<platform::HidInterfaceInfo> RecordingBus::Enumerate() {
    // Asked outside the lock; only the comparison and the copy are made under it.
    std::vector<platform::HidInterfaceInfo> records = inner_.Enumerate();
    std::lock_guard lock(mutex_);
    // A recorded device that leaves or comes back: its reset, or its unplugging.
    for (const auto& device : devices_) {
        const bool present = std::any_of(records.begin(), records.end(), [&](const platform::HidInterfaceInfo& r) {
            return SameDevice(r, device->identity);
        });
        // A step is written only on a change, so enumerations that see the same devices add
        // nothing.
        if (present == device->present) continue;
        device->present = present;
        RecordedStep step;
        step.kind = RecordedStep::Kind::kPresence;
        step.present = present;
        Append(*device, std::move(step));
    }
    // Kept for Open, which takes a device's collections from it without enumerating again.
    lastEnumeration_ = records;
    return records;
}

RecordingBus::Device& RecordingBus::DeviceFor(const std::vector<platform::HidInterfaceInfo>& records,
                                              const std::u16string& path) {
    // One path can carry several collections, one record each; the first record gives the
    // identity.
    std::vector<platform::HidCollection> collections;
    platform::HidInterfaceInfo identity;
    for (const platform::HidInterfaceInfo& record : records) {
        if (record.path != path) continue;
        if (collections.empty()) identity = record;
        collections.push_back(record.collection);
    }
    // Only the ids and strings stay; when no record has the path, the identity stays
    // default-constructed.
    identity.path.clear();
    identity.collection = {};
    for (const auto& device : devices_) {
        // A device recorded before keeps the collections of its first opening, and the ones
        // gathered here are dropped.
        if (SameDevice(device->identity, identity)) {
            if (!device->present) {
                // Opened before an enumeration saw it back: it is back.
                device->present = true;
                RecordedStep step;
                step.kind = RecordedStep::Kind::kPresence;
                // The step's present defaults to true, so this step records a return.
                Append(*device, std::move(step));
            }
            return *device;
        }
    }
    auto device = std::make_unique<Device>();
    device->identity = std::move(identity);
    device->collections = std::move(collections);
    devices_.push_back(std::move(device));
    return *devices_.back();
}

std::unique_ptr<platform::HidHandle> RecordingBus::Open(const std::u16string& path, platform::HidAccess access,
                                                        std::string* error) {
    // When the inner open fails, nothing is recorded.
    std::unique_ptr<platform::HidHandle> inner = inner_.Open(path, access, error);
    if (!inner) return nullptr;
    std::vector<platform::HidInterfaceInfo> records;
    {
        // Copied and released, since the inner Enumerate below runs without the lock.
        std::lock_guard lock(mutex_);
        records = lastEnumeration_;
    }
    // A path the run knows without enumerating: the device's records come from a fresh look.
    if (std::none_of(records.begin(), records.end(),
                     [&](const platform::HidInterfaceInfo& r) { return r.path == path; })) {
        // The inner bus's Enumerate, not this one: it records no presence steps and leaves
        // lastEnumeration_ as it was.
        records = inner_.Enumerate();
    }
    std::lock_guard lock(mutex_);
    Device& device = DeviceFor(records, path);
    return std::make_unique<Handle>(*this, device, std::move(inner), path);
}

std::string RecordingBus::Message(const std::string& reason, const std::u16string& path) const {
    // Drops everything up to and including the first "<path>: "; a reason without it is kept
    // whole.
    const std::string where = platform::Utf16ToUtf8(path) + ": ";
    const std::size_t at = reason.find(where);
    return at == std::string::npos ? reason : reason.substr(at + where.size());
}

std::size_t RecordingBus::deviceCount() const {
    std::lock_guard lock(mutex_);
    return devices_.size();
}

// Built by hand around compact dumps so that each step stands on its own line; the lock is held
// for the whole walk.
std::string RecordingBus::Json() const {
    std::lock_guard lock(mutex_);
    // One step a line: a person can read a recording, and a diff of two shows where they part.
    std::string text = "{\"recorded_by\": " + Dump(json(recordedBy_)) + ",\n \"devices\": [";
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const Device& device = *devices_[i];
        ordered_json head;
        head["vid"] = Id16(device.identity.vendorId);
        head["pid"] = Id16(device.identity.productId);
        head["version"] = Id16(device.identity.versionNumber);
        head["product"] = platform::Utf16ToUtf8(device.identity.product);
        head["manufacturer"] = platform::Utf16ToUtf8(device.identity.manufacturer);
        ordered_json collections = ordered_json::array();
        for (const platform::HidCollection& collection : device.collections)
            collections.push_back(CollectionJson(collection));
        head["collections"] = std::move(collections);
        std::string headText = Dump(head);
        // The head always has keys, so its last character is that brace.
        headText.pop_back();  // the closing brace: the steps follow
        // The replay array opened here is closed together with the device's brace by the "]}"
        // below.
        text += (i == 0 ? "\n  " : ",\n  ") + headText + ",\n   \"replay\": [";
        for (std::size_t k = 0; k < device.steps.size(); ++k) {
            text += (k == 0 ? "\n    " : ",\n    ") + Dump(StepJson(device.steps[k]));
        }
        text += "]}";
    }
    text += "]}\n";
    return text;
}

}  // namespace kivu::emulator
