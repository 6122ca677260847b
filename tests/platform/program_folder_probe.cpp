// Prints what GetProgramFolder reports (in the system's form) and whether the file "marker"
// next to the program can be found through it, for a test that runs a copy of this program
// elsewhere.
#include <cstdio>
#include <string>

#include "platform/path.h"

int main() {
    std::u16string folder = u"unchanged";
    const bool ok = kivu::platform::GetProgramFolder(folder);
    const bool marker = kivu::platform::FileExists(folder + u"marker");
    std::printf("%d|%s|%d\n", ok ? 1 : 0, kivu::platform::NativePath(folder).c_str(), marker ? 1 : 0);
    return 0;
}
