// The skinned window on Windows: a borderless dialog from the program's dialog template,
// its pictures decoded by GDI+, composed off screen by the shared painting code and presented
// with GDI. Timers are window timers, so the dialog keeps polling while Windows runs a modal
// loop of its own (a drag, a message box).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "updater/app/canvas.h"
#include "updater/app/frame_composer.h"
#include "updater/app/host_core.h"

namespace kivu::hosts {

// Pictures through GDI+ (PNG with alpha, BMP, JPEG), as 32-bit ARGB.
class GdiplusPictureDecoder final : public app::PictureDecoder {
public:
    std::unique_ptr<app::Picture> Decode(const std::u16string& path) override;
};

class Win32WindowHost final : public app::HostCore, public platform::MessageBoxPresenter, public app::ComposedPaints {
public:
    Win32WindowHost();
    ~Win32WindowHost() override;
    Win32WindowHost(const Win32WindowHost&) = delete;
    Win32WindowHost& operator=(const Win32WindowHost&) = delete;

    // False, with `error` set, when the window cannot be made.
    bool Open(std::string& error);
    // Initialises the dialog, shows the window and runs it until the dialog ends.
    int RunModal(app::CCustomMainDlg& dialog);
    // The first part of RunModal: the dialog's initialisation, the window shown, the first frame.
    void Begin(app::CCustomMainDlg& dialog);
    // Takes the window off the screen at once.
    void Hide();

    void SetIcons() override;
    void SetTimer(int id, std::chrono::milliseconds period) override;
    void KillTimer(int id) override;
    void Invalidate(const config::Rect& area) override;
    void StartWindowDrag(int x, int y) override;
    void LoadBackground(const std::u16string& path, int& width, int& height) override;
    void MoveWindow(int x, int y, int width, int height) override;
    app::HiddenControls CreateHiddenControls(const config::Rect& progressArea) override;
    void ShowOk(std::u16string_view text, std::u16string_view caption) override;

    std::uint64_t framesPresented() const { return frames_; }

    // Window messages reach the host through this (the dialog procedure's static thunk).
    std::intptr_t OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

protected:
    std::chrono::milliseconds Now() const override;

private:
    void Present();
    app::FrameComposer& composer() override { return frame_; }
    void PresentFrame() override { Present(); }
    // The hidden controls' windows follow the channels that the workers write.
    void MirrorHiddenControls();
    // The page and the dialog take the window's real client size.
    void TakeClientSize();

    void* window_ = nullptr;  // HWND
    void* progressWindow_ = nullptr;
    void* outcomeWindow_ = nullptr;
    void* resultWindow_ = nullptr;
    std::uintptr_t gdiplusToken_ = 0;

    GdiplusPictureDecoder decoder_;
    app::FrameComposer frame_{decoder_};
    std::uint64_t frames_ = 0;
    int shownPosition_ = -1;
    std::u16string shownOutcome_, shownResult_;
};

}  // namespace kivu::hosts
