// The system's open-file dialog.
#include "windows_text.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "platform/file_dialog.h"

namespace kivu::platform {

namespace {

// comdlg32 (and the printing libraries it brings) loads when a file is first chosen, not at
// every start: it stood before the window's first frame.
using GetOpenFileNameFunction = decltype(&GetOpenFileNameW);

// Looks up the dialog function once; the static keeps the result, null included, so a failed load
// is not retried, and the library stays loaded.
GetOpenFileNameFunction FindGetOpenFileName() {
    static const GetOpenFileNameFunction function = [] {
        const HMODULE library = LoadLibraryW(L"comdlg32.dll");
        return library == nullptr ? nullptr
                                  : reinterpret_cast<GetOpenFileNameFunction>(
                                        reinterpret_cast<void*>(GetProcAddress(library, "GetOpenFileNameW")));
    }();
    return function;
}

class Win32FileDialog final : public FileDialogPresenter {
public:
    std::u16string ChooseFileToOpen(const OpenFileRequest& request) override {
        const GetOpenFileNameFunction getOpenFileName = FindGetOpenFileName();
        // An empty path means no choice, whether comdlg32 is missing, the user cancelled or the
        // dialog failed.
        if (getOpenFileName == nullptr) return {};
        // The filter's '|' separators become the zeros the dialog expects, ending in two.
        std::wstring filter = win32::Wide(request.filter);
        for (wchar_t& c : filter) {
            if (c == L'|') c = L'\0';
        }
        // With the string's own terminator this makes the double zero: "Text|*.txt" becomes
        // "Text\0*.txt\0\0".
        filter.push_back(L'\0');
        // Holds 32767 characters and a zero; it passes the initial name in and gets the chosen
        // path back.
        std::vector<wchar_t> file(32768, L'\0');
        const std::wstring initial = win32::Wide(request.initialName);
        // copy writes no terminator: the buffer starts zeroed and the cap keeps its last zero.
        initial.copy(file.data(), std::min(initial.size(), file.size() - 1));
        const std::wstring folder = win32::Wide(request.startFolder);
        std::wstring extension = win32::Wide(request.defaultExtension);
        // The dialog wants the extension without its dot: ".txt" becomes "txt".
        if (!extension.empty() && extension.front() == L'.') extension.erase(0, 1);

        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = GetActiveWindow();
        dialog.lpstrFilter = filter.c_str();
        dialog.lpstrFile = file.data();
        dialog.nMaxFile = static_cast<DWORD>(file.size());
        dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
        dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
        // OFN_NOCHANGEDIR keeps browsing from changing the process's current directory.
        dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
        if (!getOpenFileName(&dialog)) return {};
        return win32::FromWide(file.data());
    }
};

}  // namespace

// One presenter for the whole program, made on first use.
FileDialogPresenter& SystemFileDialog() {
    static Win32FileDialog dialog;
    return dialog;
}

}  // namespace kivu::platform
