/*
 * Exercises the in-memory image buffer calls: cutting views out of a buffer, filling, single pixel
 * access, flipping and rectangle clipping. Buffers come from Create and are held by BufferPtr;
 * results are read back through GetImagePixel, or as raw bytes where the layout matters. The view,
 * fill and pixel-write calls answer 0 on success and 1 on refusal, while clipping answers with a
 * pointer or null. A view points into its source's pixels, so the source has to outlive it. Fills
 * are repeated for several processor words because the word can select another code path.
 */
#include "ImageBufferPtr.h"
#include "image/DAVImageInfo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

using imagetest::BufferPtr;
using imagetest::Create;

// Copies ImageSize bytes starting at Pixels, so it must not be given a flipped buffer: a flip
// makes ImageSize negative and moves Pixels to the last row.
std::vector<std::uint8_t> Block(const DAVImageBuffer* b) {
    return std::vector<std::uint8_t>(b->Pixels, b->Pixels + b->ImageSize);
}

} // namespace

TEST(ImageView, ClipsTheExtentToTheSource) {
    BufferPtr source = Create(ImageKindRGB | ImageFlagKeyColor, 10, 10, 32);
    source->KeyColor = 0x00FF00FF;
    // A non-zero marker: the view starts zeroed, so a 7 found there later must have been copied
    // from the source.
    source->Reserved = 7;
    struct Case {
        ImageExtent extent;
        std::optional<ImageExtent> expected;
    };
    // Extents are cut to the 10 x 10 source. {-2, -3, 5, 5} spans columns -2 to 2 and rows -3 to
    // 1, which leaves 3 x 2 at the origin. The INT32_MAX case would overflow if x + width were
    // added in 32 bits; INT32_MIN + INT32_MAX is -1, which ends left of the source.
    const Case cases[] = {
        {{0, 0, 4, 8}, ImageExtent{0, 0, 4, 8}},
        {{-2, -3, 5, 5}, ImageExtent{0, 0, 3, 2}},
        {{8, 8, 5, 5}, ImageExtent{8, 8, 2, 2}},
        {{10, 0, 1, 1}, std::nullopt},
        {{-5, 0, 5, 1}, std::nullopt},
        {{0, 0, 0, 3}, std::nullopt},
        {{3, 3, -1, 2}, std::nullopt},
        {{INT32_MAX, 0, INT32_MAX, 1}, std::nullopt},
        {{INT32_MIN, 0, INT32_MAX, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extent.x << "," << c.extent.y << " " << c.extent.width
                                        << "x" << c.extent.height);
        DAVImageInfo view{};
        const int result = GetSubImageView(&view, source.get(), &c.extent);
        ASSERT_EQ(result, c.expected ? 0 : 1);
        if (!c.expected)
            continue;
        const ImageExtent& e = *c.expected;
        EXPECT_EQ(view.InfoSize, DAVImageViewInfoSize);
        // Four bytes a pixel at 32 bits. The address lies inside the source's block, so no pixels
        // are copied.
        EXPECT_EQ(view.Pixels, source->Pixels + e.y * source->Pitch + e.x * 4);
        EXPECT_EQ(view.Width, e.width);
        EXPECT_EQ(view.Height, e.height);
        EXPECT_EQ(view.Pitch, source->Pitch);
        // The size counts whole source rows, since the view keeps the source's pitch however
        // narrow it is.
        EXPECT_EQ(view.ImageSize, e.height * source->Pitch);
        EXPECT_EQ(view.Format, source->Format);
        EXPECT_EQ(view.KeyColor, 0x00FF00FFu);
        EXPECT_EQ(view.Reserved, 7u);
    }
    DAVImageInfo view{};
    const ImageExtent all{0, 0, 1, 1};
    EXPECT_EQ(GetSubImageView(&view, nullptr, &all), 1);
}

TEST(ImageView, SubByteColumnsRoundDownToTheirByte) {
    BufferPtr source = Create(ImageFlagIndexed, 16, 2, 4);
    DAVImageInfo view{};
    // At 4 bits, column 3 starts at bit 12, inside byte 1, so the view really begins at column 2.
    // Row 1 adds one pitch.
    const ImageExtent extent{3, 1, 4, 1};
    ASSERT_EQ(GetSubImageView(&view, source.get(), &extent), 0);
    EXPECT_EQ(view.Pixels, source->Pixels + source->Pitch + 1);
    EXPECT_EQ(view.Palette, source->Palette);
    EXPECT_EQ(view.PaletteEntries, 16u);
}

TEST(ImageView, StereoPairRightImageStartsOneImageIn) {
    BufferPtr pair = Create(ImageKindRGB | ImageFlagStereoPair, 100, 4, 32);
    DAVImageInfo right{};
    ASSERT_EQ(GetStereoPairRightView(pair.get(), &right), 0);
    EXPECT_EQ(right.InfoSize, DAVImageViewInfoSize);
    // The two images lie side by side in each row: 100 pixels of 4 bytes put the right one 400
    // bytes in, and the pitch spans both at 800 while Width stays that of one image.
    EXPECT_EQ(right.Pixels, pair->Pixels + 400);
    EXPECT_EQ(right.Width, 100);
    EXPECT_EQ(right.Pitch, 800);

    BufferPtr single = Create(ImageKindRGB, 100, 4, 32);
    EXPECT_EQ(GetStereoPairRightView(single.get(), &right), 1);
    EXPECT_EQ(GetStereoPairRightView(nullptr, &right), 1);
}

TEST(ImageFill, EveryPixelOfEveryImageUnderEveryPath) {
    struct Case {
        std::uint32_t format, bits, value, expected;
    };
    // Values wider than the depth lose their high bits: 0x1234567A leaves 0x7A at 8 bits, and
    // 0xFFABCDEF leaves 0xABCDEF at 24.
    const Case cases[] = {
        {ImageKindGrey, 8, 0x1234567A, 0x7A},
        {ImageKindRGB, 16, 0x0012BEEF, 0xBEEF},
        {ImageKindRGB, 24, 0xFFABCDEF, 0xABCDEF},
        {ImageKindRGB, 32, 0x80FF0102, 0x80FF0102},
        {ImageKindRGB | ImageFlagStereoPair, 32, 0x11223344, 0x11223344},
        {ImageKindGrey | ImageFlagStereoPair, 8, 0x99, 0x99},
        {ImageKindRGB | ImageFlagStereoPair, 24, 0x445566, 0x445566},
    };
    kmwtest::ForEachProcessorWord([&](int) {
        for (const Case& c : cases) {
            for (bool flipped : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.bits << " bits, format " << std::hex
                                                << c.format << (flipped ? " flipped" : ""));
                // An odd width makes a fill end on a remainder: 13 pixels are 13 bytes at 8 bits
                // and 39 at 24, neither a multiple of four.
                BufferPtr b = Create(c.format, 13, 5, c.bits);
                // Must be taken before the flip. Afterwards Pixels is row 4 and Pitch is negative,
                // so the same sum would point one row before the block. The test relies on Create
                // providing a zeroed row after the last one.
                std::uint8_t* spare = b->Pixels + b->Height * b->Pitch;
                if (flipped)
                    FlipImageBufferVertically(b.get());
                ASSERT_EQ(FillImageBuffer(b.get(), c.value), 0);
                DAVImageInfo right{};
                // Succeeds for the stereo cases alone. The right image needs its own view because
                // GetImagePixel answers 0 for columns at or beyond Width.
                const bool pair = GetStereoPairRightView(b.get(), &right) == 0;
                for (std::int32_t y = 0; y < 5; ++y)
                    for (std::int32_t x = 0; x < 13; ++x) {
                        ASSERT_EQ(GetImagePixel(b.get(), x, y), c.expected) << x << "," << y;
                        if (pair) {
                            ASSERT_EQ(GetImagePixel(&right, x, y), c.expected) << x << "," << y;
                        }
                    }
                // Pitch is negative after a flip, so its sign is turned to get a positive byte
                // count.
                EXPECT_EQ(std::vector<std::uint8_t>(spare, spare + b->Pitch * (flipped ? -1 : 1)),
                          std::vector<std::uint8_t>(b->Pitch * (flipped ? -1 : 1), 0))
                    << "the spare row";
            }
        }
    });
}

TEST(ImageFill, LargeImagesBypassingTheCacheAreFilledWhole) {
    BufferPtr b = Create(ImageKindRGB, 1100, 1000, 32); // over the cache-bypass threshold
    std::uint8_t* spare = b->Pixels + b->Height * b->Pitch;
    // Called directly rather than through FillImageBuffer, so the processor word has no say in
    // which routine runs.
    ASSERT_EQ(FillImageBufferSSE(b.get(), 0xA1B2C3D4), 0);
    // Sampling keeps the check quick: 27 steps of 37 end exactly on the last row, 999, and the
    // columns take in both edges and the middle.
    for (std::int32_t y = 0; y < b->Height; y += 37)
        for (std::int32_t x : {0, 1, 549, 1099})
            ASSERT_EQ(GetImagePixel(b.get(), x, y), 0xA1B2C3D4u) << x << "," << y;
    EXPECT_EQ(GetImagePixel(b.get(), 1099, 999), 0xA1B2C3D4u);
    EXPECT_EQ(std::count(spare, spare + b->Pitch, 0), b->Pitch) << "the spare row";
}

TEST(ImageFill, RefusesViewsAndOtherDepths) {
    BufferPtr b = Create(ImageKindRGB, 4, 4, 32);
    DAVImageInfo view{};
    // The view covers the whole 32-bit buffer, so its refusal comes from being a view and not from
    // its size or depth.
    const ImageExtent all{0, 0, 4, 4};
    ASSERT_EQ(GetSubImageView(&view, b.get(), &all), 0);
    EXPECT_EQ(FillImageBuffer(&view, 1), 1);
    EXPECT_EQ(FillImageBuffer(nullptr, 1), 1);
    for (std::uint32_t bits : {1u, 4u, 2u}) {
        BufferPtr other = Create(ImageFlagIndexed, 4, 4, bits);
        EXPECT_EQ(FillImageBuffer(other.get(), 1), 1) << bits;
        // A refused fill must not have written anything before it gave up; the buffer is still as
        // zero as when it was created.
        EXPECT_EQ(Block(other.get()), std::vector<std::uint8_t>(other->ImageSize, 0));
    }
}

TEST(ImagePixel, LayoutOfEachDepth) {
    struct Case {
        std::uint32_t bits;
        std::int32_t x;
        std::uint32_t value, readBack;
        std::vector<std::uint8_t> bytes; // row 1 from its first byte
    };
    // At 1 bit the leftmost pixel is the top bit, so column 9 is 0x40 of byte 1. At 4 bits the
    // even column takes the high half. Deeper pixels are stored low byte first. The last byte of
    // the 24-bit case shows that the unused 0x12 does not spill into the next pixel.
    const Case cases[] = {
        {1, 0, 1, 1, {0x80}},
        {1, 9, 3, 1, {0x00, 0x40}},
        {4, 0, 0xA, 0xA, {0xA0}},
        {4, 1, 0x35, 0x5, {0x05}},
        {8, 2, 0x1FE, 0xFE, {0, 0, 0xFE}},
        {16, 1, 0x12345, 0x2345, {0, 0, 0x45, 0x23}},
        {24, 1, 0x12345678, 0x345678, {0, 0, 0, 0x78, 0x56, 0x34, 0}},
        {32, 0, 0x80102030, 0x80102030, {0x30, 0x20, 0x10, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits at " << c.x);
        BufferPtr b = Create(c.bits <= 8 ? ImageFlagIndexed : ImageKindRGB, 12, 3, c.bits);
        // Row 1 is used so that a wrong row offset shows up as well as a wrong column.
        ASSERT_EQ(SetImagePixel(b.get(), c.x, 1, c.value), 0);
        EXPECT_EQ(GetImagePixel(b.get(), c.x, 1), c.readBack);
        EXPECT_EQ(std::vector<std::uint8_t>(b->Rows[1], b->Rows[1] + c.bytes.size()), c.bytes);
    }
}

TEST(ImagePixel, OutsideOrUnsupportedLeavesTheBufferAlone) {
    BufferPtr b = Create(ImageKindRGB, 4, 3, 32);
    const std::vector<std::uint8_t> before = Block(b.get());
    // 4 and 3 are the first column and row past the end. The last pair would give a far-off
    // address if it were multiplied out before being checked.
    const std::int32_t outside[][2] = {{-1, 0}, {4, 0}, {0, 3}, {0, -1}, {INT32_MIN, INT32_MIN}};
    for (const auto& at : outside) {
        EXPECT_EQ(SetImagePixel(b.get(), at[0], at[1], 0xFFFFFFFF), 1) << at[0] << "," << at[1];
        // Zero is also a valid pixel, so a caller cannot tell an outside read from a black one by
        // the value.
        EXPECT_EQ(GetImagePixel(b.get(), at[0], at[1]), 0u);
    }
    EXPECT_EQ(Block(b.get()), before);

    BufferPtr twoBits = Create(ImageFlagIndexed, 4, 3, 2);
    EXPECT_EQ(SetImagePixel(twoBits.get(), 0, 0, 3), 1);
    EXPECT_EQ(GetImagePixel(twoBits.get(), 0, 0), 0u);
    EXPECT_EQ(Block(twoBits.get()), std::vector<std::uint8_t>(twoBits->ImageSize, 0));
}

TEST(ImageFlip, TurnsRowsOverAndTwiceRestores) {
    BufferPtr b = Create(ImageKindRGB, 3, 4, 32);
    // Each value encodes its place, row times 16 plus column, so a pixel that moved tells where it
    // came from.
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 3; ++x)
            SetImagePixel(b.get(), x, y, static_cast<std::uint32_t>(y * 16 + x));
    // Copies the descriptor's fields but not the pixels; its Pixels still points into b's block.
    const DAVImageBuffer original = *b;
    std::uint8_t* lastRow = b->Rows[3];

    ASSERT_EQ(FlipImageBufferVertically(b.get()), 0);
    EXPECT_EQ(b->Pixels, lastRow);
    EXPECT_EQ(b->Pitch, -original.Pitch);
    EXPECT_EQ(b->ImageSize, -original.ImageSize);
    for (std::int32_t y = 0; y < 4; ++y) {
        // The row table has to follow the flip, or code using Rows and code using Pitch would see
        // different pictures.
        EXPECT_EQ(b->Rows[y], b->Pixels + y * b->Pitch);
        for (std::int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(GetImagePixel(b.get(), x, y), static_cast<std::uint32_t>((3 - y) * 16 + x));
    }

    ASSERT_EQ(FlipImageBufferVertically(b.get()), 0);
    EXPECT_EQ(b->Pixels, original.Pixels);
    EXPECT_EQ(b->Pitch, original.Pitch);
    EXPECT_EQ(b->ImageSize, original.ImageSize);
    for (std::int32_t y = 0; y < 4; ++y)
        EXPECT_EQ(b->Rows[y], original.Pixels + y * original.Pitch);

    // A view flips without a row table.
    DAVImageInfo view{};
    // Rows 2 and 3 of the restored picture. After the flip the view's row 0 is row 3, hence 3 * 16
    // + 1 = 49 at column 1.
    const ImageExtent lower{0, 2, 3, 2};
    ASSERT_EQ(GetSubImageView(&view, b.get(), &lower), 0);
    ASSERT_EQ(FlipImageBufferVertically(&view), 0);
    EXPECT_EQ(GetImagePixel(&view, 1, 0), 3u * 16 + 1);
}

TEST(ImageClip, SourceAndDestinationRectangles) {
    struct Case {
        const char* name;
        // An empty optional is passed on as a null pointer, which stands for an argument not
        // given.
        std::optional<RECT> clip, source;
        std::optional<POINT> point;
        std::optional<SIZE> size;
        std::optional<ImageExtent> expected;
    };
    // RECT edges are inclusive here: 2 to 5 is 4 columns. The result is in source coordinates.
    // Drawn at (95, -3) into 0..99, a 10 x 8 source keeps columns 0 to 4 and loses its top 3 rows,
    // giving {0, 3, 5, 5}. Edges 0 to INT32_MAX would be 2^31 columns, one more than a signed
    // 32-bit width can hold.
    const Case cases[] = {
        {"whole source", {}, {}, {}, SIZE{10, 8}, ImageExtent{0, 0, 10, 8}},
        {"nothing given", {}, {}, {}, {}, std::nullopt},
        {"edges only", {}, RECT{2, 3, 5, 6}, {}, {}, ImageExtent{2, 3, 4, 4}},
        {"edges limited", {}, RECT{-2, -1, 20, 20}, {}, SIZE{10, 8}, ImageExtent{0, 0, 10, 8}},
        {"past right, above top",
         RECT{0, 0, 99, 99},
         {},
         POINT{95, -3},
         SIZE{10, 8},
         ImageExtent{0, 3, 5, 5}},
        {"left of and above the clip",
         RECT{10, 10, 20, 20},
         RECT{0, 0, 9, 9},
         POINT{5, 5},
         {},
         ImageExtent{5, 5, 5, 5}},
        {"wholly right of the clip",
         RECT{0, 0, 9, 9},
         {},
         POINT{10, 0},
         SIZE{10, 10},
         std::nullopt},
        {"reversed edges", {}, RECT{5, 5, 4, 4}, {}, {}, std::nullopt},
        {"too wide for 32 bits", {}, RECT{0, 0, INT32_MAX, 0}, {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // No expected extent contains -1, so a field left unwritten is noticed.
        ImageExtent out{-1, -1, -1, -1};
        ImageExtent* result =
            ClipImageRectangles(&out, c.clip ? &*c.clip : nullptr, c.source ? &*c.source : nullptr,
                                c.point ? &*c.point : nullptr, c.size ? &*c.size : nullptr);
        if (!c.expected) {
            EXPECT_EQ(result, nullptr) << c.name;
            continue;
        }
        ASSERT_EQ(result, &out) << c.name;
        EXPECT_EQ(out.x, c.expected->x) << c.name;
        EXPECT_EQ(out.y, c.expected->y) << c.name;
        EXPECT_EQ(out.width, c.expected->width) << c.name;
        EXPECT_EQ(out.height, c.expected->height) << c.name;
    }
}
