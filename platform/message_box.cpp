#include "platform/message_box.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/environment.h"
#include "platform/text.h"

namespace kivu::platform {

// The backend's box for modules without a presenter; false when it has none to show.
bool ShowSystemMessageBox(std::u16string_view text, std::u16string_view caption);
// Hands the box to the program's presenter (from a module with its own copy of this layer);
// false when the program does not take it.
bool RelayToProgramPresenter(std::u16string_view text, std::u16string_view caption);

namespace {
std::atomic<MessageBoxPresenter*> g_presenter{nullptr};
}

void SetMessageBoxPresenter(MessageBoxPresenter* presenter) { g_presenter.store(presenter); }

namespace {
void PrintBox(std::u16string_view text, std::u16string_view caption, const char* note = "") {
    std::string line = "[" + Utf16ToUtf8(caption) + "] " + Utf16ToUtf8(text) + note + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
}  // namespace

MessageBoxPresenter& StandardErrorBoxes() {
    struct Printer final : MessageBoxPresenter {
        void ShowOk(std::u16string_view text, std::u16string_view caption) override { PrintBox(text, caption); }
        bool AskYesNo(std::u16string_view text, std::u16string_view caption) override {
            PrintBox(text, caption, " [Yes]");
            return true;
        }
    };
    static Printer printer;
    return printer;
}

CollectedMessageBoxes::CollectedMessageBoxes() : previous_(g_presenter.exchange(this)) {}
CollectedMessageBoxes::~CollectedMessageBoxes() { g_presenter.store(previous_); }
void CollectedMessageBoxes::ShowOk(std::u16string_view text, std::u16string_view) {
    texts.push_back(Utf16ToUtf8(text));
}

bool ShowThroughPresenter(std::u16string_view text, std::u16string_view caption) {
    MessageBoxPresenter* presenter = g_presenter.load();
    if (presenter == nullptr || (EnvironmentFlag("KIVU_UNATTENDED") && !presenter->Collects())) return false;
    presenter->ShowOk(text, caption);
    return true;
}

bool AskYesNo(std::u16string_view text, std::u16string_view caption) {
    MessageBoxPresenter* presenter = g_presenter.load();
    if (presenter == nullptr || EnvironmentFlag("KIVU_UNATTENDED")) presenter = &StandardErrorBoxes();
    return presenter->AskYesNo(text, caption);
}

void ShowMessageBox(std::u16string_view text, std::u16string_view caption) {
    MessageBoxPresenter* presenter = g_presenter.load();
    if (presenter != nullptr && presenter->Collects()) {
        presenter->ShowOk(text, caption);
        return;
    }
    if (!EnvironmentFlag("KIVU_UNATTENDED")) {
        if (presenter != nullptr) {
            presenter->ShowOk(text, caption);
            return;
        }
        if (ShowSystemMessageBox(text, caption)) return;
    } else if (presenter == nullptr && RelayToProgramPresenter(text, caption)) {
        // A module without a presenter (the facade library, its plug-in): the program takes the
        // box only to collect it for the updater (its programmer host); else it is printed.
        return;
    }
    PrintBox(text, caption);
}

}  // namespace kivu::platform
