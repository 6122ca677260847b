#include "hosts/win32/win32_window_host.h"

// Kept in this order: commctrl.h needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <windowsx.h>
// clang-format on

#include <algorithm>

#include "hosts/win32/dialog_ids.h"
#include "hosts/win32/wide_text.h"
#include "hosts/win32/win32_picture_decoder.h"
#include "platform/system_error.h"
#include "updater/app/painting.h"

namespace kivu::hosts {

namespace {

constexpr int kIconId = 128;

HWND Hwnd(void* window) { return static_cast<HWND>(window); }
HMENU ControlId(int id) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto* host = reinterpret_cast<Win32WindowHost*>(GetWindowLongPtrW(window, DWLP_USER));
    if (host == nullptr) return FALSE;
    return static_cast<INT_PTR>(host->OnMessage(message, wParam, lParam));
}

}  // namespace

std::unique_ptr<WindowHost> MakeWindowHost() { return std::make_unique<Win32WindowHost>(); }

std::unique_ptr<app::PictureDecoder> MakePictureDecoder() { return std::make_unique<Win32PictureDecoder>(); }

Win32WindowHost::Win32WindowHost() : WindowHost(MakePictureDecoder()) {}

Win32WindowHost::~Win32WindowHost() {
    Detach();
    if (window_ != nullptr) DestroyWindow(Hwnd(window_));
    if (commonControls_ != nullptr) FreeLibrary(static_cast<HMODULE>(commonControls_));
}

bool Win32WindowHost::Open(std::string* error) {
    HWND window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr, DialogProcedure,
                                     reinterpret_cast<LPARAM>(this));
    if (window == nullptr) {
        return platform::FailWith(error, "the dialog cannot be created (error " + std::to_string(GetLastError()) + ")");
    }
    window_ = window;
    PrefetchNow();
    SetWindowTextW(window, L"Kivu Updata");  // the task bar's name for it
    platform::SetMessageBoxPresenter(this);
    return true;
}

void Win32WindowHost::Hide() {
    if (window_ != nullptr) ShowWindow(Hwnd(window_), SW_HIDE);
}

void Win32WindowHost::SetIcons() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    auto big = reinterpret_cast<LPARAM>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    auto small = reinterpret_cast<LPARAM>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(Hwnd(window_), WM_SETICON, ICON_BIG, big);
    SendMessageW(Hwnd(window_), WM_SETICON, ICON_SMALL, small);
}

// Window timers: they fire in Windows' own modal loops too (a drag, a message box).
void Win32WindowHost::SetTimer(int id, std::chrono::milliseconds period) {
    HostCore::SetTimer(id, period);
    ::SetTimer(Hwnd(window_), static_cast<UINT_PTR>(id), static_cast<UINT>(period.count()), nullptr);
}

void Win32WindowHost::KillTimer(int id) {
    HostCore::KillTimer(id);
    ::KillTimer(Hwnd(window_), static_cast<UINT_PTR>(id));
}

void Win32WindowHost::StartWindowDrag(int, int) {
    // The system moves the window as it does by a caption.
    ReleaseCapture();
    SendMessageW(Hwnd(window_), WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void Win32WindowHost::PlaceWindow(int x, int y, int width, int height) {
    SetWindowPos(Hwnd(window_), nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32WindowHost::ClientSize(int& width, int& height) const {
    RECT client{};
    if (window_ == nullptr || !GetClientRect(Hwnd(window_), &client)) return;
    width = client.right - client.left;
    height = client.bottom - client.top;
}

app::HiddenControls Win32WindowHost::CreateHiddenControls(const config::Rect& progressArea) {
    // The dialog's three hidden controls become real child windows that stay hidden, at the
    // first tick: the common controls they load (the manifest asks for version 6, which gives
    // STATIC too) are not needed by the first frame. The workers write the channels in memory,
    // which never wait for this thread; the windows follow them at each tick, on this thread.
    progressArea_ = progressArea;
    controlsPending_ = true;
    return HostCore::CreateHiddenControls(progressArea);
}

void Win32WindowHost::CreateHiddenWindows() {
    controlsPending_ = false;
    const HMODULE library = LoadLibraryW(L"comctl32.dll");
    if (library == nullptr) return;
    commonControls_ = library;
    using InitFunction = decltype(&InitCommonControlsEx);
    const auto init =
        reinterpret_cast<InitFunction>(reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")));
    const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    if (init == nullptr || !init(&controls)) return;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND parent = Hwnd(window_);
    const config::Rect& area = progressArea_;
    progressWindow_ =
        CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD, area.left, area.top, area.right - area.left,
                        area.bottom - area.top, parent, ControlId(app::kProgressBarId), instance, nullptr);
    if (progressWindow_ != nullptr) SendMessageW(Hwnd(progressWindow_), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    outcomeWindow_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, parent, ControlId(app::kOutcomeDisplayId),
                                     instance, nullptr);
    resultWindow_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, parent, ControlId(app::kResultControlId),
                                    instance, nullptr);
}

void Win32WindowHost::MirrorHiddenControls() {
    if (controlsPending_) CreateHiddenWindows();
    if (progressWindow_ != nullptr) {
        const int position = progressBar().Position();
        if (position != shownPosition_)
            SendMessageW(Hwnd(progressWindow_), PBM_SETPOS, static_cast<WPARAM>(position), 0);
        shownPosition_ = position;
    }
    const auto mirror = [](void* control, const std::u16string& text, std::u16string& shown) {
        if (control == nullptr || text == shown) return;
        SetWindowTextW(Hwnd(control), Wide(text).c_str());
        shown = text;
    };
    mirror(outcomeWindow_, outcomeDisplay().Text(), shownOutcome_);
    mirror(resultWindow_, resultControl().Text(), shownResult_);
}

void Win32WindowHost::ShowOk(std::u16string_view text, std::u16string_view caption) {
    // Every box of this program reports a failure.
    MessageBoxW(Hwnd(window_), Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_ICONWARNING);
}

bool Win32WindowHost::AskYesNo(std::u16string_view text, std::u16string_view caption) {
    // No is the default: Enter pressed by habit must not stop an update.
    return MessageBoxW(Hwnd(window_), Wide(text).c_str(), Wide(caption).c_str(),
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void Win32WindowHost::Present() {
    if (dialog_ == nullptr || window_ == nullptr) return;
    const config::Rect area = frame_.Compose(*dialog_, {&titleText_, &bodyText_});
    if (area.Empty()) return;
    const app::SoftwareCanvas& canvas = frame_.canvas();
    const int width = canvas.width(), height = canvas.height();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down, as the canvas is
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(Hwnd(window_));
    // Only the changed rows go to the screen.
    SetDIBitsToDevice(dc, area.left, area.top, static_cast<DWORD>(area.right - area.left),
                      static_cast<DWORD>(area.bottom - area.top), area.left, height - area.bottom, 0,
                      static_cast<UINT>(height), canvas.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(Hwnd(window_), dc);
    FramePresented();
}

std::intptr_t Win32WindowHost::OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
        case WM_INITDIALOG: return TRUE;
        case WM_TIMER:
            if (dialog_ != nullptr && endedWith() == 0) {
                dialog_->OnTimer(static_cast<int>(wParam));
                MirrorHiddenControls();
                if (frame_.Pending()) Present();
            }
            return TRUE;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(Hwnd(window_), &paint);
            EndPaint(Hwnd(window_), &paint);
            frame_.InvalidateAll();
            Present();
            return TRUE;
        }
        case WM_SIZE: TakeClientSize(); return TRUE;
        case WM_ERASEBKGND: return TRUE;  // the whole face is painted: no flicker of the dialog's grey
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:  // the dialog class asks for double clicks: a quick second click is one too
            if (dialog_ != nullptr) dialog_->OnLButtonDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            if (frame_.Pending()) Present();
            return TRUE;
        case WM_COMMAND:
            // Escape comes as IDCANCEL through the dialog manager.
            if (LOWORD(wParam) == IDCANCEL && dialog_ != nullptr) dialog_->OnCancel();
            return TRUE;
        case WM_CLOSE:  // the X of the task bar, Alt+F4
            if (dialog_ != nullptr) dialog_->OnCancel();
            return TRUE;
        default: return FALSE;
    }
}

void Win32WindowHost::ShowWindowNow() {
    ShowWindow(Hwnd(window_), SW_SHOW);
    SetForegroundWindow(Hwnd(window_));
    // The dialog has no control to hold the keyboard focus: it holds it itself, so that
    // Escape and Alt+F4 reach it.
    SetFocus(Hwnd(window_));
}

int Win32WindowHost::RunModal(app::CCustomMainDlg& dialog) {
    if (dialog_ != &dialog) Begin(dialog);
    MSG message;
    while (endedWith() == 0 && GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Escape and Alt+F4 close the window wherever the keyboard focus is within it (the
        // dialog has no control that could take it).
        const bool escape = message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE;
        const bool altF4 = message.message == WM_SYSKEYDOWN && message.wParam == VK_F4;
        if ((escape || altF4) && dialog_ != nullptr) {
            dialog_->OnCancel();
            continue;
        }
        // Return and Space press Start, the only button; a key held down presses once (bit 30:
        // the key was already down).
        const bool pressed = message.message == WM_KEYDOWN &&
                             (message.wParam == VK_RETURN || message.wParam == VK_SPACE) &&
                             (message.lParam & (1L << 30)) == 0;
        if (pressed && dialog_ != nullptr) {
            dialog_->PressStart();
            if (frame_.Pending()) Present();
            continue;
        }
        if (!IsDialogMessageW(Hwnd(window_), &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // The window goes the moment the dialog ends; the process may still have work to finish.
    Hide();
    Attach(nullptr);
    return endedWith();
}

}  // namespace kivu::hosts
