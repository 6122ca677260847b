// The skinned window's contract, whichever system draws it: what the window command and the
// paint benchmark use, and the part every backend shares. A backend (hosts/sdl/ on Linux,
// hosts/win32/ on Windows) derives from WindowHost and fills in its system's entries; the build
// links the one it chooses, as it does for the platform layer's backends, and MakeWindowHost
// makes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hosts/pictures/pictures.h"
#include "platform/message_box.h"
#include "updater/app/canvas.h"
#include "updater/app/frame_composer.h"
#include "updater/app/host_core.h"

namespace kivu::hosts {

class WindowHost : public app::HostCore, public platform::MessageBoxPresenter, public app::ComposedPaints {
public:
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;
    ~WindowHost() override = default;

    // The system's entries, one line each:
    // Makes the window, hidden; false with the reason in `error` (when given) when it cannot.
    virtual bool Open(std::string* error) = 0;
    // Begin (unless done), then runs the window until the dialog ends; returns the dialog's result.
    virtual int RunModal(app::CCustomMainDlg& dialog) = 0;
    // Takes the window off the screen at once (the process may still have work to finish).
    virtual void Hide() = 0;

    // The shared part:
    // Starts decoding the pictures of the program folder's idle face, the first frame's, on a
    // thread of its own; called before Open. It begins at once, at idle priority, where the
    // window system's start mostly waits (SDL's, on the X server), and once Open has made the
    // window where that start keeps the processors busy (see PrefetchAfterOpening).
    void PrefetchFirstFrame(const std::u16string& programFolder);
    // The first part of RunModal: the dialog's initialisation, the window at its real size and
    // shown, the first frame.
    void Begin(app::CCustomMainDlg& dialog);
    void LoadBackground(const std::u16string& path, int& width, int& height) override;
    void Invalidate(const config::Rect& area) override;
    // A main picture that cannot be loaded keeps the template's size, not a window of nothing.
    void MoveWindow(int x, int y, int width, int height) override;

    // Frames presented so far, and repaints that changed no pixel and so presented nothing.
    std::uint64_t framesPresented() const { return frames_; }
    std::uint64_t framesSkipped() const { return frame_.framesSkipped(); }

protected:
    explicit WindowHost(std::unique_ptr<app::PictureDecoder> decoder);
    std::chrono::milliseconds Now() const override;

    // The system's inner entries, one line each:
    // Shows the window in front, with the keyboard focus.
    virtual void ShowWindowNow() = 0;
    // The client area's size as the system made it.
    virtual void ClientSize(int& width, int& height) const = 0;
    // Moves and sizes the window in screen coordinates.
    virtual void PlaceWindow(int x, int y, int width, int height) = 0;
    // Composes what is pending and shows it (FramePresented after it showed something).
    virtual void Present() = 0;

    // Whether the prefetch waits for Open, which then calls PrefetchNow once its window is made:
    // decoding beside a start that is busy itself would only slow that start down.
    virtual bool PrefetchAfterOpening() const { return false; }
    // Begins the prefetch that PrefetchFirstFrame asked for (nothing when none was asked for).
    void PrefetchNow();

    // The first thing a backend's destructor does, before its window goes: from then on a
    // plug-in's message returns at once and no message box is owned by the window, and no
    // picture is being decoded any more.
    void Detach();
    // The page and the dialog follow the window's real client size (ClientSize).
    void TakeClientSize();
    // Counts a presented frame; the first is the start-up milestone seen from outside.
    void FramePresented();

    std::unique_ptr<pictures::PrefetchingDecoder> decoder_;  // before frame_, which refers to it
    app::FrameComposer frame_;

private:
    app::FrameComposer& composer() override { return frame_; }
    void PresentFrame() override { Present(); }

    std::optional<std::u16string> prefetchFolder_;  // what PrefetchFirstFrame asked for

    std::uint64_t frames_ = 0;
};

// This build's window host.
std::unique_ptr<WindowHost> MakeWindowHost();
// The picture decoder of this build's window: what a skin picture must get through to be shown.
std::unique_ptr<app::PictureDecoder> MakePictureDecoder();

}  // namespace kivu::hosts
