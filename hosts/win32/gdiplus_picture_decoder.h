// The Windows window's pictures through GDI+ (PNG with alpha, BMP, JPEG), as 32-bit ARGB. GDI+
// must be started (the window host starts it when it opens).
#pragma once

#include <memory>
#include <string>

#include "updater/app/canvas.h"

namespace kivu::hosts {

class GdiplusPictureDecoder final : public app::PictureDecoder {
public:
    std::unique_ptr<app::Picture> Decode(const std::u16string& path) override;
};

}  // namespace kivu::hosts
