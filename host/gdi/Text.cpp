// Text on device contexts, in the font selected into them.
#include "FontEngine.h"
#include "GdiObject.h"

#include "host/kernel.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace host {

namespace {

std::u32string DecodeUtf8(const char* text, int count) {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + count;
    while (p < end) {
        const unsigned char lead = *p++;
        // Bytes that can't start a sequence give -1: continuation bytes, 0xC0 and 0xC1, which
        // could only begin overlong forms, and 0xF5 up, which would pass 0x10FFFF.
        const int extra = lead < 0x80                   ? 0
                          : lead >= 0xC2 && lead < 0xE0 ? 1
                          : lead >= 0xE0 && lead < 0xF0 ? 2
                          : lead >= 0xF0 && lead < 0xF5 ? 3
                                                        : -1;
        if (extra < 0) {
            out.push_back(0xFFFD);
            continue;
        }
        // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for one, two or three bytes to
        // follow. E3 82 B4 gives 3, then 0xC2, then 0x30B4.
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        int i = 0;
        // Stops at a byte that doesn't continue the sequence and leaves it for the next round, so
        // E3 41 gives U+FFFD and then A.
        for (; i < extra && p < end && (*p & 0xC0) == 0x80; ++i)
            code = (code << 6) | (*p++ & 0x3F);
        const bool overlong = (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000);
        out.push_back(i == extra && !overlong && code <= 0x10FFFF ? code : 0xFFFD);
    }
    return out;
}

std::u32string DecodeUtf16(const char16_t* text, int count) {
    std::u32string out;
    for (int i = 0; i < count; ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            out.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            // A surrogate without its other half becomes U+FFFD.
            out.push_back(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
        }
    }
    return out;
}

// Width and height of a run, under the font lock.
SIZE MeasureLocked(FontInstance& font, const std::u32string& codes) {
    // Sums the same gray advances that move the pen in DrawLevel, so the opaque background ends
    // where the pen does. An empty run has width 0 but still the font's height.
    LONG width = 0;
    for (char32_t code : codes)
        width += font.Glyph(code, GlyphMode::Gray).advance;
    return SIZE{width, font.Metrics().tmHeight};
}

// Needs a surface of 24 or 32 bits, stored blue, green, red; a fourth byte is left as it is.
// Coverage a runs from 0 to 255: a channel of 200 moving to 0 at 128 becomes 100, and 255 gives
// the colour itself.
void BlendPixel(const Surface& surface, int x, int y, int a, COLORREF colour, RECT& changed) {
    if (x < 0 || x >= surface.width || y < 0 || y >= surface.height || a == 0)
        return;
    const int red = GetRValue(colour), green = GetGValue(colour), blue = GetBValue(colour);
    BYTE* p = surface.top + y * surface.stride + x * (surface.bitCount / 8);
    p[0] = static_cast<BYTE>(p[0] + (blue - p[0]) * a / 255);
    p[1] = static_cast<BYTE>(p[1] + (green - p[1]) * a / 255);
    p[2] = static_cast<BYTE>(p[2] + (red - p[2]) * a / 255);
    changed.left = std::min<LONG>(changed.left, x);
    changed.top = std::min<LONG>(changed.top, y);
    changed.right = std::max<LONG>(changed.right, x + 1);
    changed.bottom = std::max<LONG>(changed.bottom, y + 1);
}

// originY counts up from the baseline while surface rows count down: baseline 20 and originY 9 put
// the top row at y = 11.
void BlendGlyph(const Surface& surface, const RenderedGlyph& glyph, int originX, int baseline,
                COLORREF colour, RECT& changed) {
    for (int gy = 0; gy < glyph.rows; ++gy)
        for (int gx = 0; gx < glyph.width; ++gx)
            BlendPixel(surface, originX + glyph.originX + gx, baseline - glyph.originY + gy,
                       glyph.pixels[static_cast<std::size_t>(gy) * glyph.width + gx], colour,
                       changed);
}

void Grow(RECT& changed, const RECT& drawn) {
    // An empty rectangle still has coordinates, which would stretch the changed area towards them.
    if (drawn.right <= drawn.left)
        return;
    changed.left = std::min(changed.left, drawn.left);
    changed.top = std::min(changed.top, drawn.top);
    changed.right = std::max(changed.right, drawn.right);
    changed.bottom = std::max(changed.bottom, drawn.bottom);
}

// Text along the x axis: the cell's background when opaque, the glyphs, then the lines.
void DrawLevel(const Surface& surface, FontInstance& font, int x, int y,
               const std::u32string& codes, const DeviceContext& context, RECT& changed) {
    // The background goes first because glyph edges blend with what is already on the surface.
    if (context.backMode == OPAQUE) {
        const SIZE extent = MeasureLocked(font, codes);
        Grow(changed,
             FillSurface(surface, RECT{x, y, x + extent.cx, y + extent.cy}, context.backColour));
    }
    const int baseline = y + font.Metrics().tmAscent;
    int pen = x;
    for (char32_t code : codes) {
        const RenderedGlyph& glyph = font.Glyph(code, GlyphMode::Gray);
        BlendGlyph(surface, glyph, pen, baseline, context.textColour, changed);
        pen += glyph.advance;
    }
    for (const TextLine* line : {&font.Underline(), &font.StrikeOut()})
        if (line->thickness && pen > x)
            Grow(changed, FillSurface(surface,
                                      RECT{x, baseline + line->top, pen,
                                           baseline + line->top + line->thickness},
                                      context.textColour));
}

// Text along a turned baseline: (x, y) is the turned cell's top left corner, the pen steps
// by each glyph's turned advance, and the lines run along the baseline. Drawn without a
// background: a turned cell is no rectangle of the surface.
void DrawTurned(const Surface& surface, FontInstance& font, int x, int y,
                const std::u32string& codes, COLORREF colour, RECT& changed) {
    const double c = std::cos(font.BaselineAngle()), s = std::sin(font.BaselineAngle());
    // The baseline's start: the ascent down the turned cell's left edge.
    const int ascent = font.Metrics().tmAscent;
    // The ascent turns with the cell: at angle 0 the baseline starts ascent pixels below (x, y),
    // at 90 degrees the same distance to its right.
    const int originX = x + int(std::lround(ascent * s));
    const int originY = y + int(std::lround(ascent * c));
    int penX = originX, penY = originY, length = 0;
    for (char32_t code : codes) {
        const RenderedGlyph& glyph = font.Glyph(code, GlyphMode::Gray);
        BlendGlyph(surface, glyph, penX, penY, colour, changed);
        penX += glyph.cellIncX;
        // cellIncY points up, while surface rows count down.
        penY -= glyph.cellIncY;
        // The unturned length of the run, which the lines below are walked along.
        length += glyph.advance;
    }
    for (const TextLine* line : {&font.Underline(), &font.StrikeOut()})
        for (int across = 0; across < line->thickness; ++across)
            for (int along = 0; along < length; ++along) {
                // (along, below) is a point of the unturned text, turned here pixel by pixel.
                // Rounding may reach a pixel twice, which changes nothing at coverage 255.
                const int below = line->top + across;
                BlendPixel(surface, originX + int(std::lround(along * c + below * s)),
                           originY + int(std::lround(below * c - along * s)), 255, colour, changed);
            }
}

BOOL DrawText(HDC hdc, int x, int y, const std::u32string& codes) {
    std::shared_ptr<DeviceContext> context = FindDeviceContext(hdc);
    Surface surface;
    if (!context || !context->GetSurface(surface))
        return FALSE;
    // BlendPixel writes three bytes to a pixel, so other depths are refused before anything is
    // drawn.
    if (surface.bitCount != 24 && surface.bitCount != 32) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<FontInstance> font = SelectedFont(hdc);
    if (!font) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Starts inside out, so the first thing drawn sets all four sides; if nothing is drawn, right
    // stays below left and SurfaceChanged isn't called.
    RECT changed{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    {
        // The lock ends before SurfaceChanged, so presenting the result doesn't keep other threads
        // from their fonts.
        std::lock_guard guard(FontLock());
        if (font->BaselineAngle() != 0)
            DrawTurned(surface, *font, x, y, codes, context->textColour, changed);
        else
            DrawLevel(surface, *font, x, y, codes, *context, changed);
    }
    if (changed.right > changed.left)
        context->SurfaceChanged(changed);
    return TRUE;
}

// The width is the sum of advances along the baseline, whatever its angle.
BOOL Measure(HDC hdc, const std::u32string& codes, SIZE* size) {
    std::shared_ptr<FontInstance> font = SelectedFont(hdc);
    if (!font || !size)
        return FALSE;
    std::lock_guard guard(FontLock());
    *size = MeasureLocked(*font, codes);
    return TRUE;
}

} // namespace

} // namespace host

using namespace host;

// The count is in bytes, and no terminator is needed or looked for.
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int count) {
    if (!text || count < 0)
        return FALSE;
    return DrawText(hdc, x, y, DecodeUtf8(text, count));
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
    if (!text || count < 0)
        return FALSE;
    return DrawText(hdc, x, y, DecodeUtf16(text, count));
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, SIZE* size) {
    if (!text || count < 0)
        return FALSE;
    return Measure(hdc, DecodeUtf8(text, count), size);
}

// The count is in UTF-16 units, so a surrogate pair counts as two but is measured as one glyph.
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size) {
    if (!text || count < 0)
        return FALSE;
    return Measure(hdc, DecodeUtf16(text, count), size);
}
