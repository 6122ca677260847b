#include "windows_text.h"

#include <shellapi.h>

#include "platform/program_arguments.h"
#include "platform/text.h"

namespace kivu::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // The program prints UTF-8; a console shows it as such only when told.
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(Utf16ToUtf8(win32::FromWide(wide[i])));
    LocalFree(wide);
    return args;
}

}  // namespace kivu::platform
