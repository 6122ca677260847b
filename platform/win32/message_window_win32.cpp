#include "windows_text.h"

#include <future>
#include <thread>

#include "platform/message_window.h"

namespace kivu::platform {

// A message-only window made and pumped by a thread of its own: SendMessageW from a worker then
// waits for this thread alone, which does nothing but run the handler.
struct MessageWindow::State {
    WindowMessageHandler handler;
    HWND window = nullptr;
    std::thread pump;
};

namespace {

constexpr wchar_t kClassName[] = L"KivuMessageWindow";

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<MessageWindow::State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message >= WM_USER && message <= 0x7FFF) {
        return state != nullptr && state->handler ? state->handler(message, wParam, lParam) : 0;
    }
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The module that holds this code: the class belongs to it, whether that is a program or a DLL.
HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&WindowProcedure), &module);
    return module;
}

bool RegisterOnce() {
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &WindowProcedure;
        windowClass.hInstance = ThisModule();
        windowClass.lpszClassName = kClassName;
        return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}  // namespace

MessageWindow::MessageWindow(WindowMessageHandler handler) : state_(new State{std::move(handler), nullptr, {}}) {
    if (!RegisterOnce()) return;
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    State* state = state_.get();
    state_->pump = std::thread([state, &made] {
        HWND own = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), state);
        made.set_value(own);
        if (own == nullptr) return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    });
    state_->window = window.get();
}

MessageWindow::~MessageWindow() {
    // Messages sent before the close are answered first: the system hands sent messages to the
    // pump before posted ones. Later sends find no window and return 0.
    if (state_->window != nullptr) PostMessageW(state_->window, WM_CLOSE, 0, 0);
    if (state_->pump.joinable()) state_->pump.join();
}

void* MessageWindow::handle() const { return state_->window; }

std::intptr_t SendWindowMessage(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (window == nullptr) return 0;
    return SendMessageW(static_cast<HWND>(window), message, wParam, lParam);
}

}  // namespace kivu::platform
