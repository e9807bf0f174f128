/*
 * Draws small pictures with known pixels onto a 10 x 10 memory canvas and compares the canvas with
 * what the record should show. MakePicture gives each pixel a value that tells its position, Shown
 * turns a row counted from the top into a record row by the sign of the pitch, and ExpectDrawn
 * walks the canvas with Shown, so a misplaced, mirrored or stray pixel fails. The tests take whole
 * pictures, rectangles, scaling, views and palettes in turn, and end with input the draw call has
 * to refuse.
 */
#include "ImageBufferPtr.h"
#include "image/DAVImageInfo.h"
#include "support/MemoryCanvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

using imagetest::BufferPtr;

using kmwtest::MemoryCanvas;

constexpr std::int32_t kWidth = 3, kHeight = 4;

// A 3 x 4 picture whose pixels name their record position.
BufferPtr MakePicture(std::uint32_t flags, bool flipped) {
    BufferPtr b = imagetest::Create(ImageKindRGB, kWidth, kHeight, 32, flags);
    // Pixel (0, 0) gets 0x00010001 and pixel (2, 3) gets 0x00040003. No value is zero, so a drawn
    // pixel can't be mistaken for bare canvas.
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x)
            SetImagePixel(b.get(), x, y, 0x00010000u * (y + 1) + static_cast<std::uint32_t>(x + 1));
    // The flip comes after the pixels are written: it turns the record's row order round and
    // leaves the memory as it was, so row 0 then reads 0x00040001.
    if (flipped)
        FlipImageBufferVertically(b.get());
    return b;
}

// The pixel a device context shows at column x, row r from the top: the row at the lowest
// address is at the bottom.
std::uint32_t Shown(const DAVImageInfo* image, std::int32_t x, std::int32_t r) {
    // With a height of 4 and a positive pitch, r = 0 reads record row 3; with a negative pitch it
    // reads row 0.
    return GetImagePixel(image, x, image->Pitch > 0 ? image->Height - 1 - r : r);
}

// Checks that the canvas holds picture columns and rows (from the top) [left, left + w) and
// [top, top + h), scaled by factor, at (at x, at y), and zero everywhere else.
void ExpectDrawn(const MemoryCanvas& canvas, const DAVImageInfo* image, std::int32_t atX,
                 std::int32_t atY, std::int32_t left, std::int32_t top, std::int32_t w,
                 std::int32_t h, std::int32_t factor = 1) {
    for (std::int32_t y = 0; y < 10; ++y)
        for (std::int32_t x = 0; x < 10; ++x) {
            // Division rounds toward zero, so left of the picture (0 - 1) / 2 is also 0. That is
            // why inside tests x and y against atX and atY as well as sx and sy against the size.
            const std::int32_t sx = (x - atX) / factor, sy = (y - atY) / factor;
            const bool inside = x >= atX && y >= atY && sx < w && sy < h;
            ASSERT_EQ(canvas.At(x, y), inside ? Shown(image, left + sx, top + sy) : 0u)
                << "canvas " << x << "," << y;
        }
}

} // namespace

TEST(ImageDraw, LowestAddressedRowShowsAtTheBottom) {
    for (std::uint32_t flags : {0u, ImageBufferDIBSection}) {
        for (bool flipped : {false, true}) {
            SCOPED_TRACE(testing::Message() << (flags ? "section" : "heap")
                                            << (flipped ? ", negative pitch" : ", positive pitch"));
            BufferPtr b = MakePicture(flags, flipped);
            // Shown relies on the sign of the pitch, so it is settled before anything is drawn.
            ASSERT_EQ(b->Pitch < 0, flipped);
            {
                MemoryCanvas canvas(10, 10);
                ASSERT_EQ(DrawImageBufferToDC(canvas.dc(), b.get(), 2, 1, nullptr, nullptr), 0);
                ExpectDrawn(canvas, b.get(), 2, 1, 0, 0, kWidth, kHeight);
                // The first row written lies lowest in memory, flipped or not.
                EXPECT_EQ(canvas.At(2, kHeight), 0x00010001u);
                // Row 0 of the record is the picture's top only with a negative pitch.
                EXPECT_EQ(canvas.At(2, flipped ? 1 : kHeight), GetImagePixel(b.get(), 0, 0));
            }
            {
                MemoryCanvas canvas(10, 10);
                // The right and bottom edges belong to the rectangle: 1 to 2 is two columns and
                // two rows.
                const RECT rows{1, 1, 2, 2};
                ASSERT_EQ(DrawImageBufferToDC(canvas.dc(), b.get(), 0, 5, nullptr, &rows), 0);
                ExpectDrawn(canvas, b.get(), 0, 5, 1, 1, 2, 2);
            }
            {
                MemoryCanvas canvas(10, 10);
                // Six by eight pixels from (1, 1) end at column 6 and row 8, which still fits the
                // canvas.
                const SIZE doubled{2 * kWidth, 2 * kHeight};
                ASSERT_EQ(DrawImageBufferToDC(canvas.dc(), b.get(), 1, 1, &doubled, nullptr), 0);
                ExpectDrawn(canvas, b.get(), 1, 1, 0, 0, kWidth, kHeight, 2);
            }
            {
                MemoryCanvas canvas(10, 10);
                // Since edges are inclusive, right = left - 1 means a width of 0. Drawing that
                // succeeds and paints nothing, and a target size equal to the picture's own draws
                // it unscaled.
                const RECT empty{2, 2, 1, 1};
                const SIZE same{kWidth, kHeight};
                ASSERT_EQ(DrawImageBufferToDC(canvas.dc(), b.get(), 0, 0, nullptr, &empty), 0);
                ASSERT_EQ(DrawImageBufferToDC(canvas.dc(), b.get(), 0, 0, &same, nullptr), 0);
                ExpectDrawn(canvas, b.get(), 0, 0, 0, 0, kWidth, kHeight);
            }
        }
    }
}

TEST(ImageDraw, ViewsAndPalettesGoThroughThePackedPath) {
    BufferPtr b = MakePicture(ImageBufferDIBSection, true);
    DAVImageInfo view{};
    const ImageExtent middle{1, 1, 2, 2};
    ASSERT_EQ(GetSubImageView(&view, b.get(), &middle), 0);
    MemoryCanvas canvas(10, 10);
    ASSERT_EQ(DrawImageBufferToDC(canvas.dc(), &view, 3, 3, nullptr, nullptr), 0);
    ExpectDrawn(canvas, &view, 3, 3, 0, 0, 2, 2);

    BufferPtr indexed = imagetest::Create(ImageFlagIndexed, 2, 1, 8);
    indexed->Palette[5] = 0x00123456;
    // The pixel holds index 5, so the canvas must show palette entry 5 and not the number 5.
    SetImagePixel(indexed.get(), 1, 0, 5);
    MemoryCanvas colours(10, 10);
    ASSERT_EQ(DrawImageBufferToDC(colours.dc(), indexed.get(), 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(colours.At(0, 0), 0u);
    EXPECT_EQ(colours.At(1, 0), 0x00123456u);
}

TEST(ImageDraw, RefusesRecordsNoDIBCanDescribe) {
    BufferPtr b = MakePicture(0, false);
    MemoryCanvas canvas(10, 10);
    DAVImageInfo odd = *b;
    // The record is changed one property at a time. Three 16-bit pixels fill 6 bytes, which is no
    // multiple of 4; the pitch is then made 8, so that the depth of 2 bits is what gets the next
    // call refused.
    odd.InfoSize = DAVImageViewInfoSize;
    odd.BitsPerPixel = 16;
    odd.Pitch = 6; // not whole 32-bit words
    EXPECT_EQ(DrawImageBufferToDC(canvas.dc(), &odd, 0, 0, nullptr, nullptr), 1);
    odd.Pitch = 8;
    odd.BitsPerPixel = 2;
    EXPECT_EQ(DrawImageBufferToDC(canvas.dc(), &odd, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(DrawImageBufferToDC(canvas.dc(), nullptr, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(DrawImageBufferToDC(nullptr, b.get(), 0, 0, nullptr, nullptr), 1);
}
