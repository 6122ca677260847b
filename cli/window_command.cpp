// Kivu Updata [-BIN FILE]: the skinned window.
#include <cstdio>
#include <memory>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/process_setup.h"
#include "hosts/window_host.h"
#include "platform/file_dialog.h"
#include "platform/path.h"
#include "platform/program_arguments.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "updater/app/main_dialog.h"
#include "updater/log/log.h"
#include "updater/ota/update_engine.h"

namespace kivu::cli {

int RunWindow(const CommandLine& line, ProcessSetup& process) {
    // Before any helper process starts, which keeps them ignored.
    platform::IgnoreStraySignals();
    const std::string commandLine = JoinArguments(line.bin);
    const std::unique_ptr<hosts::WindowHost> window = hosts::MakeWindowHost();
    hosts::WindowHost& host = *window;
    // The first frame's pictures are decoded beside the window's making.
    std::u16string programFolder;
    platform::GetProgramFolder(programFolder);
    host.PrefetchFirstFrame(programFolder);
    std::string error;
    if (!host.Open(&error)) {
        std::fprintf(stderr, "Kivu Updata: cannot open the window (%s); %s --headless runs without one\n",
                     error.c_str(), platform::CommandName().c_str());
        return kExitUsage;
    }
    platform::SetFileDialogPresenter(&platform::SystemFileDialog());
    // The terminal the window was started from may close during a transfer: the window, which
    // the user still sees, goes on to its end.
    platform::KeepRunningWithoutTerminal();
    // Ctrl-C there is taken as Escape: ending the process could cut a transfer in two.
    platform::CatchInterruptKey();
    ota::UpdateEngine& engine = ota::Engine();
    engine.commandLine = platform::PathFromNative(commandLine);  // "-BIN" names a file: lossless
    int result = 0;
    {
        app::CCustomMainDlg dialog(host, engine, process.TakeProgrammer());
        host.Begin(dialog);
        SayWhereTheLogGoes(dialog.logFellBack());
        result = host.RunModal(dialog);
        if (dialog.ispLibrary.WorkerRunning()) {
            // The plug-in's Program cannot be interrupted, and ending the process under it could
            // leave the MCU half written: the window goes at once, the process when it returns.
            host.Hide();
            WriteLog(u"The window was closed during the MCU programming: waiting for it to finish");
        }
        // Closing the window during a run ends the start and the workers cooperatively and
        // promptly: a handshake gives up at its next attempt.
        dialog.StopRun();
    }
    platform::SetFileDialogPresenter(nullptr);
    return result == app::IDOK || result == app::IDCANCEL ? kExitOk : kExitFailure;
}

}  // namespace kivu::cli
