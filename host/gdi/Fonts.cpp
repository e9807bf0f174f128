// GDI font objects and the glyph queries on a context's selected font.
#include "FontEngine.h"
#include "GdiObject.h"

#include "host/kernel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace host {

namespace {

constexpr LONG kDefaultGuiHeight = -12;
constexpr char kDefaultGuiFace[] = "ＭＳ ゴシック";
constexpr DWORD kGdiError = static_cast<DWORD>(GDI_ERROR);
// FIXED holds its fraction first, so {0, 1} is 1.0.
constexpr FIXED kOne{0, 1};
constexpr FIXED kZero{0, 0};

bool IsIdentity(const MAT2* transform) {
    auto same = [](FIXED a, FIXED b) { return a.fract == b.fract && a.value == b.value; };
    return transform && same(transform->eM11, kOne) && same(transform->eM12, kZero) &&
           same(transform->eM21, kZero) && same(transform->eM22, kOne);
}

// Rows are padded to whole DWORDs: a mono row 33 pixels wide takes (33 + 31) / 32 * 4 = 8 bytes,
// and a gray row of 5 also takes 8. An empty glyph counts as one pixel wide, to agree with the
// black box Describe reports.
std::size_t RowBytes(const RenderedGlyph& glyph, UINT format) {
    const std::size_t width = static_cast<std::size_t>(std::max(glyph.width, 1));
    return format == GGO_BITMAP ? (width + 31) / 32 * 4 : (width + 3) & ~std::size_t{3};
}

// Coverage 0-255 becomes the 65 levels of a gray glyph.
BYTE GrayLevel(BYTE coverage) {
    // Adding 127 rounds to the nearest level: 255 gives 64, 128 gives 32, and 2 is the lowest
    // coverage to reach level 1.
    return static_cast<BYTE>((coverage * 64 + 127) / 255);
}

// The caller clears out first: mono pixels are ORed in, and neither the row padding nor the
// one-pixel box of an empty glyph is written here.
void WriteBitmap(const RenderedGlyph& glyph, UINT format, BYTE* out) {
    const std::size_t stride = RowBytes(glyph, format);
    for (int y = 0; y < glyph.rows; ++y) {
        const BYTE* in = glyph.pixels.data() + static_cast<std::size_t>(y) * glyph.width;
        BYTE* row = out + y * stride;
        for (int x = 0; x < glyph.width; ++x) {
            // Mono packs eight pixels to a byte, leftmost in the high bit: x = 10 sets 0x20 in
            // row[1].
            if (format == GGO_GRAY8_BITMAP)
                row[x] = GrayLevel(in[x]);
            else if (in[x])
                row[x >> 3] |= static_cast<BYTE>(0x80 >> (x & 7));
        }
    }
}

void Describe(const RenderedGlyph& glyph, GLYPHMETRICS& metrics) {
    // An empty glyph has a one-pixel black box, as on Windows.
    metrics.gmBlackBoxX = static_cast<UINT>(std::max(glyph.width, 1));
    metrics.gmBlackBoxY = static_cast<UINT>(std::max(glyph.rows, 1));
    metrics.gmptGlyphOrigin = POINT{glyph.originX, glyph.originY};
    metrics.gmCellIncX = static_cast<short>(glyph.cellIncX);
    metrics.gmCellIncY = static_cast<short>(glyph.cellIncY);
}

DWORD GlyphOutline(HDC hdc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD size,
                   LPVOID buffer, const MAT2* transform) {
    std::shared_ptr<FontInstance> font = SelectedFont(hdc);
    if (!font || !metrics || !IsIdentity(transform) ||
        (format != GGO_METRICS && format != GGO_BITMAP && format != GGO_GRAY8_BITMAP))
        return kGdiError;
    // Held to the end, because glyph is a reference and not a copy, and WriteBitmap still reads
    // its pixels.
    std::lock_guard guard(FontLock());
    const RenderedGlyph& glyph =
        font->Glyph(code, format == GGO_BITMAP ? GlyphMode::Mono : GlyphMode::Gray);
    if (glyph.tooLarge)
        return kGdiError;
    // Filled in before the size checks, so a query for the buffer size also gets the metrics.
    Describe(glyph, *metrics);
    if (format == GGO_METRICS)
        return 0;
    // Multiplied in 64 bits so the product can't wrap to a value under the limit. A gray glyph of
    // 10 x 12 needs 12 bytes a row, 144 in all.
    const std::uint64_t bytes = std::uint64_t{RowBytes(glyph, format)} * metrics->gmBlackBoxY;
    if (bytes > GlyphBitmapLimit)
        return kGdiError;
    if (!buffer || size == 0)
        return static_cast<DWORD>(bytes);
    if (size < bytes)
        return kGdiError;
    std::memset(buffer, 0, bytes);
    WriteBitmap(glyph, format, static_cast<BYTE*>(buffer));
    return static_cast<DWORD>(bytes);
}

// Hands fill the glyph of each code from first to last, both included; out needs last - first + 1
// entries, with first's at index 0.
template <class Out, class Fill>
BOOL ForCodes(HDC hdc, UINT first, UINT last, Out* out, Fill fill) {
    std::shared_ptr<FontInstance> font = SelectedFont(hdc);
    if (!font || !out || last < first) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(FontLock());
    // Ends on equality, since code <= last would hold forever with last at the largest UINT.
    for (UINT code = first;; ++code) {
        fill(font->Glyph(code, GlyphMode::Gray), out[code - first]);
        if (code == last)
            break;
    }
    return TRUE;
}

BOOL CharWidths(HDC hdc, UINT first, UINT last, INT* widths) {
    return ForCodes(hdc, first, last, widths,
                    [](const RenderedGlyph& glyph, INT& out) { out = glyph.advance; });
}

// The three widths add up to the advance: origin 1, width 6 and advance 8 give 1, 6, 1. C goes
// negative when the black box passes the advance, and an empty glyph's one-pixel box is taken out
// of C.
BOOL AbcWidths(HDC hdc, UINT first, UINT last, ABC* widths) {
    return ForCodes(hdc, first, last, widths, [](const RenderedGlyph& glyph, ABC& out) {
        const int black = std::max(glyph.width, 1);
        out = ABC{glyph.originX, static_cast<UINT>(black), glyph.advance - glyph.originX - black};
    });
}

} // namespace

std::shared_ptr<Font> MakeDefaultGuiFont() {
    auto font = std::make_shared<Font>();
    font->logFont.lfHeight = kDefaultGuiHeight;
    font->logFont.lfCharSet = DEFAULT_CHARSET;
    std::memcpy(font->logFont.lfFaceName, kDefaultGuiFace, sizeof kDefaultGuiFace);
    font->instance = FontInstance::Create(font->logFont);
    font->stock = true;
    return font;
}

// The caller shares ownership, so the instance outlives the font object if that goes away
// meanwhile. An unknown context gives null; one whose font is still null gets the default GUI font
// through FindFont.
std::shared_ptr<FontInstance> SelectedFont(HDC hdc) {
    std::shared_ptr<DeviceContext> context = FindDeviceContext(hdc);
    std::shared_ptr<Font> font = context ? FindFont(context->font) : nullptr;
    return font ? font->instance : nullptr;
}

} // namespace host

using namespace host;

HFONT CreateFontIndirectA(const LOGFONTA* logFont) {
    if (!logFont) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto font = std::make_shared<Font>();
    font->logFont = *logFont;
    // The face field need not be terminated.
    font->logFont.lfFaceName[LF_FACESIZE - 1] = 0;
    font->instance = FontInstance::Create(font->logFont);
    // Checked before registering, so no handle is made for a font without a face.
    if (!font->instance) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return RegisterFont(std::move(font));
}

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* metrics) {
    std::shared_ptr<FontInstance> font = SelectedFont(hdc);
    if (!font || !metrics)
        return FALSE;
    *metrics = font->Metrics();
    return TRUE;
}

BOOL GetCharWidthA(HDC hdc, UINT first, UINT last, INT* widths) {
    return CharWidths(hdc, first, last, widths);
}

BOOL GetCharWidthW(HDC hdc, UINT first, UINT last, INT* widths) {
    return CharWidths(hdc, first, last, widths);
}

BOOL GetCharABCWidthsA(HDC hdc, UINT first, UINT last, ABC* widths) {
    return AbcWidths(hdc, first, last, widths);
}

BOOL GetCharABCWidthsW(HDC hdc, UINT first, UINT last, ABC* widths) {
    return AbcWidths(hdc, first, last, widths);
}

DWORD GetGlyphOutlineA(HDC hdc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD size,
                       LPVOID buffer, const MAT2* transform) {
    return GlyphOutline(hdc, code, format, metrics, size, buffer, transform);
}

DWORD GetGlyphOutlineW(HDC hdc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD size,
                       LPVOID buffer, const MAT2* transform) {
    return GlyphOutline(hdc, code, format, metrics, size, buffer, transform);
}

// Calls back once per installed family until the callback answers 0. The result is the last
// answer, or 1 when no family matched.
int EnumFontFamiliesExA(HDC hdc, LOGFONTA* logFont, FONTENUMPROCA callback, LPARAM param,
                        DWORD flags) {
    if (!logFont || !callback || !FindDeviceContext(hdc))
        return 0;
    // The caller's face may fill the whole field with no terminator, so the length is bounded.
    const std::string face(logFont->lfFaceName, strnlen(logFont->lfFaceName, LF_FACESIZE));
    std::vector<InstalledFamily> families;
    {
        // The list is copied and the lock dropped before the callbacks: a callback that asks for
        // glyph widths takes FontLock itself, and one thread can't lock a std::mutex twice.
        std::lock_guard guard(FontLock());
        families = InstalledFamilies(face);
    }
    int answer = 1;
    for (const InstalledFamily& family : families) {
        LOGFONTA described = *logFont;
        std::memset(described.lfFaceName, 0, LF_FACESIZE);
        // Cut at a character boundary.
        std::size_t length = std::min<std::size_t>(family.name.size(), LF_FACESIZE - 1);
        // Steps back while the first byte dropped is a UTF-8 continuation byte. A 33-byte name of
        // three-byte characters goes from 31 to 30, keeping ten whole characters.
        while (length < family.name.size() && length > 0 && (family.name[length] & 0xC0) == 0x80)
            --length;
        std::memcpy(described.lfFaceName, family.name.data(), length);
        NEWTEXTMETRICA metrics{};
        if (family.ownBold)
            metrics.ntmFlags |= NTM_BOLD;
        answer = callback(&described, &metrics,
                          family.scalable ? TRUETYPE_FONTTYPE : RASTER_FONTTYPE, param);
        if (answer == 0)
            break;
    }
    return answer;
}
