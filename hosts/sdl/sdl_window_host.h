// The skinned window on SDL2: a borderless window at (0, 0) sized to the skin's main picture,
// composed off screen and copied into the window's framebuffer, as far as a paint changed it.
#pragma once

#include <cstdint>
#include <memory>

#include "hosts/sdl/sdl_text.h"
#include "hosts/window_host.h"

struct SDL_Window;
struct SDL_Surface;

namespace kivu::hosts {

class SdlWindowHost final : public WindowHost {
public:
    SdlWindowHost();
    ~SdlWindowHost() override;

    // False, with `error` set, when there is no display to open a window on.
    bool Open(std::string* error) override;
    int RunModal(app::CCustomMainDlg& dialog) override;
    void Hide() override;

    void SetIcons() override;
    void StartWindowDrag(int x, int y) override;
    void ShowOk(std::u16string_view text, std::u16string_view caption) override;
    bool AskYesNo(std::u16string_view text, std::u16string_view caption) override;

protected:
    void ShowWindowNow() override;
    void ClientSize(int& width, int& height) const override;
    void PlaceWindow(int x, int y, int width, int height) override;
    void Present() override;

private:
    void HandleEvents(std::int64_t waitMs);
    // Moves the window so that the dragged point is under the pointer at this screen position.
    void MoveDragTo(int screenX, int screenY);

    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr;  // the window's framebuffer at the last paint
    int surfaceWidth_ = 0, surfaceHeight_ = 0;
    bool sdlStarted_ = false;

    bool dragging_ = false;
    int interruptsSeen_ = 0;  // Ctrl-C presses already taken as Escape
    int dragX_ = 0, dragY_ = 0;
    bool screenMotion_ = false;             // motion events with screen positions arrive (X11)
    SdlText titleText_{17}, bodyText_{12};  // their font is loaded when words are first drawn
};

}  // namespace kivu::hosts
