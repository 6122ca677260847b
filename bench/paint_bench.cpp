// The skinned window's cost, with pictures decoded once for the window's life beside the same
// figures with pictures decoded at every paint: the time from start to the first presented
// frame (goal: within 100 ms), the CPU time of one full paint, and the process's CPU share
// during a run at 25 paints a second (goal: under 3% of one core). Then the window as it runs:
// at each of 25 ticks a second the dialog invalidates the progress area and the host paints
// only that (goal: under 0.5% of one core), beside a full paint at every tick.
// The build's own window host: SDL on Linux (on the display in DISPLAY, or on SDL's dummy video
// driver when there is none), the Windows dialog with GDI in the Windows build.
// Usage: paint_bench [PROGRAM_FOLDER]   (default: the staged folder of this build)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "hosts/window_host.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/text.h"
#include "updater/app/main_dialog.h"
#include "updater/ota/update_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
double CpuSeconds() { return kivu::platform::ProcessCpuSeconds(); }

struct Figures {
    double firstFrameMs = 0;
    double paintCpuMs = 0;
    double runCpuShare = 0;
    double tickCpuShare = 0;  // painting only what the ticks invalidate
};

// Two seconds of a run at the poll timer's 25 ticks a second; the bar moves one percent every
// sixth tick, as in a transfer of about 25 seconds. Returns the CPU share.
template <typename Paint>
double RunShare(kivu::app::CCustomMainDlg& dialog, Paint paint) {
    double cpu = CpuSeconds();
    const auto runStart = Clock::now();
    for (int i = 0; i < 50; ++i) {
        dialog.shownPercent = 40 + i / 6;
        paint();
        std::this_thread::sleep_until(runStart + std::chrono::milliseconds(40 * (i + 1)));
    }
    return (CpuSeconds() - cpu) / std::chrono::duration<double>(Clock::now() - runStart).count();
}

Figures Measure(const std::u16string& folder, bool caching) {
    using namespace kivu;
    Figures figures;
    const auto start = Clock::now();
    const std::unique_ptr<hosts::WindowHost> window = hosts::MakeWindowHost();
    hosts::WindowHost& host = *window;
    host.set_picture_caching(caching);
    std::string error;
    if (!host.Open(&error)) {
        std::fprintf(stderr, "no window: %s\n", error.c_str());
        std::exit(1);
    }
    ota::UpdateEngine engine(
        {u"Bench\\paint-p" + platform::Decimal(static_cast<long long>(std::random_device{}())), u"Bench\\paint-f"});
    app::CCustomMainDlg dialog(host, engine, folder);
    host.Begin(dialog);
    figures.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    constexpr int kPaints = 100;
    double cpu = CpuSeconds();
    for (int i = 0; i < kPaints; ++i) {
        dialog.shownPercent = i;
        host.PaintNow();
    }
    figures.paintCpuMs = (CpuSeconds() - cpu) * 1000.0 / kPaints;

    // Two seconds of a run: a paint every 40 ms, as the poll timer asks for.
    cpu = CpuSeconds();
    const auto runStart = Clock::now();
    for (int i = 0; i < 50; ++i) {
        dialog.shownPercent = 2 * i;
        host.PaintNow();
        std::this_thread::sleep_until(runStart + std::chrono::milliseconds(40 * (i + 1)));
    }
    figures.runCpuShare = (CpuSeconds() - cpu) / std::chrono::duration<double>(Clock::now() - runStart).count();
    figures.tickCpuShare = RunShare(dialog, [&] {
        host.Invalidate(dialog.progressArea);
        host.PaintInvalidated();
    });
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (!kivu::platform::GetEnvironment("DISPLAY")) kivu::platform::SetEnvironment("SDL_VIDEODRIVER", "dummy");
    // The facade library looks for an INI file named after this program: its message goes to
    // the terminal, not a box that would wait for a click.
    kivu::platform::SetEnvironment("KIVU_UNATTENDED", "1");
    const std::string folder = argc > 1 ? std::string(argv[1]) + "/" : std::string(KIVU_STAGE_DIR) + "/";
    const std::u16string wide = kivu::platform::Utf8ToUtf16(folder);
    Measure(wide, true);  // warms the file cache and the libraries
    const Figures cached = Measure(wide, true);
    const Figures uncached = Measure(wide, false);
    std::printf("%-34s %14s %18s %8s\n", "", "decoded once", "decoded per paint", "ratio");
    std::printf("%-34s %11.1f ms %15.1f ms %8.2f\n", "start to first presented frame", cached.firstFrameMs,
                uncached.firstFrameMs, cached.firstFrameMs / uncached.firstFrameMs);
    std::printf("%-34s %11.2f ms %15.2f ms %8.3f\n", "CPU time of one full paint", cached.paintCpuMs,
                uncached.paintCpuMs, cached.paintCpuMs / uncached.paintCpuMs);
    std::printf("%-34s %12.2f %% %16.2f %% %8.3f\n", "CPU share at 25 paints a second", 100 * cached.runCpuShare,
                100 * uncached.runCpuShare, cached.runCpuShare / uncached.runCpuShare);
    std::printf("\n%-34s %14s %18s %8s\n", "at 25 ticks a second (decoded once)", "what changed", "whole window",
                "ratio");
    std::printf("%-34s %12.2f %% %16.2f %% %8.3f\n", "CPU share", 100 * cached.tickCpuShare, 100 * cached.runCpuShare,
                cached.tickCpuShare / cached.runCpuShare);
    return 0;
}
