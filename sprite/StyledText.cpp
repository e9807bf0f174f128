/*
 * Lays skin text out into glyphs held by a font image, then draws those glyphs in separate passes.
 * Layout lends the image a font, sets its area and spacing, and places the pen by alignment.
 * Drawing only walks the glyphs already there, so layout has to come first. Choosing an installed
 * face from a list is independent of both.
 */
#include "sprite/StyledText.h"

#include "sprite/EFontObject.h"

#include <algorithm>
#include <cstring>

namespace {

// The area bottom of left-aligned text: unlimited.
constexpr LONG kUnlimitedBottom = 0x7FFF;
// A shadow transparency of 256 or more skips the shadow pass; the border and text passes have no
// such test.
constexpr std::int32_t kInvisible = 256;
constexpr POINT kBorderOffsets[] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};

void LayOut(ERealFontImage& image, const ETextStyle& style) {
    const RECT& r = style.TextRect;
    switch (style.Alignment) {
    case TextAlignLeft:
        image.Vertical = false;
        image.Pen = POINT{r.left, r.top};
        break;
    case TextAlignTop:
        image.Vertical = true;
        image.Pen = POINT{r.right, r.top};
        break;
    case TextAlignRight:
        // The right edge is inclusive, hence the + 1: with right 99 and a text width of 30 the pen
        // starts at 70 and the text fills 70 to 99. Centring in 0 to 99 starts it at 35.
        image.Pen = POINT{r.right - image.GetTextWidth(style.Text) + 1, r.top};
        break;
    case TextAlignCenter:
        image.Pen =
            POINT{r.left + (r.right - r.left - image.GetTextWidth(style.Text) + 1) / 2, r.top};
        break;
    case TextAlignAccordance:
        // The justified call puts the text out itself, so returning here avoids a second output
        // below.
        image.OutputJustifiedText(style.Text, r.left, r.top, r.right - r.left + 1);
        return;
    default:
        image.Pen = POINT{r.left, r.top};
        break;
    }
    image.OutputText(style.Text);
}

SIZE GlyphExtent(const ERealFontImage& image) {
    SIZE extent{0, 0};
    for (unsigned i = 0; i < image.GetGlyphCount(); ++i) {
        RECT rect;
        image.GetGlyph(i)->GetRectangle(&rect);
        // The extent is measured from 0, not from the leftmost glyph: glyphs covering columns 10
        // to 39 give 40, not 30.
        extent.cx = std::max<LONG>(extent.cx, rect.right + 1);
        extent.cy = std::max<LONG>(extent.cy, rect.bottom + 1);
    }
    return extent;
}

void DrawPass(PainterContext* painter, const ERealFontImage& image, POINT offset,
              std::uint32_t colour, std::int32_t transparency) {
    for (unsigned i = 0; i < image.GetGlyphCount(); ++i)
        DrawGlyphSprite(painter, image.GetGlyph(i), offset, colour,
                        static_cast<std::uint32_t>(transparency));
}

int CountTrueTypeFaces(const LOGFONTA*, const TEXTMETRICA*, DWORD type, LPARAM param) {
    if (type == TRUETYPE_FONTTYPE)
        ++*reinterpret_cast<int*>(param);
    // A nonzero answer keeps the enumeration going.
    return 1;
}

bool IsTrueTypeInstalled(HDC dc, const char* face, std::size_t length) {
    LOGFONTA logFont{};
    logFont.lfCharSet = DEFAULT_CHARSET;
    CopyFaceName(logFont.lfFaceName, face, static_cast<std::ptrdiff_t>(length));
    int found = 0;
    EnumFontFamiliesExA(dc, &logFont, &CountTrueTypeFaces, reinterpret_cast<LPARAM>(&found), 0);
    return found > 0;
}

} // namespace

int OutputStyledText(ERealFontImage* image, const ETextStyle* style, SIZE* extent) {
    if (!image || !style)
        return 0;
    EFontObject font(style->Font);
    // The font goes with the font object; the image must not keep its handle.
    return OutputStyledTextInFont(image, style, font.CreateFont(), extent);
}

int OutputStyledTextInFont(ERealFontImage* image, const ETextStyle* style, HFONT font,
                           SIZE* extent) {
    if (!image || !style)
        return 0;
    // Only the font is put back at the end; the area, line height, indent and pitch stay set in
    // the image.
    const HFONT previous = image->Font;
    image->Font = font;
    image->Area = style->TextRect;
    if (style->Alignment == TextAlignLeft)
        image->Area.bottom = kUnlimitedBottom;
    image->LineHeight = style->LineHeight;
    image->Indent = style->Indent;
    image->Pitch = style->Pitch;
    LayOut(*image, *style);
    if (extent)
        *extent = GlyphExtent(*image);
    image->Font = previous;
    return 0;
}

int RenderStyledText(PainterContext* painter, ERealFontImage* image, const ETextStyle* style) {
    if (!painter || !image || !style)
        return 0;
    // The order matters: later passes cover earlier ones, so the text ends up above its border and
    // shadow.
    if (style->ShadowTransparency < kInvisible)
        DrawPass(painter, *image, POINT{style->ShadowX, style->ShadowY}, style->ShadowColour,
                 style->ShadowTransparency);
    if (style->Flags & TextStyleBorder)
        for (POINT offset : kBorderOffsets)
            DrawPass(painter, *image, offset, style->BorderColour, style->BorderTransparency);
    DrawPass(painter, *image, POINT{0, 0}, style->TextColour, style->TextTransparency);
    return 0;
}

EString ChooseFontFace(const char* faces) {
    if (!faces)
        return EString();
    const char* last = std::strrchr(faces, ';');
    if (!last || faces[0] == ';')
        return EString(faces);
    HDC dc = CreateCompatibleDC(nullptr);
    EString chosen(last + 1);
    for (const char* face = faces; face <= last;) {
        // A separator is always found, because face never passes the last one. For "A;B;C" the
        // loop tests A and B, and C stands when neither is installed.
        const char* end = std::strchr(face, ';');
        if (IsTrueTypeInstalled(dc, face, static_cast<std::size_t>(end - face))) {
            chosen = EString(face, static_cast<int>(end - face));
            break;
        }
        face = end + 1;
    }
    DeleteDC(dc);
    return chosen;
}
