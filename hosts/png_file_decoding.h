// PNG files decoded in this process, with no system codec: both windows' skin pictures (GDI+
// and its codecs take longer to load than the whole first frame's drawing; a library loaded at
// start-up delays every start). One reader for every build, so both windows show the same pixels.
#pragma once

#include <memory>
#include <string>

#include "updater/app/canvas.h"

namespace kivu::hosts {

// The picture in `path` when it is a PNG file; `isPng` tells whether it was one (a broken or
// oversized one gives null all the same). The header's size is checked against the pictures'
// limits before the pixels are decoded.
std::unique_ptr<app::Picture> DecodePngFile(const std::u16string& path, bool& isPng);

}  // namespace kivu::hosts
