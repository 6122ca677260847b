// The programmer host alone, as the updater's --programmer-host runs it: tests copy it beside
// a facade library and an INI file of their own. Usage: programmer_host_probe PROGRAM_FOLDER
#include "platform/text.h"
#include "updater/isp/programmer_host.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    return kivu::isp::RunProgrammerHost(kivu::platform::Utf8ToUtf16(argv[1]));
}
