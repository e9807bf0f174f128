/*
 * Checks mask and alpha compositing on small buffers of known pixels. ComposeAlphaImage merges
 * colour and an 8-bit mask into a 32-bit destination or, with both sources null, multiplies an
 * image by its own alpha; SplitAlphaImage takes the parts out again, and ComposePixelOver blends
 * two single pixels. The image calls return 0 when done and 1 when they refuse. Tests that loop
 * over processor words pick the expected value by ChoosesSSE where the forms differ, while the
 * random test calls the fast and plain forms by name.
 */
#include "ImageBufferPtr.h"
#include "PixelTestSupport.h"
#include "image/DAVImageFormat.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using imagetest::BufferPtr;
using imagetest::ChoosesSSE;
using imagetest::Create;
using imagetest::FillPixels;
using imagetest::Pixels;

} // namespace

// The fast form (32-bit sources) truncates the scaled mask and rounds its products up
// by 255 / 256, the plain form rounds both to nearest: the two may differ by a step.
TEST(ComposeAlphaImage, MaskBecomesAlphaUnderEachFlag) {
    struct Case {
        const char* name;
        std::uint32_t bits, format, colour, mask, flags;
        std::int32_t offset, scale;
        std::uint32_t plain, fast;
    };
    // The format decides what the mask does: rgb colour takes it as its alpha, while a 32-bit
    // source with alpha has its four bytes scaled by it, so alpha 200 under mask 100 gives 200 *
    // 100 / 255 = 78, 0x4E.
    const std::uint32_t rgb = ImageKindRGB, alpha = ImageFormatRGBAlpha;
    const std::uint32_t offset = ComposeMaskOffset, scale = ComposeMaskScale;
    // Premultiplying 200 by mask 3 gives 600 / 255 = 2.35, so 2 in the plain form, and (600 + 255)
    // / 256 = 3.3, so 3 in the fast one. Offset -20 turns mask 120 into 100, and the colour is
    // multiplied even without ComposePremultiply: 100 * 100 / 255 = 39, 0x27. Scale counts in
    // sixteenths: 11 * 24 / 16 = 16.5 rounds to 17, 0x11. Offset 200 on mask 100 is limited to
    // 255.
    const Case cases[] = {
        {"24 bits, mask as alpha", 24, rgb, 0x336699, 0x80, 0, 0, 0, 0x80336699, 0x80336699},
        {"32 bits, mask as alpha", 32, rgb, 0x7F336699, 0x80, 0, 0, 0, 0x80336699, 0x80336699},
        {"premultiplied", 32, rgb, 0xC8C8C8, 3, ComposePremultiply, 0, 0, 0x03020202, 0x03030303},
        {"premultiplied, mask 0", 32, rgb, 0xC8C8C8, 0, ComposePremultiply, 0, 0, 0, 0},
        {"premultiplied, mask 255", 24, rgb, 0xC8C8C8, 255, ComposePremultiply, 0, 0, 0xFFC8C8C8,
         0xFFC8C8C8},
        {"offset", 32, rgb, 0x646464, 120, offset, -20, 0, 0x64272727, 0x64272727},
        {"scale rounds", 32, rgb, 0xFFFFFF, 11, scale, 0, 24, 0x11111111, 0x11111111},
        {"offset past the top", 32, rgb, 0xC8C8C8, 100, offset | scale, 200, 16, 0xFFC8C8C8,
         0xFFC8C8C8},
        {"source alpha scaled", 32, alpha, 0xC8646464, 100, 0, 0, 0, 0x4E272727, 0x4E272727},
        {"source alpha, mask 255", 32, alpha, 0xC8646464, 255, 0, 0, 0, 0xC8646464, 0xC8646464},
        {"source alpha, mask 0", 32, alpha, 0xC8646464, 0, 0, 0, 0, 0, 0},
        {"24-bit source alpha", 24, alpha, 0x646464, 100, 0, 0, 0, 0x64272727, 0x64272727},
        {"24-bit source alpha, mask 255", 24, alpha, 0x646464, 255, 0, 0, 0, 0xFF646464,
         0xFF646464},
    };
    kmwtest::ForEachProcessorWord([&](int word) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Five pixels: a block of four and one on its own.
            BufferPtr colour = Create(c.format, 5, 2, c.bits);
            BufferPtr mask = Create(ImageKindGrey, 5, 2, 8);
            // Starts as plain RGB, so the Format check below shows that composing marks the
            // destination as holding alpha.
            BufferPtr dest = Create(rgb, 5, 2, 32);
            FillPixels(colour.get(), c.colour);
            FillPixels(mask.get(), c.mask);
            ASSERT_EQ(
                ComposeAlphaImage(dest.get(), colour.get(), mask.get(), c.flags, c.offset, c.scale),
                0);
            EXPECT_EQ(dest->Format, ImageFormatRGBAlpha);
            // A 24-bit source is expected to give the plain value even under a word that chooses
            // SSE.
            const std::uint32_t expected = ChoosesSSE(word) && c.bits == 32 ? c.fast : c.plain;
            EXPECT_EQ(Pixels(dest.get()), std::vector<std::uint32_t>(10, expected));
        }
    });
}

// The composed area takes the smallest width and the smallest height separately: 4 columns from
// the mask, 3 rows from the other two. Columns 4 to 7 of the destination must keep their old
// 0x11111111.
TEST(ComposeAlphaImage, SmallestOfTheThreeSizes) {
    BufferPtr colour = Create(ImageKindRGB, 8, 3, 32);
    BufferPtr mask = Create(ImageKindGrey, 4, 5, 8);
    BufferPtr dest = Create(ImageKindRGB, 8, 3, 32);
    FillPixels(colour.get(), 0x00102030);
    FillPixels(mask.get(), 0x40);
    FillPixels(dest.get(), 0x11111111);
    ASSERT_EQ(ComposeAlphaImage(dest.get(), colour.get(), mask.get(), 0, 0, 0), 0);
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(GetImagePixel(dest.get(), x, y), x < 4 ? 0x40102030u : 0x11111111u);
}

// Refused in turn: a 24-bit destination, a 32-bit image as mask, 16-bit colour and a null
// destination. The Format check after them shows that a refused call does not mark the destination
// as holding alpha.
TEST(ComposeAlphaImage, RefusesOtherDepths) {
    BufferPtr colour = Create(ImageKindRGB, 4, 4, 32);
    BufferPtr mask = Create(ImageKindGrey, 4, 4, 8);
    BufferPtr dest24 = Create(ImageKindRGB, 4, 4, 24);
    BufferPtr colour16 = Create(ImageKindRGB, 4, 4, 16);
    BufferPtr dest = Create(ImageKindRGB, 4, 4, 32);
    EXPECT_EQ(ComposeAlphaImage(dest24.get(), colour.get(), mask.get(), 0, 0, 0), 1);
    EXPECT_EQ(ComposeAlphaImage(dest.get(), colour.get(), colour.get(), 0, 0, 0), 1);
    EXPECT_EQ(ComposeAlphaImage(dest.get(), colour16.get(), mask.get(), 0, 0, 0), 1);
    EXPECT_EQ(ComposeAlphaImage(nullptr, colour.get(), mask.get(), 0, 0, 0), 1);
    EXPECT_EQ(dest->Format, ImageKindRGB);
    // Premultiplying in place needs exactly the composed format.
    EXPECT_EQ(ComposeAlphaImage(dest.get(), nullptr, nullptr, 0, 0, 0), 1);
    dest->Format = ImageFormatRGBAlpha | ImageFlagStereoPair;
    EXPECT_EQ(ComposeAlphaImage(dest.get(), colour.get(), nullptr, 0, 0, 0), 1);
}

TEST(ComposeAlphaImage, PremultipliesInPlaceByItsOwnAlpha) {
    kmwtest::ForEachProcessorWord([&](int word) {
        // Six columns put 4 and 5 behind the first block of four, so the two special pixels in row
        // 1 test the leftover part of the fast form.
        BufferPtr image = Create(ImageFormatRGBAlpha, 6, 2, 32);
        FillPixels(image.get(), 0x03C8C8C8);
        SetImagePixel(image.get(), 5, 1, 0x80FF8040);
        SetImagePixel(image.get(), 4, 1, 0x00FFFFFF);
        ASSERT_EQ(ComposeAlphaImage(image.get(), nullptr, nullptr, 0, 0, 0), 0);
        EXPECT_EQ(GetImagePixel(image.get(), 0, 0), ChoosesSSE(word) ? 0x03030303u : 0x03020202u);
        // By alpha 128, 255 becomes 128, 128 becomes 64 and 64 becomes 32; here both ways of
        // rounding agree.
        EXPECT_EQ(GetImagePixel(image.get(), 5, 1), 0x80804020u);
        EXPECT_EQ(GetImagePixel(image.get(), 4, 1), 0u);
    });
}

// Blocks of four against the same pixels one at a time, and the two forms within the
// steps their rounding allows.
TEST(ComposeAlphaImage, FastBlocksMatchSinglePixels) {
    std::mt19937 random(36);
    // tolerance is the largest difference allowed between the two forms in one byte: 1 when an
    // unadjusted mask premultiplies, otherwise 0.
    struct Form {
        std::uint32_t format, flags;
        std::int32_t offset, scale, tolerance;
    };
    const Form forms[] = {
        {ImageKindRGB, 0, 0, 0, 0},
        {ImageKindRGB, ComposePremultiply, 0, 0, 1},
        // An adjusted mask rounds alike in both forms.
        {ImageKindRGB, ComposeMaskOffset, 30, 0, 0},
        {ImageKindRGB, ComposeMaskScale | ComposeMaskOffset, -10, 20, 0},
        {ImageFormatRGBAlpha, 0, 0, 0, 0},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(testing::Message() << "flags " << f.flags << " format " << f.format);
        // Nine blocks of four and one pixel over, so each row uses both parts of the fast form.
        const std::int32_t width = 37;
        BufferPtr colour = Create(f.format, width, 3, 32);
        BufferPtr mask = Create(ImageKindGrey, width, 3, 8);
        for (std::int32_t y = 0; y < 3; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                SetImagePixel(colour.get(), x, y, static_cast<std::uint32_t>(random()));
                SetImagePixel(mask.get(), x, y, random() % 4 == 0 ? 255 : random() & 0xFF);
            }
        BufferPtr fast = Create(ImageKindRGB, width, 3, 32);
        BufferPtr plain = Create(ImageKindRGB, width, 3, 32);
        ASSERT_EQ(
            ComposeAlphaImageSSE(fast.get(), colour.get(), mask.get(), f.flags, f.offset, f.scale),
            0);
        ASSERT_EQ(ComposeAlphaImagePlain(plain.get(), colour.get(), mask.get(), f.flags, f.offset,
                                         f.scale),
                  0);
        for (std::int32_t y = 0; y < 3; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                // One-pixel views send the same colour and mask through the fast form without a
                // full block; the result must be identical, whatever column the pixel came from.
                DAVImageInfo c{}, m{};
                const ImageExtent one{x, y, 1, 1};
                GetSubImageView(&c, colour.get(), &one);
                GetSubImageView(&m, mask.get(), &one);
                BufferPtr single = Create(ImageKindRGB, 1, 1, 32);
                ComposeAlphaImageSSE(single.get(), &c, &m, f.flags, f.offset, f.scale);
                const std::uint32_t got = GetImagePixel(fast.get(), x, y);
                ASSERT_EQ(got, GetImagePixel(single.get(), 0, 0)) << x << "," << y;
                const std::uint32_t other = GetImagePixel(plain.get(), x, y);
                // Bytes are compared one by one, since a single step in a high byte would be a
                // huge difference in the whole pixel.
                for (int shift = 0; shift < 32; shift += 8)
                    ASSERT_LE(std::abs(static_cast<int>((got >> shift) & 0xFF) -
                                       static_cast<int>((other >> shift) & 0xFF)),
                              f.tolerance)
                        << x << "," << y << " byte " << shift / 8;
            }
    }
}

TEST(SplitAlphaImage, AlphaAndColoursApart) {
    BufferPtr source = Create(ImageFormatRGBAlpha, 4, 1, 32);
    const std::uint32_t pixels[] = {0x80402010, 0x00FFFFFF, 0xFF123456, 0xC8C8C8C8};
    for (std::int32_t x = 0; x < 4; ++x)
        SetImagePixel(source.get(), x, 0, pixels[x]);
    BufferPtr alpha = Create(ImageKindGrey, 4, 1, 8);
    BufferPtr colour = Create(ImageKindRGB, 4, 1, 24);
    ASSERT_EQ(SplitAlphaImage(colour.get(), alpha.get(), source.get(), 0), 0);
    EXPECT_EQ(Pixels(alpha.get()), (std::vector<std::uint32_t>{0x80, 0, 0xFF, 0xC8}));
    EXPECT_EQ(Pixels(colour.get()),
              (std::vector<std::uint32_t>{0x402010, 0xFFFFFF, 0x123456, 0xC8C8C8}));

    // Undoing the premultiplication: transparent pixels keep what the output held, opaque
    // ones are copied, the rest divided by their alpha and limited to 255.
    BufferPtr colour32 = Create(ImageKindRGB, 4, 1, 32);
    FillPixels(colour32.get(), 0xAB777777);
    // The alpha output may be null. At alpha 0x80, 0x40 becomes 64 * 255 / 128 = 127.5, rounded to
    // 0x80; at alpha 0xC8, 0xC8 becomes 255. The output's own top byte, 0xAB, stays in each pixel.
    ASSERT_EQ(SplitAlphaImage(colour32.get(), nullptr, source.get(), SplitUnpremultiply), 0);
    EXPECT_EQ(Pixels(colour32.get()),
              (std::vector<std::uint32_t>{0xAB804020, 0xAB777777, 0xAB123456, 0xABFFFFFF}));
}

TEST(SplitAlphaImage, ComposeThenSplitGivesBackBothParts) {
    BufferPtr colour = Create(ImageKindRGB, 9, 4, 24);
    BufferPtr mask = Create(ImageKindGrey, 9, 4, 8);
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 9; ++x) {
            // The pixel index runs from 0 to 35, so the largest channel is 3 * 35 = 105 and the
            // largest mask 7 * 35 = 245. No byte overflows into its neighbour, and each pixel
            // differs from the others.
            SetImagePixel(colour.get(), x, y, static_cast<std::uint32_t>(0x10203 * (x + 9 * y)));
            SetImagePixel(mask.get(), x, y, static_cast<std::uint32_t>(7 * (x + 9 * y)));
        }
    BufferPtr composed = Create(ImageKindRGB, 9, 4, 32);
    ASSERT_EQ(ComposeAlphaImage(composed.get(), colour.get(), mask.get(), 0, 0, 0), 0);
    BufferPtr colourBack = Create(ImageKindRGB, 9, 4, 24);
    BufferPtr maskBack = Create(ImageKindGrey, 9, 4, 8);
    ASSERT_EQ(SplitAlphaImage(colourBack.get(), maskBack.get(), composed.get(), 0), 0);
    EXPECT_EQ(Pixels(colourBack.get()), Pixels(colour.get()));
    EXPECT_EQ(Pixels(maskBack.get()), Pixels(mask.get()));
}

// Refused in turn: a 24-bit source, an alpha output one column too wide, a 32-bit alpha output, an
// 8-bit colour output, and three null images. Composing would shrink to the common area instead.
TEST(SplitAlphaImage, RefusesMismatchedOutputs) {
    BufferPtr source = Create(ImageFormatRGBAlpha, 4, 4, 32);
    BufferPtr source24 = Create(ImageKindRGB, 4, 4, 24);
    BufferPtr alpha = Create(ImageKindGrey, 4, 4, 8);
    BufferPtr alphaWide = Create(ImageKindGrey, 5, 4, 8);
    BufferPtr colour8 = Create(ImageKindGrey, 4, 4, 8);
    BufferPtr colour = Create(ImageKindRGB, 4, 4, 32);
    EXPECT_EQ(SplitAlphaImage(colour.get(), alpha.get(), source24.get(), 0), 1);
    EXPECT_EQ(SplitAlphaImage(colour.get(), alphaWide.get(), source.get(), 0), 1);
    EXPECT_EQ(SplitAlphaImage(colour.get(), colour.get(), source.get(), 0), 1);
    EXPECT_EQ(SplitAlphaImage(colour8.get(), alpha.get(), source.get(), 0), 1);
    EXPECT_EQ(SplitAlphaImage(nullptr, nullptr, nullptr, 0), 1);
}

TEST(ComposePixelOver, PremultipliedOver) {
    struct Case {
        std::uint32_t under, over, expected;
    };
    // Colours are already multiplied by their alpha, so over is added to the part of under that
    // its alpha lets through. Half over half: alpha is 128 + 128 * 127 / 255, about 192 or 0xC0,
    // and the red below drops from 128 to about 64.
    const Case cases[] = {
        {0xFFFFFFFF, 0xFF102030, 0xFF102030}, // opaque over anything
        {0xFF102030, 0x00000000, 0xFF102030}, // nothing over anything
        {0x80FFFFFF, 0x00000000, 0x80FEFEFE}, {0x80800000, 0x80008000, 0xC0408000},
        {0xFFC00000, 0x00600000, 0xFFFF0000}, // alpha 0 adds light, limited to 255
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComposePixelOver(c.under, c.over), c.expected)
            << std::hex << c.under << " under " << c.over;
}
