/*
 * Checks conversion between depths, palettes and colour spaces. ConvertImageFormat reads a source
 * and fills a destination of the same size, choosing the conversion from the two formats, and
 * returns 0, or 1 when it refuses. Expected pixels are written out by hand or, for the fast paths,
 * taken from ConvertImageFormatPlain. The last tests call the colour routines that rewrite one
 * four-byte pixel in place. Tests that loop over processor words must hold for whichever form the
 * word selects.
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

// Writes from column 0, so the image must be at least as wide as values is long.
void SetRow(DAVImageInfo* image, std::int32_t y, const std::vector<std::uint32_t>& values) {
    for (std::size_t x = 0; x < values.size(); ++x)
        SetImagePixel(image, static_cast<std::int32_t>(x), y, values[x]);
}

} // namespace

TEST(ConvertImageFormat, DepthsPalettesAndKeys) {
    struct Image {
        std::uint32_t format, bits;
        std::vector<std::uint32_t> pixels;
    };
    struct Case {
        const char* name;
        Image source, expected;
    };
    // Five bits widen to the full range: 31 becomes 255 and 16 becomes 132, 0x84. Grey weighs red,
    // green and blue as 2, 3 and 1 sixths, so from 255 they give 85, 127 and 42; green read
    // through a palette comes out as 128.
    const std::uint32_t rgb = ImageKindRGB, rgba = ImageFormatRGBAlpha, grey = ImageKindGrey;
    const std::uint32_t indexed = ImageFlagIndexed | ImageKindRGB;
    // The key matters when the destination has alpha: index 1 gives 0 there, but its stored
    // 0x80FF0000 in plain RGB. An index past the palette also gives 0 with alpha, transparent and
    // not opaque black.
    const std::uint32_t keyed = indexed | ImageFlagKeyColor;
    // Palette: 0 black, 1 red with a top byte (the key), 2 green, 3 white; 4 entries only.
    const Case cases[] = {
        {"24 to 32 adds opaque alpha",
         {rgb, 24, {0x123456, 0}},
         {rgb, 32, {0xFF123456, 0xFF000000}}},
        {"32 with alpha keeps it", {rgba, 32, {0x80123456, 0}}, {rgb, 32, {0x80123456, 0}}},
        {"32 without alpha made opaque",
         {rgb, 32, {0x123456, 0x7F000001}},
         {rgb, 32, {0xFF123456, 0xFF000001}}},
        {"32 to 24", {rgb, 32, {0x80123456, 0xFFFFFFFF}}, {rgb, 24, {0x123456, 0xFFFFFF}}},
        {"5-5-5 to 24 widens each channel",
         {rgb, 16, {0x7FFF, 0x001F, 0x4210, 0x8000}},
         {rgb, 24, {0xFFFFFF, 0x0000FF, 0x848484, 0}}},
        {"5-5-5 to 32 leaves alpha 0", {rgb, 16, {0x7C00, 0x03E0}}, {rgb, 32, {0xFF0000, 0xFF00}}},
        {"grey from colour",
         {rgb, 32, {0xFFFFFFFF, 0xFF, 0xFF00, 0xFF0000}},
         {grey, 8, {255, 42, 127, 85}}},
        // The key becomes transparent black, indexes past the palette black.
        {"8-bit key to alpha",
         {keyed, 8, {0, 1, 2, 7}},
         {rgba, 32, {0xFF000000, 0, 0xFF00FF00, 0}}},
        {"8-bit palette as stored",
         {keyed, 8, {0, 1, 2, 7}},
         {rgb, 32, {0, 0x80FF0000, 0xFF00, 0}}},
        {"8-bit palette to 24", {keyed, 8, {1, 2}}, {rgb, 24, {0xFF0000, 0x00FF00}}},
        {"4-bit key to alpha",
         {keyed, 4, {0, 1, 2, 15}},
         {rgba, 32, {0xFF000000, 0, 0xFF00FF00, 0}}},
        {"1-bit to 24", {indexed, 1, {0, 1}}, {rgb, 24, {0, 0xFF0000}}},
        {"4-bit to 8 keeps the index", {indexed, 4, {3, 9}}, {indexed, 8, {3, 9}}},
        {"palette to grey", {indexed, 8, {1, 2, 3}}, {grey, 8, {85, 128, 255}}},
    };
    kmwtest::ForEachProcessorWord([&](int) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const auto width = static_cast<std::int32_t>(c.source.pixels.size());
            BufferPtr source = Create(c.source.format, width, 2, c.source.bits);
            if (source->Palette) {
                source->PaletteEntries = 4;
                source->Palette[0] = 0;
                source->Palette[1] = 0x80FF0000;
                source->Palette[2] = 0x0000FF00;
                source->Palette[3] = 0x00FFFFFF;
                source->KeyColor = 1;
            }
            SetRow(source.get(), 0, c.source.pixels);
            SetRow(source.get(), 1, c.source.pixels);
            BufferPtr dest = Create(c.expected.format, width, 2, c.expected.bits);
            ASSERT_EQ(ConvertImageFormat(dest.get(), source.get(), 0), 0);
            // Both rows of the source hold the same pixels, so the expected list is the case's row
            // twice.
            std::vector<std::uint32_t> expected = c.expected.pixels;
            expected.insert(expected.end(), c.expected.pixels.begin(), c.expected.pixels.end());
            EXPECT_EQ(Pixels(dest.get()), expected);
        }
    });
}

TEST(ConvertImageFormat, RefusesWhatItCannotConvert) {
    BufferPtr rgb = Create(ImageKindRGB, 320, 200, 32);
    BufferPtr taller = Create(ImageKindRGB, 320, 201, 32);
    // A filled source makes a stray write visible: the taller image must still hold the zeros it
    // was created with.
    FillImageBuffer(rgb.get(), 0x12345678);
    EXPECT_EQ(ConvertImageFormat(taller.get(), rgb.get(), 0), 1);
    EXPECT_EQ(Pixels(taller.get()), std::vector<std::uint32_t>(320 * 201, 0));

    // With the palette pointer cleared, the indexes have no colours to look up, and the call must
    // refuse.
    BufferPtr noPalette = Create(ImageKindRGB, 4, 4, 8);
    noPalette->Palette = nullptr;
    BufferPtr out = Create(ImageKindRGB, 4, 4, 32);
    EXPECT_EQ(ConvertImageFormat(out.get(), noPalette.get(), 0), 1);
    // These spaces convert to and from RGB, but not directly into each other, and a 16-bit
    // destination in them is refused too.
    BufferPtr ycc = Create(ImageKindYCbCr, 4, 4, 32);
    BufferPtr hls = Create(ImageKindHLS, 4, 4, 32);
    BufferPtr ycc16 = Create(ImageKindYCbCr, 4, 4, 16);
    EXPECT_EQ(ConvertImageFormat(hls.get(), ycc.get(), 0), 1);
    EXPECT_EQ(ConvertImageFormat(ycc16.get(), out.get(), 0), 1);
    EXPECT_EQ(ConvertImageFormat(nullptr, out.get(), 0), 1);
    BufferPtr twoBits = Create(ImageFlagIndexed, 4, 4, 2);
    EXPECT_EQ(ConvertImageFormat(out.get(), twoBits.get(), 0), 1);
}

// The fast paths work in blocks of 4, 8 and 16 pixels: odd widths, flipped rows and
// unaligned views must come out as the plain path's.
TEST(ConvertImageFormat, FastPathsMatchThePlainPath) {
    struct Pair {
        std::uint32_t sourceFormat, sourceBits, destFormat, destBits;
    };
    const Pair pairs[] = {
        {ImageKindRGB, 24, ImageKindRGB, 32},
        {ImageFormatRGBAlpha, 24, ImageKindRGB, 32},
        {ImageKindRGB, 32, ImageKindRGB, 32},
        {ImageFormatRGBAlpha, 32, ImageKindRGB, 32},
        {ImageKindRGB, 16, ImageKindRGB, 24},
        {ImageKindRGB, 16, ImageKindRGB, 32},
        {ImageFlagIndexed | ImageFlagKeyColor | ImageKindRGB, 8, ImageFormatRGBAlpha, 32},
        {ImageKindRGB, 32, ImageKindRGB, 24},
        {ImageKindRGB, 32, ImageKindGrey, 8},
    };
    std::mt19937 random(8);
    for (const Pair& p : pairs) {
        // 1 and 5 are shorter than a block of 16, 16 fills it exactly, and 37 and 67 leave 5 and 3
        // pixels over.
        for (std::int32_t width : {1, 5, 16, 37, 67}) {
            SCOPED_TRACE(testing::Message()
                         << p.sourceBits << " to " << p.destBits << ", width " << width);
            // The view below starts at column 1, which leaves one spare column on its left and two
            // on its right.
            BufferPtr source = Create(p.sourceFormat, width + 3, 6, p.sourceBits);
            for (std::int32_t y = 0; y < 6; ++y)
                for (std::int32_t x = 0; x < width + 3; ++x)
                    SetImagePixel(source.get(), x, y, static_cast<std::uint32_t>(random()));
            if (source->Palette)
                source->KeyColor = 7;
            // Flipped before the view is taken, so that both paths read rows in the reversed
            // order.
            FlipImageBufferVertically(source.get());
            DAVImageInfo view{};
            const ImageExtent part{1, 1, width, 4};
            ASSERT_EQ(GetSubImageView(&view, source.get(), &part), 0);
            BufferPtr plain = Create(p.destFormat, width, 4, p.destBits);
            // One column wider, so that the view at column 1 starts 1, 3 or 4 bytes past a 16-byte
            // boundary, depending on the depth.
            BufferPtr fast = Create(p.destFormat, width + 1, 4, p.destBits);
            DAVImageInfo fastView{};
            const ImageExtent shifted{1, 0, width, 4};
            ASSERT_EQ(GetSubImageView(&fastView, fast.get(), &shifted), 0);
            ASSERT_EQ(ConvertImageFormatPlain(plain.get(), &view), 0);
            ASSERT_EQ(ConvertImageFormatSSE(&fastView, &view), 0);
            EXPECT_EQ(Pixels(&fastView), Pixels(plain.get()));
            // Column 0 was created as zero; a block stored too far to the left would change it.
            for (std::int32_t y = 0; y < 4; ++y)
                EXPECT_EQ(GetImagePixel(fast.get(), 0, y), 0u) << "column before the view";
        }
    }
}

TEST(ConvertImageFormat, DitheredReductionTo555) {
    BufferPtr source = Create(ImageKindRGB, 64, 16, 32);
    // Exact five-bit values, the clamp at the top, and a flat area halfway between two
    // five-bit steps.
    FillImageBuffer(source.get(), 0x00F80800);
    SetImagePixel(source.get(), 0, 0, 0x00FFFFFF);
    BufferPtr half = Create(ImageKindRGB, 64, 16, 24);
    // One five-bit step spans 8, so 4 is exactly halfway and may become 0 or 1.
    FillImageBuffer(half.get(), 0x00040404);
    kmwtest::ForEachProcessorWord([&](int) {
        BufferPtr out = Create(ImageKindRGB, 64, 16, 16);
        ASSERT_EQ(ConvertImageFormat(out.get(), source.get(), 0), 0);
        EXPECT_EQ(GetImagePixel(out.get(), 0, 0), 0x7FFFu);
        EXPECT_EQ(GetImagePixel(out.get(), 5, 7), std::uint32_t{31 << 10 | 1 << 5});

        std::vector<std::uint32_t> first;
        // The second call writes over the first result; dither state kept from one call to the
        // next would show as a difference.
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(ConvertImageFormat(out.get(), half.get(), 0), 0);
            const std::vector<std::uint32_t> pixels = Pixels(out.get());
            if (run == 0)
                first = pixels;
            else
                EXPECT_EQ(pixels, first) << "each call starts the same sequence";
        }
        // Counts the pixels rounded up in each channel. Of 1024, more than 307 and fewer than 716
        // must go up; without dithering a flat area would give 0 or 1024.
        int up[3] = {};
        for (std::uint32_t p : first)
            for (int channel = 0; channel < 3; ++channel) {
                const std::uint32_t c = (p >> (5 * channel)) & 31;
                ASSERT_LE(c, 1u);
                up[channel] += static_cast<int>(c);
            }
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_GT(up[channel], 64 * 16 * 3 / 10) << channel;
            EXPECT_LT(up[channel], 64 * 16 * 7 / 10) << channel;
        }
    });
}

TEST(ConvertImageFormat, ToAPaletteByNearestColour) {
    BufferPtr source = Create(ImageKindRGB, 32, 32, 24);
    BufferPtr dest = Create(ImageFlagIndexed | ImageKindRGB, 32, 32, 8);
    dest->PaletteEntries = 3;
    dest->Palette[0] = 0x000000;
    dest->Palette[1] = 0xFF0000;
    dest->Palette[2] = 0x0000FF;
    // A grey lies between black and the two colours: mostly black, now and then the second
    // nearest. An exact palette colour never changes.
    FillImageBuffer(source.get(), 0x606060);
    for (std::int32_t x = 0; x < 32; ++x)
        SetImagePixel(source.get(), x, 0, 0xFF0000);
    ASSERT_EQ(ConvertImageFormat(dest.get(), source.get(), 0), 0);
    for (std::int32_t x = 0; x < 32; ++x)
        EXPECT_EQ(GetImagePixel(dest.get(), x, 0), 1u);
    // Row 0 holds exact red, so the count starts at row 1 and covers 31 * 32 = 992 pixels. Red and
    // blue both count as other; at least one of them must appear, or no dithering took place.
    int black = 0, other = 0;
    for (std::int32_t y = 1; y < 32; ++y)
        for (std::int32_t x = 0; x < 32; ++x)
            (GetImagePixel(dest.get(), x, y) == 0 ? black : other)++;
    EXPECT_GT(black, other);
    EXPECT_GT(other, 0);
}

TEST(ConvertImageFormat, ColourSpacesBothWays) {
    const std::vector<std::uint32_t> colours = {0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00,
                                                0x0000FF, 0x808080, 0x336699, 0xC08040};
    kmwtest::ForEachProcessorWord([&](int) {
        for (std::uint32_t space : {ImageKindYCbCr, ImageKindHLS}) {
            BufferPtr rgb = Create(ImageKindRGB, 8, 1, 24);
            SetRow(rgb.get(), 0, colours);
            BufferPtr converted = Create(space, 8, 1, 32);
            BufferPtr back = Create(ImageKindRGB, 8, 1, 32);
            ASSERT_EQ(ConvertImageFormat(converted.get(), rgb.get(), 0), 0);
            ASSERT_EQ(ConvertImageFormat(back.get(), converted.get(), 0), 0);
            for (std::size_t i = 0; i < colours.size(); ++i) {
                SCOPED_TRACE(testing::Message() << std::hex << colours[i] << " space " << space);
                const std::uint32_t got =
                    GetImagePixel(back.get(), static_cast<std::int32_t>(i), 0);
                // The way back does not add the opaque alpha that a direct conversion from 24 to
                // 32 bits would.
                EXPECT_EQ(got >> 24, 0u) << "byte 3 comes from the 24-bit source";
                // Both conversions round to bytes. Pure red stored as HLS comes back as red 254
                // with green 5, for example, so an exact match cannot be asked for.
                for (int shift = 0; shift < 24; shift += 8)
                    EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF),
                                static_cast<int>((colours[i] >> shift) & 0xFF), 8);
            }
        }
    });
}

TEST(ColourSpace, KnownPixels) {
    struct Case {
        void (*routine)(std::uint8_t*);
        std::uint8_t in[4], out[4];
    };
    // The fourth byte passes through unchanged. Hue runs round a circle of 256: yellow, a sixth of
    // the way, is 42.7 and rounds to 43; blue, two thirds of the way, is 170.7 and rounds to 171.
    // Saturation 0 makes a grey whatever the hue, as 100, 0, 50 shows. The blue and red
    // differences are centred on 128, so 128 in both also means grey.
    const Case cases[] = {
        // Blue, green, red in; luma, blue and red differences out.
        {&ConvertRGBToYCbCrPlain, {0, 0, 255, 9}, {74, 85, 248, 9}},
        {&ConvertRGBToYCbCrPlain, {255, 255, 255, 0}, {255, 128, 128, 0}},
        {&ConvertRGBToYCbCrSSE, {0, 0, 255, 9}, {74, 85, 248, 9}},
        {&ConvertRGBToYCbCrSSE, {255, 255, 255, 0}, {255, 128, 128, 0}},
        {&ConvertYCbCrToRGB, {77, 128, 128, 1}, {77, 77, 77, 1}},
        // Lightness, saturation, hue out: red 0, yellow 43, green 85, blue 171.
        {&ConvertRGBToHLS, {0, 0, 255, 5}, {128, 255, 0, 5}},
        {&ConvertRGBToHLS, {0, 255, 255, 0}, {128, 255, 43, 0}},
        {&ConvertRGBToHLS, {0, 255, 0, 0}, {128, 255, 85, 0}},
        {&ConvertRGBToHLS, {255, 0, 0, 0}, {128, 255, 171, 0}},
        {&ConvertRGBToHLS, {100, 100, 100, 0}, {100, 0, 0, 0}},
        {&ConvertRGBToHLS, {255, 255, 255, 0}, {255, 0, 0, 0}},
        {&ConvertHLSToRGB, {128, 255, 0, 7}, {0, 5, 254, 7}},
        {&ConvertHLSToRGB, {100, 0, 50, 0}, {100, 100, 100, 0}},
        {&ConvertHLSToRGB, {255, 0, 0, 0}, {255, 255, 255, 0}},
    };
    for (const Case& c : cases) {
        // Works on a copy, since the routine overwrites its input and the case is still needed for
        // the trace.
        std::uint8_t pixel[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        c.routine(pixel);
        SCOPED_TRACE(testing::Message()
                     << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pixel[i], c.out[i]) << "byte " << i;
    }
}

// The fast form has 14 fraction bits and rounds down: it may differ from the plain form
// by one step, never more.
TEST(ColourSpace, FastLumaFormWithinOneStep) {
    // If no byte differed, the two names would be giving the same results and the one-step limit
    // would prove nothing.
    int differences = 0;
    // Steps of 5 include both 0 and 255 and give 52 values a channel, 140608 pixels instead of
    // over 16 million.
    for (int b = 0; b < 256; b += 5)
        for (int g = 0; g < 256; g += 5)
            for (int r = 0; r < 256; r += 5) {
                std::uint8_t plain[4] = {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 0};
                std::uint8_t fast[4] = {plain[0], plain[1], plain[2], 0};
                ConvertRGBToYCbCrPlain(plain);
                ConvertRGBToYCbCrSSE(fast);
                for (int i = 0; i < 3; ++i) {
                    ASSERT_LE(std::abs(plain[i] - fast[i]), 1) << b << "," << g << "," << r;
                    differences += plain[i] != fast[i];
                }
            }
    EXPECT_GT(differences, 0);

    // Finally, the general routine must give exactly what the form chosen by the processor word
    // gives, with no step of tolerance.
    std::uint8_t pixel[4] = {10, 200, 30, 0};
    kmwtest::ForEachProcessorWord([&](int word) {
        std::uint8_t chosen[4] = {pixel[0], pixel[1], pixel[2], 0};
        std::uint8_t expected[4] = {pixel[0], pixel[1], pixel[2], 0};
        ConvertRGBToYCbCr(chosen);
        (ChoosesSSE(word) ? ConvertRGBToYCbCrSSE : ConvertRGBToYCbCrPlain)(expected);
        EXPECT_EQ(std::vector<std::uint8_t>(chosen, chosen + 4),
                  std::vector<std::uint8_t>(expected, expected + 4));
    });
}
