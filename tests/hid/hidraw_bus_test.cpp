// The Linux system bus on a fake sysfs tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "emulator/hid/emulated_bus.h"
#include "platform/hid_descriptor.h"
#include "platform/posix/hidraw_bus.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace kivu::hid {
namespace {

// A fake sysfs tree: hidraw nodes whose device links lead into a USB device folder.
TEST(HidrawBus, EnumeratesAFakeSysfsTree) {
    // Temporary root holding a devices folder, which the class entries' device links point into,
    // and the class folder the bus is given.
    test::TempDir dir;
    namespace fs = std::filesystem;
    // Creates any missing parent folders, then writes the bytes in binary mode, since the report
    // descriptor is binary.
    auto write = [](const fs::path& file, const std::string& bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    };
    const fs::path usb = dir.path() / "devices" / "usb1" / "1-1";
    write(usb / "idVendor", "093a\n");
    write(usb / "manufacturer", "Kivu\n");
    write(usb / "product", "Kivu Receiver\n");
    write(usb / "bcdDevice", "0102\n");
    // The HID folder sits two levels under the USB device folder, whose idVendor, manufacturer,
    // product and bcdDevice files the bus reads for this interface.
    const fs::path hid = usb / "1-1:1.1" / "0003:093A:822A.0002";
    write(hid / "uevent", "DRIVER=hid-generic\nHID_ID=0003:0000093A:0000822A\nHID_NAME=Kivu Kivu Receiver\n");
    const std::vector<std::uint8_t> vendor = emulator::DefaultReportDescriptor(64);
    write(hid / "report_descriptor", std::string(vendor.begin(), vendor.end()));
    // A device with no USB folder above it, so its identity can come only from its uevent.
    const fs::path plainHid = dir.path() / "devices" / "virtual" / "0003:1234:5678.0001";
    write(plainHid / "uevent", "HID_ID=0003:00001234:00005678\nHID_NAME=Some Keyboard\n");
    write(plainHid / "report_descriptor", std::string("\x05\x01\x09\x06\xA1\x01\x75\x08\x95\x08\x81\x02\xC0", 13));
    fs::create_directories(dir.path() / "class");
    fs::create_directories(dir.path() / "class" / "hidraw10");
    fs::create_directories(dir.path() / "class" / "hidraw2");
    fs::create_directory_symlink(hid, dir.path() / "class" / "hidraw10" / "device");
    fs::create_directory_symlink(plainHid, dir.path() / "class" / "hidraw2" / "device");
    fs::create_directories(dir.path() / "class" / "hidraw3");  // no device: skipped

    // Nodes are named under the given /dev, so class entry hidraw10 becomes /dev/hidraw10.
    auto bus = platform::MakeHidrawBus((dir.path() / "class").string(), "/dev");
    std::vector<platform::HidInterfaceInfo> interfaces = bus->Enumerate();
    ASSERT_EQ(interfaces.size(), 3u);
    // hidraw2 comes before hidraw10, so nodes are ordered by number, not by name, which would put
    // hidraw10 first.
    EXPECT_EQ(interfaces[0].path, u"/dev/hidraw2");
    EXPECT_EQ(interfaces[0].vendorId, 0x1234);
    EXPECT_EQ(interfaces[0].product, u"Some Keyboard");
    EXPECT_EQ(interfaces[0].collection.caps.inputReportByteLength, 9);
    // The receiver's descriptor yields two interfaces on one node, each with the USB folder's
    // strings: the product is the USB product, not the uevent's HID_NAME, and bcdDevice 0102 reads
    // as 0x0102.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(interfaces[i].path, u"/dev/hidraw10");
        EXPECT_EQ(interfaces[i].vendorId, 0x093A);
        EXPECT_EQ(interfaces[i].productId, 0x822A);
        EXPECT_EQ(interfaces[i].manufacturer, u"Kivu");
        EXPECT_EQ(interfaces[i].product, u"Kivu Receiver");
        EXPECT_EQ(interfaces[i].versionNumber, 0x0102);
    }
    EXPECT_EQ(interfaces[2].collection.caps.featureReportByteLength, 64);
    EXPECT_EQ(interfaces[2].collection.valueCaps[2].front().reportId, 3);
    // Opening a node that does not exist gives null.
    EXPECT_EQ(bus->Open(u"/nonexistent/hidraw0", platform::HidAccess::kReadWrite), nullptr);
}

}  // namespace
}  // namespace kivu::hid
