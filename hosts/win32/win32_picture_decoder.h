// The Windows window's pictures as 32-bit ARGB: PNG files are read in the program, anything else
// (BMP, JPEG) through GDI+, which is loaded only then (it and its codecs take longer to load
// than the whole first frame's drawing).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "updater/app/canvas.h"

namespace kivu::hosts {

class Win32PictureDecoder final : public app::PictureDecoder {
public:
    Win32PictureDecoder();
    ~Win32PictureDecoder() override;
    Win32PictureDecoder(const Win32PictureDecoder&) = delete;
    Win32PictureDecoder& operator=(const Win32PictureDecoder&) = delete;

    // Called from the prefetch thread and the window's thread alike.
    std::unique_ptr<app::Picture> Decode(const std::u16string& path) override;

private:
    struct Gdiplus;
    // GDI+ on first need, or null when it cannot be loaded or started.
    const Gdiplus* StartGdiplus();
    std::unique_ptr<app::Picture> DecodeWithGdiplus(const Gdiplus& gdiplus, const std::u16string& path);

    std::once_flag started_;
    std::unique_ptr<Gdiplus> gdiplus_;
};

}  // namespace kivu::hosts
