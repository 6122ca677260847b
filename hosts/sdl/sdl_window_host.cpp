#include "hosts/sdl/sdl_window_host.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "hosts/sdl/sdl_on_demand.h"
#include "hosts/sdl/sdl_picture_decoder.h"
#include "platform/debug_output.h"
#include "platform/environment.h"
#include "platform/memory.h"
#include "platform/path.h"
#include "platform/system_error.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "updater/app/painting.h"

namespace kivu::hosts {

using platform::Utf16ToUtf8;

namespace {

XErrorHandler g_previousXErrorHandler = nullptr;

// SDL wakes its waiting event loop by sending an event to the window from a second connection;
// one sent as the window is destroyed fails with BadWindow when SDL quits, and Xlib's default
// handler would end the program with status 1 after the user closed it normally. Only that
// error is ignored; any other goes to the handler that was there before.
int IgnoreWakeUpOfAGoneWindow(Display* display, XErrorEvent* error) {
    if (error->request_code == X_SendEvent && error->error_code == BadWindow) return 0;
    return g_previousXErrorHandler != nullptr ? g_previousXErrorHandler(display, error) : 0;
}

}  // namespace

std::unique_ptr<WindowHost> MakeWindowHost() { return std::make_unique<SdlWindowHost>(); }

std::unique_ptr<app::PictureDecoder> MakePictureDecoder() { return std::make_unique<SdlPictureDecoder>(); }

SdlWindowHost::SdlWindowHost() : WindowHost(MakePictureDecoder()) {}

SdlWindowHost::~SdlWindowHost() {
    Detach();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (sdlStarted_) SDL_Quit();
}

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';  // an empty variable names no display either
}

// Hints and environment that keep SDL's start short and quiet, set before SDL_Init.
void PrepareSdlStart() {
    // The window's framebuffer in memory, not one emulated through a GL renderer: it starts
    // several times faster and costs less per frame (bench/paint_bench measures both).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // An updater has no reason to keep the screen saver away (SDL's default, made for games),
    // and asking the session for it costs start-up time.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // A click that brings the window to the front is a click all the same: SDL would otherwise drop
    // a press that comes within moments of the window gaining focus, and the user's first click
    // on Start (or a script's, right after the window appears) would do nothing.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The window takes no typed text, yet SDL opens an X input method for it, which reads the
    // locale's whole compose table first (a good part of SDL's start): an empty table will
    // do. And without a session bus SDL's input-method probe would have D-Bus start one
    // (`dbus-launch --autolaunch`), a daemon left behind by an updater; "disabled:" is D-Bus's
    // own address for no bus. Either is left as it is when the user set it.
    if (!platform::GetEnvironment("XCOMPOSEFILE")) platform::SetEnvironment("XCOMPOSEFILE", "/dev/null");
    if (!platform::GetEnvironment("DBUS_SESSION_BUS_ADDRESS"))
        platform::SetEnvironment("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // Only the window systems that are set are tried, and quietly: a driver that cannot reach
    // its display prints its own complaints, which would bury the one line the user needs.
    if (!IsSet("SDL_VIDEODRIVER")) {
        const bool x11 = IsSet("DISPLAY"), wayland = IsSet("WAYLAND_DISPLAY");
        SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 && wayland ? "wayland,x11" : (x11 ? "x11" : "wayland"));
    }
    // Before SDL starts: SDL keeps the handler it finds and puts it back when it quits, just
    // before it closes the connection on which the error arrives.
    static const bool handlerInstalled = [] {
        g_previousXErrorHandler = XSetErrorHandler(&IgnoreWakeUpOfAGoneWindow);
        return true;
    }();
    (void)handlerInstalled;
}

// SDL falls back to console and off-screen drivers when the display cannot be reached: only a
// real window system will do, unless a driver was asked for by name.
bool OnAWindowSystem() {
    const char* current = SDL_GetCurrentVideoDriver();
    const std::string driver = current != nullptr ? current : "";
    return std::getenv("SDL_VIDEODRIVER") != nullptr || driver == "x11" || driver == "wayland" || driver == "windows" ||
           driver == "cocoa";
}

}  // namespace

bool SdlWindowHost::Open(std::string* error) {
    // Without a display SDL may still open a window on a console or off-screen driver, where
    // nobody could click Start and the program would wait for ever. (This host serves the X11
    // and Wayland desktops; Windows has a host of its own.)
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("SDL_VIDEODRIVER")) {
        return platform::FailWith(error, "no display (DISPLAY and WAYLAND_DISPLAY are not set)");
    }
    PrepareSdlStart();
    int started = 0;
    {
        platform::QuietStandardError quiet;
        started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }
    // One line for the user in both cases: what SDL would add names drivers the user never chose.
    // Its own reason goes to the debug output (KIVU_DEBUG_OUTPUT=1), for developers.
    if (started != 0) {
        platform::DebugOutput(u"SDL_Init: " + platform::Utf8ToUtf16(SDL_GetError()));
        return platform::FailWith(error, "the display cannot be reached");
    }
    sdlStarted_ = true;
    if (!OnAWindowSystem()) return platform::FailWith(error, "the display cannot be reached");
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);  // the pointer's screen position for drags
    window_ = SDL_CreateWindow("Kivu Updata", 0, 0, app::kTemplateWidth, app::kTemplateHeight,
                               SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (window_ == nullptr) return platform::FailWith(error, SDL_GetError());
    platform::SetMessageBoxPresenter(this);
    return true;
}

void SdlWindowHost::Hide() {
    if (window_ == nullptr) return;
    SDL_HideWindow(window_);
    // Let the window system hear of it now, not when the process ends.
    SDL_PumpEvents();
}

void SdlWindowHost::SetIcons() {
    // The application icon: a blue disc with a white arrow, drawn once.
    constexpr int kSize = 32;
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(0, kSize, kSize, 32, SDL_PIXELFORMAT_ARGB8888);
    if (icon == nullptr) return;
    auto* pixels = static_cast<std::uint32_t*>(icon->pixels);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const int dx = x - kSize / 2, dy = y - kSize / 2;
            std::uint32_t colour = 0;
            if (dx * dx + dy * dy <= 15 * 15) colour = 0xFF2A7DE1;
            const bool arrow =
                (x >= 14 && x <= 17 && y >= 8 && y <= 20) || (y >= 17 && y <= 23 && std::abs(dx) <= 23 - y);
            if (colour != 0 && arrow) colour = 0xFFFFFFFF;
            pixels[y * (icon->pitch / 4) + x] = colour;
        }
    }
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
}

void SdlWindowHost::StartWindowDrag(int x, int y) {
    // A drag of our own, which works with and without a window manager.
    dragging_ = true;
    dragX_ = x;
    dragY_ = y;
}

void SdlWindowHost::PlaceWindow(int x, int y, int width, int height) {
    // Each change waits for the X server to confirm it: what already holds is not asked for
    // again (the window is made where the skin places it, before the skin's size is known).
    int nowX = 0, nowY = 0, nowWidth = 0, nowHeight = 0;
    SDL_GetWindowPosition(window_, &nowX, &nowY);
    SDL_GetWindowSize(window_, &nowWidth, &nowHeight);
    if (nowX != x || nowY != y) SDL_SetWindowPosition(window_, x, y);
    if (nowWidth != width || nowHeight != height) SDL_SetWindowSize(window_, width, height);
}

void SdlWindowHost::ClientSize(int& width, int& height) const {
    if (window_ != nullptr) SDL_GetWindowSize(window_, &width, &height);
}

void SdlWindowHost::ShowOk(std::u16string_view text, std::u16string_view caption) {
    // Every box of this program reports a failure.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str(), window_);
}

bool SdlWindowHost::AskYesNo(std::u16string_view text, std::u16string_view caption) {
    // No is the default: Enter pressed by habit must not stop an update.
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 0, "No"},
        {0, 1, "Yes"},
    };
    const std::string title = Utf16ToUtf8(caption), message = Utf16ToUtf8(text);
    const SDL_MessageBoxData box{SDL_MESSAGEBOX_WARNING, window_, title.c_str(), message.c_str(), 2, buttons, nullptr};
    int chosen = 0;
    if (SDL_ShowMessageBox(&box, &chosen) != 0) {
        // No box could be shown (an X server without fonts): the user's own request stands, as
        // it would without the question; an MCU programming is still waited for.
        platform::DebugOutput(u"SDL_ShowMessageBox: " + platform::Utf8ToUtf16(SDL_GetError()));
        return true;
    }
    return chosen == 1;
}

void SdlWindowHost::Present() {
    if (dialog_ == nullptr) return;
    // The window's own framebuffer (a shared-memory image on X11), from which only the changed
    // area is sent, with no renderer or texture between. SDL makes a new one after a size change.
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return;
    if (surface != surface_ || surface->w != surfaceWidth_ || surface->h != surfaceHeight_) {
        surface_ = surface;
        surfaceWidth_ = surface->w;
        surfaceHeight_ = surface->h;
        // The page is composed at the size the window really has, which a window system may
        // choose otherwise than asked.
        TakeClientSize();
        // A framebuffer of 32-bit pixels with the colours where the page has them (an X server's
        // usual XRGB one) is composed into directly: nothing is copied, and no memory of our own
        // is touched for it. SDL's window framebuffers need no locking.
        const Uint32 format = surface->format->format;
        if ((format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) && !SDL_MUSTLOCK(surface) &&
            surface->pitch % 4 == 0) {
            // Fresh shared memory, which the first frame writes whole.
            platform::PrepareForWriting(
                surface->pixels, static_cast<std::size_t>(surface->pitch) * static_cast<std::size_t>(surface->h));
            frame_.Lend(static_cast<std::uint32_t*>(surface->pixels), surface->w, surface->h, surface->pitch / 4);
        }
    }
    const config::Rect area = frame_.Compose(*dialog_, {&titleText_, &bodyText_});
    if (area.Empty()) return;
    const app::SoftwareCanvas& canvas = frame_.canvas();
    // The window system may have given the window another size than asked for.
    const int right = std::min(area.right, surface->w), bottom = std::min(area.bottom, surface->h);
    if (right > area.left && bottom > area.top) {
        const SDL_Rect changed{area.left, area.top, right - area.left, bottom - area.top};
        if (canvas.data() != surface->pixels) {
            // Composed in memory of its own: the changed rows are copied into the framebuffer.
            if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
            const std::uint32_t* source = canvas.Row(area.top) + area.left;
            auto* target = static_cast<std::uint8_t*>(surface->pixels) +
                           static_cast<std::ptrdiff_t>(area.top) * surface->pitch +
                           static_cast<std::ptrdiff_t>(area.left) * surface->format->BytesPerPixel;
            SDL_ConvertPixels(changed.w, changed.h, SDL_PIXELFORMAT_ARGB8888, source, canvas.stride() * 4,
                              surface->format->format, target, surface->pitch);
            if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        }
        SDL_UpdateWindowSurfaceRects(window_, &changed, 1);
    }
    FramePresented();
}

void SdlWindowHost::MoveDragTo(int screenX, int screenY) {
    int windowX = 0, windowY = 0;
    SDL_GetWindowPosition(window_, &windowX, &windowY);
    if (screenX - dragX_ != windowX || screenY - dragY_ != windowY) {
        SDL_SetWindowPosition(window_, screenX - dragX_, screenY - dragY_);
    }
}

void SdlWindowHost::HandleEvents(std::int64_t waitMs) {
    SDL_Event event;
    if (!SDL_WaitEventTimeout(&event, static_cast<int>(std::max<std::int64_t>(waitMs, 0)))) return;
    do {
        switch (event.type) {
            case SDL_QUIT: dialog_->OnCancel(); break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) dialog_->OnCancel();
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_RESTORED) {
                    frame_.InvalidateAll();
                }
                break;
            case SDL_KEYDOWN:
                if (event.key.keysym.sym == SDLK_ESCAPE ||
                    (event.key.keysym.sym == SDLK_F4 && (event.key.keysym.mod & KMOD_ALT) != 0)) {
                    dialog_->OnCancel();
                } else if ((event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER ||
                            event.key.keysym.sym == SDLK_SPACE) &&
                           event.key.repeat == 0) {
                    dialog_->PressStart();  // a key held down presses once
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (event.button.button == SDL_BUTTON_LEFT) dialog_->OnLButtonDown(event.button.x, event.button.y);
                break;
            case SDL_MOUSEBUTTONUP:
                if (event.button.button == SDL_BUTTON_LEFT) dragging_ = false;
                break;
            case SDL_SYSWMEVENT:
                // On X11 the pointer's own screen position comes with each motion event. SDL's
                // motion event has only the window-relative one, and SDL drops it when it equals
                // the last one: just where an absolute pointer (remote desktops, tablets,
                // scripted input) lands after the window followed its last step.
                if (event.syswm.msg != nullptr && event.syswm.msg->subsystem == SDL_SYSWM_X11) {
                    const XEvent& x = event.syswm.msg->msg.x11.event;
                    if (x.type == MotionNotify) {
                        screenMotion_ = true;
                        if (dragging_ && (x.xmotion.state & Button1Mask) != 0)
                            MoveDragTo(x.xmotion.x_root, x.xmotion.y_root);
                    }
                }
                break;
            case SDL_MOUSEMOTION:
                if (dragging_ && (event.motion.state & SDL_BUTTON_LMASK) != 0) {
                    if (!screenMotion_) {
                        int windowX = 0, windowY = 0;
                        SDL_GetWindowPosition(window_, &windowX, &windowY);
                        MoveDragTo(windowX + event.motion.x, windowY + event.motion.y);
                    }
                } else {
                    dragging_ = false;
                }
                break;
            default: break;
        }
    } while (endedWith() == 0 && SDL_PollEvent(&event));
}

void SdlWindowHost::ShowWindowNow() { SDL_ShowWindow(window_); }

int SdlWindowHost::RunModal(app::CCustomMainDlg& dialog) {
    if (dialog_ != &dialog) Begin(dialog);
    while (endedWith() == 0) {
        const auto now = Now();
        const auto due =
            std::min(NextDue().value_or(now + std::chrono::milliseconds(500)), now + std::chrono::milliseconds(500));
        HandleEvents((due - now).count());
        // Ctrl-C in the terminal that started the window: as Escape (the loop wakes at least
        // every half second to see it).
        if (const int interrupts = platform::InterruptCount(); interrupts > interruptsSeen_ && endedWith() == 0) {
            interruptsSeen_ = interrupts;
            dialog_->OnCancel();
        }
        const auto fired = Now();
        while (endedWith() == 0 && FireDueTimer(fired)) {
        }
        if (frame_.Pending() && endedWith() == 0) Present();
    }
    Attach(nullptr);
    return endedWith();
}

}  // namespace kivu::hosts
