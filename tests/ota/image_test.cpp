/*
 * Tests turning a firmware file into an image ready to send. The loader appends a 32-byte trailer
 * unless the file's last 32 bytes already begin with the magic. It caps the image at 131072 bytes
 * and keeps a 16-bit byte sum. It also splits the image into chunks that do not cross object
 * boundaries and pads the last chunk with zeros. It refuses empty or too-large files, and chunk or
 * object sizes that do not fit a report, leaving the image as it was. It also tests how the -BIN
 * argument picks the file and how bytes that were already checked are sent instead of the file.
 */
#include "updater/ota/firmware_image.h"

#include <gtest/gtest.h>

#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "updater/ota/checksum.h"
#include "updater/ota/firmware_choice.h"

namespace kivu::ota {
namespace {

// The 8-byte mark that, at the start of a file's last 32 bytes, makes the loader take the file as
// already trailed.
const std::uint8_t kMagic[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};

// The trailer the loader is expected to append: 32 bytes, 0x2E at offsets 1 and 3, and the magic
// at offsets 17 to 24.
std::vector<std::uint8_t> Trailer() {
    std::vector<std::uint8_t> t(32, 0);
    t[1] = 0x2E;
    t[3] = 0x2E;
    std::copy(kMagic, kMagic + 8, t.begin() + 17);
    return t;
}

// Defaults to 56-byte chunks, 4096-byte objects and 65-byte reports, which fit together.
ImageSource Source(const std::u16string& path, std::uint16_t chunk = 56, std::uint32_t object = 4096) {
    ImageSource source;
    source.path = path;
    source.chunkSize = chunk;
    source.objectSize = object;
    source.reportLength = 65;  // 64 bytes and the report id: room for a 56-byte chunk
    return source;
}

TEST(Checksum, ByteSums) {
    const std::uint8_t abc[] = {0x61, 0x62, 0x63};
    // 0x61 + 0x62 + 0x63 = 294. 1000 × 0xFF = 255000 fits in 32 bits, while the 16-bit sum wraps
    // to 255000 − 3 × 65536 = 58392.
    EXPECT_EQ(ByteSum16(abc), 294);
    EXPECT_EQ(ByteSum32(abc), 294u);
    EXPECT_EQ(ByteSum16({}), 0);
    std::vector<std::uint8_t> many(1000, 0xFF);
    EXPECT_EQ(ByteSum32(many), 255000u);
    EXPECT_EQ(ByteSum16(many), static_cast<std::uint16_t>(255000 % 65536));
}

TEST(LoadImage, TrailerRules) {
    test::TempDir dir;
    std::string plain(1000, '\x11');
    std::string withMagic(100, '\x22');
    // Offset 68 is 100 − 32, so the magic starts the last 32 bytes and the file is kept at 100
    // bytes with nothing appended.
    withMagic.replace(68, 8, std::string(reinterpret_cast<const char*>(kMagic), 8));
    const std::vector<std::uint8_t> trailer = Trailer();
    std::string withOwnTrailer(50, '\x33');
    withOwnTrailer += std::string(trailer.begin(), trailer.end());
    struct Case {
        const char* name;
        std::string bytes;
        std::int32_t length;
        bool appended;
    } cases[] = {
        {"plain.bin", plain, 1032, true},
        {"magic.bin", withMagic, 100, false},
        {"own-trailer.bin", withOwnTrailer, 114, true},  // the magic is at offset 17, not 0
        {"one-byte.bin", "\x44", 33, true},
    };
    for (const Case& c : cases) {
        dir.Write(c.name, c.bytes);
        FirmwareImage image;
        ASSERT_TRUE(LoadImage(image, Source(dir.Folder() + platform::Utf8ToUtf16(c.name)))) << c.name;
        EXPECT_EQ(image.length, c.length) << c.name;
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), image.data.begin(),
                               [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
        if (c.appended) {
            EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), image.data.begin() + image.length - 32)) << c.name;
        }
        EXPECT_EQ(image.sum16, ByteSum16({image.data.data(), static_cast<std::size_t>(image.length)})) << c.name;
        // The image keeps at least one zero byte past its length.
        EXPECT_EQ(image.data[static_cast<std::size_t>(image.length)], 0) << c.name;
    }
    FirmwareImage plainImage;
    LoadImage(plainImage, Source(dir.Folder() + u"plain.bin"));
    // 1000 × 0x11 = 17000, plus the trailer's two 0x2E (92) and four 0x55/0xAA pairs (1020), gives
    // 18112.
    EXPECT_EQ(plainImage.sum16, static_cast<std::uint16_t>(1000 * 0x11 + 2 * 0x2E + 4 * (0x55 + 0xAA)));
}

// 10000 bytes plus the trailer make 10032. 4096 / 56 = 73 remainder 8, so 73 full chunks and an
// 8-byte chunk fill the first object before full chunks start again.
TEST(LoadImage, ChunkLists) {
    test::TempDir dir;
    dir.Write("big.bin", std::string(10000, '\x01'));
    FirmwareImage image;
    ASSERT_TRUE(LoadImage(image, Source(dir.Folder() + u"big.bin", 56, 4096)));
    ASSERT_GT(image.chunks.size(), 75u);
    for (std::size_t i = 0; i < 73; ++i) EXPECT_EQ(image.chunks[i].length, 56) << i;
    EXPECT_EQ(image.chunks[73].length, 8);
    EXPECT_EQ(image.chunks[74].length, 56);
    std::size_t total = 0;
    for (const FirmwareChunk& chunk : image.chunks) total += chunk.length;
    // Only the last chunk is padded, so the total lies within one chunk above 10032.
    EXPECT_GE(total, 10032u);
    EXPECT_LT(total - 10032u, 56u);
    // The last chunk is padded with zeros, which leave its sum unchanged.
    const FirmwareChunk& last = image.chunks.back();
    EXPECT_EQ(last.sum16, ByteSum16({last.data.data(), last.length}));
    EXPECT_EQ(last.data[last.length - 1], 0);

    FirmwareImage wide;
    // When a chunk is larger than an object, object boundaries no longer cut chunks and every
    // chunk is 50 bytes.
    ASSERT_TRUE(LoadImage(wide, Source(dir.Folder() + u"big.bin", 50, 40)));  // chunks larger than objects
    for (const FirmwareChunk& chunk : wide.chunks) EXPECT_EQ(chunk.length, 50);

    dir.Write("one-byte.bin", "\x01");
    FirmwareImage small;
    ASSERT_TRUE(LoadImage(small, Source(dir.Folder() + u"one-byte.bin", 20, 4096)));
    ASSERT_EQ(small.chunks.size(), 2u);
    // One byte plus the trailer is 33 bytes: a 20-byte chunk and a second one of 13 bytes padded
    // with 7 zeros.
    EXPECT_EQ(small.chunks[1].length, 20);
}

TEST(LoadImage, RefusesWhatCannotBeSentSafely) {
    test::TempDir dir;
    // 131040 + 32 = 131072 is the largest image, so one more byte is refused.
    dir.Write("max.bin", std::string(131040, '\x01'));
    dir.Write("over.bin", std::string(131041, '\x01'));
    std::string fullWithMagic(131072, '\x02');
    // The magic at 131040 starts the last 32 bytes, so this full-size file needs no trailer and is
    // accepted.
    fullWithMagic.replace(131040, 8, std::string(reinterpret_cast<const char*>(kMagic), 8));
    dir.Write("full-magic.bin", fullWithMagic);
    dir.Write("small.bin", "abc");
    dir.Write("empty.bin", "");

    FirmwareImage image;
    std::u16string why;
    EXPECT_TRUE(LoadImage(image, Source(dir.Folder() + u"max.bin"), &why));
    EXPECT_EQ(image.length, 131072);
    EXPECT_TRUE(LoadImage(image, Source(dir.Folder() + u"full-magic.bin"), &why));
    EXPECT_EQ(image.length, 131072);

    struct Case {
        const char16_t* file;
        std::uint16_t chunk;
        std::uint32_t object;
        const char16_t* reason;
    } cases[] = {
        {u"over.bin", 56, 4096,
         u"Firmware file of 131041 bytes is too large: with its trailer at most 131072 bytes fit"},
        {u"small.bin", 0, 4096, u"Device chunk size 0 or object size 4096 cannot be used with reports of 65 bytes"},
        {u"small.bin", 1025, 4096,
         u"Device chunk size 1025 or object size 4096 cannot be used with reports of 65 bytes"},
        {u"small.bin", 56, 4096, nullptr},
        {u"small.bin", 56, 0, u"Device chunk size 56 or object size 0 cannot be used with reports of 65 bytes"},
        {u"empty.bin", 56, 4096, u"Firmware file is empty: an update would send the device nothing"},
    };
    for (const Case& c : cases) {
        ImageSource source = Source(dir.Folder() + c.file, c.chunk, c.object);
        FirmwareImage before;
        // A marked previous length shows that a refused load leaves the image untouched.
        before.length = 7;
        why.clear();
        const bool loaded = LoadImage(before, source, &why);
        EXPECT_EQ(loaded, c.reason == nullptr);
        EXPECT_EQ(why, c.reason == nullptr ? u"" : c.reason);
        if (!loaded) {
            EXPECT_EQ(before.length, 7) << "the image keeps its previous content";
        }
    }
    ImageSource tooWide = Source(dir.Folder() + u"small.bin", 56, 4096);
    tooWide.reportLength = 64;
    tooWide.chunkSize = 55;
    EXPECT_TRUE(LoadImage(image, tooWide));
    tooWide.chunkSize = 56;  // 9 header bytes and 56 data bytes do not fit 64
    EXPECT_FALSE(LoadImage(image, tooWide));

    EXPECT_FALSE(LoadImage(image, Source(dir.Folder() + u"missing.bin")));
    EXPECT_FALSE(LoadImage(image, Source(dir.Folder())));  // a folder
    EXPECT_FALSE(LoadImage(image, Source(u"")));           // the dialog answers as cancelled
}

// Bytes already read and checked (a release's manifest) are what is sent: the file is not read
// again, so a file changed after the check changes nothing.
TEST(LoadImage, SendsTheBytesThatWereCheckedNotTheFileReadAgain) {
    test::TempDir dir;
    dir.Write("fw.bin", std::string(300, '\x22'));
    const std::string checked(200, '\x11');
    ImageSource source = Source(dir.Folder() + u"fw.bin");
    // With content set, these bytes are used in place of the file's.
    source.content = &checked;
    FirmwareImage image;
    ASSERT_TRUE(LoadImage(image, source));
    EXPECT_EQ(image.length, 200 + 32);  // with its trailer
    EXPECT_EQ(std::string(image.data.begin(), image.data.begin() + 200), checked);
    // Even with the file gone.
    ImageSource gone = Source(dir.Folder() + u"no such file.bin");
    gone.content = &checked;
    EXPECT_TRUE(LoadImage(image, gone));
    EXPECT_EQ(image.length, 200 + 32);  // with its trailer
}

TEST(ChooseFirmwareFile, BinArgumentRules) {
    EXPECT_EQ(BinArgument(u"-BIN fw.bin"), u"fw.bin");
    EXPECT_EQ(BinArgument(u"x -BIN  spaced name.bin "), u" spaced name.bin ");
    EXPECT_EQ(BinArgument(u"-BIN"), u"");
    EXPECT_EQ(BinArgument(u"firmware.bin"), u"");  // no "-BIN": ignored, not cut at its fifth character
    EXPECT_EQ(BinArgument(u"-bin fw.bin"), u"");

    test::TempDir dir;
    dir.Write("fw.bin", std::string(10, '\x05'));
    dir.Write("given.bin", std::string(20, '\x05'));
    // The directory change lets the relative "fw.bin" below resolve inside the temporary folder.
    platform::ScopedCurrentDirectory inDir(dir.Folder());
    ASSERT_TRUE(inDir.changed());
    // A -BIN argument wins over the given path and comes back as written, still relative. Without
    // it, the given path is chosen.
    EXPECT_EQ(ChooseFirmwareFile(u"-BIN fw.bin", dir.Folder() + u"given.bin", dir.Folder()), u"fw.bin");
    EXPECT_EQ(ChooseFirmwareFile(u"fw.bin", dir.Folder() + u"given.bin", dir.Folder()), dir.Folder() + u"given.bin");
    FirmwareImage image;
    // The path is kept as given. 10 bytes plus the trailer make 42.
    ASSERT_TRUE(LoadImage(image, Source(u"fw.bin")));
    EXPECT_EQ(image.path, u"fw.bin");
    EXPECT_EQ(image.length, 42);
}

}  // namespace
}  // namespace kivu::ota
