// PNG files made byte by byte, so that a test chooses what a real writer decides for itself:
// each row's filter and how the image data is cut into chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivu::test {

struct PngLayout {
    int width = 0;
    int height = 0;
    int channels = 3;  // 3 (RGB) or 4 (RGBA), 8 bits each
    // The rows' filters, repeated over the rows (0 none, 1 sub, 2 up, 3 average, 4 Paeth).
    std::vector<unsigned char> filters{0};
    std::size_t chunkSize = 1 << 16;  // the deflated data's IDAT chunks, after an empty one
};

// Appends a chunk to `out`: its length, its 4-letter type, its data and their CRC.
void PutChunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data, std::size_t length);

// The picture's bytes (R, G, B(, A) by row) as a PNG file.
std::vector<unsigned char> MakePng(const PngLayout& layout, const std::vector<unsigned char>& pixels);

// Bytes that vary in every direction and wrap around, so that each filter meets carries.
std::vector<unsigned char> VariedPixels(const PngLayout& layout);

// Those bytes as the canvas's 0xAARRGGBB words (opaque for RGB).
std::vector<std::uint32_t> AsArgb(const PngLayout& layout, const std::vector<unsigned char>& pixels);

}  // namespace kivu::test
