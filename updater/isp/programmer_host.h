// The programmer host: the helper process in which the updater runs the facade library and
// its plug-in, so that a plug-in that hangs or crashes ends that process and not the updater.
// The plug-in sees what it always saw: the three exports, and a window for WM_ISP_PROGRESS
// (here a relay, whose messages travel to the updater's window).
#pragma once

#include <string>

namespace kivu::isp {

// Runs the host on the channel the updater started it with until the updater closes it;
// `programFolder` ends with its separator. Returns the process's exit code.
int RunProgrammerHost(const std::u16string& programFolder);

}  // namespace kivu::isp
