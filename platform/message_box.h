// Modal message boxes with an OK button. A window host installs its presenter; without one,
// and whenever KIVU_UNATTENDED=1 is set, the text goes to standard error and the call returns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivu::platform {

class MessageBoxPresenter {
public:
    virtual ~MessageBoxPresenter() = default;
    // Shows the box and returns once the user has closed it.
    virtual void ShowOk(std::u16string_view text, std::u16string_view caption) = 0;
    // Asks a question with Yes and No (a warning); true for Yes.
    virtual bool AskYesNo(std::u16string_view text, std::u16string_view caption) {
        ShowOk(text, caption);
        return true;
    }
    // A presenter that only gathers the texts for someone else to show takes them also in an
    // unattended run, where boxes are otherwise printed at once.
    virtual bool Collects() const { return false; }
};

// A presenter that writes each box to standard error, for runs where nobody can click.
MessageBoxPresenter& StandardErrorBoxes();

// While it lives, the boxes shown are collected (their texts, UTF-8) instead of shown, for a
// caller that reports them itself; the presenter before it is back afterwards.
class CollectedMessageBoxes final : public MessageBoxPresenter {
public:
    CollectedMessageBoxes();
    ~CollectedMessageBoxes() override;
    CollectedMessageBoxes(const CollectedMessageBoxes&) = delete;
    CollectedMessageBoxes& operator=(const CollectedMessageBoxes&) = delete;
    void ShowOk(std::u16string_view text, std::u16string_view caption) override;
    bool Collects() const override { return true; }
    std::vector<std::string> texts;

private:
    MessageBoxPresenter* previous_;
};

// The presenter is not owned; pass nullptr to go back to standard error.
void SetMessageBoxPresenter(MessageBoxPresenter* presenter);

void ShowMessageBox(std::u16string_view text, std::u16string_view caption = u"Kivu Updata");

// Asks through the presenter; unattended or without one, the question goes to standard error and
// the answer is Yes (what the user who asked for it chose).
bool AskYesNo(std::u16string_view text, std::u16string_view caption = u"Kivu Updata");

// Shows the box through this module's presenter; false when it has none. The updater exports it
// (as "KivuShowHostMessageBox") so that the facade library's boxes reach the updater's window
// even where the library runs in a helper process.
bool ShowThroughPresenter(std::u16string_view text, std::u16string_view caption);
inline constexpr const char* kHostMessageBoxExport = "KivuShowHostMessageBox";

}  // namespace kivu::platform
