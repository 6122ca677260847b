// The windows' pictures: PNG files, read by the program's own reader (both windows use it), come
// out as SDL2_image read them before (pixels and alpha), and other formats still go through
// SDL2_image.
#include <SDL.h>
#include <SDL_image.h>
#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "hosts/pictures/pictures.h"
#include "hosts/sdl/sdl_picture_decoder.h"
#include "platform/text.h"
#include "tests/support/png_maker.h"
#include "tests/support/temp_dir.h"

namespace kivu::hosts {
namespace {

namespace fs = std::filesystem;

// What the window read before PNG files had a decoder of their own.
std::unique_ptr<app::Picture> ThroughSdlImage(const fs::path& path) {
    SDL_Surface* loaded = IMG_Load(path.string().c_str());
    if (loaded == nullptr) return nullptr;
    auto picture = std::make_unique<app::Picture>();
    picture->hasAlpha = SDL_ISPIXELFORMAT_ALPHA(loaded->format->format) || loaded->format->palette != nullptr;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    picture->width = argb->w;
    picture->height = argb->h;
    for (int y = 0; y < argb->h; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(argb->pixels) + y * argb->pitch);
        picture->pixels.insert(picture->pixels.end(), row, row + argb->w);
    }
    SDL_FreeSurface(argb);
    return picture;
}

// A 7 by 5 PNG file in one of libpng's formats: colours and alpha that vary by pixel.
void WritePng(const fs::path& file, png_uint_32 format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 7;
    image.height = 5;
    image.format = format;
    std::vector<png_byte> colormap;
    if (format & PNG_FORMAT_FLAG_COLORMAP) {
        image.colormap_entries = 8;
        for (int entry = 0; entry < 8; ++entry) {
            colormap.insert(colormap.end(),
                            {static_cast<png_byte>(entry * 30), static_cast<png_byte>(255 - entry * 20),
                             static_cast<png_byte>(entry * 7), static_cast<png_byte>(entry < 2 ? 0 : 255)});
        }
    }
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        pixels[k] = static_cast<png_byte>((format & PNG_FORMAT_FLAG_COLORMAP) ? k % 8 : (k * 37) % 256);
    }
    ASSERT_TRUE(png_image_write_to_file(&image, file.string().c_str(), 0, pixels.data(), 0,
                                        colormap.empty() ? nullptr : colormap.data()))
        << image.message;
}

// Puts a chunk before the file's image data, with its CRC.
void InsertChunkBeforeImageData(const fs::path& file, const char (&type)[5], const std::vector<unsigned char>& data) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::size_t imageData = bytes.find("IDAT");
    ASSERT_NE(imageData, std::string::npos);
    std::vector<unsigned char> chunk;
    test::PutChunk(chunk, type, data.data(), data.size());
    bytes.insert(imageData - 4, std::string(chunk.begin(), chunk.end()));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void ExpectSamePicture(const fs::path& file) {
    SdlPictureDecoder decoder;
    const std::unique_ptr<app::Picture> ours = decoder.Decode(platform::Utf8ToUtf16(file.string()));
    const std::unique_ptr<app::Picture> before = ThroughSdlImage(file);
    ASSERT_TRUE(ours != nullptr && before != nullptr) << file;
    EXPECT_EQ(ours->width, before->width) << file;
    EXPECT_EQ(ours->height, before->height) << file;
    EXPECT_EQ(ours->hasAlpha, before->hasAlpha) << file;
    EXPECT_EQ(ours->pixels, before->pixels) << file;
}

// No picture for a file that is not a whole, sane picture; a broken PNG file is still known as
// one (SDL2_image is not asked to try it).
void ExpectNoPicture(const fs::path& file, bool isPng) {
    SdlPictureDecoder decoder;
    EXPECT_EQ(decoder.Decode(platform::Utf8ToUtf16(file.string())), nullptr) << file;
    bool foundPng = !isPng;
    EXPECT_EQ(pictures::DecodePngFile(platform::Utf8ToUtf16(file.string()), foundPng), nullptr) << file;
    EXPECT_EQ(foundPng, isPng) << file;
}

TEST(SdlPictureDecoder, ReadsPngFilesAsSdlImageDid) {
    for (const auto& entry : fs::directory_iterator(fs::path(KIVU_STAGE_DIR) / "Image")) {
        if (entry.path().extension() == ".png") ExpectSamePicture(entry.path());
    }
    test::TempDir dir;
    const std::pair<const char*, png_uint_32> kinds[] = {
        {"grey", PNG_FORMAT_GRAY},
        {"grey-alpha", PNG_FORMAT_GA},
        {"rgb", PNG_FORMAT_RGB},
        {"rgba", PNG_FORMAT_RGBA},
        {"palette", PNG_FORMAT_RGB_COLORMAP},
        {"palette-transparent", PNG_FORMAT_RGBA_COLORMAP},
    };
    for (const auto& [name, format] : kinds) {
        const fs::path file = dir.path() / (std::string(name) + ".png");
        WritePng(file, format);
        ExpectSamePicture(file);
    }
    // Each row filter, which libpng undoes as the format says, in the kinds read a row at a time.
    for (const int channels : {3, 4}) {
        for (const int filter : {0, 1, 2, 3, 4}) {
            const test::PngLayout layout{23, 9, channels, {static_cast<unsigned char>(filter), 0}, 40};
            const std::vector<unsigned char> png = test::MakePng(layout, test::VariedPixels(layout));
            ExpectSamePicture(dir.Write("filter" + std::to_string(filter) + "-" + std::to_string(channels) + ".png",
                                        std::string(png.begin(), png.end())));
        }
    }
    // An RGB file whose tRNS chunk makes one colour clear (the first pixel's): read as RGB
    // without alpha, it would come out opaque.
    const fs::path keyed = dir.path() / "rgb-keyed.png";
    WritePng(keyed, PNG_FORMAT_RGB);
    InsertChunkBeforeImageData(keyed, "tRNS", {0, 0, 0, 37, 0, 74});
    ExpectSamePicture(keyed);
    bool isPng = false;
    const std::unique_ptr<app::Picture> picture = pictures::DecodePngFile(platform::Utf8ToUtf16(keyed.string()), isPng);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixels[0] >> 24, 0u);
    EXPECT_EQ(picture->pixels[1] >> 24, 0xFFu);
}

// The window is a rectangle: a main picture with clear corners would show them black.
TEST(DefaultSkin, TheMainPictureIsOpaqueToItsCorners) {
    bool isPng = false;
    const std::unique_ptr<app::Picture> main = pictures::DecodePngFile(
        platform::Utf8ToUtf16((fs::path(KIVU_STAGE_DIR) / "Image" / "main.png").string()), isPng);
    ASSERT_NE(main, nullptr);
    int clear = 0;
    for (const std::uint32_t pixel : main->pixels) clear += (pixel >> 24) != 0xFF ? 1 : 0;
    EXPECT_EQ(clear, 0);
}

TEST(SdlPictureDecoder, OtherFormatsStillDecodeAndBrokenFilesGiveNothing) {
    test::TempDir dir;
    const fs::path png = dir.path() / "rgba.png";
    WritePng(png, PNG_FORMAT_RGBA);
    SDL_Surface* surface = IMG_Load(png.string().c_str());
    ASSERT_NE(surface, nullptr);
    const fs::path bmp = dir.path() / "picture.bmp";
    ASSERT_EQ(SDL_SaveBMP(surface, bmp.string().c_str()), 0);
    SDL_FreeSurface(surface);
    ExpectSamePicture(bmp);

    std::ifstream in(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cut in the header, after it, in the image data.
    for (const std::string& broken : {bytes.substr(0, 20), bytes.substr(0, 40), bytes.substr(0, bytes.size() - 20)}) {
        ExpectNoPicture(dir.Write("broken.png", broken), true);
    }
    ExpectNoPicture(dir.Write("text.png", "not a picture at all, just some text"), false);
    ExpectNoPicture(dir.path() / "missing.png", false);

    // A header that claims 16000 by 16000 pixels (a gigabyte decoded) over the same few bytes
    // of data: refused, not allocated.
    std::string huge = bytes;
    for (std::size_t at : {16u, 20u}) {
        const std::uint32_t side = 16000;
        for (int k = 0; k < 4; ++k) huge[at + static_cast<std::size_t>(k)] = static_cast<char>(side >> (24 - 8 * k));
    }
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17));
    for (int k = 0; k < 4; ++k) huge[29 + static_cast<std::size_t>(k)] = static_cast<char>(crc >> (24 - 8 * k));
    const auto peakKb = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const long before = peakKb();
    ExpectNoPicture(dir.Write("huge.png", huge), true);
    EXPECT_LT(peakKb() - before, 64 * 1024) << "kilobytes taken for a picture that was refused";
}

}  // namespace
}  // namespace kivu::hosts
