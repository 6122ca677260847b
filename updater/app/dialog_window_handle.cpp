/*
 * Makes the plug-in's message window the first time its handle is asked for, and hands each
 * message to the attached dialog under one mutex, so Attach and Detach wait for a message being
 * handled.
 */
#include "updater/app/dialog_window_handle.h"

#include "updater/app/main_dialog.h"

namespace kivu::app {

KivuWindowHandle DialogWindowHandle::get() {
    // call_once makes the window only once, even when several threads ask for the handle together.
    std::call_once(made_, [this] {
        window_ = std::make_unique<platform::MessageWindow>(
            [this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
                return Receive(message, wParam, lParam);
            });
    });
    return static_cast<KivuWindowHandle>(window_->handle());
}

void DialogWindowHandle::Attach(CCustomMainDlg* dialog) {
    std::lock_guard lock(mutex_);
    dialog_ = dialog;
}

std::intptr_t DialogWindowHandle::Receive(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::lock_guard lock(mutex_);
    // The dialog's handler only sets the progress control, which any thread may do.
    if (message != WM_ISP_PROGRESS || dialog_ == nullptr) return 0;
    return dialog_->OnIspProgress(wParam, lParam);
}

}  // namespace kivu::app
