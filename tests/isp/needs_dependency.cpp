// A stand-in for the facade library that needs a shared library which is not where the loader
// looks, as a facade built against a missing runtime would: loading it must fail with the
// system's reason.
#include "platform/os.h"

extern "C" int KivuVanishingFunction();

KIVU_EXPORT_C int OpenDevice(int, int) { return KivuVanishingFunction(); }
