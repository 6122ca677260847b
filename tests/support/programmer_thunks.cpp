/*
 * Routes the ISP library's entry points to an emulated programmer through plain functions, which
 * carry no context and so reach it through one file-level pointer. Only one emulated programmer is
 * therefore in use at a time.
 */
#include "tests/support/programmer_thunks.h"

#include <memory>

namespace kivu::test {

namespace {

emulator::EmulatedProgrammer* g_programmer = nullptr;

void SetMainWndThunk(KivuWindowHandle window) { g_programmer->SetMainWnd(window); }
int32_t OpenDeviceThunk(int32_t vid, int32_t pid) {
    int32_t scratch = 0;
    // The value OpenDevice writes through its third argument is discarded.
    return g_programmer->OpenDevice(vid, pid, &scratch);
}
int32_t ProgramThunk(uint32_t address, const uint8_t* image, uint32_t count) {
    return g_programmer->Program(address, image, count);
}

}  // namespace

void UseEmulatedProgrammer(isp::CMRW5160HIDISPSDKTestDlg& binding, emulator::EmulatedProgrammer* programmer) {
    g_programmer = programmer;
    const isp::EntryPoints thunks{&SetMainWndThunk, &OpenDeviceThunk, &ProgramThunk};
    // A null programmer yields empty EntryPoints.
    binding.UseProgrammer(
        std::make_unique<isp::InProcessProgrammer>(programmer != nullptr ? thunks : isp::EntryPoints{}));
}

}  // namespace kivu::test
