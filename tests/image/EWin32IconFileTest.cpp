/*
 * Icon and cursor files are written from image blocks and compared with expected bytes. AddImage
 * collects blocks, each with a given directory entry or one derived from its bitmap header, and
 * WriteFile then puts out a 6-byte header, 16 bytes of entry per image and the blocks in the order
 * they were added. Further tests check the message for each stage at which writing can fail, and
 * let icotool extract an icon that was made from a packed DIB.
 */
#include "image/DAVMediaLoader.h"
#include "image/EWin32IconFile.h"
#include "runtime/EMemoryFile.h"
#include "runtime/QORHeap.h"
#include "runtime/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Written(EMemoryFile& file) {
    const auto* bytes = static_cast<const std::uint8_t*>(file.GetBuffer());
    return Bytes(bytes, bytes + file.GetLength());
}

// An icon-image block: the information header of a width x (2 x height) picture and
// `extra` bytes after it.
Bytes Block(std::int32_t width, std::int32_t height, std::uint16_t bits, std::size_t extra = 0) {
    // Starts as zeros, so header fields that are not set below, and the extra bytes, have a known
    // value.
    Bytes block(IconImageHeaderBytes + extra, 0);
    BITMAPINFOHEADER header{};
    header.biSize = IconImageHeaderBytes;
    header.biWidth = width;
    header.biHeight = 2 * height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    std::memcpy(block.data(), &header, sizeof header);
    return block;
}

TEST(EWin32IconFile, ImagesFollowTheDirectoryAtTheirOffsets) {
    EWin32IconFile icon;
    const Bytes small(10, 0xAA), large(20, 0xBB);
    // The first 12 bytes must be copied unchanged. The four 99s stand where the offset belongs and
    // must be replaced by WriteFile.
    const std::uint8_t entry[IconDirectoryEntryBytes] = {1, 2,  3,  4,  5,  6,  7,  8,
                                                         9, 10, 11, 12, 99, 99, 99, 99};
    ASSERT_EQ(icon.AddImage(small.data(), 10, entry), QOR_SUCCESS);
    ASSERT_EQ(icon.AddImage(large.data(), 20, entry), QOR_SUCCESS);
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ASSERT_EQ(icon.WriteFile(&file, IconFileTypeCursor), QOR_SUCCESS);
    // Reserved word, type 2 for a cursor, and two images, all little-endian.
    Bytes expected = {0, 0, 2, 0, 2, 0};
    // The blocks begin after the header and two entries, 6 + 2 * 16 = 38; the second follows the
    // 10 bytes of the first, at 48.
    for (std::uint8_t offset : {38, 48}) {
        expected.insert(expected.end(), entry, entry + 12);
        expected.insert(expected.end(), {offset, 0, 0, 0});
    }
    expected.insert(expected.end(), small.begin(), small.end());
    expected.insert(expected.end(), large.begin(), large.end());
    EXPECT_EQ(Written(file), expected);
}

// Width, height and colour count are single bytes. A size of 256 does not fit and is stored as 0,
// and so is the colour count from 8 bits up; 4 bits give 16.
TEST(EWin32IconFile, EntriesAreDerivedFromTheBlockHeader) {
    struct Case {
        std::int32_t width, height;
        std::uint16_t bits;
        std::uint8_t entryWidth, entryHeight, colours;
    } cases[] = {
        {32, 32, 8, 32, 32, 0},
        {32, 32, 4, 32, 32, 16},
        {16, 16, 1, 16, 16, 2},
        {256, 256, 32, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " at " << c.bits << " bits");
        const Bytes block = Block(c.width, c.height, c.bits, 8);
        EWin32IconFile icon;
        ASSERT_EQ(icon.AddImage(block.data(), unsigned(block.size()), nullptr), QOR_SUCCESS);
        EMemoryFile file;
        ASSERT_EQ(file.Create(0), QOR_SUCCESS);
        ASSERT_EQ(icon.WriteFile(&file, IconFileTypeIcon), QOR_SUCCESS);
        const Bytes out = Written(file);
        // With one image, its entry occupies the bytes 6 to 21.
        const Bytes entry(out.begin() + 6, out.begin() + 22);
        // The size is 40 + 8 = 48 and fits the lowest byte; the offset is 6 + 16 = 22. Bytes 4 to
        // 7 stay 0 in a derived entry, whatever the depth.
        const Bytes expected = {c.entryWidth,
                                c.entryHeight,
                                c.colours,
                                0,
                                0,
                                0,
                                0,
                                0,
                                std::uint8_t(block.size()),
                                0,
                                0,
                                0,
                                22,
                                0,
                                0,
                                0};
        EXPECT_EQ(entry, expected);
    }
}

TEST(EWin32IconFile, RefusesWhatItCannotWrite) {
    EWin32IconFile icon;
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    EXPECT_STREQ(GetErrorMessage(icon.WriteFile(&file, IconFileTypeIcon)),
                 "アイコンデータがありません。");
    // One byte less than a bitmap header: the entry could not be derived, so the block is refused
    // and must not be counted.
    const Bytes shortBlock(IconImageHeaderBytes - 1, 0);
    EXPECT_EQ(icon.AddImage(shortBlock.data(), unsigned(shortBlock.size()), nullptr), QOR_FAILURE);
    EXPECT_EQ(icon.GetImageCount(), 0u);

    const Bytes block = Block(16, 16, 8, 100);
    ASSERT_EQ(icon.AddImage(block.data(), unsigned(block.size()), nullptr), QOR_SUCCESS);
    // The limit applies to a single write, so it has to pass the earlier pieces and cut the next:
    // 4 is less than the header's 6 bytes, 8 less than the entry's 16, and 16 lets the entry
    // through but not the block of 140.
    struct Cut {
        unsigned limit;
        const char* message;
    } cuts[] = {
        {4, "ファイルヘッダの書き出しに失敗しました。"},
        {8, "アイコンエントリの書き出しに失敗しました。"},
        {16, "画像データの書き出しに失敗しました。"},
    };
    for (const Cut& cut : cuts) {
        kmwtest::ProbeFile probe;
        probe.writeLimit = cut.limit;
        EXPECT_STREQ(GetErrorMessage(icon.WriteFile(&probe, IconFileTypeIcon)), cut.message);
    }
}

// A packed DIB made into an icon image (height doubled, a zeroed mask appended) as the
// script resources do; icotool lists it and extracts the same pixels.
TEST(EWin32IconFile, IconFromAPackedDIBExtractsToItsPixels) {
    if (std::system("command -v icotool > /dev/null 2>&1") != 0 ||
        std::system("command -v convert > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "icoutils or ImageMagick is not installed";
    DAVMediaLoader loader;
    DAVImageInfo* image = loader.CreateImage(ImageKindRGB, 16, 16, 24, 0);
    ASSERT_NE(image, nullptr);
    for (std::int32_t y = 0; y < 16; ++y)
        for (std::int32_t x = 0; x < 16; ++x) {
            std::uint8_t* p = ImageRow(image, y) + 3 * x;
            // Blue follows x and green follows y, so a mirrored, flipped or channel-swapped result
            // would not match.
            p[0] = std::uint8_t(x * 16), p[1] = std::uint8_t(y * 16), p[2] = 200;
        }
    BITMAPINFOHEADER* dib = loader.CreatePackedDIB(nullptr);
    ASSERT_NE(dib, nullptr);
    // At 24 bits there is no colour table, so the pixels follow the 40-byte header: 16 rows of 48
    // bytes, 808 bytes in total.
    const std::size_t dibBytes = 40 + dib->biSizeImage;
    Bytes block(reinterpret_cast<const std::uint8_t*>(dib),
                reinterpret_cast<const std::uint8_t*>(dib) + dibBytes);
    // The block holds its own copy by now, so the DIB can be released.
    qorHeapFree(nullptr, dib, 0);
    reinterpret_cast<BITMAPINFOHEADER*>(block.data())->biHeight *= 2;
    // 16 mask bits are 2 bytes, padded to 4, for 16 rows. Zero bits mark the pixels as opaque.
    block.resize(block.size() + 16 * 4, 0); // 1-bit mask rows of 4 bytes
    EWin32IconFile icon;
    ASSERT_EQ(icon.AddImage(block.data(), unsigned(block.size()), nullptr), QOR_SUCCESS);
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ASSERT_EQ(icon.WriteFile(&file, IconFileTypeIcon), QOR_SUCCESS);

    kmwtest::TemporaryFolder folder;
    const std::string path = folder.Path("made.ico");
    {
        const Bytes bytes = Written(file);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // icotool opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    EXPECT_EQ(kmwtest::CommandOutput("icotool -l '" + path + "' 2>&1"),
              "--icon --index=1 --width=16 --height=16 --bit-depth=24 --palette-size=0\n");
    ASSERT_EQ(std::system(("icotool -x -o '" + folder.Path("x.png") + "' '" + path + "'").c_str()),
              0);
    // The lowest-addressed row is the picture's bottom row.
    std::string expected;
    // One "red,green,blue" line per pixel, the form the pipeline below prints; the first is
    // 200,240,0.
    for (std::int32_t y = 15; y >= 0; --y)
        for (std::int32_t x = 0; x < 16; ++x)
            expected += std::to_string(200) + "," + std::to_string(y * 16) + "," +
                        std::to_string(x * 16) + "\n";
    // convert emits bare RGB bytes, od prints them in threes as decimal numbers, and awk puts the
    // commas in.
    const std::string pixels =
        kmwtest::CommandOutput("convert '" + folder.Path("x.png") +
                               "' -alpha off -depth 8 rgb:- | od -An -v -tu1 -w3 | "
                               "awk '{print $1\",\"$2\",\"$3}' 2>&1");
    EXPECT_EQ(pixels, expected);
}

} // namespace
