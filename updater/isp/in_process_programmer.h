// The facade library loaded into this process and called directly: for the programmer host,
// which is this backend's process of its own, and for the tests and tools that load the library
// themselves.
#pragma once

#include <memory>

#include "platform/dynamic_module.h"
#include "updater/isp/programmer.h"

namespace kivu::isp {

// The library's three exports.
struct EntryPoints {
    SetMainWndFunction setMainWnd = nullptr;
    OpenDeviceFunction openDevice = nullptr;
    ProgramFunction program = nullptr;
};

class InProcessProgrammer final : public Programmer {
public:
    InProcessProgrammer() = default;
    // Bound to `entries` without a library: tests play the library so (all null: not bound).
    explicit InProcessProgrammer(EntryPoints entries) : entries_(entries) {}
    // A bound library stays loaded until the process ends: its plug-in may still hold the window.
    ~InProcessProgrammer() override;

    // Loads <programFolder>Bin/MRW5160HIDISPSDK.so, hands it `window` and finds its exports;
    // a failing step says its message and leaves the entry points unset. Never waits.
    BindEnd Bind(const std::u16string& programFolder, KivuWindowHandle window, const Say& say,
                 std::stop_token stop) override;
    bool bound() const override { return entries_.setMainWnd && entries_.openDevice && entries_.program; }
    std::optional<std::int32_t> OpenDevice(std::int32_t vendorId, std::int32_t productId) override;
    std::optional<std::int32_t> Program(std::uint32_t loadAddress, const std::uint8_t* image,
                                        std::uint32_t count) override;
    // Loads the modules here: the plug-in first (its own reason is clearer than the library's
    // start-up that loads it), then the library, whose boxes are collected instead of shown.
    Inspection Inspect(const std::u16string& programFolder) override;

    // The exports themselves, for the programmer host, which answers its requests with them.
    const EntryPoints& entries() const { return entries_; }

private:
    std::unique_ptr<platform::DynamicModule> library_;
    EntryPoints entries_;
};

}  // namespace kivu::isp
