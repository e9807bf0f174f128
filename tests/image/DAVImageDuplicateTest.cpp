/*
 * Checks the two ways of making a new record from an existing one. DuplicateImageBuffer takes a
 * rectangle and either points into the source's pixels or converts them to 32 bits;
 * CreateImageBufferLike makes a full copy that keeps depth, format and orientation. Numbered
 * supplies sources whose pixel values spell their position, so one value shows which source pixel
 * a copy took. A sharing record leans on its source's memory, so the source has to outlive it.
 */
#include "ImageBufferPtr.h"
#include "image/DAVImageFormat.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using imagetest::BufferPtr;
using imagetest::Create;

// In hexadecimal the value reads as row, then column: pixel (5, 3) holds 0x35. The largest value
// is 53, so it also fits an 8-bit index.
BufferPtr Numbered(std::uint32_t format, std::uint32_t bits) {
    BufferPtr image = Create(format, 6, 4, bits);
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 6; ++x)
            SetImagePixel(image.get(), x, y, static_cast<std::uint32_t>(16 * y + x));
    return image;
}

} // namespace

TEST(DuplicateImageBuffer, ConvertsARectangleToThirtyTwoBits) {
    BufferPtr source = Numbered(ImageKindRGB, 24);
    // Edges are inclusive, so columns 1 to 3 and rows 2 to 3 give a 3 x 2 copy. Its pixel (0, 0)
    // is source pixel (1, 2), 0x21, and its pixel (2, 1) is source pixel (3, 3), 0x33. The
    // conversion sets the top byte to 0xFF though the format stays without alpha.
    const RECT edges{1, 2, 3, 3};
    BufferPtr copy(DuplicateImageBuffer(source.get(), &edges, 0));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->InfoSize, DAVImageBufferInfoSize);
    EXPECT_EQ(copy->Format, ImageKindRGB);
    EXPECT_EQ(copy->BitsPerPixel, 32u);
    EXPECT_EQ(copy->Width, 3);
    EXPECT_EQ(copy->Height, 2);
    EXPECT_EQ(GetImagePixel(copy.get(), 0, 0), 0xFF000021u);
    EXPECT_EQ(GetImagePixel(copy.get(), 2, 1), 0xFF000033u);

    // A keyed palette image: the key becomes transparent and the copy carries alpha.
    BufferPtr keyed = Numbered(ImageFlagIndexed | ImageFlagKeyColor | ImageKindRGB, 8);
    // 0x12 is the index at (2, 1), which therefore becomes 0. Its neighbour 0x13 goes through the
    // palette to grey 0x131313 and turns opaque.
    keyed->KeyColor = 0x12;
    BufferPtr whole(DuplicateImageBuffer(keyed.get(), nullptr, 0));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->Format, ImageFormatRGBAlpha);
    EXPECT_EQ(GetImagePixel(whole.get(), 2, 1), 0u);
    EXPECT_EQ(GetImagePixel(whole.get(), 3, 1), 0xFF131313u);
}

TEST(DuplicateImageBuffer, SharesThirtyTwoBitPixelsOrWhenAsked) {
    BufferPtr source = Numbered(ImageKindRGB, 32);
    const RECT edges{2, 1, 4, 3};
    // A 32-bit source is shared even with flags of 0, because it needs no conversion; asking for
    // sharing must give the same record.
    for (const auto& [image, flags] :
         {std::pair{source.get(), 0u}, std::pair{source.get(), DuplicateSharePixels}}) {
        BufferPtr shared(DuplicateImageBuffer(image, &edges, flags));
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->InfoSize, DAVImageBufferInfoSize);
        // The first shared pixel is source pixel (2, 1): one pitch down and 2 x 4 = 8 bytes in.
        // The Rows table has to start from there too.
        EXPECT_EQ(shared->Pixels, source->Pixels + source->Pitch + 8);
        EXPECT_EQ(shared->Pitch, source->Pitch);
        EXPECT_EQ(shared->Width, 3);
        EXPECT_EQ(shared->Height, 3);
        EXPECT_EQ(shared->BufferFlags, 0u);
        EXPECT_EQ(shared->Rows[2], shared->Pixels + 2 * source->Pitch);
        EXPECT_EQ(shared->WidthMask, 3u);
        EXPECT_EQ(GetImagePixel(shared.get(), 0, 0), 0x12u);
    }
    // Releasing the shared records left the source's pixels alone.
    EXPECT_EQ(GetImagePixel(source.get(), 5, 3), 0x35u);

    BufferPtr palette = Numbered(ImageFlagIndexed | ImageKindRGB, 8);
    // Without the flag an 8-bit source would be converted to 32 bits. With it the depth stays 8
    // and the palette is shared along with the pixels. Locals are destroyed in reverse order, so
    // the sharing record goes before its source.
    BufferPtr shared(DuplicateImageBuffer(palette.get(), nullptr, DuplicateSharePixels));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->Pixels, palette->Pixels);
    EXPECT_EQ(shared->Palette, palette->Palette);
    EXPECT_EQ(shared->BitsPerPixel, 8u);
}

TEST(DuplicateImageBuffer, RectanglesPartlyOutsideOrEmpty) {
    BufferPtr source = Numbered(ImageKindRGB, 24);
    // The copy holds the part that lies on the source.
    const RECT overhanging{4, 2, 9, 9};
    // On a 6 x 4 source the rectangle is cut to columns 4 to 5 and rows 2 to 3, so the last pixel
    // is source pixel (5, 3).
    BufferPtr part(DuplicateImageBuffer(source.get(), &overhanging, 0));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->Width, 2);
    EXPECT_EQ(part->Height, 2);
    EXPECT_EQ(GetImagePixel(part.get(), 1, 1), 0xFF000035u);

    // Right = left - 1 is a width of 0. An empty or outside rectangle gives no record at all,
    // where DrawImageBufferToDC counts an empty one as success.
    const RECT empty{3, 1, 2, 3}, outside{10, 10, 12, 12};
    EXPECT_EQ(DuplicateImageBuffer(source.get(), &empty, 0), nullptr);
    EXPECT_EQ(DuplicateImageBuffer(source.get(), &outside, 0), nullptr);
    EXPECT_EQ(DuplicateImageBuffer(nullptr, nullptr, 0), nullptr);
}

// The copy matches the source pixel for pixel on every path, with its format, orientation,
// palette and key.
TEST(CreateImageBufferLike, CopiesEveryDepthThroughAPaintContext) {
    struct Case {
        const char* name;
        std::uint32_t format, bits;
        bool flipped;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {"32 bits with alpha, top-down", ImageFormatRGBAlpha, 32, true, 0},
        {"32 bits in a section", ImageKindRGB, 32, false, ImageBufferDIBSection},
        {"24 bits", ImageKindRGB, 24, true, 0},
        {"16 bits", ImageKindRGB, 16, false, 0},
        {"keyed palette", ImageFlagIndexed | ImageFlagKeyColor | ImageKindRGB, 8, true, 0},
        {"1 bit", ImageFlagIndexed | ImageKindRGB, 1, false, 0},
    };
    // An ASSERT that fails in the lambda returns from this call of it, not from the test.
    kmwtest::ForEachProcessorWord([&](int) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            BufferPtr source = Numbered(k.format, k.bits);
            // Entry 2 becomes 0x00204060. From entry 16, 0x01020300, the top byte is in use as
            // well, so the copy has to keep all 32 bits.
            for (std::uint32_t i = 0; i < source->PaletteEntries; ++i)
                source->Palette[i] = 0x00102030u * i;
            source->KeyColor = 0x12;
            // One-bit pixels can't hold the numbering, so row 1 is written again as 0, 1, 0, 1, 0,
            // 1.
            if (k.bits < 8)
                for (std::int32_t x = 0; x < 6; ++x)
                    SetImagePixel(source.get(), x, 1, x & 1);
            if (k.flipped)
                FlipImageBufferVertically(source.get());
            BufferPtr copy(CreateImageBufferLike(source.get(), k.flags));
            ASSERT_TRUE(copy);
            EXPECT_EQ(copy->Format, source->Format);
            EXPECT_EQ(copy->BitsPerPixel, source->BitsPerPixel);
            EXPECT_EQ(copy->Pitch, source->Pitch);
            EXPECT_EQ(copy->KeyColor, source->KeyColor);
            // The source is made without flags, so a section can come just from the flags passed
            // in. Other buffer flags are masked out and may differ.
            EXPECT_EQ(copy->BufferFlags & ImageBufferDIBSection, k.flags);
            for (std::uint32_t i = 0; i < source->PaletteEntries; ++i)
                ASSERT_EQ(copy->Palette[i], source->Palette[i]);
            for (std::int32_t y = 0; y < 4; ++y)
                for (std::int32_t x = 0; x < 6; ++x)
                    ASSERT_EQ(GetImagePixel(copy.get(), x, y), GetImagePixel(source.get(), x, y))
                        << x << "," << y;
        }
    });
    EXPECT_EQ(CreateImageBufferLike(nullptr, 0), nullptr);
}
