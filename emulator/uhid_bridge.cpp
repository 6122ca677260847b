// kivu-uhid-device SCENARIO.json: makes each device of a scenario a real HID device of this
// machine's kernel through /dev/uhid, answered by the same emulated devices as the in-process
// bus (trace, received image and faults included); an unplug fault destroys the device. Every
// HID program then sees them as hardware. Runs until interrupted (Ctrl-C or SIGTERM).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "emulator/hid/emulated_bus.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "Usage: kivu-uhid-device SCENARIO.json\n"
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
    std::vector<Bridged> bridged;
    for (std::size_t i = 0; i < bus->deviceCount(); ++i) {
        const emulator::EmulatedDeviceConfig& config = bus->config(i);
        auto handle = bus->Open(bus->devicePath(i), platform::HidAccess::kReadWrite, &error);
        if (!handle) {
            std::fprintf(stderr, "kivu-uhid-device: %s\n", error.c_str());
            return 1;
        }
        auto reports = std::make_unique<BusReports>(std::move(handle), config.featureLength);
        platform::UhidDescription description;
        description.name = config.manufacturer.empty() ? config.product : config.manufacturer + " " + config.product;
        description.vendorId = config.vendorId;
        description.productId = config.productId;
        description.version = config.versionNumber;
        description.reportDescriptor = config.reportDescriptor;
        auto device = platform::UhidDevice::Create(description, *reports, error);
        if (!device) {
            std::fprintf(stderr, "kivu-uhid-device: device %zu (%04X:%04X): %s\n", i, config.vendorId,
                         config.productId, error.c_str());
            return 1;
        }
        std::printf("created %04X:%04X %s\n", config.vendorId, config.productId, description.name.c_str());
        bridged.push_back({i, std::move(reports), std::move(device)});
    }
    std::fflush(stdout);

    platform::CatchInterrupt();
    while (!platform::InterruptRequested() && !bridged.empty()) {
        std::vector<platform::UhidDevice*> devices;
        for (const Bridged& b : bridged) devices.push_back(b.device.get());
        for (platform::UhidDevice* ready : platform::WaitForRequests(devices, std::chrono::milliseconds(100))) {
            if (!ready->Serve()) std::fprintf(stderr, "kivu-uhid-device: a device's channel failed\n");
        }
        // An unplug fault takes the device away: so does the kernel.
        std::erase_if(bridged, [&](const Bridged& b) {
            if (!bus->unplugged(b.index)) return false;
            std::printf("unplugged %04X:%04X\n", bus->config(b.index).vendorId, bus->config(b.index).productId);
            std::fflush(stdout);
            return true;
        });
    }
    return 0;
}
