// The window host of this build, for the command that opens the window.
#pragma once

#include "hosts/sdl/sdl_window_host.h"

namespace kivu::hosts {
using WindowHost = SdlWindowHost;
}
