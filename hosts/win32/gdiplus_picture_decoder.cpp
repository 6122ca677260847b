/*
 * Decodes a picture file with the GDI+ Bitmap class: the file is opened, a picture is made at the
 * header's size, then the pixels are locked as 32-bit ARGB and copied row by row at GDI+'s stride.
 */
#include "hosts/win32/gdiplus_picture_decoder.h"

#include <windows.h>
#include <gdiplus.h>

#include "hosts/picture_decoding.h"

namespace kivu::hosts {

std::unique_ptr<app::Picture> GdiplusPictureDecoder::Decode(const std::u16string& path) {
    // Each UTF-16 unit is copied into a wchar_t unchanged.
    const std::wstring widePath(path.begin(), path.end());
    Gdiplus::Bitmap bitmap(widePath.c_str());
    if (bitmap.GetLastStatus() != Gdiplus::Ok) return nullptr;
    // The header's size is checked before the pixels are decoded (LockBits) or taken memory for.
    const Gdiplus::PixelFormat format = bitmap.GetPixelFormat();
    // Alpha and indexed formats alike mark the picture as having alpha.
    std::unique_ptr<app::Picture> picture =
        NewPicture(bitmap.GetWidth(), bitmap.GetHeight(),
                   Gdiplus::IsAlphaPixelFormat(format) != FALSE || Gdiplus::IsIndexedPixelFormat(format) != FALSE);
    if (picture == nullptr) return nullptr;
    Gdiplus::Rect all(0, 0, picture->width, picture->height);
    Gdiplus::BitmapData data{};
    if (bitmap.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != Gdiplus::Ok) return nullptr;
    // The stride is passed as GDI+ reports it, since a row may be longer than width times four.
    CopyPictureRows(*picture, static_cast<const std::uint8_t*>(data.Scan0), data.Stride);
    bitmap.UnlockBits(&data);
    return picture;
}

}  // namespace kivu::hosts
