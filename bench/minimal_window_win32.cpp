// The floor of the window's start on Windows: a bare dialog of the updater's template, shown and
// filled with GDI. It reports its first frame as the updater does with KIVU_DEBUG_OUTPUT=1,
// then runs until it is closed or ended.
#include <windows.h>

#include <cstdio>

#include "hosts/win32/dialog_ids.h"

namespace {

bool g_reported = false;

INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: return TRUE;
        case WM_ERASEBKGND: return TRUE;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT client;
            GetClientRect(window, &client);
            HBRUSH brush = CreateSolidBrush(RGB(0x23, 0x27, 0x2E));
            FillRect(dc, &client, brush);
            DeleteObject(brush);
            EndPaint(window, &paint);
            GdiFlush();
            if (!g_reported) {
                g_reported = true;
                std::fputs("First frame presented\n", stderr);
                std::fflush(stderr);
            }
            return TRUE;
        }
        case WM_CLOSE: PostQuitMessage(0); return TRUE;
        default: return FALSE;
    }
}

}  // namespace

int main() {
    HWND window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr, Procedure, 0);
    if (window == nullptr) return 1;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    DestroyWindow(window);
    return 0;
}
