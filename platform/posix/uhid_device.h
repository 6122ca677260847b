// A HID device made in user space through /dev/uhid: the kernel parses its report descriptor,
// presents it as /dev/hidrawN with its sysfs entries, and forwards every feature report to the
// process that made it. Linux only; the uhid bridge uses it to put the emulated devices behind
// the kernel's HID stack.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivu::platform {

struct UhidDescription {
    std::string name;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t version = 0;
    std::vector<std::uint8_t> reportDescriptor;
    std::string phys = "kivu-uhid-device";  // the physical path the kernel shows (HID_PHYS)
};

// What answers the kernel's feature-report requests for one device.
class UhidReportHandler {
public:
    virtual ~UhidReportHandler() = default;
    // report[0] is the report id; false fails the request (the caller's ioctl gets EIO).
    virtual bool SetFeature(const std::uint8_t* report, std::size_t length) = 0;
    // Fills `report` (report[0] = `reportId`) with the reply; false fails the request.
    virtual bool GetFeature(std::uint8_t reportId, std::vector<std::uint8_t>& report) = 0;
};

class UhidDevice {
public:
    ~UhidDevice();  // destroys the device: its hidraw node goes, as at an unplug
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // Null, with `error` set, when /dev/uhid cannot be opened or refuses the device.
    static std::unique_ptr<UhidDevice> Create(const UhidDescription& description, UhidReportHandler& handler,
                                              std::string& error);

    // Answers the kernel's pending requests; false when the device's channel failed.
    bool Serve();
    int fd() const { return fd_; }

private:
    UhidDevice(int fd, UhidReportHandler& handler) : fd_(fd), handler_(handler) {}
    int fd_;
    UhidReportHandler& handler_;
};

// Waits until one of the devices has a request or `timeout` passes; returns the ready ones.
std::vector<UhidDevice*> WaitForRequests(const std::vector<UhidDevice*>& devices, std::chrono::milliseconds timeout);

}  // namespace kivu::platform
