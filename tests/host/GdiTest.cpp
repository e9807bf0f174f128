/*
 * Checks bitmaps, memory contexts, pixel transfers and fills by writing recognisable pixels,
 * making one call and reading the surfaces back. Raw sections are described through Describe and
 * AsInfo, while most transfer tests use MemoryCanvas, which pairs a context with pixel access.
 * Number gives each pixel a value that encodes its position, so a wrong result also tells where
 * the pixel came from. Positions are counted from the top left of the picture, which lets one
 * expectation serve both row orders. The tests share no surfaces; within the selection test, the
 * order of selecting and deleting is itself what is checked.
 */
#include "host/gdi.h"
#include "host/kernel.h"
#include "support/MemoryCanvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using kmwtest::MemoryCanvas;

// Laid out like a BITMAPINFO with room for a full 8-bit colour table directly after the header,
// which is what makes the cast in AsInfo work.
struct DibInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
};

// A positive height describes rows stored bottom-up, a negative one top-down. Image size and
// colour count stay 0, and the table is all black.
DibInfo Describe(LONG width, LONG height, WORD bits) {
    DibInfo info{};
    info.header = {sizeof(BITMAPINFOHEADER), width, height, 1, bits, BI_RGB, 0, 0, 0, 0, 0};
    return info;
}

// Returns a view and not a copy, so the DibInfo has to outlive the pointer.
const BITMAPINFO* AsInfo(const DibInfo& info) {
    return reinterpret_cast<const BITMAPINFO*>(&info);
}

// A value naming a pixel's position: 0x00YY00XX plus a base.
std::uint32_t Named(LONG x, LONG y, std::uint32_t base) {
    // Named(3, 2, 0x01000000) is 0x01020003. With x below 65536 and y below 256 nothing carries
    // into the base's top byte.
    return base + (static_cast<std::uint32_t>(y) << 16) + static_cast<std::uint32_t>(x);
}

// The width and height must lie within the canvas, since every position is written.
void Number(const MemoryCanvas& canvas, LONG width, LONG height, std::uint32_t base) {
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            canvas.At(x, y) = Named(x, y, base);
}

} // namespace

TEST(GdiDibSection, IsZeroFilledAndDescribesItsRows) {
    DibInfo info = Describe(5, 3, 24);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    DIBSECTION section;
    // Asking with the size of a DIBSECTION returns the full description, where the size of a
    // BITMAP returns only its first part.
    ASSERT_EQ(GetObject(bitmap, sizeof(section), &section), static_cast<int>(sizeof(DIBSECTION)));
    EXPECT_EQ(section.dsBm.bmBits, bits);
    EXPECT_EQ(section.dsBm.bmWidth, 5);
    EXPECT_EQ(section.dsBm.bmHeight, 3);
    EXPECT_EQ(section.dsBm.bmWidthBytes, 16); // 15 bytes rounded to whole words
    EXPECT_EQ(section.dsBmih.biHeight, 3);
    // Describe left the image size at 0, so this value is worked out by the section: 16 bytes
    // times 3 rows.
    EXPECT_EQ(section.dsBmih.biSizeImage, 48u);
    const auto* bytes = static_cast<const std::uint8_t*>(bits);
    // All 48 bytes are compared, so the padding byte at the end of each row must be zero too.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 48), std::vector<std::uint8_t>(48, 0));
    EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(GdiDibSection, RefusesDescriptionsItCannotHold) {
    struct Case {
        const char* name;
        DibInfo info;
        UINT usage;
    };
    DibInfo planes = Describe(4, 4, 32);
    planes.header.biPlanes = 2;
    DibInfo compressed = Describe(4, 4, 8);
    // Any value other than BI_RGB, which is 0, counts as compressed here.
    compressed.header.biCompression = 1;
    DibInfo shortHeader = Describe(4, 4, 32);
    // Less than the 40 bytes of a BITMAPINFOHEADER.
    shortHeader.header.biSize = 12;
    // The huge cases fail at different steps. In the last, a row of 65536 * 4 = 262144 bytes still
    // fits 32 bits, but 65536 such rows make 2^34 bytes.
    const Case cases[] = {
        {"zero width", Describe(0, 4, 32), DIB_RGB_COLORS},
        {"negative width", Describe(-4, 4, 32), DIB_RGB_COLORS},
        {"zero height", Describe(4, 0, 32), DIB_RGB_COLORS},
        {"two bits", Describe(4, 4, 2), DIB_RGB_COLORS},
        {"two planes", planes, DIB_RGB_COLORS},
        {"compressed", compressed, DIB_RGB_COLORS},
        {"short header", shortHeader, DIB_RGB_COLORS},
        {"palette indexes", Describe(4, 4, 8), DIB_PAL_COLORS},
        // 2^31 - 1 pixels of 32 bits a row: the row size would wrap 32 bits.
        {"huge rows", Describe(0x7FFFFFFF, 1, 32), DIB_RGB_COLORS},
        {"huge block", Describe(65536, 65536, 32), DIB_RGB_COLORS},
    };
    for (const Case& c : cases) {
        // Starting from a non-null value shows that a refusal actively clears the caller's
        // pointer.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, AsInfo(c.info), c.usage, &bits, nullptr, 0), nullptr)
            << c.name;
        EXPECT_EQ(bits, nullptr) << c.name;
    }
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

TEST(GdiMemoryDC, SelectionHandsBackThePreviousBitmapAndGuardsDeletion) {
    DibInfo info = Describe(2, 2, 32);
    HBITMAP first = CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, nullptr, nullptr, 0);
    HBITMAP second = CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, nullptr, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    HDC other = CreateCompatibleDC(dc);
    ASSERT_NE(dc, nullptr);
    ASSERT_NE(other, nullptr);

    // Selecting returns the bitmap that was there before; it is kept so that it can be put back
    // later.
    HGDIOBJ stock = SelectObject(dc, first);
    ASSERT_NE(stock, nullptr);
    BITMAP described;
    ASSERT_EQ(GetObject(stock, sizeof(BITMAP), &described), static_cast<int>(sizeof(BITMAP)));
    // A new memory context starts out holding a monochrome bitmap of one pixel.
    EXPECT_EQ(described.bmWidth, 1);
    EXPECT_EQ(described.bmBitsPixel, 1);

    // A bitmap can be selected into only one context at a time.
    EXPECT_EQ(SelectObject(other, first), nullptr) << "selected elsewhere";
    EXPECT_FALSE(DeleteObject(first)) << "still selected";
    // Selecting the second bitmap releases the first, which is why the same deletion that failed
    // above now succeeds.
    EXPECT_EQ(SelectObject(dc, second), first);
    EXPECT_TRUE(DeleteObject(first));
    EXPECT_FALSE(DeleteObject(first)) << "stale handle";
    // Selecting a deleted bitmap fails and must leave the selection alone: the next call still
    // gets the second bitmap back.
    EXPECT_EQ(SelectObject(dc, first), nullptr);
    EXPECT_EQ(SelectObject(dc, stock), second);

    EXPECT_EQ(SelectObject(dc, second), stock);
    EXPECT_TRUE(DeleteDC(dc)); // frees the selection
    EXPECT_TRUE(DeleteObject(second));
    EXPECT_FALSE(DeleteDC(dc));
    // The source context is still valid, so the error can only come from the deleted destination.
    EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, other, 0, 0, SRCCOPY));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The refusal must leave the context intact, as the DeleteDC that follows still succeeds.
    EXPECT_FALSE(DeleteObject(other)) << "a context is not an object";
    EXPECT_TRUE(DeleteDC(other));
}

TEST(GdiMemoryDC, ColourTablesOfTheSelectedSection) {
    MemoryCanvas indexed(4, 1, 8);
    RGBQUAD set[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    // Only entries 254 and 255 remain from that start, so the third colour is dropped.
    EXPECT_EQ(SetDIBColorTable(indexed.dc(), 254, 3, set), 2u) << "clamped to the table";
    RGBQUAD got[4] = {};
    // Reads entries 253 to 255: the first was not set and stays 0, the next two hold the first two
    // colours written above. RGBQUAD stores blue first, so the 6 of {4, 5, 6} is red.
    EXPECT_EQ(GetDIBColorTable(indexed.dc(), 253, 4, got), 3u);
    EXPECT_EQ(got[0].rgbBlue, 0);
    EXPECT_EQ(got[1].rgbBlue, 1);
    EXPECT_EQ(got[2].rgbRed, 6);
    // A start just past the last entry copies nothing.
    EXPECT_EQ(GetDIBColorTable(indexed.dc(), 256, 1, got), 0u);

    MemoryCanvas direct(4, 1, 32);
    // A 32-bit section has no colour table, so both calls report 0 entries.
    EXPECT_EQ(GetDIBColorTable(direct.dc(), 0, 1, got), 0u);
    EXPECT_EQ(SetDIBColorTable(direct.dc(), 0, 1, set), 0u);
}

TEST(GdiTransfer, BitBltKeepsPictureOrientationBetweenRowOrders) {
    for (bool sourceBottomUp : {false, true}) {
        for (bool destBottomUp : {false, true}) {
            SCOPED_TRACE(testing::Message() << sourceBottomUp << destBottomUp);
            MemoryCanvas source(4, 3, 32, sourceBottomUp);
            MemoryCanvas dest(6, 5, 32, destBottomUp);
            Number(source, 4, 3, 0x01000000);
            // Copies source columns 1 to 3 of rows 0 and 1 to the same columns of rows 2 and 3, so
            // only y shifts in the expected values.
            ASSERT_TRUE(BitBlt(dest.dc(), 1, 2, 3, 2, source.dc(), 1, 0, SRCCOPY));
            for (LONG y = 0; y < 5; ++y)
                for (LONG x = 0; x < 6; ++x) {
                    const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
                    // Pixels outside the copied block must keep their initial 0.
                    EXPECT_EQ(dest.At(x, y), inside ? Named(x, y - 2, 0x01000000) : 0u)
                        << x << "," << y;
                }
        }
    }
}

TEST(GdiTransfer, ClipsToBothSurfaces) {
    MemoryCanvas source(3, 3);
    MemoryCanvas dest(4, 4);
    Number(source, 3, 3, 0x02000000);
    // Starts left of and above the destination and reaches past the source.
    ASSERT_TRUE(BitBlt(dest.dc(), -1, -1, 5, 5, source.dc(), 0, 0, SRCCOPY));
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 4; ++x) {
            // The destination pixel (x, y) takes source (x + 1, y + 1). Columns and rows 0 and 1
            // receive source 1 and 2; from 2 on the source has ended and the destination stays 0.
            const bool fromSource = x + 1 < 3 && y + 1 < 3;
            EXPECT_EQ(dest.At(x, y), fromSource ? Named(x + 1, y + 1, 0x02000000) : 0u)
                << x << "," << y;
        }
}

TEST(GdiTransfer, OverlappingCopyWithinOneSurface) {
    MemoryCanvas canvas(5, 5);
    Number(canvas, 5, 5, 0x03000000);
    // The areas overlap by a shift of one pixel down and right. A plain forward copy would read
    // pixels it had already replaced and smear (0, 0) along the diagonal, so the result must be as
    // if the source had been read first.
    ASSERT_TRUE(BitBlt(canvas.dc(), 1, 1, 4, 4, canvas.dc(), 0, 0, SRCCOPY));
    for (LONG y = 1; y < 5; ++y)
        for (LONG x = 1; x < 5; ++x)
            EXPECT_EQ(canvas.At(x, y), Named(x - 1, y - 1, 0x03000000)) << x << "," << y;
}

TEST(GdiTransfer, StretchScalesByNearestPixelAndMirrors) {
    MemoryCanvas source(2, 2);
    Number(source, 2, 2, 0x04000000);
    MemoryCanvas grown(4, 4);
    ASSERT_TRUE(StretchBlt(grown.dc(), 0, 0, 4, 4, source.dc(), 0, 0, 2, 2, SRCCOPY));
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 4; ++x)
            EXPECT_EQ(grown.At(x, y), Named(x / 2, y / 2, 0x04000000));

    // Each 2 by 2 block of the grown picture has a single value, so the result does not depend on
    // which of its pixels the shrink picks.
    MemoryCanvas shrunk(2, 2);
    ASSERT_TRUE(StretchBlt(shrunk.dc(), 0, 0, 2, 2, grown.dc(), 0, 0, 4, 4, SRCCOPY));
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 2; ++x)
            EXPECT_EQ(shrunk.At(x, y), Named(x, y, 0x04000000));

    MemoryCanvas mirrored(2, 2);
    // A width of -2 from x 2 covers columns 1 and 0, so the source's left column lands on the
    // right.
    ASSERT_TRUE(StretchBlt(mirrored.dc(), 2, 0, -2, 2, source.dc(), 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(mirrored.At(0, 0), Named(1, 0, 0x04000000));
    EXPECT_EQ(mirrored.At(1, 1), Named(0, 1, 0x04000000));

    // A raster operation other than SRCCOPY is refused.
    EXPECT_FALSE(StretchBlt(mirrored.dc(), 0, 0, 2, 2, source.dc(), 0, 0, 2, 2, 0x00EE0086));
}

TEST(GdiTransfer, ConvertsBetweenDepths) {
    const std::vector<RGBQUAD> grey = {{0, 0, 0, 0}, {0x80, 0x80, 0x80, 0}, {0xFF, 0xFF, 0xFF, 0}};
    MemoryCanvas indexed(3, 1, 8, true, grey);
    indexed.Row(0)[0] = 2;
    indexed.Row(0)[1] = 1;
    indexed.Row(0)[2] = 0;
    MemoryCanvas wide(3, 1);
    ASSERT_TRUE(BitBlt(wide.dc(), 0, 0, 3, 1, indexed.dc(), 0, 0, SRCCOPY));
    // Index 2 becomes its table colour, with a zero fourth byte.
    EXPECT_EQ(wide.At(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(wide.At(1, 0), 0x00808080u);
    EXPECT_EQ(wide.At(2, 0), 0u);

    // Back to indexes by the nearest table entry.
    wide.At(0, 0) = 0x00101010;
    wide.At(1, 0) = 0x00F0F0F0;
    wide.At(2, 0) = 0x00707880;
    ASSERT_TRUE(BitBlt(indexed.dc(), 0, 0, 3, 1, wide.dc(), 0, 0, SRCCOPY));
    // None of the three colours is in the table exactly. 0x101010 is nearest to black, 0xF0F0F0 to
    // white, and 0x707880 to the middle gray, from which it differs by at most 0x10 in a channel.
    EXPECT_EQ(indexed.Row(0)[0], 0);
    EXPECT_EQ(indexed.Row(0)[1], 2);
    EXPECT_EQ(indexed.Row(0)[2], 1);

    MemoryCanvas packed(2, 1, 16);
    // 5-5-5 words: 0x7C1F is full red and blue; 0x0360 is green 27, widened to 0xDE.
    packed.Row(0)[0] = 0x1F;
    // Words are stored low byte first, so 0x7C1F is written as 0x1F, then 0x7C.
    packed.Row(0)[1] = 0x7C;
    packed.Row(0)[2] = 0x60;
    packed.Row(0)[3] = 0x03;
    MemoryCanvas three(2, 1, 24);
    ASSERT_TRUE(BitBlt(three.dc(), 0, 0, 2, 1, packed.dc(), 0, 0, SRCCOPY));
    // 24-bit pixels hold blue, green, red. Green 27 widens by repeating its top bits: 27 << 3 | 27
    // >> 2 = 216 + 6 = 0xDE.
    const std::uint8_t expected[6] = {0xFF, 0x00, 0xFF, 0x00, 0xDE, 0x00};
    EXPECT_EQ(std::memcmp(three.Row(0), expected, 6), 0);
}

TEST(GdiStretchDIBits, CountsBottomUpSourceRowsFromTheBottom) {
    // Three rows of two pixels, stored bottom row first.
    const std::uint32_t stored[6] = {0x30, 0x31, 0x20, 0x21, 0x10, 0x11};
    DibInfo bottomUp = Describe(2, 3, 32);
    MemoryCanvas dest(2, 3);
    // Source y 0 with 2 rows from the bottom: the picture's lower two rows.
    EXPECT_EQ(StretchDIBits(dest.dc(), 0, 0, 2, 2, 0, 0, 2, 2, stored, AsInfo(bottomUp),
                            DIB_RGB_COLORS, SRCCOPY),
              2);
    // The two rows taken are 0x30 and 0x20 in storage, but they keep their picture order, so 0x20
    // comes out on top.
    EXPECT_EQ(dest.At(0, 0), 0x20u);
    EXPECT_EQ(dest.At(1, 1), 0x31u);
    EXPECT_EQ(dest.At(0, 2), 0u);

    DibInfo topDown = Describe(2, -3, 32);
    MemoryCanvas again(2, 3);
    // For a top-down source, y counts from the top: row 1 onwards is 0x20 and 0x10. Two source
    // rows are stretched over three, and the return value is the source count, 2.
    EXPECT_EQ(StretchDIBits(again.dc(), 0, 0, 2, 3, 0, 1, 2, 2, stored, AsInfo(topDown),
                            DIB_RGB_COLORS, SRCCOPY),
              2);
    EXPECT_EQ(again.At(0, 0), 0x20u);
    EXPECT_EQ(again.At(1, 2), 0x11u);

    // Neither an unsupported depth nor missing pixels may pass; both return GDI_ERROR and not a
    // row count of 0.
    DibInfo bad = Describe(2, 3, 7);
    EXPECT_EQ(StretchDIBits(dest.dc(), 0, 0, 2, 2, 0, 0, 2, 2, stored, AsInfo(bad), DIB_RGB_COLORS,
                            SRCCOPY),
              GDI_ERROR);
    EXPECT_EQ(StretchDIBits(dest.dc(), 0, 0, 2, 2, 0, 0, 2, 2, nullptr, AsInfo(bottomUp),
                            DIB_RGB_COLORS, SRCCOPY),
              GDI_ERROR);
}

// 32-bit stretches take their pixels a row at a time from a column table, and repeat a
// row whose source row is the last one's: every case must still give each destination
// pixel its nearest source pixel, clipped to both surfaces, against the 24-bit road.
TEST(GdiTransfer, WordStretchesMatchTheNearestPixelOfEveryRow) {
    // The first four values are the destination rectangle, the last four the source. A negative cx
    // or cy mirrors, with x or y then naming the far edge.
    struct Case {
        LONG x, y, cx, cy, sourceX, sourceY, sourceCx, sourceCy;
    } cases[] = {
        {0, 0, 13, 11, 0, 0, 7, 5},   // up, by odd ratios
        {0, 0, 5, 4, 0, 0, 13, 11},   // down
        {-3, 2, 13, 11, 1, 0, 6, 5},  // past the left edge
        {2, 9, 13, 6, 0, -2, 7, 9},   // source rows above the source, rows past the bottom
        {12, 0, -13, 11, 0, 0, 7, 5}, // mirrored across
        {0, 10, 13, -11, 0, 0, 7, 5}, // upside down
        {1, 1, 7, 5, 0, 0, 7, 5},     // unscaled
    };
    const std::uint32_t base = 0x05000000;
    for (const bool bottomUp : {false, true}) {
        MemoryCanvas source(7, 5, 32, bottomUp);
        Number(source, 7, 5, base);
        MemoryCanvas source24(7, 5, 24, bottomUp);
        // The 24-bit copy keeps the position in its low three bytes but loses the top byte, which
        // holds the base.
        ASSERT_TRUE(BitBlt(source24.dc(), 0, 0, 7, 5, source.dc(), 0, 0, SRCCOPY));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.cx << "x" << c.cy
                                            << " bottom-up " << bottomUp);
            MemoryCanvas words(14, 12), fromBytes(14, 12);
            // Both destinations start with the same pattern, under a base of their own, so
            // untouched pixels can be told from written ones.
            Number(words, 14, 12, 0x0A000000);
            Number(fromBytes, 14, 12, 0x0A000000);
            ASSERT_TRUE(StretchBlt(words.dc(), c.x, c.y, c.cx, c.cy, source.dc(), c.sourceX,
                                   c.sourceY, c.sourceCx, c.sourceCy, SRCCOPY));
            ASSERT_TRUE(StretchBlt(fromBytes.dc(), c.x, c.y, c.cx, c.cy, source24.dc(), c.sourceX,
                                   c.sourceY, c.sourceCx, c.sourceCy, SRCCOPY));
            // A pixel written from 24 bits has a zero top byte and cannot be mistaken for the 0x0A
            // pattern. Source pixel (2, 1) arrives as 0x00010002 and is expected as 0x05010002
            // from the 32-bit source, while untouched pixels must agree as they are.
            for (LONG y = 0; y < 12; ++y)
                for (LONG x = 0; x < 14; ++x) {
                    // The 24-bit road writes no fourth byte.
                    const std::uint32_t expected = fromBytes.At(x, y) == Named(x, y, 0x0A000000)
                                                       ? fromBytes.At(x, y)
                                                       : fromBytes.At(x, y) | base;
                    ASSERT_EQ(words.At(x, y), expected) << x << "," << y;
                }
        }
    }
}

TEST(GdiFill, FillsWordsWithAZeroFourthByte) {
    MemoryCanvas canvas(9, 3);
    // The top byte starts at 0xFF, so a zero there afterwards must have been written by the fill.
    Number(canvas, 9, 3, 0xFF000000);
    // RGB puts red in the lowest byte, while a pixel word has blue there, so the fill has to swap
    // them to reach 0x00123456.
    HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    // Right and bottom are exclusive: only row 1 is filled, and the right edge of 20 is cut off at
    // the canvas width of 9.
    const RECT rect{2, 1, 20, 2};
    ASSERT_NE(FillRect(canvas.dc(), &rect, brush), 0);
    DeleteObject(brush);
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 9; ++x)
            EXPECT_EQ(canvas.At(x, y), y == 1 && x >= 2 ? 0x00123456u : Named(x, y, 0xFF000000))
                << x << "," << y;
}
