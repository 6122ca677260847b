#include "platform/message_window.h"

namespace kivu::platform {

// The plug-in interface's KivuWindow: the send function first, called with the structure itself.
struct MessageWindow::State {
    std::intptr_t (*send)(State* self, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    WindowMessageHandler handler;
};

namespace {
std::intptr_t Deliver(MessageWindow::State* self, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return message >= 0x0400u && self->handler ? self->handler(message, wParam, lParam) : 0;
}
}  // namespace

MessageWindow::MessageWindow(WindowMessageHandler handler) : state_(new State{&Deliver, std::move(handler)}) {}

MessageWindow::~MessageWindow() = default;

void* MessageWindow::handle() const { return state_.get(); }

std::intptr_t SendWindowMessage(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // Any host's window has this shape, ours or another's.
    auto* target = static_cast<MessageWindow::State*>(window);
    if (target == nullptr || target->send == nullptr) return 0;
    return target->send(target, message, wParam, lParam);
}

}  // namespace kivu::platform
