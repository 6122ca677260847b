/*
 * Decodes pictures by trying the program's own PNG reader first and sending any other file to
 * GDI+, which is loaded from gdiplus.dll on the first such file and reached only through function
 * pointers looked up by name. The Gdiplus record owns the library and the startup token.
 * std::call_once makes the load happen once even when the prefetch thread and the window's thread
 * decode at the same time. A failed load is not tried again, so every later non-PNG file then
 * decodes to null.
 */
#include "hosts/win32/win32_picture_decoder.h"

// Kept in this order: gdiplus.h needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <gdiplus.h>
// clang-format on

#include "hosts/pictures/pictures.h"
#include "hosts/win32/wide_text.h"

namespace kivu::hosts {

// GDI+'s flat functions, found in the library when it is loaded (the program does not import
// it, so that a start with PNG pictures only never loads it).
struct Win32PictureDecoder::Gdiplus {
    // Null until the library is loaded; freed last, after GDI+ is shut down.
    HMODULE module = nullptr;
    // Nonzero only after a successful startup, so the destructor shuts down only what was started.
    ULONG_PTR token = 0;
    decltype(&::Gdiplus::GdiplusShutdown) shutdown = nullptr;
    decltype(&::Gdiplus::DllExports::GdipCreateBitmapFromFile) createBitmapFromFile = nullptr;
    decltype(&::Gdiplus::DllExports::GdipGetImageWidth) imageWidth = nullptr;
    decltype(&::Gdiplus::DllExports::GdipGetImageHeight) imageHeight = nullptr;
    decltype(&::Gdiplus::DllExports::GdipGetImagePixelFormat) imagePixelFormat = nullptr;
    decltype(&::Gdiplus::DllExports::GdipBitmapLockBits) lockBits = nullptr;
    decltype(&::Gdiplus::DllExports::GdipBitmapUnlockBits) unlockBits = nullptr;
    decltype(&::Gdiplus::DllExports::GdipDisposeImage) disposeImage = nullptr;

    // Shutdown comes before FreeLibrary because the shutdown function lives in the library being
    // freed.
    ~Gdiplus() {
        if (token != 0) shutdown(token);
        if (module != nullptr) FreeLibrary(module);
    }
};

namespace {

// Looks up one export and casts it, by way of void*, to the pointer type of the field; false when
// the library does not export the name.
template <typename Function>
bool Find(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

}  // namespace

Win32PictureDecoder::Win32PictureDecoder() = default;
Win32PictureDecoder::~Win32PictureDecoder() = default;

const Win32PictureDecoder::Gdiplus* Win32PictureDecoder::StartGdiplus() {
    // Each early return drops the local record, whose destructor frees the library again; gdiplus_
    // is set only when every step succeeded.
    std::call_once(started_, [this] {
        auto gdiplus = std::make_unique<Gdiplus>();
        gdiplus->module = LoadLibraryW(L"gdiplus.dll");
        if (gdiplus->module == nullptr) return;
        decltype(&::Gdiplus::GdiplusStartup) startup = nullptr;
        const HMODULE module = gdiplus->module;
        if (!Find(module, "GdiplusStartup", startup) || !Find(module, "GdiplusShutdown", gdiplus->shutdown) ||
            !Find(module, "GdipCreateBitmapFromFile", gdiplus->createBitmapFromFile) ||
            !Find(module, "GdipGetImageWidth", gdiplus->imageWidth) ||
            !Find(module, "GdipGetImageHeight", gdiplus->imageHeight) ||
            !Find(module, "GdipGetImagePixelFormat", gdiplus->imagePixelFormat) ||
            !Find(module, "GdipBitmapLockBits", gdiplus->lockBits) ||
            !Find(module, "GdipBitmapUnlockBits", gdiplus->unlockBits) ||
            !Find(module, "GdipDisposeImage", gdiplus->disposeImage)) {
            return;
        }
        ::Gdiplus::GdiplusStartupInput input;
        if (startup(&gdiplus->token, &input, nullptr) != ::Gdiplus::Ok) {
            // The token is cleared so that the discarded record does not call shutdown for a start
            // that failed.
            gdiplus->token = 0;
            return;
        }
        gdiplus_ = std::move(gdiplus);
    });
    // Null when any step failed, now or in the first call; concurrent first callers wait inside
    // call_once for the same result.
    return gdiplus_.get();
}

std::unique_ptr<app::Picture> Win32PictureDecoder::Decode(const std::u16string& path) {
    bool isPng = false;
    // The PNG reader reports through isPng whether the file was a PNG; such a file's result is
    // returned even when null, so a broken PNG never reaches GDI+.
    std::unique_ptr<app::Picture> picture = pictures::DecodePngFile(path, isPng);
    if (isPng) return picture;
    // GDI+ is started only here, for a file that is not a PNG.
    const Gdiplus* gdiplus = StartGdiplus();
    return gdiplus != nullptr ? DecodeWithGdiplus(*gdiplus, path) : nullptr;
}

std::unique_ptr<app::Picture> Win32PictureDecoder::DecodeWithGdiplus(const Gdiplus& gdiplus,
                                                                     const std::u16string& path) {
    ::Gdiplus::GpBitmap* bitmap = nullptr;
    if (gdiplus.createBitmapFromFile(Wide(path).c_str(), &bitmap) != ::Gdiplus::Ok || bitmap == nullptr) return nullptr;
    // The bitmap is disposed on every return path from here on.
    const std::unique_ptr<::Gdiplus::GpBitmap, decltype(gdiplus.disposeImage)> owned(bitmap, gdiplus.disposeImage);
    // The header's size is checked before the pixels are decoded (LockBits) or taken memory for.
    UINT width = 0, height = 0;
    ::Gdiplus::PixelFormat format = 0;
    // All three header queries must succeed before any memory is taken for the pixels.
    if (gdiplus.imageWidth(bitmap, &width) != ::Gdiplus::Ok || gdiplus.imageHeight(bitmap, &height) != ::Gdiplus::Ok ||
        gdiplus.imagePixelFormat(bitmap, &format) != ::Gdiplus::Ok) {
        return nullptr;
    }
    std::unique_ptr<app::Picture> picture = pictures::NewPicture(
        width, height,
        ::Gdiplus::IsAlphaPixelFormat(format) != FALSE || ::Gdiplus::IsIndexedPixelFormat(format) != FALSE);
    // Null when the header's size is refused; the pixels are then never decoded.
    if (picture == nullptr) return nullptr;
    // The locked rectangle is the whole picture, at the size the picture was made with.
    const ::Gdiplus::GpRect all(0, 0, picture->width, picture->height);
    ::Gdiplus::BitmapData data{};
    // Asking for PixelFormat32bppARGB makes GDI+ convert any source format into the one layout the
    // copy expects.
    if (gdiplus.lockBits(bitmap, &all, ::Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != ::Gdiplus::Ok) {
        return nullptr;
    }
    pictures::CopyPictureRows(*picture, static_cast<const std::uint8_t*>(data.Scan0), data.Stride);
    // Unlocked only after the copy, since Scan0 is valid only while the bits are locked.
    gdiplus.unlockBits(bitmap, &data);
    return picture;
}

}  // namespace kivu::hosts
