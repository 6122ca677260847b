// Facts of the platform that the code above it needs as constants: the path separator, the
// suffixes of executables and modules, the longest path, the export spelling of modules. Each
// backend folder has its own os_constants.h; the build puts the chosen one on the include path,
// so no code above the platform needs a platform conditional.
#pragma once

#include <os_constants.h>
