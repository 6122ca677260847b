// The skinned window on Windows: a borderless dialog from the program's dialog template,
// its pictures decoded by Win32PictureDecoder, composed off screen by the shared painting code
// and presented with GDI. Timers are window timers, so the dialog keeps polling while Windows runs a modal
// loop of its own (a drag, a message box).
#pragma once

#include <cstdint>
#include <string>

#include "hosts/win32/win32_text.h"
#include "hosts/window_host.h"

namespace kivu::hosts {

class Win32WindowHost final : public WindowHost {
public:
    Win32WindowHost();
    ~Win32WindowHost() override;

    bool Open(std::string* error) override;
    int RunModal(app::CCustomMainDlg& dialog) override;
    void Hide() override;

    void SetIcons() override;
    void SetTimer(int id, std::chrono::milliseconds period) override;
    void KillTimer(int id) override;
    void StartWindowDrag(int x, int y) override;
    app::HiddenControls CreateHiddenControls(const config::Rect& progressArea) override;
    void ShowOk(std::u16string_view text, std::u16string_view caption) override;
    bool AskYesNo(std::u16string_view text, std::u16string_view caption) override;

    // Window messages reach the host through this (the dialog procedure's static thunk).
    std::intptr_t OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

protected:
    // Making a dialog keeps the processors busy, under Wine above all (its display driver's
    // start): the pictures are decoded once it is made, beside the dialog's initialisation.
    bool PrefetchAfterOpening() const override { return true; }
    void ShowWindowNow() override;
    void ClientSize(int& width, int& height) const override;
    void PlaceWindow(int x, int y, int width, int height) override;
    void Present() override;

private:
    // The hidden controls' windows follow the channels that the workers write.
    void MirrorHiddenControls();
    void CreateHiddenWindows();

    void* window_ = nullptr;  // HWND
    void* progressWindow_ = nullptr;
    void* commonControls_ = nullptr;  // HMODULE
    config::Rect progressArea_;
    bool controlsPending_ = false;
    void* outcomeWindow_ = nullptr;
    void* resultWindow_ = nullptr;

    int shownPosition_ = -1;
    std::u16string shownOutcome_, shownResult_;
    GdiText titleText_{18, true}, bodyText_{13};  // their font is made when words are first drawn
};

}  // namespace kivu::hosts
