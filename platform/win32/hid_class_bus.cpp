// The HID bus of the Windows HID class driver: SetupAPI lists the interfaces, HidD_* and HidP_*
// describe them from the system's own report-descriptor parser, and feature reports go through
// HidD_SetFeature / HidD_GetFeature.
#include "windows_text.h"

#include <setupapi.h>

// The DDK headers of mingw-w64 declare C functions without C linkage.
extern "C" {
// Kept in this order: each of these needs the types of the ones before it.
// clang-format off
#include <ntdef.h>
#include <hidusage.h>
#include <hidpi.h>
#include <hidsdi.h>
// clang-format on
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/hid_bus.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {

std::string Reason(const char* operation, const std::u16string& path, DWORD code) {
    return std::string(operation) + " " + Utf16ToUtf8(path) + ": " + win32::SystemMessageUtf8(code);
}

// A removed device answers with one of these; no retry can help then.
bool MeansGone(DWORD code) {
    return code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_FILE_NOT_FOUND || code == ERROR_BAD_COMMAND ||
           code == ERROR_DEV_NOT_EXIST;
}

class PreparsedData {
public:
    explicit PreparsedData(HANDLE device) { ok_ = HidD_GetPreparsedData(device, &data_) != FALSE; }
    ~PreparsedData() {
        if (ok_) HidD_FreePreparsedData(data_);
    }
    PreparsedData(const PreparsedData&) = delete;
    PreparsedData& operator=(const PreparsedData&) = delete;
    bool ok() const { return ok_; }
    PHIDP_PREPARSED_DATA get() const { return data_; }

private:
    PHIDP_PREPARSED_DATA data_ = nullptr;
    bool ok_ = false;
};

constexpr HIDP_REPORT_TYPE kSystemType[3] = {HidP_Input, HidP_Output, HidP_Feature};

// What button and value capabilities have in common.
template <typename Caps>
HidCapRecord Common(const Caps& caps) {
    HidCapRecord record;
    record.usagePage = caps.UsagePage;
    record.reportId = caps.ReportID;
    record.isRange = caps.IsRange != FALSE;
    record.usageMin = caps.IsRange ? caps.Range.UsageMin : caps.NotRange.Usage;
    record.usageMax = caps.IsRange ? caps.Range.UsageMax : caps.NotRange.Usage;
    return record;
}

HidCapRecord FromButton(const HIDP_BUTTON_CAPS& caps) {
    HidCapRecord record = Common(caps);
    record.bitSize = 1;
    record.reportCount = 1;
    return record;
}

HidCapRecord FromValue(const HIDP_VALUE_CAPS& caps) {
    HidCapRecord record = Common(caps);
    record.bitSize = caps.BitSize;
    record.reportCount = caps.ReportCount;
    record.logicalMin = caps.LogicalMin;
    record.logicalMax = caps.LogicalMax;
    return record;
}

// The collection as the system's parser sees it; false when it will not describe it.
bool Describe(HANDLE device, HidCollection& collection) {
    PreparsedData preparsed(device);
    if (!preparsed.ok()) return false;
    HIDP_CAPS caps{};
    if (HidP_GetCaps(preparsed.get(), &caps) != HIDP_STATUS_SUCCESS) return false;
    HidCaps& out = collection.caps;
    out.usage = caps.Usage;
    out.usagePage = caps.UsagePage;
    out.inputReportByteLength = caps.InputReportByteLength;
    out.outputReportByteLength = caps.OutputReportByteLength;
    out.featureReportByteLength = caps.FeatureReportByteLength;
    out.numberInputButtonCaps = caps.NumberInputButtonCaps;
    out.numberInputValueCaps = caps.NumberInputValueCaps;
    out.numberOutputButtonCaps = caps.NumberOutputButtonCaps;
    out.numberOutputValueCaps = caps.NumberOutputValueCaps;
    out.numberFeatureButtonCaps = caps.NumberFeatureButtonCaps;
    out.numberFeatureValueCaps = caps.NumberFeatureValueCaps;
    const USHORT buttonCounts[3] = {caps.NumberInputButtonCaps, caps.NumberOutputButtonCaps,
                                    caps.NumberFeatureButtonCaps};
    const USHORT valueCounts[3] = {caps.NumberInputValueCaps, caps.NumberOutputValueCaps, caps.NumberFeatureValueCaps};
    for (int kind = 0; kind < 3; ++kind) {
        if (USHORT count = buttonCounts[kind]; count > 0) {
            std::vector<HIDP_BUTTON_CAPS> buttons(count);
            if (HidP_GetButtonCaps(kSystemType[kind], buttons.data(), &count, preparsed.get()) == HIDP_STATUS_SUCCESS) {
                for (USHORT i = 0; i < count && i < buttons.size(); ++i)
                    collection.buttonCaps[kind].push_back(FromButton(buttons[i]));
            }
        }
        if (USHORT count = valueCounts[kind]; count > 0) {
            std::vector<HIDP_VALUE_CAPS> values(count);
            if (HidP_GetValueCaps(kSystemType[kind], values.data(), &count, preparsed.get()) == HIDP_STATUS_SUCCESS) {
                for (USHORT i = 0; i < count && i < values.size(); ++i)
                    collection.valueCaps[kind].push_back(FromValue(values[i]));
            }
        }
    }
    return true;
}

// A string of the device: the HID functions take the buffer's size in bytes, at most 4093
// characters (USB string descriptors are far shorter), and may leave it unterminated.
template <typename Getter>
std::u16string DeviceString(HANDLE device, Getter getter) {
    wchar_t buffer[256] = {};
    if (!getter(device, buffer, sizeof buffer - sizeof(wchar_t))) return {};
    buffer[255] = L'\0';
    return win32::FromWide(buffer);
}

std::vector<std::u16string> InterfacePaths();

class HidClassHandle final : public HidHandle {
public:
    HidClassHandle(win32::Handle device, std::u16string path) : device_(std::move(device)), path_(std::move(path)) {}

    HidResult SetFeature(const std::uint8_t* report, std::size_t length) override {
        // HidD_SetFeature takes a writable buffer, though it only reads it.
        buffer_.assign(report, report + length);
        if (HidD_SetFeature(device_.get(), buffer_.data(), static_cast<ULONG>(length)))
            return {HidStatus::kOk, length, {}};
        return Failure("HidD_SetFeature");
    }

    HidResult GetFeature(std::uint8_t* report, std::size_t length) override {
        if (HidD_GetFeature(device_.get(), report, static_cast<ULONG>(length))) return {HidStatus::kOk, length, {}};
        return Failure("HidD_GetFeature");
    }

private:
    HidResult Failure(const char* operation) const {
        const DWORD code = GetLastError();
        return {MeansGone(code) || !StillPresent() ? HidStatus::kGone : HidStatus::kFailed, 0,
                Reason(operation, path_, code)};
    }

    // Not every HID stack answers a removed device with a code that says so (Wine's says only
    // that the request failed), so a failure is also asked whether the interface is still
    // there: retrying a device that left the bus only delays the verdict.
    bool StillPresent() const {
        // Interface paths are case-insensitive, and a caller may have written this one.
        const auto fold = [](char16_t c) {
            return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        };
        const auto same = [&](const std::u16string& path) {
            return std::ranges::equal(path, path_, [&](char16_t a, char16_t b) { return fold(a) == fold(b); });
        };
        return std::ranges::any_of(InterfacePaths(), same);
    }

    win32::Handle device_;
    std::u16string path_;
    std::vector<std::uint8_t> buffer_;
};

win32::Handle OpenDevice(const std::u16string& path, DWORD access) {
    return win32::Handle(CreateFileW(win32::Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
}

// The interface paths of the present HID interfaces, in the system's order.
std::vector<std::u16string> InterfacePaths() {
    GUID hidClass{};
    HidD_GetHidGuid(&hidClass);
    HDEVINFO set = SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::vector<std::u16string> paths;
    if (set == INVALID_HANDLE_VALUE) return paths;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &data); ++index) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || size > 65536) continue;
        // The detail structure ends in a variable-length path: it lives in a buffer of DWORDs,
        // which keeps its alignment.
        std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD) + 1, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) continue;
        const std::size_t maxChars = (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
        paths.push_back(win32::FromWide(std::wstring_view(detail->DevicePath, wcsnlen(detail->DevicePath, maxChars))));
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

class HidClassBus final : public HidBus {
public:
    std::vector<HidInterfaceInfo> Enumerate() override {
        std::vector<HidInterfaceInfo> result;
        for (const std::u16string& path : InterfacePaths()) {
            // Opened without access rights: that is enough to describe any HID interface, also
            // a mouse or a keyboard that the system holds exclusively.
            win32::Handle device = OpenDevice(path, 0);
            if (!device.valid()) continue;
            HidInterfaceInfo info;
            info.path = path;
            HIDD_ATTRIBUTES attributes{};
            attributes.Size = sizeof attributes;
            if (!HidD_GetAttributes(device.get(), &attributes)) continue;
            info.vendorId = attributes.VendorID;
            info.productId = attributes.ProductID;
            info.versionNumber = attributes.VersionNumber;
            info.product = DeviceString(device.get(), HidD_GetProductString);
            info.manufacturer = DeviceString(device.get(), HidD_GetManufacturerString);
            if (!Describe(device.get(), info.collection)) continue;
            result.push_back(std::move(info));
        }
        return result;
    }

    std::unique_ptr<HidHandle> Open(const std::u16string& path, HidAccess access, std::string* error) override {
        const DWORD rights = access == HidAccess::kReadWrite ? GENERIC_READ | GENERIC_WRITE : 0;
        win32::Handle device = OpenDevice(path, rights);
        if (!device.valid()) {
            if (error != nullptr) *error = Reason("CreateFileW", path, GetLastError());
            return nullptr;
        }
        return std::make_unique<HidClassHandle>(std::move(device), path);
    }

    // The class driver carries feature reports on a handle opened without access rights.
    bool ReportsNeedReadWrite() const override { return false; }
    std::shared_ptr<DeviceClaim> Claim(const std::u16string& path, std::string& holder) override {
        return ClaimDevice(path, holder);
    }
};

}  // namespace

std::unique_ptr<HidBus> MakeSystemHidBus() { return std::make_unique<HidClassBus>(); }

}  // namespace kivu::platform
