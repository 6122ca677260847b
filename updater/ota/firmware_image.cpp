/*
 * Reads a firmware file, or bytes already in memory, into a zeroed buffer of fixed capacity. It
 * adds the 32-byte trailer when the file lacks one, sums the whole and cuts it into transfer
 * chunks. LoadImage runs every check before touching the image, then AppendTrailer and BuildChunks
 * in that order, so the sum and the chunks include the trailer. BuildChunks pads with the zeros
 * past the image length.
 */
#include "updater/ota/firmware_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"
#include "updater/ota/checksum.h"

namespace kivu::ota {

namespace {

constexpr std::uint8_t kMagic[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
}  // namespace

bool AppendTrailer(FirmwareImage& image) {
    const auto length = static_cast<std::size_t>(image.length);
    // Only the first 8 of the last 32 bytes are compared with kMagic; a match leaves length
    // unchanged.
    if (length >= kTrailerSize && std::memcmp(image.data.data() + length - kTrailerSize, kMagic, 8) == 0) return false;
    std::uint8_t trailer[kTrailerSize] = {0x00, 0x2E, 0x00, 0x2E, 0x00};
    std::memcpy(trailer + 17, kMagic, 8);
    std::memcpy(image.data.data() + length, trailer, kTrailerSize);
    image.length += static_cast<std::int32_t>(kTrailerSize);
    return true;
}

void BuildChunks(FirmwareImage& image, std::uint16_t chunkSize, std::uint32_t objectSize) {
    image.chunks.clear();
    std::int64_t offset = 0;
    std::int64_t objectOffset = 0;
    // next is the length of the chunk being cut. chunkSize must not exceed kMaxChunk, the size of
    // chunk.data, which LoadImage checks.
    std::int64_t next = chunkSize;
    while (offset < image.length) {
        FirmwareChunk chunk;
        // Bytes past the image are the zeros of the data buffer; past the buffer, zeros too.
        const std::int64_t available = std::max<std::int64_t>(0, static_cast<std::int64_t>(kImageCapacity) - offset);
        std::memcpy(chunk.data.data(), image.data.data() + offset, static_cast<std::size_t>(std::min(next, available)));
        // The length stays the full chunk even past the image end: with chunkSize 256 and a
        // 300-byte image, the second chunk holds 44 image bytes and 212 zeros.
        chunk.length = static_cast<std::uint16_t>(next);
        chunk.sum16 = ByteSum16({chunk.data.data(), chunk.length});
        image.chunks.push_back(chunk);
        offset += next;
        objectOffset += next;
        const std::int64_t remaining = static_cast<std::int64_t>(objectSize) - objectOffset;
        next = chunkSize;
        // With objectSize 1000 and chunkSize 256 the chunks are 256, 256, 256, then 232 to close
        // the object; remaining then reaches 0, objectOffset restarts and chunks are 256 again.
        if (remaining < chunkSize) {
            if (remaining <= 0) {
                objectOffset = 0;
            } else {
                next = remaining;
            }
        }
    }
}

bool LoadImage(FirmwareImage& image, const ImageSource& source, std::u16string* refusal) {
    auto refuse = [refusal](std::u16string why) {
        if (refusal != nullptr) *refusal = std::move(why);
        return false;
    };
    // A device whose geometry cannot be cut into chunks that fit a content request is refused
    // before anything is read.
    if (source.chunkSize == 0 || source.chunkSize > kMaxChunk || source.chunkSize + 9 > source.reportLength ||
        source.objectSize == 0) {
        // Content starts at request byte 9, so reports of 64 bytes allow chunks of at most 55.
        return refuse(u"Device chunk size " + platform::Decimal(source.chunkSize) + u" or object size " +
                      platform::Decimal(source.objectSize) + u" cannot be used with reports of " +
                      platform::Decimal(source.reportLength) + u" bytes");
    }

    const std::u16string& path = source.path;
    std::vector<std::uint8_t> content(kImageCapacity + 1, 0);
    std::size_t read = 0;
    long size = 0;
    if (source.content != nullptr) {
        read = std::min(source.content->size(), content.size());
        std::memcpy(content.data(), source.content->data(), read);
        // At most a manifest's largest file, far below a long's range.
        size = static_cast<long>(source.content->size());
    } else {
        // Failures to open or measure the file return false without setting refusal.
        if (path.empty() || !platform::FileExists(path)) return false;
        platform::File file = platform::OpenFile(path, "rb");
        if (!file) return false;
        read = std::fread(content.data(), 1, content.size(), file.get());
        if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
        size = std::ftell(file.get());
        if (size < 0) return false;  // a folder, or a file that cannot be measured
    }
    // An empty file would go out as the trailer alone, and the device would take nothing for its
    // firmware and answer with success.
    if (size == 0) return refuse(u"Firmware file is empty: an update would send the device nothing");
    // The magic counts only when the whole file was read, so the comparison looks at bytes
    // actually held in content.
    const bool hasMagic = static_cast<std::size_t>(size) >= kTrailerSize && read == static_cast<std::size_t>(size) &&
                          std::memcmp(content.data() + size - kTrailerSize, kMagic, 8) == 0;
    const std::size_t withTrailer = static_cast<std::size_t>(size) + (hasMagic ? 0 : kTrailerSize);
    if (withTrailer > kImageCapacity) {
        return refuse(u"Firmware file of " + platform::Decimal(size) +
                      u" bytes is too large: with its trailer at most " + platform::Decimal(kImageCapacity) +
                      u" bytes fit");
    }

    // Nothing in image changes before this point, so every refusal above leaves the previous image
    // as it was.
    image.path = path;
    image.length = static_cast<std::int32_t>(size);
    // Clearing the whole buffer removes the bytes of a longer earlier image, which would otherwise
    // pad the last chunk.
    std::fill(image.data.begin(), image.data.end(), 0);
    std::memcpy(image.data.data(), content.data(), std::min(read, static_cast<std::size_t>(size)));
    // With hasMagic, AppendTrailer finds the same magic and adds nothing; otherwise the capacity
    // check above left room for 32 bytes.
    image.trailerAppended = AppendTrailer(image);
    image.sum16 = ByteSum16({image.data.data(), static_cast<std::size_t>(image.length)});
    BuildChunks(image, source.chunkSize, source.objectSize);
    return true;
}

}  // namespace kivu::ota
