#include "cli/cli.h"
#include "platform/message_box.h"
#include "platform/os.h"
#include "platform/program_arguments.h"

// The facade library's message boxes come here (see platform/message_box.h), to be shown by
// this program's presenter: its window, or the updater that started this programmer host.
KIVU_PROGRAM_EXPORT_C int KivuShowHostMessageBox(const char16_t* text, const char16_t* caption) {
    if (text == nullptr || caption == nullptr) return 0;
    return kivu::platform::ShowThroughPresenter(text, caption) ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc > 0 && argv[0] != nullptr) kivu::platform::SetCommandName(argv[0]);
    return kivu::cli::Main(kivu::platform::ProgramArguments(argc, argv));
}
