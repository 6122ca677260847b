/*
 * Narrows another HID bus to one device's interfaces, matched by path or physical path through
 * Names, and derives a device's stable id and a file-name tag from its path.
 */
#include "updater/hid/one_device_bus.h"

#include <algorithm>

#include "platform/text.h"

namespace kivu::hid {

std::vector<platform::HidInterfaceInfo> OneDeviceBus::Enumerate() {
    std::vector<platform::HidInterfaceInfo> records = inner_.Enumerate();
    // Records that Names rejects are dropped; the rest keep the inner bus's order.
    std::erase_if(records, [this](const platform::HidInterfaceInfo& record) { return !Names(record, id_); });
    return records;
}

std::unique_ptr<platform::HidHandle> OneDeviceBus::Open(const std::u16string& path, platform::HidAccess access,
                                                        std::string* error) {
    const std::vector<platform::HidInterfaceInfo> records = Enumerate();
    // A path passes when it is the id itself or the path of a currently shown interface, which is
    // why Open enumerates first; any other path fails with error set, and the inner bus is never
    // asked.
    if (path != id_ &&
        std::none_of(records.begin(), records.end(), [&](const auto& record) { return record.path == path; })) {
        if (error != nullptr) *error = "open " + platform::Utf16ToUtf8(path) + ": not the device this run is for";
        return nullptr;
    }
    return inner_.Open(path, access, error);
}

std::u16string StableId(const platform::HidInterfaceInfo& device,
                        const std::vector<platform::HidInterfaceInfo>& present) {
    if (device.physicalPath.empty()) return device.path;
    // Another present node with the same physical path would make it ambiguous, so the device's
    // own path is used then.
    const bool shared = std::any_of(present.begin(), present.end(), [&](const platform::HidInterfaceInfo& other) {
        return other.path != device.path && other.physicalPath == device.physicalPath;
    });
    return shared ? device.path : device.physicalPath;
}

std::u16string DeviceTag(const std::u16string& path) {
    std::u16string tag;
    for (const char16_t c : path) {
        const bool kept = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (kept) {
            tag += c;
        } else if (!tag.empty() && tag.back() != u'-') {
            tag += u'-';
        }
    }
    while (!tag.empty() && tag.back() == u'-') tag.pop_back();
    return tag;
}

}  // namespace kivu::hid
