#include "hosts/sdl/sdl_picture_decoder.h"

#include <SDL.h>
#include <png.h>

#include <bit>
#include <vector>

#include "hosts/picture_decoding.h"
#include "hosts/sdl/sdl_on_demand.h"
#include "platform/path.h"

namespace kivu::hosts {

namespace {

// A PNG file through libpng's simplified reader, straight into the canvas's pixel order: the
// skin's pictures are PNG files as a rule, and this takes a fraction of SDL2_image's time with
// its conversion. `isPng` tells whether the file is one (a broken one gives null all the same).
std::unique_ptr<app::Picture> DecodePng(const std::u16string& path, bool& isPng) {
    const std::vector<unsigned char> bytes = ReadPngFile(path, isPng);
    if (bytes.empty()) return nullptr;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
    std::unique_ptr<app::Picture> picture = NewPicture(image.width, image.height, PngHasAlpha(bytes));
    if (picture == nullptr) {
        png_image_free(&image);
        return nullptr;
    }
    // 0xAARRGGBB in a 32-bit word: B, G, R, A in memory on a little-endian machine.
    image.format = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    if (!png_image_finish_read(&image, nullptr, picture->pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    return picture;
}

}  // namespace

std::unique_ptr<app::Picture> SdlPictureDecoder::Decode(const std::u16string& path) {
    bool isPng = false;
    std::unique_ptr<app::Picture> png = DecodePng(path, isPng);
    if (isPng) return png;
    // Other formats (the platform's decoder reads more than PNG files) through SDL2_image.
    const ImageFunctions* images = ImageLibrary();
    if (images == nullptr) return nullptr;
    SDL_Surface* loaded = images->Load(platform::NativePath(path).c_str());
    if (loaded == nullptr) return nullptr;
    const bool alpha = SDL_ISPIXELFORMAT_ALPHA(loaded->format->format) || loaded->format->palette != nullptr;
    std::unique_ptr<app::Picture> picture = NewPicture(loaded->w, loaded->h, alpha);
    SDL_Surface* argb = picture != nullptr ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
    SDL_FreeSurface(loaded);
    if (argb == nullptr) return nullptr;
    SDL_LockSurface(argb);
    CopyPictureRows(*picture, static_cast<const std::uint8_t*>(argb->pixels), argb->pitch);
    SDL_UnlockSurface(argb);
    SDL_FreeSurface(argb);
    return picture;
}

}  // namespace kivu::hosts
