// The window host of this build, for the command that opens the window.
#pragma once

#include "hosts/win32/win32_window_host.h"

namespace kivu::hosts {
using WindowHost = Win32WindowHost;
}
