/*
 * Tests how the HID layer picks and opens a device interface. SelectCollection gets hand-built
 * interface lists and must fill the link's path and report length from the first record that meets
 * the link's criteria. The bus fixture puts an emulated bus into the platform so that
 * EnumerateInterfaces, SelectCollection and OpenLink run in that order against emulated devices.
 * Enumeration's list feeds selection, and selection's path feeds opening.
 */
#include "updater/hid/hid_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "emulator/hid/emulated_bus.h"
#include "platform/hid_descriptor.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace kivu::hid {
namespace {

using platform::HidCapRecord;

// Builds a record with only a path, a feature report length and the report ids of its feature
// value and button capabilities, one capability per id in the given order, so each case states
// just what selection looks at.
HidInterfaceRecord Record(const char16_t* path, std::uint16_t featureLength, std::vector<std::uint8_t> valueIds,
                          std::vector<std::uint8_t> buttonIds = {}) {
    HidInterfaceRecord record;
    record.path = path;
    record.capabilities.featureReportByteLength = featureLength;
    for (std::uint8_t id : valueIds) record.featureValueCaps.push_back(HidCapRecord{.reportId = id});
    for (std::uint8_t id : buttonIds) record.featureButtonCaps.push_back(HidCapRecord{.reportId = id});
    return record;
}

TEST(SelectCollection, FirstPassingRecordOnFeatureReport3) {
    // Each case expects selection to take the first record whose first feature value capability
    // has report id 3 and whose feature report is at most 260 bytes; in the second case, a fails
    // with no capability, b passes with {3, 4}, and c is never reached, giving path b and length
    // 64.
    struct Case {
        const char* label;
        std::vector<HidInterfaceRecord> records;
        bool selected;
        std::u16string path;
        std::uint16_t length;
    } cases[] = {
        {"empty list", {}, false, u"", 0},
        {"first passing wins", {Record(u"a", 8, {}), Record(u"b", 64, {3, 4}), Record(u"c", 32, {3})}, true, u"b", 64},
        {"only the first value capability counts", {Record(u"a", 64, {4, 3})}, false, u"", 0},
        {"button capabilities are not values", {Record(u"a", 64, {}, {3})}, false, u"", 0},
        {"no report 3", {Record(u"a", 64, {1}), Record(u"b", 64, {2})}, false, u"", 0},
        {"a report longer than 260 bytes is refused",
         {Record(u"a", 261, {3}), Record(u"b", 260, {3})},
         true,
         u"b",
         260},
    };
    // A fresh link per case asks only for feature value report 3, so one case's selection cannot
    // leak into the next.
    for (Case& c : cases) {
        HidInterfaceList list;
        list.interfaces = c.records;
        // count is kept in step with interfaces, as the emulated test below shows enumeration
        // leaving both.
        list.count = static_cast<std::int32_t>(c.records.size());
        HidLink link;
        link.featureValueReportId = 3;
        EXPECT_EQ(SelectCollection(list, link), c.selected) << c.label;
        // On a failed selection the path must stay empty; the length is checked only when
        // something was chosen.
        EXPECT_EQ(link.path, c.path) << c.label;
        if (c.selected) {
            EXPECT_EQ(link.selectedReportLength, c.length) << c.label;
        }
    }
}

// Two links over the same list, one matched by usage page and usage, the other by input report
// length, where the chosen length is the mouse's input length 4 rather than its feature length 0.
TEST(SelectCollection, UsageAndLengthCriteria) {
    HidInterfaceList list;
    HidInterfaceRecord mouse = Record(u"mouse", 0, {});
    mouse.capabilities.usagePage = 1;
    mouse.capabilities.usage = 2;
    mouse.capabilities.inputReportByteLength = 4;
    HidInterfaceRecord vendor = Record(u"vendor", 64, {3});
    vendor.capabilities.usagePage = 0xFF00;
    vendor.capabilities.usage = 1;
    list.interfaces = {mouse, vendor};
    HidLink byUsage;
    byUsage.usagePage = 0xFF00;
    byUsage.usage = 1;
    ASSERT_TRUE(SelectCollection(list, byUsage));
    EXPECT_EQ(byUsage.path, u"vendor");
    HidLink byLength;
    byLength.inputReportLength = 4;
    ASSERT_TRUE(SelectCollection(list, byLength));
    EXPECT_EQ(byLength.path, u"mouse");
    EXPECT_EQ(byLength.selectedReportLength, 4);
}

class BusTest : public ::testing::Test {
protected:
    // The fixture owns the emulated bus, so the pointer handed to the platform stays valid for the
    // whole test.
    void Install(std::vector<emulator::EmulatedDeviceConfig> devices) {
        bus_ = std::make_unique<emulator::EmulatedBus>(std::move(devices));
        platform::SetHidBus(bus_.get());
    }
    // Unhooks the bus before bus_ is destroyed, so no later test reaches a destroyed bus.
    void TearDown() override { platform::SetHidBus(nullptr); }
    std::unique_ptr<emulator::EmulatedBus> bus_;
};

TEST_F(BusTest, EnumerateSelectAndOpenThroughTheBus) {
    emulator::EmulatedDeviceConfig mouse;
    mouse.vendorId = 0x093A;
    mouse.productId = 0x822A;
    mouse.product = "Kivu Mouse";
    mouse.manufacturer = "Kivu";
    mouse.ota = emulator::OtaConfig{};
    emulator::EmulatedDeviceConfig other;
    other.vendorId = 0x1234;
    other.productId = 0x5678;
    // other comes first in the bus's list; only the mouse has an OtaConfig and matches the ids
    // enumerated below.
    Install({other, mouse});

    HidInterfaceList list;
    ASSERT_TRUE(EnumerateInterfaces(list, 0x093A, 0x822A));
    EXPECT_EQ(list.count, 2);  // the mouse collection and the vendor collection
    EXPECT_EQ(list.productName, u"Kivu Mouse");
    EXPECT_EQ(list.lastAttributes.vendorId, 0x093A);
    HidLink link;
    link.featureValueReportId = 3;
    ASSERT_TRUE(SelectCollection(list, link));
    EXPECT_EQ(link.selectedReportLength, 65);
    ASSERT_TRUE(OpenLink(link));
    EXPECT_NE(link.handle, nullptr);

    // Enumerating other identifiers replaces the list.
    EXPECT_FALSE(EnumerateInterfaces(list, 0xABCD, 0x1234));
    // A failed enumeration empties count and interfaces both, not just returns false.
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(list.interfaces.empty());

    // A device that answers nothing: the set is not reported, the read fails.
    std::uint8_t report[65] = {3};
    HidLink plain;
    plain.path = u"emulated:0";
    ASSERT_TRUE(OpenLink(plain));
    // Sending succeeds even though nothing answers; only the read shows the missing reply.
    EXPECT_TRUE(SendData2Dev(plain.handle.get(), report, sizeof report, 1000));
    EXPECT_FALSE(ReadReport(plain.handle.get(), report, sizeof report));
    HidLink missing;
    missing.path = u"emulated:9";
    // A path the bus does not list gives no link.
    EXPECT_FALSE(OpenLink(missing));
}

}  // namespace
}  // namespace kivu::hid
