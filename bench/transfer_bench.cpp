// A whole TransferImage of a 131,040-byte file against the emulated device with the real
// pacer, for the DEVICE 0 and DEVICE 1 content pauses, on a quiet machine and with a busy
// thread on every other core. The pauses the procedure asks for are the protocol's floor;
// printed beside them: the wall time, their ratio (goal: within 1.003), the overshoot per
// pause, and the transferring thread's CPU time as a share of the wall time (goal: under 1%,
// no busy waiting).
// Usage: transfer_bench [FILE_BYTES]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <time.h>

#include "emulator/hid/emulated_bus.h"
#include "platform/clock.h"
#include "platform/pacer.h"
#include "platform/text.h"
#include "tests/support/emulated_device.h"
#include "updater/log/log.h"
#include "updater/ota/transfer.h"
#include "updater/ota/update_engine.h"

namespace {

// Sleeps as the real pacer does and adds up what was asked for.
class MeasuringPacer final : public kivu::platform::Pacer {
public:
    void Pause(std::chrono::milliseconds duration) override {
        requested_ += duration;
        ++pauses_;
        kivu::platform::SleepFor(duration);
    }
    void PauseUntil(kivu::platform::Deadline deadline, std::chrono::milliseconds duration) override {
        requested_ += duration;
        ++pauses_;
        kivu::platform::SleepUntil(deadline);
    }
    std::chrono::milliseconds requested() const { return requested_; }
    long pauses() const { return pauses_; }

private:
    std::chrono::milliseconds requested_{0};
    long pauses_ = 0;
};

// The calling thread's CPU time: the busy threads' time is not the transfer's.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A thread that spins on every core but one while it lives, as other work on a busy machine.
class BusyCores {
public:
    BusyCores() {
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i + 1 < cores; ++i) {
            threads_.emplace_back([this] {
                volatile std::uint64_t sink = 0;
                while (!stop_.load(std::memory_order_relaxed)) sink = sink + 1;
            });
        }
    }
    ~BusyCores() {
        stop_.store(true);
        for (std::thread& thread : threads_) thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace kivu;
    const std::size_t fileBytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 131040;
    const auto folder =
        std::filesystem::temp_directory_path() / ("kivu-transfer-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    UseLogFolder(platform::Utf8ToUtf16(folder.string() + "/"));
    {
        std::ofstream file(folder / "fw.bin", std::ios::binary);
        for (std::size_t i = 0; i < fileBytes; ++i) file.put(static_cast<char>(i * 31 + 7));
    }

    std::printf("%-16s %8s %12s %8s %14s %8s\n", "pauses", "wall s", "requested s", "ratio", "over/pause us", "cpu %");
    for (const bool busy : {false, true})
        for (int device : {0, 1}) {
            std::optional<BusyCores> others;
            if (busy) others.emplace();
            // The mouse with the emulator's default geometry (object 4096, chunk 56, 16 packets a check).
            emulator::EmulatedBus bus({emulator::EmulatedDeviceConfig(test::EmulatedDevice::Ota(4096, 56, 16))});
            platform::SetHidBus(&bus);
            ota::UpdateEngine engine({u"Bench\\progress", u"Bench\\finish"});
            MeasuringPacer pacer;
            engine.set_pacer(&pacer);
            engine.vendorId = 0x093A;
            engine.productId = 0x822A;
            engine.contentPause = device == 1 ? 40 : 10;
            engine.upgradeTag = "-GUI-";  // what every run sends (the settings' caller tag)
            if (!engine.Connect() || !engine.LoadImage(platform::Utf8ToUtf16((folder / "fw.bin").string()))) {
                std::fprintf(stderr, "the emulated device could not be prepared\n");
                return 1;
            }
            const std::chrono::milliseconds before = pacer.requested();
            const long pausesBefore = pacer.pauses();
            const double cpuStart = ThreadCpuSeconds();
            const auto wallStart = std::chrono::steady_clock::now();
            const bool passed = ota::TransferImage(engine);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            const double cpu = ThreadCpuSeconds() - cpuStart;
            const double requested = static_cast<double>((pacer.requested() - before).count()) / 1000.0;
            const double overshoot = (wall - requested) / static_cast<double>(pacer.pauses() - pausesBefore) * 1e6;
            std::printf("DEVICE %d %-7s %8.2f %12.2f %8.4f %14.1f %7.2f%%%s\n", device, busy ? "busy" : "quiet", wall,
                        requested, wall / requested, overshoot, 100.0 * cpu / wall, passed ? "" : "  (FAIL)");
            std::fflush(stdout);
            platform::SetHidBus(nullptr);
        }
    std::filesystem::remove_all(folder);
    return 0;
}
