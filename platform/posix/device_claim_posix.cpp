// Claims through flock(2) on the device node. /proc/locks names the holder: its lines read
// "1: FLOCK  ADVISORY  WRITE 4711 00:05:1234 0 EOF" (pid, then the file's device in hex and its
// inode).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/device_claim.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {

class FlockClaim final : public DeviceClaim {
public:
    explicit FlockClaim(int fd) : fd_(fd) {}
    ~FlockClaim() override { close(fd_); }  // closing the file releases the lock

private:
    int fd_;
};

std::string ProcessName(const std::string& pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? std::string() : " (" + name + ")";
}

std::string HolderOf(const struct stat& node) {
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long long>(node.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string ordinal, kind, mode, access, pid, id;
        fields >> ordinal >> kind;
        if (kind != "FLOCK") continue;  // "->" marks a waiter, other kinds are not ours
        fields >> mode >> access >> pid >> id;
        if (id == file) return "process " + pid + ProcessName(pid);
    }
    return "another process";
}

}  // namespace

std::unique_ptr<DeviceClaim> TakeSystemDeviceClaim(const std::u16string& path, bool& heldElsewhere,
                                                   std::string& holder) {
    heldElsewhere = false;
    const std::string native = NativePath(path);
    // Read access is enough to lock; a node this user cannot open at all cannot be updated by
    // it either, and the open for the update says why.
    const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return std::make_unique<FlockClaim>(fd);
    if (errno == EWOULDBLOCK) {
        struct stat node {};
        heldElsewhere = true;
        holder = fstat(fd, &node) == 0 ? HolderOf(node) : "another process";
    }
    close(fd);
    return nullptr;
}

}  // namespace kivu::platform
