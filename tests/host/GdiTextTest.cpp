#include "host/gdi.h"
#include "support/MemoryCanvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using kmwtest::MemoryCanvas;

// Columns [left, right) of rows [top, bottom) that hold a pixel other than `background`.
int InkIn(const MemoryCanvas& canvas, int left, int top, int right, int bottom,
          std::uint32_t background) {
    int ink = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            ink += (canvas.At(x, y) & 0xFFFFFF) != background;
    return ink;
}

} // namespace

TEST(GdiText, JapaneseTextRendersEveryGlyphInTheDefaultFont) {
    // The viewer's prompt: fourteen characters, kana and kanji.
    const char* text = "ここに画像ファイルをドラッグ";
    MemoryCanvas canvas(260, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 260; ++x)
            canvas.At(x, y) = 0x123456;
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc(), text, int(std::strlen(text)), &extent));
    // Full-width glyphs of the 12-pixel face are 12 pixels wide each.
    EXPECT_EQ(extent.cx, 14 * 12);
    EXPECT_GE(extent.cy, 12);
    EXPECT_LE(extent.cy, 16);
    ASSERT_TRUE(TextOutA(canvas.dc(), 4, 2, text, int(std::strlen(text))));
    // An opaque white cell, and black ink in every glyph's cell.
    EXPECT_EQ(canvas.At(4, 2) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(canvas.At(3, 2) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(canvas.At(4 + extent.cx, 2) & 0xFFFFFF, 0x123456u);
    for (int glyph = 0; glyph < 14; ++glyph)
        EXPECT_GT(InkIn(canvas, 4 + glyph * 12, 2, 4 + glyph * 12 + 12, 2 + extent.cy, 0xFFFFFF), 5)
            << "glyph " << glyph;
    // The same text in UTF-16 draws the same pixels.
    MemoryCanvas wide(260, 30);
    const std::u16string units = u"ここに画像ファイルをドラッグ";
    ASSERT_TRUE(TextOutW(wide.dc(), 4, 2, units.data(), int(units.size())));
    int differ = 0;
    for (int y = 2; y < 2 + extent.cy; ++y)
        for (int x = 4; x < 4 + extent.cx; ++x)
            differ += canvas.At(x, y) != wide.At(x, y);
    EXPECT_EQ(differ, 0);
}

TEST(GdiText, ColoursAndTransparentBackground) {
    MemoryCanvas canvas(40, 20, 24);
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    const RECT all{0, 0, 40, 20};
    ASSERT_TRUE(FillRect(canvas.dc(), &all, green));
    EXPECT_TRUE(DeleteObject(green));
    EXPECT_EQ(SetBkMode(canvas.dc(), TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetTextColor(canvas.dc(), RGB(255, 0, 0)), RGB(0, 0, 0));
    ASSERT_TRUE(TextOutA(canvas.dc(), 2, 2, "H", 1));
    int red = 0, other = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const std::uint8_t* p = canvas.Row(y) + x * 3;
            if (p[2] > 160 && p[1] < 96)
                ++red;
            else if (!(p[0] == 0 && p[1] == 255 && p[2] == 0) && p[2] == 0)
                ++other; // neither the background nor a blend towards red
        }
    EXPECT_GT(red, 5);
    EXPECT_EQ(other, 0);
    EXPECT_FALSE(TextOutA(nullptr, 0, 0, "x", 1));
    // Malformed UTF-8 is drawn as replacement characters, never read past its end.
    EXPECT_TRUE(TextOutA(canvas.dc(), 0, 0, "\xE3\x81", 2));
}

namespace {

// Black "HH" on white in IPAGothic 20 pixels high with the LOGFONT's width and lines, into
// a 120 x 40 canvas; the extent out.
void DrawWith(MemoryCanvas& canvas, LONG width, BYTE underline, BYTE strikeOut, SIZE* extent) {
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            canvas.At(x, y) = 0xFFFFFF;
    LOGFONTA logFont{};
    logFont.lfHeight = -20;
    logFont.lfWidth = width;
    logFont.lfUnderline = underline;
    logFont.lfStrikeOut = strikeOut;
    std::strcpy(logFont.lfFaceName, "IPAGothic");
    HFONT font = CreateFontIndirectA(&logFont);
    ASSERT_NE(font, nullptr);
    HGDIOBJ previous = SelectObject(canvas.dc(), font);
    EXPECT_TRUE(GetTextExtentPoint32A(canvas.dc(), "HH", 2, extent));
    EXPECT_TRUE(TextOutA(canvas.dc(), 10, 5, "HH", 2));
    SelectObject(canvas.dc(), previous);
    DeleteObject(font);
}

// Rows whose every pixel across the text's extent is ink.
std::vector<int> SolidRows(const MemoryCanvas& canvas, const SIZE& extent) {
    std::vector<int> rows;
    for (int y = 0; y < 40; ++y)
        if (InkIn(canvas, 10, y, 10 + extent.cx, y + 1, 0xFFFFFF) == extent.cx)
            rows.push_back(y);
    return rows;
}

} // namespace

TEST(GdiText, WidthUnderlineAndStrikeOutOfTheFont) {
    SIZE plain{}, narrow{}, wide{}, lined{}, struck{};
    MemoryCanvas plainCanvas(120, 40), scratch(120, 40), under(120, 40), through(120, 40);
    DrawWith(plainCanvas, 0, 0, 0, &plain);
    ASSERT_GT(InkIn(plainCanvas, 0, 0, 120, 40, 0xFFFFFF), 20) << "the letters drew";
    EXPECT_TRUE(SolidRows(plainCanvas, plain).empty()) << "no line across plain letters";

    DrawWith(scratch, 6, 0, 0, &narrow);
    DrawWith(scratch, 12, 0, 0, &wide);
    EXPECT_EQ(narrow.cy, plain.cy) << "the width leaves the height";
    EXPECT_NEAR(double(wide.cx) / narrow.cx, 2.0, 0.25) << narrow.cx << " and " << wide.cx;
    EXPECT_NE(narrow.cx, plain.cx);

    DrawWith(under, 0, 1, 0, &lined);
    DrawWith(through, 0, 0, 1, &struck);
    const std::vector<int> underRows = SolidRows(under, lined);
    const std::vector<int> throughRows = SolidRows(through, struck);
    ASSERT_FALSE(underRows.empty());
    ASSERT_FALSE(throughRows.empty());
    // The baseline of "H" is where its ink ends: the underline lies below it, the strike
    // line above it, within the letters' height.
    int lastInk = 0;
    for (int y = 0; y < 40; ++y)
        if (InkIn(plainCanvas, 10, y, 10 + plain.cx, y + 1, 0xFFFFFF))
            lastInk = y;
    EXPECT_GT(underRows.front(), lastInk);
    EXPECT_LT(throughRows.back(), lastInk);
    EXPECT_GT(throughRows.front(), 5);
}

TEST(GdiBrush, StockAndSystemColourBrushesFillAndSurviveDeletion) {
    MemoryCanvas canvas(4, 2);
    const RECT left{0, 0, 2, 2}, right{2, 0, 4, 2};
    ASSERT_TRUE(FillRect(canvas.dc(), &left, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    ASSERT_TRUE(FillRect(canvas.dc(), &right, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)));
    EXPECT_EQ(canvas.At(1, 1) & 0xFFFFFF, 0u);
    EXPECT_EQ(canvas.At(2, 0) & 0xFFFFFF, 0xF0F0F0u);
    EXPECT_FALSE(FillRect(canvas.dc(), &left, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))));
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
    EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
    HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_FONT), font);
    EXPECT_EQ(SelectObject(canvas.dc(), font), font);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_EQ(SelectObject(canvas.dc(), brush), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_BRUSH), brush);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0xFFFFFFu);
}

namespace {

// IPAGothic 20 pixels high, turned by the escapement, with or without an underline.
HFONT TurnedFont(LONG escapement, BYTE underline = 0) {
    LOGFONTA logFont{};
    logFont.lfHeight = -20;
    logFont.lfEscapement = logFont.lfOrientation = escapement;
    logFont.lfUnderline = underline;
    std::strcpy(logFont.lfFaceName, "IPAGothic");
    return CreateFontIndirectA(&logFont);
}

GLYPHMETRICS MetricsOf(HFONT font, char code) {
    MemoryCanvas canvas(4, 4);
    HGDIOBJ previous = SelectObject(canvas.dc(), font);
    GLYPHMETRICS metrics{};
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GetGlyphOutlineA(canvas.dc(), UINT(code), GGO_METRICS, &metrics, 0, nullptr, &identity);
    SelectObject(canvas.dc(), previous);
    return metrics;
}

} // namespace

// The escapement turns the baseline and the glyphs with it: a quarter turn runs the text up
// the surface from the point given, the lines along it.
TEST(GdiText, EscapementTurnsTheBaselineAndTheGlyphs) {
    HFONT level = TurnedFont(0), up = TurnedFont(900), over = TurnedFont(1800);
    ASSERT_TRUE(level && up && over);
    const GLYPHMETRICS flat = MetricsOf(level, 'H'), turned = MetricsOf(up, 'H'),
                       upsideDown = MetricsOf(over, 'H');
    ASSERT_GT(flat.gmCellIncX, 5);
    EXPECT_EQ(flat.gmCellIncY, 0);
    EXPECT_EQ(turned.gmCellIncX, 0);
    EXPECT_EQ(turned.gmCellIncY, flat.gmCellIncX);
    EXPECT_EQ(upsideDown.gmCellIncX, -flat.gmCellIncX);
    EXPECT_EQ(turned.gmBlackBoxX, flat.gmBlackBoxY);
    EXPECT_EQ(turned.gmBlackBoxY, flat.gmBlackBoxX);
    EXPECT_EQ(upsideDown.gmBlackBoxX, flat.gmBlackBoxX);

    // "HHH" from (10, 110) with a quarter turn, beside the same text level.
    MemoryCanvas levelCanvas(120, 40), upCanvas(40, 120), lined(40, 120);
    auto white = [](MemoryCanvas& canvas, int width, int height) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                canvas.At(x, y) = 0xFFFFFF;
    };
    white(levelCanvas, 120, 40);
    white(upCanvas, 40, 120);
    white(lined, 40, 120);
    SIZE extent{};
    HGDIOBJ levelBefore = SelectObject(levelCanvas.dc(), level);
    ASSERT_TRUE(GetTextExtentPoint32A(levelCanvas.dc(), "HHH", 3, &extent));
    ASSERT_TRUE(TextOutA(levelCanvas.dc(), 10, 5, "HHH", 3));
    SelectObject(levelCanvas.dc(), levelBefore);
    HGDIOBJ upBefore = SelectObject(upCanvas.dc(), up);
    ASSERT_TRUE(TextOutA(upCanvas.dc(), 10, 110, "HHH", 3));
    SelectObject(upCanvas.dc(), upBefore);
    const int levelInk = InkIn(levelCanvas, 0, 0, 120, 40, 0xFFFFFF);
    const int upInk = InkIn(upCanvas, 0, 0, 40, 120, 0xFFFFFF);
    ASSERT_GT(levelInk, 30);
    EXPECT_NEAR(upInk, levelInk, levelInk / 10);
    // All of it within the turned cell: right of x, up to the cell's height; from row y up,
    // the text's width.
    const int top = 111 - extent.cx;
    EXPECT_EQ(InkIn(upCanvas, 0, 0, 40, 120, 0xFFFFFF),
              InkIn(upCanvas, 10, top, 10 + extent.cy, 111, 0xFFFFFF));
    // Each letter's two stems are now rows across the column.
    int stems = 0;
    for (int y = top; y < 111; ++y)
        stems += InkIn(upCanvas, 10, y, 10 + extent.cy, y + 1, 0xFFFFFF) > extent.cy / 3;
    EXPECT_GE(stems, 6);

    HFONT underlined = TurnedFont(900, 1);
    HGDIOBJ linedBefore = SelectObject(lined.dc(), underlined);
    ASSERT_TRUE(TextOutA(lined.dc(), 10, 110, "HHH", 3));
    SelectObject(lined.dc(), linedBefore);
    int solidColumns = 0;
    for (int x = 10; x < 10 + extent.cy; ++x)
        solidColumns += InkIn(lined, x, top, x + 1, 111, 0xFFFFFF) == extent.cx;
    EXPECT_GE(solidColumns, 1);
    for (HFONT font : {level, up, over, underlined})
        DeleteObject(font);
}
