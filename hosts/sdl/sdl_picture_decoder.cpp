#include "hosts/sdl/sdl_picture_decoder.h"

#include <SDL.h>

#include "hosts/pictures/pictures.h"
#include "hosts/sdl/sdl_on_demand.h"
#include "platform/path.h"

namespace kivu::hosts {

std::unique_ptr<app::Picture> SdlPictureDecoder::Decode(const std::u16string& path) {
    bool isPng = false;
    // PNG files (the skins' pictures as a rule) are read in the program, in a fraction of
    // SDL2_image's time with its conversion, and with the Windows window's reader.
    std::unique_ptr<app::Picture> png = pictures::DecodePngFile(path, isPng);
    if (isPng) return png;
    // Other formats (the platform's decoder reads more than PNG files) through SDL2_image.
    const ImageFunctions* images = ImageLibrary();
    if (images == nullptr) return nullptr;
    SDL_Surface* loaded = images->Load(platform::NativePath(path).c_str());
    if (loaded == nullptr) return nullptr;
    const bool alpha = SDL_ISPIXELFORMAT_ALPHA(loaded->format->format) || loaded->format->palette != nullptr;
    std::unique_ptr<app::Picture> picture = pictures::NewPicture(loaded->w, loaded->h, alpha);
    SDL_Surface* argb = picture != nullptr ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
    SDL_FreeSurface(loaded);
    if (argb == nullptr) return nullptr;
    SDL_LockSurface(argb);
    pictures::CopyPictureRows(*picture, static_cast<const std::uint8_t*>(argb->pixels), argb->pitch);
    SDL_UnlockSurface(argb);
    SDL_FreeSurface(argb);
    return picture;
}

}  // namespace kivu::hosts
