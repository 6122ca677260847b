#include "platform/program_arguments.h"

namespace kivu::platform {

// Linux arguments are bytes already; paths keep theirs through PathFromNative.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    if (argc <= 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace kivu::platform
