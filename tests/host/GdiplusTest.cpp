/*
 * Exercises the GDI+ flat API and the global-memory streams beneath it: decoding pictures from
 * bytes, reading pixels through locks, selecting frames, and encoding bitmaps into memory or a
 * file. Most tests share a fixture that starts GDI+ before the body, records what it decodes and
 * disposes of it before shutdown; bitmaps laid over a test's own rows stay outside that record and
 * the test disposes of them. Test data go from file to byte vector to stream to bitmap, and pixels
 * come back as 32-bit words. Saving tests run the reverse path and decode the result again, so
 * encoder and decoder are checked together.
 */
#include "host/gdiplus.h"
#include "support/SanitizerMemory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that can't be opened yields an empty vector rather than an error, so a missing fixture
// shows up later, as a failed decode.
Bytes Fixture(const std::string& name) {
    std::ifstream in(kmwtest::TestDataPath("media", name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A stream over a copy of the bytes; the block goes with the stream.
IStream* StreamOf(const Bytes& bytes) {
    // The block is movable because CreateStreamOnHGlobal takes over a movable handle; the bytes
    // are therefore reached through GlobalLock, not through the handle itself.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    // An empty vector may have a null data(), which memcpy must not be given even for a length of
    // 0.
    if (!bytes.empty())
        std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    // TRUE hands the block to the stream, so callers release the stream and must not free the
    // memory themselves.
    EXPECT_EQ(CreateStreamOnHGlobal(memory, TRUE, &stream), S_OK);
    return stream;
}

// GDI+ started for the test's life.
class Gdiplus : public testing::Test {
protected:
    // The 1 is the GDI+ version asked for. A fatal failure here makes gtest skip the test body, so
    // the tests can take a running GDI+ for granted.
    void SetUp() override {
        const GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
    }
    // Bitmaps go first and GDI+ last, because images must be disposed of while the library is
    // still running.
    void TearDown() override {
        for (GpBitmap* bitmap : bitmaps_)
            GdipDisposeImage(bitmap);
        GdiplusShutdown(token_);
    }

    // Turns bytes into a bitmap through a temporary stream. The stream is released before the
    // status is looked at, so a bitmap whose pixels are decoded later can't count on the caller to
    // keep its source alive. Successful bitmaps belong to the fixture from here on: a test that
    // disposed of one itself would have it disposed of twice.
    GpStatus Decode(const Bytes& bytes, GpBitmap** bitmap) {
        IStream* stream = StreamOf(bytes);
        const GpStatus status = GdipCreateBitmapFromStream(stream, bitmap);
        stream->Release();
        if (status == Ok)
            bitmaps_.push_back(*bitmap);
        return status;
    }
    // A failed decode is recorded without stopping the test and the null pointer is returned,
    // which is why callers follow up with ASSERT_NE before using the picture.
    GpBitmap* Open(const std::string& name) {
        GpBitmap* bitmap = nullptr;
        EXPECT_EQ(Decode(Fixture(name), &bitmap), Ok) << name;
        return bitmap;
    }

    // The locked pixels as 32-bit words, row after row.
    std::vector<std::uint32_t> Locked(GpBitmap* bitmap, PixelFormat format,
                                      const GpRect* rect = nullptr) {
        // No input buffer flag is passed, so the lock itself fills in Scan0 and Stride, and the
        // pixels must be copied out before the unlock.
        BitmapData data{};
        EXPECT_EQ(GdipBitmapLockBits(bitmap, rect, ImageLockModeRead, format, &data), Ok);
        std::vector<std::uint32_t> out;
        // Whole bytes a pixel: 1, 3 or 4 for the formats used here. A format under 8 bits would
        // give 0 and copy nothing, so packed pictures are read through a wider format instead.
        const UINT bytes = GetPixelFormatSize(format) / 8;
        for (UINT y = 0; y < data.Height; ++y)
            for (UINT x = 0; x < data.Width; ++x) {
                // Cleared for each pixel because narrower formats fill only the low bytes. On a
                // little-endian host the 24-bit bytes C8 3C 50 (blue, green, red) become
                // 0x00503CC8, with 0 where alpha would be.
                std::uint32_t value = 0;
                std::memcpy(&value,
                            static_cast<std::uint8_t*>(data.Scan0) + y * data.Stride + x * bytes,
                            bytes);
                out.push_back(value);
            }
        EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
        return out;
    }

private:
    ULONG_PTR token_ = 0;
    // Owns the bitmaps that Decode produced; bitmaps made by GdipCreateBitmapFromScan0 are not
    // entered here.
    std::vector<GpBitmap*> bitmaps_;
};

} // namespace

// Follows one 4-byte block through its stream: short reads, a write that enlarges it, a refused
// seek, and the end of the handle's life with the last release.
TEST(GlobalMemory, StreamsReadSeekAndGrowTheirBlock) {
    HGLOBAL memory = GlobalAlloc(GHND, 4);
    ASSERT_NE(memory, nullptr);
    std::memcpy(GlobalLock(memory), "abcd", 4);
    // FALSE is the good answer here: GlobalUnlock returns it when the lock count has dropped to
    // zero.
    EXPECT_FALSE(GlobalUnlock(memory));
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(memory, TRUE, &stream), S_OK);

    char text[8] = {};
    ULONG count = 0;
    EXPECT_EQ(stream->Read(text, 3, &count), S_OK);
    EXPECT_EQ(std::string(text, count), "abc");
    // The first read took three of the four bytes. This one asks for three more, gets "d" and
    // reports the short count with S_FALSE rather than with an error.
    EXPECT_EQ(stream->Read(text, 3, &count), S_FALSE); // only one byte left
    EXPECT_EQ(count, 1u);
    LARGE_INTEGER move{};
    move.QuadPart = 2;
    ULARGE_INTEGER at{};
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, &at), S_OK);
    // From position 2, four bytes reach position 6, so the 4-byte block must grow to 6 while
    // keeping the "ab" in front.
    EXPECT_EQ(stream->Write("XYZW", 4, &count), S_OK); // past the end: the block grows
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 6u);
    EXPECT_EQ(GlobalSize(memory), 6u);
    EXPECT_EQ(std::memcmp(GlobalLock(memory), "abXYZW", 6), 0);
    GlobalUnlock(memory);
    // Seven back from the end of a 6-byte stream would be position -1, before the start.
    move.QuadPart = -7;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_END, &at), STG_E_INVALIDFUNCTION);

    // This only looks up the handle. Ownership stays with the stream, so nothing is freed here.
    HGLOBAL behind = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(stream, &behind), S_OK);
    EXPECT_EQ(behind, memory);
    // The last release frees the block: its handle is then refused.
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(GlobalLock(memory), nullptr);
    // GlobalFree returns null on success and the handle itself on failure, so getting the handle
    // back means the second free was refused.
    EXPECT_EQ(GlobalFree(memory), memory);
}

// Checks which decoder takes a file, the pixel format and size it reports, and that unsuitable
// input is turned away with no bitmap handed out.
TEST_F(Gdiplus, ChoosesTheDecoderByContentAndRefusesTheRest) {
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(Decode(Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, &bitmap),
              UnknownImageFormat);
    EXPECT_EQ(bitmap, nullptr);
    // No bytes at all is treated like unknown content, not as a stream error.
    EXPECT_EQ(Decode(Bytes{}, &bitmap), UnknownImageFormat);

    // The expected format is the one the decoded picture reports, which differs even within a file
    // type: the grey PNG stays indexed while the one with alpha has 32 bits, and the two GIFs
    // differ in the same way.
    struct Case {
        const char* name;
        PixelFormat format;
        UINT width, height;
    } cases[] = {
        {"bits8.bmp", PixelFormat8bppIndexed, 9, 5}, {"version5.bmp", PixelFormat32bppARGB, 5, 3},
        {"alpha.png", PixelFormat32bppARGB, 6, 4},   {"grey.png", PixelFormat8bppIndexed, 6, 4},
        {"picture.jps", PixelFormat24bppRGB, 16, 8}, {"picture.tif", PixelFormat24bppRGB, 5, 3},
        {"keyed.gif", PixelFormat8bppIndexed, 4, 3}, {"animated.gif", PixelFormat32bppARGB, 8, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpBitmap* image = Open(c.name);
        ASSERT_NE(image, nullptr);
        PixelFormat format = 0;
        UINT width = 0, height = 0;
        EXPECT_EQ(GdipGetImagePixelFormat(image, &format), Ok);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(GdipGetImageWidth(image, &width), Ok);
        EXPECT_EQ(GdipGetImageHeight(image, &height), Ok);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }

    // Pictures too big to hold are refused from their headers alone.
    Bytes huge = Fixture("keyed.gif");
    // A GIF stores its screen width at offset 6 and height at offset 8, two bytes each, so four
    // bytes of 0xFF make both 65535.
    huge[6] = huge[7] = huge[8] = huge[9] = 0xFF; // a 65535 x 65535 screen
    EXPECT_NE(Decode(huge, &bitmap), Ok);
    Bytes tall = Fixture("bits24.bmp");
    const std::int32_t size = 16000;
    // In a BMP with the usual info header the 32-bit width is at offset 18 and the height at 22.
    // At 24 bits, 16000 x 16000 pixels would take 768,000,000 bytes, while the file still holds
    // just the fixture's few rows.
    std::memcpy(tall.data() + 18, &size, 4);
    std::memcpy(tall.data() + 22, &size, 4);
    EXPECT_EQ(Decode(tall, &bitmap), GenericError);
}

// A caller's pixel limit refuses bigger pictures from their headers, an animation by its
// screen; the limit is the calling thread's and lifted again with 0.
TEST_F(Gdiplus, APixelLimitRefusesBiggerPictures) {
    // A count of 0 means that the size isn't pinned down in the table; the limit is then derived
    // from the decoded picture alone.
    const struct {
        const char* name;
        ULONGLONG pixels;
    } cases[] = {
        {"bits8.bmp", 9 * 5},    {"rle8.bmp", 0},        {"alpha.png", 6 * 4},
        {"picture.jpg", 16 * 8}, {"picture.tif", 5 * 3}, {"keyed.gif", 4 * 3},
        {"animated.gif", 8 * 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GpBitmap* bitmap = Open(c.name);
        ASSERT_NE(bitmap, nullptr);
        UINT width = 0, height = 0;
        GdipGetImageWidth(bitmap, &width);
        GdipGetImageHeight(bitmap, &height);
        // Widened before multiplying so that the product is formed in 64 bits, the type the limit
        // takes.
        const ULONGLONG pixels = ULONGLONG{width} * height;
        EXPECT_TRUE(c.pixels == 0 || c.pixels == pixels);
        // The limit is inclusive, and both sides of it are tried. For bits8.bmp with 45 pixels, a
        // limit of 44 refuses the file and 45 lets it through.
        HostSetGdiplusPixelLimit(pixels - 1);
        // Reusing the variable loses nothing: the picture opened above is already recorded in the
        // fixture, which disposes of it.
        EXPECT_NE(Decode(Fixture(c.name), &bitmap), Ok);
        HostSetGdiplusPixelLimit(pixels);
        EXPECT_EQ(Decode(Fixture(c.name), &bitmap), Ok);
        // Lifted before the next round, whose Open would otherwise run under this picture's limit,
        // and so that later tests on this thread start without one.
        HostSetGdiplusPixelLimit(0);
    }
}

namespace {

// Overwrites part of a fixture with the given bytes. The file is lengthened if the patch runs past
// its end and is never shortened, so the rest of the fixture stays as it was.
Bytes Patched(const char* fixture, std::size_t at, Bytes bytes) {
    Bytes file = Fixture(fixture);
    file.resize(std::max(file.size(), at + bytes.size()));
    std::copy(bytes.begin(), bytes.end(), file.begin() + std::ptrdiff_t(at));
    return file;
}

// One file of the memory test: how to build it, what it may cost and whether its pixels can be
// had.
struct HugeHeader {
    const char* name;
    // A plain function rather than ready bytes, so the fixture is read when the test runs and not
    // while the table is initialised. The lambdas below capture nothing and so convert to it.
    Bytes (*make)();
    std::uint64_t bound; // the most the decode and a lock may add to the peak
    bool decodes;        // whether the picture is there (the rest fails)
};

const HugeHeader kHugeHeaders[] = {
    // A 16384 x 16384 JPEG whose data end after the first rows.
    {"truncated_jpeg",
     [] {
         // JPEG stores sizes with the high byte first, so 40 00 is 16384. Three bytes a pixel
         // would come to 768 MiB, well over the bound of 256 MiB.
         return Patched("picture.jpg", 163, {0x40, 0x00, 0x40, 0x00});
     },
     256u << 20, false},
    // A text chunk of 1951551059 bytes, then nothing.
    {"png_text_chunk",
     [] {
         Bytes file = Fixture("alpha.png");
         // 8 bytes of signature plus a 25-byte header chunk: 4 of length, 4 of type, 13 of data
         // and 4 of checksum.
         file.resize(33); // the signature and the header chunk
         const char claim[] = "\x74\x52\x4E\x53tEXt";
         // Eight bytes, the length and the chunk type; the literal's closing zero is left out.
         file.insert(file.end(), claim, claim + 8);
         return file;
     },
     64u << 20, false},
    // 16384 x 8192 run-length pixels of which the runs write one row.
    {"bmp_run_lengths",
     [] {
         // BMP sizes have the low byte first: 00 40 00 00 is 16384 and 00 20 00 00 is 8192. Even
         // at one byte a pixel that is 128 MiB, twice the bound, so rows the runs don't reach must
         // not take up resident memory.
         return Patched("rle8.bmp", 18, {0, 0x40, 0, 0, 0, 0x20, 0, 0});
     },
     64u << 20, true},
    // A 4 x 3 frame on a 16384 x 16384 screen: the screen is composed once, into the
    // picture itself.
    {"gif_screen",
     [] {
         // At 4 bytes a pixel this screen takes 1024 MiB. The bound of 1280 MiB leaves room for it
         // once, and a second full copy would break it.
         return Patched("keyed.gif", 6, {0x00, 0x40, 0x00, 0x40});
     },
     1280u << 20, true},
};

// Joins the started GDI+ of the fixture with one table row as the test's parameter.
class GdiplusHugeHeaders : public Gdiplus, public testing::WithParamInterface<HugeHeader> {};

} // namespace

// Small files whose headers promise a huge picture or chunk: what decoding them costs is
// bounded by what they hold, not by what they promise. (One case a process: the peak is
// the process's.)
TEST_P(GdiplusHugeHeaders, CostLittle) {
    const HugeHeader& c = GetParam();
    const Bytes file = c.make();
    // Taken after the file is built, so that reading and patching the fixture isn't charged to the
    // decoder. A peak only rises, which makes the later difference the growth caused by the decode
    // and the lock.
    const std::uint64_t before = kmwtest::PeakResidentBytes();
    GpBitmap* bitmap = nullptr;
    // The answer needs both steps: the truncated JPEG may be accepted here and fail only when its
    // pixels are asked for below.
    bool decoded = Decode(file, &bitmap) == Ok;
    if (decoded) {
        // A 4 x 3 corner needs just 48 bytes at 32 bits, so the lock's own buffer doesn't blur
        // what decoding costs.
        const GpRect corner{0, 0, 4, 3};
        BitmapData data{};
        decoded = GdipBitmapLockBits(bitmap, &corner, ImageLockModeRead, PixelFormat32bppARGB,
                                     &data) == Ok;
        if (decoded)
            GdipBitmapUnlockBits(bitmap, &data);
    }
    EXPECT_EQ(decoded, c.decodes);
    EXPECT_LT(kmwtest::PeakResidentBytes() - before, kmwtest::SanitizerMemoryBound(c.bound));
}

INSTANTIATE_TEST_SUITE_P(SmallFiles, GdiplusHugeHeaders, testing::ValuesIn(kHugeHeaders),
                         [](const testing::TestParamInfo<HugeHeader>& info) {
                             // The name becomes part of the test's name, where gtest accepts only
                             // letters, digits and underscores; the names in the table must keep
                             // to that and be unique.
                             return std::string(info.param.name);
                         });

// Reads one known pixel in several formats, then checks which locks are refused, and last how a
// palette with a transparent entry is reported.
TEST_F(Gdiplus, LocksGiveEachFormatAndOneLockAtATime) {
    GpBitmap* png = Open("alpha.png");
    ASSERT_NE(png, nullptr);
    // Pixel (2, 1): red 80, green 60, blue 200, alpha 100.
    const GpRect one{2, 1, 1, 1};
    EXPECT_EQ(Locked(png, PixelFormat32bppARGB, &one)[0], 0x64503CC8u);
    // Premultiplied by 100/255 and rounded: 80 gives 31 (1F), 60 gives 24 (18) and 200 gives 78
    // (4E), while alpha stays 64.
    EXPECT_EQ(Locked(png, PixelFormat32bppPARGB, &one)[0], 0x641F184Eu);
    // Without alpha the colours come through unblended and the top byte is filled with FF.
    EXPECT_EQ(Locked(png, PixelFormat32bppRGB, &one)[0], 0xFF503CC8u);
    EXPECT_EQ(Locked(png, PixelFormat24bppRGB, &one)[0], 0x503CC8u);
    EXPECT_EQ(Locked(png, PixelFormat32bppARGB).size(), 24u);

    BitmapData data{}, again{};
    EXPECT_EQ(GdipBitmapLockBits(png, nullptr, ImageLockModeRead, PixelFormat8bppIndexed, &data),
              InvalidParameter); // not an indexed picture
    // Columns 4 to 6 of a picture whose last column is 5: a rectangle reaching outside is refused,
    // not clipped.
    const GpRect outside{4, 0, 3, 1};
    EXPECT_EQ(GdipBitmapLockBits(png, &outside, ImageLockModeRead, PixelFormat32bppARGB, &data),
              InvalidParameter);
    // WrongState also shows that the two refused locks above left no lock behind.
    EXPECT_EQ(GdipBitmapUnlockBits(png, &data), WrongState);
    ASSERT_EQ(GdipBitmapLockBits(png, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    // A second lock is turned away even though both only read.
    EXPECT_EQ(GdipBitmapLockBits(png, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &again),
              ObjectBusy);
    EXPECT_EQ(GdipBitmapUnlockBits(png, &data), Ok);

    // An indexed picture: its palette marks the transparent entry, which locks as alpha 0.
    GpBitmap* gif = Open("keyed.gif");
    ASSERT_NE(gif, nullptr);
    INT size = 0;
    // The size is in bytes and covers the header and the entries, which is why the block is
    // allocated as bytes and viewed as a ColorPalette.
    ASSERT_EQ(GdipGetImagePaletteSize(gif, &size), Ok);
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[std::size_t(size)]);
    auto* palette = reinterpret_cast<ColorPalette*>(block.get());
    EXPECT_EQ(GdipGetImagePalette(gif, palette, size - 1), InsufficientBuffer);
    ASSERT_EQ(GdipGetImagePalette(gif, palette, size), Ok);
    EXPECT_EQ(palette->Flags, UINT(PaletteFlagsHasAlpha));
    // Pixel 2 of the top row is the transparent one. Its index leads to the palette entry, and the
    // same pixel is checked again below as ARGB.
    const std::uint32_t index = Locked(gif, PixelFormat8bppIndexed)[2] & 0xFF;
    ASSERT_LT(index, palette->Count);
    EXPECT_EQ(palette->Entries[index] >> 24, 0u);
    const auto argb = Locked(gif, PixelFormat32bppARGB);
    EXPECT_EQ(argb[0], 0xFFFF0000u);
    EXPECT_EQ(argb[2] >> 24, 0u);
    UINT flags = 0;
    EXPECT_EQ(GdipGetImageFlags(gif, &flags), Ok);
    EXPECT_TRUE(flags & ImageFlagsHasAlpha);
}

// Locks into memory supplied by the test, with positive and negative stride, and compares the
// result with an ordinary lock of the same picture.
TEST_F(Gdiplus, CallersRowsReceiveThePixelsInEitherDirection) {
    // Photographs are decoded straight into the caller's rows; the rest are copied there.
    for (const char* name : {"alpha.png", "picture.jpg", "grey.png", "bits8.bmp", "picture.tif"}) {
        SCOPED_TRACE(name);
        GpBitmap* bitmap = Open(name);
        ASSERT_NE(bitmap, nullptr);
        PixelFormat source = 0;
        ASSERT_EQ(GdipGetImagePixelFormat(bitmap, &source), Ok);
        const PixelFormat format =
            (source & PixelFormatIndexed) ? PixelFormat8bppIndexed : PixelFormat32bppPARGB;
        UINT width = 0, height = 0;
        GdipGetImageWidth(bitmap, &width);
        GdipGetImageHeight(bitmap, &height);
        // Four bytes more than a row needs, to notice writes past its end. For alpha.png that is 6
        // * 4 + 4 = 28, for grey.png 6 + 4 = 10.
        const INT stride = INT(width * GetPixelFormatSize(format) / 8 + 4);
        std::vector<std::uint8_t> rows(std::size_t(stride) * height, 0xEE);
        for (bool upward : {true, false}) {
            BitmapData data{};
            data.Stride = upward ? -stride : stride;
            // Scan0 is the picture's top row. With a negative stride that is the last row in
            // memory, and later rows step back towards the start; for alpha.png it begins at 28 *
            // 3 = 84.
            data.Scan0 = rows.data() + (upward ? std::size_t(stride) * (height - 1) : 0);
            // With ImageLockModeUserInputBuf, Scan0 and Stride are inputs and must be set before
            // the call.
            ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr,
                                         ImageLockModeRead | ImageLockModeUserInputBuf, format,
                                         &data),
                      Ok);
            EXPECT_EQ(data.Scan0,
                      upward ? rows.data() + std::size_t(stride) * (height - 1) : rows.data());
            ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
            // Reading after the unlock is fine because the rows belong to the test, not to the
            // lock.
            std::vector<std::uint32_t> got;
            const UINT bytes = GetPixelFormatSize(format) / 8;
            for (UINT y = 0; y < height; ++y)
                for (UINT x = 0; x < width; ++x) {
                    std::uint32_t value = 0;
                    // The row number is made signed before it is multiplied, so that a negative
                    // stride moves backwards instead of wrapping round.
                    std::memcpy(&value,
                                static_cast<std::uint8_t*>(data.Scan0) +
                                    std::ptrdiff_t(y) * data.Stride + x * bytes,
                                bytes);
                    got.push_back(value);
                }
            EXPECT_EQ(got, Locked(bitmap, format)) << upward;
            // The spare bytes at the end of each row are left alone.
            EXPECT_EQ(rows[std::size_t(stride) - 1], 0xEE);
        }
    }

    // A photograph is described at once and decoded when its pixels are asked for, so a
    // truncated one fails at the lock.
    Bytes cut = Fixture("picture.jpg");
    cut.resize(cut.size() - 8); // inside the coded picture
    GpBitmap* bitmap = nullptr;
    // Creation must still succeed: the size and format come from the header, which the cut leaves
    // whole.
    ASSERT_EQ(Decode(cut, &bitmap), Ok);
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat32bppRGB, &data),
              GenericError);
}

// Checks frame counts, seeking among frames and the delay list of a 12-frame GIF.
TEST_F(Gdiplus, AnimationsSelectFramesInAnyOrderAndGiveTheirDelays) {
    GpBitmap* gif = Open("animated.gif");
    ASSERT_NE(gif, nullptr);
    UINT count = 0;
    EXPECT_EQ(GdipImageGetFrameCount(gif, &FrameDimensionTime, &count), Ok);
    EXPECT_EQ(count, 12u);
    // The frames lie along the time dimension, so counted as pages there is just one.
    EXPECT_EQ(GdipImageGetFrameCount(gif, &FrameDimensionPage, &count), Ok);
    EXPECT_EQ(count, 1u);
    // Frames are numbered from 0 to 11, which makes 12 the first index out of range.
    EXPECT_EQ(GdipImageSelectActiveFrame(gif, &FrameDimensionTime, 12), InvalidParameter);

    // The frames selected in order serve as the reference for the jumps below.
    std::vector<std::vector<std::uint32_t>> forward;
    for (UINT i = 0; i < 12; ++i) {
        ASSERT_EQ(GdipImageSelectActiveFrame(gif, &FrameDimensionTime, i), Ok);
        forward.push_back(Locked(gif, PixelFormat32bppARGB));
    }
    // A GIF frame can build on the ones before it, so stepping back, as from 7 to 2, can't simply
    // draw over the current screen. The order mixes such steps with leaps ahead and a return to
    // the first frame.
    for (UINT i : {7u, 2u, 11u, 0u, 5u}) {
        ASSERT_EQ(GdipImageSelectActiveFrame(gif, &FrameDimensionTime, i), Ok);
        EXPECT_EQ(Locked(gif, PixelFormat32bppARGB), forward[i]) << i;
    }

    UINT size = 0;
    ASSERT_EQ(GdipGetPropertyItemSize(gif, PropertyTagFrameDelay, &size), Ok);
    // Rounded up to whole 64-bit words, so the block is aligned for the pointer inside
    // PropertyItem; a byte vector wouldn't promise that.
    std::vector<std::uint64_t> block((size + 7) / 8);
    auto* item = reinterpret_cast<PropertyItem*>(block.data());
    ASSERT_EQ(GdipGetPropertyItem(gif, PropertyTagFrameDelay, size, item), Ok);
    ASSERT_EQ(item->length, 12 * sizeof(LONG));
    const auto* delays = static_cast<const LONG*>(item->value);
    // One delay for each frame, in hundredths of a second: 10 is a tenth of a second.
    EXPECT_EQ(std::vector<LONG>(delays, delays + 12),
              (std::vector<LONG>{10, 20, 10, 30, 10, 10, 10, 10, 10, 10, 10, 20}));

    GpBitmap* png = Open("alpha.png");
    EXPECT_EQ(GdipGetPropertyItemSize(png, PropertyTagFrameDelay, &size), PropertyNotFound);
}

// Uses no fixture because it must begin with GDI+ stopped, and so depends on earlier tests in the
// process having shut it down.
TEST(GdiplusStartupTest, NothingDecodesBeforeStartupAndImagesAreDisposedOnce) {
    GpBitmap* bitmap = nullptr;
    IStream* stream = StreamOf(Fixture("alpha.png"));
    EXPECT_EQ(GdipCreateBitmapFromStream(stream, &bitmap), GenericError);
    const GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    ULONG_PTR token = 0;
    ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
    // The same stream as in the refused call, which must therefore have left it fit for decoding.
    ASSERT_EQ(GdipCreateBitmapFromStream(stream, &bitmap), Ok);
    stream->Release();
    EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
    // The old pointer is used on purpose: a disposed image must be recognised and refused, by the
    // dispose call and by the size query after it.
    EXPECT_EQ(GdipDisposeImage(bitmap), InvalidParameter);
    UINT width = 0;
    EXPECT_EQ(GdipGetImageWidth(bitmap, &width), InvalidParameter);
    GdiplusShutdown(token);
}

namespace {

// The encoder of the MIME type from the list.
CLSID EncoderFor(const std::u16string& mime) {
    UINT count = 0, size = 0;
    EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
    // The list is fetched in two steps, size first. The 64-bit words align the block for the
    // pointers in ImageCodecInfo.
    std::vector<std::uint64_t> block((size + 7) / 8);
    auto* encoders = reinterpret_cast<ImageCodecInfo*>(block.data());
    EXPECT_EQ(GdipGetImageEncoders(count, size, encoders), Ok);
    for (UINT i = 0; i < count; ++i)
        if (encoders[i].MimeType == mime)
            return encoders[i].Clsid;
    // Marks the test as failed but does not stop it, so the caller goes on with a CLSID that
    // matches no wanted encoder.
    ADD_FAILURE() << "no encoder";
    return CLSID{};
}

// The bitmap encoded with the encoder of the MIME type.
Bytes Encoded(GpBitmap* bitmap, const std::u16string& mime) {
    IStream* stream = nullptr;
    // With a null handle the stream allocates a block of its own, which grows as the encoder
    // writes and goes with the stream.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    const CLSID clsid = EncoderFor(mime);
    EXPECT_EQ(GdipSaveImageToStream(bitmap, stream, &clsid, nullptr), Ok);
    HGLOBAL memory = nullptr;
    GetHGlobalFromStream(stream, &memory);
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(memory));
    // Copied out before the release, which frees the block. The block's size is taken as the
    // file's length, so it must match what was written, with no slack at the end.
    Bytes out(bytes, bytes + GlobalSize(memory));
    GlobalUnlock(memory);
    stream->Release();
    return out;
}

} // namespace

TEST_F(Gdiplus, ListsTheFiveEncodersWithTheirMimeTypes) {
    UINT count = 0, size = 0;
    ASSERT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
    std::vector<std::uint64_t> block((size + 7) / 8);
    auto* encoders = reinterpret_cast<ImageCodecInfo*>(block.data());
    // One byte too few is InvalidParameter here, unlike the palette query, which answers
    // InsufficientBuffer.
    EXPECT_EQ(GdipGetImageEncoders(count, size - 1, encoders), InvalidParameter);
    ASSERT_EQ(GdipGetImageEncoders(count, size, encoders), Ok);
    std::vector<std::u16string> mimes;
    for (UINT i = 0; i < count; ++i)
        mimes.emplace_back(encoders[i].MimeType);
    // Compared as a whole list, so the order of the encoders is fixed as well as their number.
    EXPECT_EQ(mimes, (std::vector<std::u16string>{u"image/bmp", u"image/jpeg", u"image/gif",
                                                  u"image/tiff", u"image/png"}));
}

// Rows of either stride sign: row 0 at scan0 is the top row of what is saved.
TEST_F(Gdiplus, BitmapsOverRowsSaveTheirTopRowFirst) {
    std::vector<std::uint32_t> pixels(4 * 3);
    // Twelve different opaque colours, so a swapped row or column shows. The largest, 11 *
    // 0x102030 = 0xB16210, stays clear of the alpha byte.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | std::uint32_t(i * 0x102030);
    for (bool upward : {false, true}) {
        SCOPED_TRACE(upward ? "negative stride" : "positive stride");
        // Element 8 starts the third and last row of four pixels; with a stride of -16 the bitmap
        // walks from there back to element 0.
        BYTE* scan0 = reinterpret_cast<BYTE*>(upward ? &pixels[8] : &pixels[0]);
        std::vector<std::uint32_t> expected;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                expected.push_back(pixels[std::size_t(upward ? 2 - y : y) * 4 + x]);
        GpBitmap* bitmap = nullptr;
        ASSERT_EQ(
            GdipCreateBitmapFromScan0(4, 3, upward ? -16 : 16, PixelFormat32bppRGB, scan0, &bitmap),
            Ok);
        // These formats give the exact pixels back, so the comparison needs no tolerance; JPEG
        // would.
        for (const char16_t* mime : {u"image/bmp", u"image/png", u"image/tiff"}) {
            GpBitmap* decoded = nullptr;
            ASSERT_EQ(Decode(Encoded(bitmap, mime), &decoded), Ok);
            EXPECT_EQ(Locked(decoded, PixelFormat32bppRGB), expected);
        }
        GdipDisposeImage(bitmap);
    }
}

TEST_F(Gdiplus, PremultipliedBitmapsAreSavedWithStraightAlpha) {
    // Undoing the alpha multiplies by 255/128: 64 gives 127.5 and rounds to 128 (80), 32 gives 64
    // (40) and 16 gives 32 (20), hence 0x80804020 below.
    std::uint32_t pixel = 0x80402010; // alpha 128 over (64, 32, 16) premultiplied
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(1, 1, 4, PixelFormat32bppPARGB,
                                        reinterpret_cast<BYTE*>(&pixel), &bitmap),
              Ok);
    GpBitmap* decoded = nullptr;
    ASSERT_EQ(Decode(Encoded(bitmap, u"image/png"), &decoded), Ok);
    EXPECT_EQ(Locked(decoded, PixelFormat32bppARGB), std::vector<std::uint32_t>{0x80804020});
    GdipDisposeImage(bitmap);
}

// GIF: few colours stay as they are, many go to the 6x6x6 cube, alpha 0 is transparent.
TEST_F(Gdiplus, GifKeepsFewColoursAndCubesMany) {
    // 255 colours and the transparent entry just fill a GIF palette of 256; 1024 can't fit and
    // must be reduced.
    struct Case {
        const char* name;
        int colours;
    } cases[] = {{"255 colours and transparency", 255}, {"1024 colours", 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> pixels(1024);
        // Products can pass 24 bits, but the excess falls into the alpha byte, which is 0xFF
        // already. The factor is odd, so the colours remain distinct after that loss.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = 0xFF000000u | std::uint32_t((i % c.colours) * 0x010307u);
        pixels[5] = 0x00123456; // transparent
        GpBitmap* bitmap = nullptr;
        ASSERT_EQ(GdipCreateBitmapFromScan0(32, 32, 128, PixelFormat32bppARGB,
                                            reinterpret_cast<BYTE*>(pixels.data()), &bitmap),
                  Ok);
        GpBitmap* decoded = nullptr;
        ASSERT_EQ(Decode(Encoded(bitmap, u"image/gif"), &decoded), Ok);
        const std::vector<std::uint32_t> back = Locked(decoded, PixelFormat32bppARGB);
        // Only alpha is checked, since a transparent palette entry need not keep the colour behind
        // it.
        EXPECT_EQ(back[5] >> 24, 0u);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            if (i == 5)
                continue;
            if (c.colours <= 256) {
                ASSERT_EQ(back[i], pixels[i]) << i;
            } else {
                // The cube's levels are the multiples of 51 from 0 to 255. The nearest one is at
                // most 25 away, so 26 allows one step of rounding: 77 may go to 102 or to 51.
                for (int shift : {0, 8, 16}) {
                    const int level = (back[i] >> shift) & 0xFF;
                    ASSERT_EQ(level % 51, 0) << "a cube level";
                    ASSERT_LE(std::abs(level - int((pixels[i] >> shift) & 0xFF)), 26) << i;
                }
            }
        }
        GdipDisposeImage(bitmap);
    }
}

TEST_F(Gdiplus, ScanBitmapsRefuseWhatTheyCannotHold) {
    std::uint8_t rows[16] = {};
    GpBitmap* bitmap = nullptr;
    // Four pixels of three bytes need 12 bytes a row.
    EXPECT_EQ(GdipCreateBitmapFromScan0(4, 2, 4, PixelFormat24bppRGB, rows, &bitmap),
              InvalidParameter)
        << "a stride shorter than a row";
    EXPECT_EQ(GdipCreateBitmapFromScan0(0, 2, 16, PixelFormat24bppRGB, rows, &bitmap),
              InvalidParameter);
    // 16-bit ARGB 1555 is not among the formats.
    EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, 8, PixelFormat(0x00061007), rows, &bitmap),
              InvalidParameter);
    ASSERT_EQ(GdipCreateBitmapFromScan0(4, 2, 12, PixelFormat24bppRGB, rows, &bitmap), Ok);
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat16bppRGB565, &data),
              InvalidParameter)
        << "no conversion into packed rows of another kind";
    const CLSID unknown{};
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    // FileNotFound speaks of the encoder here; the target is a memory stream, with no file
    // involved.
    EXPECT_EQ(GdipSaveImageToStream(bitmap, stream, &unknown, nullptr), FileNotFound);
    stream->Release();
    GdipDisposeImage(bitmap);
}

// Lays bitmaps over the same small picture in five packed formats and checks converted locks,
// direct locks and locks that begin inside a byte.
TEST_F(Gdiplus, BitmapsOverPackedCallerRowsLockAsTheyAreOrConverted) {
    // Two rows of four pixels: red, green, blue, white, then the same backwards.
    const std::uint32_t colours[8] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF,
                                      0xFFFFFFFF, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
    struct Case {
        PixelFormat format;
        INT stride;
        std::vector<std::uint8_t> rows;
    } cases[] = {
        // Indices 0..3 of the palette below; one bit holds only 0 and 1.
        {PixelFormat1bppIndexed, 4, {0x50, 0, 0, 0, 0xA0, 0, 0, 0}},
        {PixelFormat4bppIndexed, 4, {0x01, 0x23, 0, 0, 0x32, 0x10, 0, 0}},
        {PixelFormat16bppRGB555,
         8,
         {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F, 0xFF, 0x7F, 0x1F, 0x00, 0xE0, 0x03, 0x00,
          0x7C}},
        {PixelFormat16bppRGB565,
         8,
         {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0x00, 0xE0, 0x07, 0x00,
          0xF8}},
        {PixelFormat24bppRGB, 12, {0,   0,   255, 0,   255, 0, 255, 0,   0, 255, 255, 255,
                                   255, 255, 255, 255, 0,   0, 0,   255, 0, 0,   0,   255}},
    };
    // ColorPalette already contains one entry, so three more make room for four. The zeroed block
    // also leaves Flags at 0.
    std::vector<std::uint8_t> block(sizeof(ColorPalette) + 3 * sizeof(ARGB));
    auto* palette = reinterpret_cast<ColorPalette*>(block.data());
    palette->Count = 4;
    std::memcpy(palette->Entries, colours, 4 * sizeof(ARGB));
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format);
        GpBitmap* bitmap = nullptr;
        ASSERT_EQ(GdipCreateBitmapFromScan0(4, 2, c.stride, c.format, c.rows.data(), &bitmap), Ok);
        const bool oneBit = c.format == PixelFormat1bppIndexed;
        if (c.format & PixelFormatIndexed)
            ASSERT_EQ(GdipSetImagePalette(bitmap, palette), Ok);
        std::vector<std::uint32_t> expected;
        // For one bit the two rows 0x50 and 0xA0 hold four pixels each in their high halves,
        // together 0101 1010 or 0x5A. Reading that from the top bit down gives the palette index
        // of pixel i.
        for (int i = 0; i < 8; ++i)
            expected.push_back(oneBit ? colours[(0x5A >> (7 - i)) & 1] : colours[i]);
        EXPECT_EQ(Locked(bitmap, PixelFormat32bppARGB), expected);
        // Columns 1 and 2 of the second row are pixels 4 + 1 and 4 + 2 of the list. In the 1-bit
        // and 4-bit formats this also starts away from a byte boundary.
        const GpRect corner{1, 1, 2, 1};
        EXPECT_EQ(Locked(bitmap, PixelFormat32bppRGB, &corner),
                  (std::vector<std::uint32_t>{expected[5], expected[6]}));
        std::vector<std::uint32_t> threeBytes = Locked(bitmap, PixelFormat24bppRGB);
        for (std::size_t i = 0; i < threeBytes.size(); ++i)
            EXPECT_EQ(threeBytes[i], expected[i] & 0xFFFFFF) << i;

        // Their own format from a byte boundary: the caller's rows themselves, writable.
        BitmapData data{};
        ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead | ImageLockModeWrite,
                                     c.format, &data),
                  Ok);
        // Same pointer and same stride mean that no copy was made, so writes through the lock land
        // in the test's rows.
        EXPECT_EQ(data.Scan0, c.rows.data());
        EXPECT_EQ(data.Stride, c.stride);
        EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
        if (c.format & PixelFormatIndexed) {
            // Widened to one index a byte, without going through the colours: the 4-bit rows give
            // 0 1 2 3 and 3 2 1 0.
            std::vector<std::uint32_t> indices = Locked(bitmap, PixelFormat8bppIndexed);
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(indices[std::size_t(i)],
                          oneBit ? (0x5Au >> (7 - i)) & 1 : unsigned(i < 4 ? i : 7 - i));
            // From inside a byte the bits are moved to the front of a copy.
            const GpRect inner{1, 0, 3, 1};
            ASSERT_EQ(GdipBitmapLockBits(bitmap, &inner, ImageLockModeRead, c.format, &data), Ok);
            EXPECT_NE(data.Scan0, c.rows.data());
            const std::uint8_t first = *static_cast<std::uint8_t*>(data.Scan0);
            // Skipping the first pixel, the bits 0101 become 101 at the front of the byte, or
            // 0xA0. In the 4-bit row 01 23 the indices 1 and 2 move up to form 0x12.
            EXPECT_EQ(first, oneBit ? 0xA0 : 0x12);
            EXPECT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
        }
        GdipDisposeImage(bitmap);
    }
}

TEST_F(Gdiplus, SavesToAFileByPath) {
    // Two pixels and two bytes of padding a row: indices 0 1 above 1 0.
    std::uint8_t rows[2 * 4] = {0, 1, 0, 0, 1, 0, 0, 0}; // 8-bit indexed, stride 4
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 4, PixelFormat8bppIndexed, rows, &bitmap), Ok);
    std::vector<std::uint8_t> block(sizeof(ColorPalette) + sizeof(ARGB));
    auto* palette = reinterpret_cast<ColorPalette*>(block.data());
    palette->Flags = 0;
    palette->Count = 2;
    palette->Entries[0] = 0xFF102030;
    palette->Entries[1] = 0xFFA0B0C0;
    ASSERT_EQ(GdipSetImagePalette(bitmap, palette), Ok);
    // The process id keeps test processes that run side by side from writing the same file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kmw-gdiplus-" + std::to_string(getpid()) + ".png"))
                                 .string();
    // Widens the path one char at a time, which is a correct UTF-16 path only as long as it is
    // plain ASCII.
    const std::u16string wide(path.begin(), path.end());
    const CLSID png = EncoderFor(u"image/png");
    ASSERT_EQ(GdipSaveImageToFile(bitmap, wide.c_str(), &png, nullptr), Ok);
    GdipDisposeImage(bitmap);
    std::ifstream in(path, std::ios::binary);
    GpBitmap* decoded = nullptr;
    ASSERT_EQ(Decode(Bytes(std::istreambuf_iterator<char>(in), {}), &decoded), Ok);
    // Read back as ARGB, so the palette has to survive the save for the two colours to appear in
    // their checkerboard order.
    EXPECT_EQ(Locked(decoded, PixelFormat32bppARGB),
              (std::vector<std::uint32_t>{0xFF102030, 0xFFA0B0C0, 0xFFA0B0C0, 0xFF102030}));
    std::filesystem::remove(path);
}
