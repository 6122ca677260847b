/*
 * Makes a virtual HID device through /dev/uhid and answers the kernel's feature-report requests
 * for it through a UhidReportHandler. Create opens the node without blocking and sends
 * UHID_CREATE2. A caller then waits with WaitForRequests and calls Serve on each device it
 * returns, which drains every queued event. Destroying the device sends UHID_DESTROY and closes
 * the node.
 */
#include "platform/posix/uhid_device.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace kivu::platform {

namespace {

// A short write counts as a failure, since the kernel takes an event only whole; only EINTR is
// retried.
bool WriteEvent(int fd, const uhid_event& event) {
    for (;;) {
        const ssize_t written = write(fd, &event, sizeof event);
        if (written == static_cast<ssize_t>(sizeof event)) return true;
        if (written < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

std::unique_ptr<UhidDevice> UhidDevice::Create(const UhidDescription& description, UhidReportHandler& handler,
                                               std::string& error) {
    // The kernel accepts at most HID_MAX_DESCRIPTOR_SIZE bytes, which is also the size of rd_data
    // that the copy below fills.
    if (description.reportDescriptor.empty() || description.reportDescriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
        error = "the report descriptor must hold 1 to " + std::to_string(HID_MAX_DESCRIPTOR_SIZE) + " bytes";
        return nullptr;
    }
    const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        error = Failure("open", "/dev/uhid", ErrnoMessage(code));
        // What to do about it, for the two usual causes.
        if (code == ENOENT || code == ENODEV) error += " (load the uhid module as root: modprobe uhid)";
        if (code == EACCES || code == EPERM) error += " (run as root, or as a user who may write to /dev/uhid)";
        return nullptr;
    }
    // Owned before UHID_CREATE2 is sent, so that a failed send still runs the destructor, which
    // closes the node.
    std::unique_ptr<UhidDevice> device(new UhidDevice(fd, handler));
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& create = event.u.create2;
    // The event is zero-filled and at most size - 1 bytes are copied, so the name stays
    // terminated; a longer one is cut short.
    std::strncpy(reinterpret_cast<char*>(create.name), description.name.c_str(), sizeof create.name - 1);
    std::strncpy(reinterpret_cast<char*>(create.phys), description.phys.c_str(), sizeof create.phys - 1);
    // The size check above keeps the count within 16 bits.
    create.rd_size = static_cast<std::uint16_t>(description.reportDescriptor.size());
    create.bus = 0x03;  // BUS_USB: what the updater's devices are
    create.vendor = description.vendorId;
    create.product = description.productId;
    create.version = description.version;
    std::memcpy(create.rd_data, description.reportDescriptor.data(), description.reportDescriptor.size());
    if (!WriteEvent(fd, event)) {
        error = Failure("UHID_CREATE2", "", ErrnoMessage(errno));
        return nullptr;
    }
    return device;
}

UhidDevice::~UhidDevice() {
    uhid_event event{};
    event.type = UHID_DESTROY;
    WriteEvent(fd_, event);
    close(fd_);
}

bool UhidDevice::Serve() {
    for (;;) {
        uhid_event event{};
        const ssize_t got = read(fd_, &event, sizeof event);
        // The node does not block: EAGAIN means the queue is empty, and this counts as success.
        // EINTR is also success, so the caller polls again. Any other error ends serving.
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        // The kernel's events are at least their type and their own part of the union.
        if (got < static_cast<ssize_t>(sizeof event.type)) return false;
        uhid_event reply{};
        switch (event.type) {
            case UHID_SET_REPORT: {
                const auto& request = event.u.set_report;
                // The kernel's size is clamped to the data array, so the handler never reads past
                // it.
                const std::size_t size = std::min<std::size_t>(request.size, sizeof request.data);
                // Only feature reports that carry data reach the handler; any other request is
                // refused with EIO.
                bool ok = request.rtype == UHID_FEATURE_REPORT && size > 0;
                if (ok) ok = handler_.SetFeature(request.data, size);
                reply.type = UHID_SET_REPORT_REPLY;
                // The reply repeats the request's id, which is how the kernel matches it to the
                // waiting request.
                reply.u.set_report_reply.id = request.id;
                reply.u.set_report_reply.err = ok ? 0 : EIO;
                if (!WriteEvent(fd_, reply)) return false;
                break;
            }
            case UHID_GET_REPORT: {
                const auto& request = event.u.get_report;
                std::vector<std::uint8_t> report;
                // An empty report, or one larger than the reply's data array, is refused, so the
                // copy below always fits.
                const bool ok = request.rtype == UHID_FEATURE_REPORT && handler_.GetFeature(request.rnum, report) &&
                                !report.empty() && report.size() <= UHID_DATA_MAX;
                reply.type = UHID_GET_REPORT_REPLY;
                reply.u.get_report_reply.id = request.id;
                reply.u.get_report_reply.err = ok ? 0 : EIO;
                if (ok) {
                    reply.u.get_report_reply.size = static_cast<std::uint16_t>(report.size());
                    std::memcpy(reply.u.get_report_reply.data, report.data(), report.size());
                }
                if (!WriteEvent(fd_, reply)) return false;
                break;
            }
            default:  // start, stop, open, close, output reports: nothing to answer
                break;
        }
    }
}

std::vector<UhidDevice*> WaitForRequests(const std::vector<UhidDevice*>& devices, std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    // fds keeps the order of devices, so index i names the same device in both.
    for (UhidDevice* device : devices) fds.push_back({device->fd(), POLLIN, 0});
    std::vector<UhidDevice*> ready;
    // A time-out or a poll error gives an empty list. Any revents, POLLERR and POLLHUP included,
    // marks the device ready, and Serve then reports its failure.
    if (poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) return ready;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents != 0) ready.push_back(devices[i]);
    }
    return ready;
}

}  // namespace kivu::platform
