// The ISP library's entry points played by an in-process emulated programmer, for tests of the
// binding's users that do not load the real library.
#pragma once

#include "emulator/programmer/emulated_programmer.h"
#include "updater/isp/isp_library.h"

namespace kivu::test {

// Gives the binding a programmer in this process whose entry points call `programmer` (null:
// one without entry points, which binds the library when a run needs it).
void UseEmulatedProgrammer(isp::CMRW5160HIDISPSDKTestDlg& binding, emulator::EmulatedProgrammer* programmer);

}  // namespace kivu::test
