// kivu-uhid-device SCENARIO.json: makes each device of a scenario a real HID device of this
// machine's kernel through /dev/uhid, answered by the same emulated devices as the in-process
// bus (trace, received image and faults included). An unplug fault destroys the device; a reset
// destroys it and makes it anew when it comes back, and a device that arrives later is made
// then. Every HID program sees them as hardware. Runs until interrupted (Ctrl-C or SIGTERM).
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/hid/emulated_bus.h"
#include "platform/clock.h"
#include "platform/hid_bus.h"
#include "platform/posix/uhid_device.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace {

using namespace kivu;

// One device's feature reports, through a handle of the emulated bus.
class BusReports final : public platform::UhidReportHandler {
public:
    BusReports(std::unique_ptr<platform::HidHandle> handle, std::size_t featureLength)
        : handle_(std::move(handle)), featureLength_(featureLength) {}
    bool SetFeature(const std::uint8_t* report, std::size_t length) override {
        return handle_->SetFeature(report, length).ok();
    }
    bool GetFeature(std::uint8_t reportId, std::vector<std::uint8_t>& report) override {
        report.assign(featureLength_, 0);
        report[0] = reportId;
        return handle_->GetFeature(report.data(), report.size()).ok();
    }

private:
    std::unique_ptr<platform::HidHandle> handle_;
    std::size_t featureLength_;
};

struct Bridged {
    std::size_t index;
    std::unique_ptr<BusReports> reports;
    std::unique_ptr<platform::UhidDevice> device;
};

// Makes device `i` of the bus a kernel device; null with `error` set when it cannot.
std::unique_ptr<Bridged> Bridge(emulator::EmulatedBus& bus, std::size_t i, std::string& error) {
    const emulator::EmulatedDeviceConfig& config = bus.config(i);
    auto handle = bus.Open(bus.devicePath(i), platform::HidAccess::kReadWrite, &error);
    if (!handle) return nullptr;
    auto reports = std::make_unique<BusReports>(std::move(handle), config.featureLength);
    platform::UhidDescription description;
    description.name = config.manufacturer.empty() ? config.product : config.manufacturer + " " + config.product;
    description.vendorId = config.vendorId;
    description.productId = config.productId;
    description.version = config.versionNumber;
    description.reportDescriptor = config.reportDescriptor;
    // A physical path of its own, as a USB device has its port: the same when the bridge makes
    // the device anew after its reset.
    description.phys = "kivu-uhid-device/" + std::to_string(i);
    auto device = platform::UhidDevice::Create(description, *reports, error);
    if (!device) {
        error = "device " + std::to_string(i) + " (" +
                platform::Utf16ToUtf8(platform::UsbId(config.vendorId, config.productId)) + "): " + error;
        return nullptr;
    }
    std::printf("created %04X:%04X %s\n", config.vendorId, config.productId, description.name.c_str());
    std::fflush(stdout);
    return std::make_unique<Bridged>(Bridged{i, std::move(reports), std::move(device)});
}

}  // namespace

// The bridge's whole life, in order, from its argument to its end: long, as each step uses what
// the ones before made.
int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr,
                     "Usage: kivu-uhid-device SCENARIO.json\n"
                     "Makes the scenario's emulated devices real HID devices through /dev/uhid until "
                     "interrupted.\n");
        return argc == 2 ? 0 : 2;
    }
    std::string error;
    std::unique_ptr<emulator::EmulatedBus> bus = emulator::EmulatedBus::FromScenarioFile(argv[1], error);
    if (!bus) {
        std::fprintf(stderr, "kivu-uhid-device: %s\n", error.c_str());
        return 2;
    }
    using Presence = emulator::EmulatedBus::Presence;
    std::vector<std::unique_ptr<Bridged>> bridged;
    std::vector<std::size_t> away;  // devices that arrive later, or come back from a reset
    // Devices being destroyed, by index. The kernel removes a hidraw node only once every
    // feature request in flight on any hidraw node has ended, and those wait for this loop to
    // answer them: destroyed here, one device's reset would stall the others' requests until
    // the kernel's timeout. So a device leaves on a thread of its own, and comes back after.
    std::map<std::size_t, std::future<void>> leaving;
    for (std::size_t i = 0; i < bus->deviceCount(); ++i) {
        if (bus->presence(i) != Presence::kPresent) {
            away.push_back(i);
            continue;
        }
        std::unique_ptr<Bridged> device = Bridge(*bus, i, error);
        if (!device) {
            std::fprintf(stderr, "kivu-uhid-device: %s\n", error.c_str());
            return 1;
        }
        bridged.push_back(std::move(device));
    }

    platform::CatchInterrupt();
    while (!platform::InterruptRequested() && (!bridged.empty() || !away.empty())) {
        std::vector<platform::UhidDevice*> devices;
        for (const auto& b : bridged) devices.push_back(b->device.get());
        if (devices.empty()) {
            platform::SleepFor(std::chrono::milliseconds(100));
        } else {
            for (platform::UhidDevice* ready : platform::WaitForRequests(devices, std::chrono::milliseconds(100))) {
                if (!ready->Serve()) std::fprintf(stderr, "kivu-uhid-device: a device's channel failed\n");
            }
        }
        // An unplug fault takes the device away: so does the kernel. A reset takes it away for a
        // while: the kernel sees it leave and come back, as it sees a real device re-enumerate.
        for (auto b = bridged.begin(); b != bridged.end();) {
            const std::size_t index = (*b)->index;
            const Presence presence = bus->presence(index);
            if (presence == Presence::kPresent) {
                ++b;
                continue;
            }
            const emulator::EmulatedDeviceConfig& config = bus->config(index);
            std::printf("%s %04X:%04X\n", presence == Presence::kAway ? "away" : "unplugged", config.vendorId,
                        config.productId);
            std::fflush(stdout);
            if (presence == Presence::kAway) away.push_back(index);
            leaving[index] = std::async(std::launch::async, [gone = std::move(*b)]() mutable { gone.reset(); });
            b = bridged.erase(b);
        }
        std::erase_if(away, [&](std::size_t i) {
            const Presence presence = bus->presence(i);
            if (presence == Presence::kAway) return false;
            if (const auto old = leaving.find(i); old != leaving.end()) {
                if (old->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
                leaving.erase(old);
            }
            if (presence == Presence::kPresent) {
                std::unique_ptr<Bridged> device = Bridge(*bus, i, error);
                if (!device) {
                    std::fprintf(stderr, "kivu-uhid-device: %s\n", error.c_str());
                    return true;
                }
                bridged.push_back(std::move(device));
            }
            return true;
        });
    }
    return 0;
}
