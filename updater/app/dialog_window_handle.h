// The window handle that the ISP library's plug-in sends its messages to. Every host hands out
// one: WM_ISP_PROGRESS reaches the attached dialog from whatever thread the plug-in calls on,
// and after Detach a call returns at once, so a closed window never blocks a worker. On Windows
// the handle is a real window, answered by a thread of its own rather than the dialog's, which
// may be joining the very worker that sends.
#pragma once

#include <cstdint>
#include <mutex>

#include "ispfacade/plugin/programmer_plugin.h"
#include "platform/message_window.h"

namespace kivu::app {

class CCustomMainDlg;

class DialogWindowHandle {
public:
    DialogWindowHandle() : window_([this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        return Receive(message, wParam, lParam);
    }) {}
    DialogWindowHandle(const DialogWindowHandle&) = delete;
    DialogWindowHandle& operator=(const DialogWindowHandle&) = delete;

    KivuWindowHandle get() const { return static_cast<KivuWindowHandle>(window_.handle()); }
    void Attach(CCustomMainDlg* dialog);
    // Waits for a message being handled, then lets every later one return at once.
    void Detach() { Attach(nullptr); }

private:
    std::intptr_t Receive(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    std::mutex mutex_;
    CCustomMainDlg* dialog_ = nullptr;
    // Last, so that it goes first: no message arrives while the members above are destroyed.
    platform::MessageWindow window_;
};

}  // namespace kivu::app
