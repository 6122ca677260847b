// The SDL window's pictures: PNG files through the program's own reader, other formats through
// SDL2_image.
#pragma once

#include <memory>
#include <string>

#include "updater/app/canvas.h"

namespace kivu::hosts {

class SdlPictureDecoder final : public app::PictureDecoder {
public:
    std::unique_ptr<app::Picture> Decode(const std::u16string& path) override;
};

}  // namespace kivu::hosts
