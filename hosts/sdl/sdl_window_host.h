// The skinned window on SDL2: a borderless window at (0, 0) sized to the skin's main picture,
// composed off screen and copied into the window's framebuffer, as far as a paint changed it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/message_box.h"
#include "updater/app/canvas.h"
#include "updater/app/frame_composer.h"
#include "hosts/sdl/sdl_text.h"
#include "updater/app/host_core.h"

struct SDL_Window;
struct SDL_Surface;

namespace kivu::hosts {

// Pictures through SDL2_image.
class SdlPictureDecoder final : public app::PictureDecoder {
public:
    std::unique_ptr<app::Picture> Decode(const std::u16string& path) override;
};

class SdlWindowHost final : public app::HostCore, public platform::MessageBoxPresenter, public app::ComposedPaints {
public:
    SdlWindowHost();
    ~SdlWindowHost() override;
    SdlWindowHost(const SdlWindowHost&) = delete;
    SdlWindowHost& operator=(const SdlWindowHost&) = delete;

    // False, with `error` set, when there is no display to open a window on.
    bool Open(std::string& error);
    // Initialises the dialog, shows the window and runs it until the dialog ends; returns the
    // dialog's result.
    int RunModal(app::CCustomMainDlg& dialog);
    // The first part of RunModal (which skips it when it ran already): the dialog's
    // initialisation, the window shown, the first frame.
    void Begin(app::CCustomMainDlg& dialog);
    // Takes the window off the screen at once (the process may still have work to finish).
    void Hide();

    void SetIcons() override;
    void Invalidate(const config::Rect& area) override;
    void StartWindowDrag(int x, int y) override;
    void LoadBackground(const std::u16string& path, int& width, int& height) override;
    void MoveWindow(int x, int y, int width, int height) override;
    void ShowOk(std::u16string_view text, std::u16string_view caption) override;

    // Frames presented so far (for the benchmark and tests).
    std::uint64_t framesPresented() const { return frames_; }
    // Repaints of an invalidated area that changed no pixel, and so presented nothing.
    std::uint64_t framesSkipped() const { return frame_.framesSkipped(); }

    // The template's size when there is no skin: 309 by 176 dialog units.
    static constexpr int kTemplateWidth = app::kTemplateWidth;
    static constexpr int kTemplateHeight = app::kTemplateHeight;

protected:
    std::chrono::milliseconds Now() const override;

private:
    void Present();
    app::FrameComposer& composer() override { return frame_; }
    void PresentFrame() override { Present(); }
    // The page shown instead of a black box when the skin cannot be read.
    void PaintFallback(app::SoftwareCanvas& canvas);
    void HandleEvents(std::int64_t waitMs);
    // Moves the window so that the dragged point is under the pointer at this screen position.
    void MoveDragTo(int screenX, int screenY);

    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr;  // the window's framebuffer at the last paint
    int surfaceWidth_ = 0, surfaceHeight_ = 0;
    bool sdlStarted_ = false;

    SdlPictureDecoder decoder_;
    app::FrameComposer frame_{decoder_};
    bool dragging_ = false;
    int dragX_ = 0, dragY_ = 0;
    bool screenMotion_ = false;  // motion events with screen positions arrive (X11)
    std::uint64_t frames_ = 0;
    std::unique_ptr<SdlText> titleText_, bodyText_;  // made for the fallback page only
};

}  // namespace kivu::hosts
