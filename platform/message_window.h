// A window that other threads, and other modules, send messages to: the plug-in's progress
// messages reach the dialog through one. Its handle is what the plug-in interface calls a
// window: on Windows a real window (message-only), whose messages `SendMessageW` delivers; on
// Linux a structure whose first member is the function that takes them (the plug-in interface's
// KivuWindow). Either way a send is synchronous and may come from any thread.
//
// The handler runs on the sender's thread (Linux) or on a thread of the window's own (Windows),
// never on the thread that made the window, so that a sender never waits for that thread: it
// may be busy, or joining the very worker that sends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kivu::platform {

using WindowMessageHandler =
    std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)>;

class MessageWindow {
public:
    // The handler must be safe to call from another thread; it is called for every message in
    // the range of the application's own (0x0400 and up).
    explicit MessageWindow(WindowMessageHandler handler);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // What the plug-in is given; null when the system could not make the window.
    void* handle() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Sends a message to such a window, as a plug-in does, and returns the handler's answer (0 for
// a window that is gone).
std::intptr_t SendWindowMessage(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace kivu::platform
