// The window handle that the ISP library's plug-in sends its messages to. Every host hands out
// one: WM_ISP_PROGRESS reaches the attached dialog from whatever thread the plug-in calls on,
// and after Detach a call returns at once, so a closed window never blocks a worker. On Windows
// the handle is a real window, answered by a thread of its own rather than the dialog's, which
// may be joining the very worker that sends. The window is made when its handle is first asked
// for: a window made earlier would stand before the dialog's first frame.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "ispfacade/plugin/programmer_plugin.h"
#include "platform/message_window.h"

namespace kivu::app {

class CCustomMainDlg;

class DialogWindowHandle {
public:
    DialogWindowHandle() = default;
    DialogWindowHandle(const DialogWindowHandle&) = delete;
    DialogWindowHandle& operator=(const DialogWindowHandle&) = delete;

    KivuWindowHandle get();
    void Attach(CCustomMainDlg* dialog);
    // Waits for a message being handled, then lets every later one return at once.
    void Detach() { Attach(nullptr); }

private:
    std::intptr_t Receive(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    std::mutex mutex_;
    CCustomMainDlg* dialog_ = nullptr;  // guarded by mutex_
    std::once_flag made_;
    // Last, so that it goes first: no message arrives while the members above are destroyed.
    std::unique_ptr<platform::MessageWindow> window_;
};

}  // namespace kivu::app
