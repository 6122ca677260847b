// The reading of a PNG file inside the picture library: its bytes, its chunks and its pixels'
// bytes. Not part of the library's face (pictures.h); its readers and tests use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivu::pictures {

// The bytes of the file at `path` (at most 64 MB) when it is a PNG file whose header is there to
// read, else empty; `isPng` tells whether it began as one.
std::vector<unsigned char> ReadPngFile(const std::u16string& path, bool& isPng);

// Whether a PNG picture comes with alpha, as SDL2_image read it: everything but plain RGB came
// with an alpha channel or a palette. `png` is what ReadPngFile gave.
bool PngHasAlpha(const std::vector<unsigned char>& png);

// A chunk of a PNG file that the file holds whole: a 4-byte length, a 4-byte type, the data and
// a 4-byte CRC.
struct PngChunk {
    const unsigned char* type = nullptr;
    const unsigned char* data = nullptr;
    std::uint32_t length = 0;
    std::size_t next = 0;  // where the chunk after it begins
    bool Is(const char (&name)[5]) const;
};

// A big-endian 32-bit word, as PNG stores its numbers.
std::uint32_t PngWord(const unsigned char* at);

// Where a PNG file's first chunk, its header, begins: after the signature.
inline constexpr std::size_t kPngHeaderChunk = 8;

// The chunk at `at` of `png`, when the file holds all of it: the length is the file's word,
// checked against what is there.
bool PngChunkAt(const std::vector<unsigned char>& png, std::size_t at, PngChunk& chunk);

// `count` pixels of R, G, B bytes (`channels` 3) or R, G, B, A bytes (4) to the canvas's
// 0xAARRGGBB words.
void PixelsFromBytes(const unsigned char* bytes, std::size_t count, int channels, std::uint32_t* target);

// Whether every pixel of the PNG picture is an opaque RGB one: colour type RGB, and no tRNS
// chunk (which would make one colour transparent) before its pixels. False for a truncated file.
bool PngIsOpaqueRgb(const std::vector<unsigned char>& png);

}  // namespace kivu::pictures
