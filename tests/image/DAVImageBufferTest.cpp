/*
 * Checks how image buffers are laid out, counted and freed. The creation tests read back pitch,
 * masks, palette and row pointers, both for pixels on the image heap and for those in a GDI
 * bitmap, which ImageBufferDIBSection asks for. Sizes that cannot be held give a null buffer. The
 * reference tests then follow the count down to the release that runs the hooks and frees the
 * buffer; those calls return 0 for success and 1 for refusal.
 */
#include "ImageBufferPtr.h"
#include "image/DAVImageInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using imagetest::BufferPtr;
using imagetest::Create;

bool Aligned16(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0;
}

} // namespace

TEST(ImageBufferCreate, PitchMasksAndPaletteFollowTheSize) {
    struct Case {
        std::uint32_t format;
        std::int32_t width, height;
        std::uint32_t bits;
        std::int32_t expectWidth, expectHeight, pitch;
        std::uint32_t widthMask, heightMask, paletteEntries;
    };
    // Rows are padded to 16 bytes: five 24-bit pixels take 15 and get 16, 129 single bits take 17
    // and get 32, and a stereo pair doubles the row. Each mask is the largest 2^n - 1 not above
    // the size, so 255 keeps 255 but 254 drops to 127. Sizes of 0 or less become 1.
    const Case cases[] = {
        {ImageKindRGB, 100, 10, 32, 100, 10, 400, 63, 7, 0},
        {ImageKindRGB | ImageFlagStereoPair, 100, 10, 32, 100, 10, 800, 63, 7, 0},
        {ImageKindRGB, 5, 3, 24, 5, 3, 16, 3, 3, 0},
        {ImageKindRGB, 256, 255, 16, 256, 255, 512, 255, 255, 0},
        {ImageKindGrey, 254, 1, 8, 254, 1, 256, 127, 1, 256},
        {ImageFlagIndexed, 129, 2, 1, 129, 2, 32, 127, 1, 2},
        {ImageFlagIndexed, 7, 2, 4, 7, 2, 16, 7, 1, 16},
        {ImageKindRGB, 0, -5, 32, 1, 1, 16, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        BufferPtr b = Create(c.format, c.width, c.height, c.bits);
        ASSERT_TRUE(b);
        EXPECT_TRUE(Aligned16(b.get()));
        EXPECT_TRUE(Aligned16(b->Pixels));
        EXPECT_EQ(b->InfoSize, DAVImageBufferInfoSize);
        EXPECT_EQ(b->Format, c.format);
        EXPECT_EQ(b->Width, c.expectWidth);
        EXPECT_EQ(b->Height, c.expectHeight);
        EXPECT_EQ(b->Pitch, c.pitch);
        // One spare row follows the image: 100 by 10 at 32 bits takes 400 * 11 = 4400 bytes.
        EXPECT_EQ(b->ImageSize, c.pitch * (c.expectHeight + 1));
        EXPECT_EQ(b->WidthMask, c.widthMask);
        EXPECT_EQ(b->HeightMask, c.heightMask);
        EXPECT_EQ(b->PaletteEntries, c.paletteEntries);
        EXPECT_EQ(b->BufferFlags, 0u);
        EXPECT_EQ(b->ReleaseHooks, nullptr);
        EXPECT_EQ(b->KeyColor, 0u);
        for (std::uint32_t i = 0; i < c.paletteEntries; ++i)
            ASSERT_EQ(b->Palette[i], i * 0x010101u) << i;
        for (std::int32_t y = 0; y < b->Height; ++y)
            ASSERT_EQ(b->Rows[y], b->Pixels + y * b->Pitch) << y;
        // The pixel block, spare row included, is zero and all ours.
        const std::vector<std::uint8_t> zero(static_cast<std::size_t>(b->ImageSize), 0);
        EXPECT_EQ(std::memcmp(b->Pixels, zero.data(), zero.size()), 0);
        std::memset(b->Pixels, 0xA5, zero.size());
    }
}

TEST(ImageBufferCreate, RefusesSizesThatWouldWrap) {
    struct Case {
        const char* name;
        std::uint32_t format;
        std::int32_t width, height;
        std::uint32_t bits;
    };
    // "block" needs 0x40000 bytes a row times 0x10001 rows, which wraps 32 bits back to 0x40000.
    // "tall" overflows as soon as the spare row is added to its height. "signed size" needs
    // 0x10000 * 0x8000 = 2^31 bytes even without the spare row, one more than a signed 32-bit size
    // can hold.
    const Case cases[] = {
        // width x bits wraps 32 bits to 32: a 16-byte row for a 1 GiB one.
        {"row bits", ImageKindRGB, 0x10000001, 1, 32},
        {"stereo row bits", ImageKindRGB | ImageFlagStereoPair, 0x08000001, 1, 32},
        {"depth", ImageKindRGB, 0x01000000, 1, 0xFFFFFFFF},
        {"block", ImageKindRGB, 0x10000, 0x10000, 32},
        {"tall", ImageKindGrey, 1, 0x7FFFFFFF, 8},
        {"signed size", ImageKindRGB, 0x4000, 0x8000, 32},
    };
    for (const Case& c : cases) {
        for (std::uint32_t flags : {0u, ImageBufferDIBSection}) {
            BufferPtr b = Create(c.format, c.width, c.height, c.bits, flags);
            EXPECT_FALSE(b) << c.name << " flags " << flags;
        }
    }
}

TEST(ImageBufferCreate, SectionBufferLivesInItsMemoryContext) {
    BufferPtr b = Create(ImageKindGrey, 6, 4, 8, ImageBufferDIBSection | 0x100);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->BufferFlags, ImageBufferDIBSection | 0x100);
    ASSERT_NE(b->MemoryDC, nullptr);
    EXPECT_EQ(GetImageBufferDC(b.get()), b->MemoryDC);

    DIBSECTION section;
    ASSERT_EQ(GetObject(b->Bitmap, sizeof(section), &section), static_cast<int>(sizeof(section)));
    // Bottom-up, one spare row below row 0 in memory.
    EXPECT_EQ(section.dsBmih.biHeight, 5);
    EXPECT_EQ(section.dsBm.bmWidthBytes, b->Pitch);
    EXPECT_EQ(static_cast<std::uint8_t*>(section.dsBm.bmBits) + b->Pitch, b->Pixels);
    EXPECT_TRUE(Aligned16(b->Pixels));

    RGBQUAD colours[256];
    // GetDIBColorTable reads the DIB section selected into the context, so success also shows that
    // MemoryDC has one selected.
    ASSERT_EQ(GetDIBColorTable(b->MemoryDC, 0, 256, colours), 256u);
    EXPECT_EQ(colours[0x80].rgbBlue, 0x80);
    EXPECT_EQ(colours[0x80].rgbRed, 0x80);
    EXPECT_EQ(colours[0xFF].rgbGreen, 0xFF);

    // A depth GDI cannot hold falls back to the image heap.
    BufferPtr fallback = Create(ImageKindGrey, 6, 4, 2, ImageBufferDIBSection | 0x100);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->BufferFlags, 0x100u);
    EXPECT_EQ(fallback->MemoryDC, nullptr);
    EXPECT_EQ(GetImageBufferDC(fallback.get()), nullptr);
}

TEST(ImageBufferDC, OnlyForSectionBuffersOfExactlyTheBufferSize) {
    BufferPtr section = Create(ImageKindRGB, 2, 2, 32, ImageBufferDIBSection);
    BufferPtr heap = Create(ImageKindRGB, 2, 2, 32);
    EXPECT_NE(GetImageBufferDC(section.get()), nullptr);
    EXPECT_EQ(GetImageBufferDC(heap.get()), nullptr);
    // The copy still carries the section's MemoryDC, so there is a context to return, but the
    // changed InfoSize must make the call refuse.
    DAVImageBuffer copy = *section;
    copy.InfoSize = 80;
    EXPECT_EQ(GetImageBufferDC(&copy), nullptr);
    EXPECT_EQ(GetImageBufferDC(nullptr), nullptr);
}

namespace {

std::vector<int> g_hookCalls;

// Owner[0] holds the buffer and Owner[1] a small number stored as a pointer, which is recorded so
// that the test can check the order of the calls.
void RecordHook(DAVImageInfo* image, DAVImageReleaseHook* hook) {
    EXPECT_EQ(image, hook->Owner[0]);
    g_hookCalls.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(hook->Owner[1])));
    hook->Next = nullptr; // the list walk has read it already
}

} // namespace

TEST(ImageBufferReferences, LastReleaseRunsHooksInOrderAndFrees) {
    for (std::uint32_t flags : {0u, ImageBufferDIBSection}) {
        g_hookCalls.clear();
        // Held by a raw pointer, because the test drops the last reference itself and must not
        // touch b afterwards.
        DAVImageBuffer* b = CreateImageBuffer(ImageKindRGB, 4, 4, 32, flags);
        ASSERT_NE(b, nullptr);
        // Built before first, which links to its address. Both hooks live on the stack and outlast
        // the release that walks them.
        DAVImageReleaseHook second{{b, reinterpret_cast<void*>(2)}, nullptr, &RecordHook};
        DAVImageReleaseHook first{{b, reinterpret_cast<void*>(1)}, &second, &RecordHook};
        b->ReleaseHooks = &first;
        HDC dc = b->MemoryDC;

        // The count goes 1, 2, 1, 0. The return value 0 means success and is not the count.
        EXPECT_EQ(AddRefImageBuffer(b), 0);
        EXPECT_EQ(ReleaseImageBuffer(b), 0);
        EXPECT_TRUE(g_hookCalls.empty()) << "one reference is left";
        EXPECT_EQ(ReleaseImageBuffer(b), 0);
        EXPECT_EQ(g_hookCalls, (std::vector<int>{1, 2}));
        if (flags) {
            EXPECT_FALSE(DeleteDC(dc)) << "the context went with the buffer";
        }
    }
}

TEST(ImageBufferReferences, RefusesWhatIsNotABuffer) {
    BufferPtr b = Create(ImageKindRGB, 4, 4, 32);
    DAVImageInfo view{};
    const ImageExtent all{0, 0, 4, 4};
    ASSERT_EQ(GetSubImageView(&view, b.get(), &all), 0);
    alignas(16) std::uint8_t storage[sizeof(DAVImageBuffer) + 16] = {};
    auto* unaligned = reinterpret_cast<DAVImageInfo*>(storage + 8);
    unaligned->InfoSize = DAVImageBufferInfoSize;
    // The view describes pixels that belong to b and is no buffer itself. The last one has the
    // right InfoSize but starts 8 bytes past a 16-byte boundary, so the size alone is not enough.
    for (DAVImageInfo* bad : {static_cast<DAVImageInfo*>(nullptr), &view, unaligned}) {
        EXPECT_EQ(AddRefImageBuffer(bad), 1);
        EXPECT_EQ(ReleaseImageBuffer(bad), 1);
    }
}
