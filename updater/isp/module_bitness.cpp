/*
 * Reads a module file's first kilobyte and tells whether it is ELF or PE, and whether it is 32 or
 * 64 bits. ModuleBits returns only the width. OtherBitnessProblem compares that width with this
 * process's pointer width and builds a message, which is empty on a match or an unknown file.
 */
#include "updater/isp/module_bitness.h"

#include <cstdint>

#include "platform/file.h"
#include "platform/path.h"

namespace kivu::isp {

namespace {

enum class Format { kNone, kPe, kElf };

// Reads a module's first kilobyte and tells its format and bits, every offset bounds-checked.
int Bits(const std::u16string& path, Format& format) {
    format = Format::kNone;
    std::string head;
    // Oversize::kTruncate keeps the first 1024 bytes of a larger file. An unreadable file returns
    // 0 and leaves format as kNone.
    if (!platform::ReadWholeFile(path, 1024, head, nullptr, platform::Oversize::kTruncate)) return 0;
    const auto byte = [&](std::size_t at) { return at < head.size() ? static_cast<std::uint8_t>(head[at]) : 0u; };
    if (head.size() >= 5 && head.compare(0, 4,
                                         "\x7f"
                                         "ELF") == 0) {
        format = Format::kElf;
        return byte(4) == 1 ? 32 : byte(4) == 2 ? 64 : 0;  // EI_CLASS
    }
    if (head.size() < 0x40 || head.compare(0, 2, "MZ") != 0) return 0;
    // e_lfanew: where the PE header starts; its machine field follows the signature.
    const std::size_t pe = byte(0x3C) | byte(0x3D) << 8 | byte(0x3E) << 16 | static_cast<std::size_t>(byte(0x3F)) << 24;
    // Comparing against size minus 6 stops compare from starting past the end and throwing; with a
    // full 1024-byte head, pe can be at most 1018.
    if (pe > head.size() - 6 || head.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return 0;
    format = Format::kPe;
    const unsigned machine = byte(pe + 4) | byte(pe + 5) << 8;
    if (machine == 0x014C) return 32;                       // x86
    if (machine == 0x8664 || machine == 0xAA64) return 64;  // x64, ARM64
    return 0;
}

}  // namespace

int ModuleBits(const std::u16string& path) {
    Format format;
    return Bits(path, format);
}

std::string OtherBitnessProblem(const std::u16string& path) {
    Format format;
    const int bits = Bits(path, format);
    const int own = static_cast<int>(sizeof(void*) * 8);
    // A result of 0 says nothing about the file, so only a known width that differs is reported.
    // For example, in a 64-bit process own is 64, and machine 0x014C gives the 32-bit DLL line.
    if (bits == 0 || bits == own) return {};
    const std::string width = std::to_string(bits) + "-bit";
    return platform::NativePath(path) + " is a " + width + (format == Format::kPe ? " DLL" : " module") + "; use the " +
           width + " Kivu Updata";
}

}  // namespace kivu::isp
