// The open-file dialog through zenity or kdialog, whichever the desktop has; without either the
// user is told how to name the file instead, and the dialog answers as cancelled.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/program_arguments.h"
#include "platform/text.h"

extern char** environ;

namespace kivu::platform {

namespace {

// Splits PATH at each colon and asks access(X_OK) whether folder/program may be run; without PATH
// it looks in /usr/bin and /bin. A missing colon is clamped to the end, and the bound start <=
// size lets the last entry be tried before start passes the size.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

class ZenityFileDialog final : public FileDialogPresenter {
public:
    std::u16string ChooseFileToOpen(const OpenFileRequest& request) override {
        // "Bin File(*.Bin)|*.Bin|" becomes zenity's "Bin File(*.Bin) | *.Bin", kdialog's
        // "*.Bin|Bin File(*.Bin)".
        std::string filter = Utf16ToUtf8(request.filter);
        // Only the first bar splits name from pattern. Without a bar the whole filter is the name
        // and "*" the pattern, and only one trailing bar is dropped.
        const std::size_t bar = filter.find('|');
        std::string name = bar == std::string::npos ? filter : filter.substr(0, bar);
        std::string pattern = bar == std::string::npos ? "*" : filter.substr(bar + 1);
        if (!pattern.empty() && pattern.back() == '|') pattern.pop_back();
        // zenity is given folder and initial name as one path; kdialog only the folder.
        const std::string start = NativePath(request.startFolder) + NativePath(request.initialName);
        std::vector<std::string> args;
        if (OnPath("zenity")) {
            args = {"zenity", "--file-selection", "--title=Kivu Updata", "--file-filter=" + name + " | " + pattern,
                    "--filename=" + start};
        } else if (OnPath("kdialog")) {
            args = {"kdialog",           "--title", "Kivu Updata", "--getopenfilename", NativePath(request.startFolder),
                    pattern + "|" + name};
        } else {
            ShowMessageBox(
                u"No file chooser is available here (zenity or kdialog). Name the firmware file on the "
                u"command line instead: " +
                Utf8ToUtf16(CommandName()) + u" -BIN FILE");
            return {};
        }
        // posix_spawnp takes mutable char pointers ending in a null, which stay valid while `args`
        // is unchanged.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int pipeFds[2];
        if (pipe(pipeFds) != 0) return {};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the pipe's write end becomes standard output and its read end is closed.
        // The parent closes its own write end after spawning so that read sees end of file once
        // the child exits.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        pid_t pid = -1;
        const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        std::string chosen;
        char buffer[4096];
        ssize_t got = 0;
        while (started && (got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            chosen.append(buffer, static_cast<std::size_t>(got));
        close(pipeFds[0]);
        int status = 0;
        if (started) waitpid(pid, &status, 0);
        // A failed spawn, an exit by signal or any nonzero status all answer with an empty path,
        // as a cancel does.
        if (!started || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};  // cancelled
        while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
        return PathFromNative(chosen);
    }
};

}  // namespace

// One dialog object, made on the first call and returned by reference from then on.
FileDialogPresenter& SystemFileDialog() {
    static ZenityFileDialog dialog;
    return dialog;
}

}  // namespace kivu::platform
