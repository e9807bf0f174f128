// Text on device contexts: glyphs rendered by FreeType from faces that fontconfig chooses.
// The default GUI font is the Japanese sans-serif face at 12 pixels (a CJK font package
// provides it); characters it lacks come from the next face fontconfig sorts after it.
#include "GdiObject.h"

#include "host/kernel.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace host {

namespace {

constexpr int kFallbackFaces = 8;

struct Glyph {
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    int advance = 0;
    std::vector<BYTE> coverage;
};

class FontEngine {
public:
    static FontEngine& Instance() {
        static auto* engine = new FontEngine;
        return *engine;
    }

    std::mutex lock;

    bool Ready() const { return library_ && !files_.empty(); }
    int Ascent(int pixels) {
        FT_Face face = Face(0, pixels);
        return face ? static_cast<int>((face->size->metrics.ascender + 63) >> 6) : 0;
    }
    int Height(int pixels) {
        FT_Face face = Face(0, pixels);
        return face ? static_cast<int>(
                          (face->size->metrics.ascender - face->size->metrics.descender + 63) >> 6)
                    : 0;
    }

    const Glyph* Find(char32_t code, int pixels) {
        const auto key = std::make_pair(code, pixels);
        auto found = glyphs_.find(key);
        if (found != glyphs_.end())
            return &found->second;
        Glyph glyph;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            FT_Face face = Face(i, pixels);
            FT_UInt index = face ? FT_Get_Char_Index(face, code) : 0;
            if (!index)
                continue;
            if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
                break;
            const FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            glyph.left = slot->bitmap_left;
            glyph.top = slot->bitmap_top;
            glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
            if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                glyph.width = static_cast<int>(bitmap.width);
                glyph.rows = static_cast<int>(bitmap.rows);
                glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
                for (int y = 0; y < glyph.rows; ++y)
                    std::copy_n(bitmap.buffer + y * bitmap.pitch, glyph.width,
                                glyph.coverage.begin() + y * glyph.width);
            }
            break;
        }
        // A character no face has takes no room, as with a missing glyph on Windows.
        return &glyphs_.emplace(key, std::move(glyph)).first->second;
    }

private:
    FontEngine() {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return;
        }
        FcConfig* config = FcInitLoadConfigAndFonts();
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ja"));
        if (!config || !pattern)
            return;
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcFontSet* set = FcFontSort(config, pattern, FcTrue, nullptr, &result);
        for (int i = 0; set && i < set->nfont && files_.size() < kFallbackFaces; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                files_.emplace_back(reinterpret_cast<const char*>(file));
        }
        if (set)
            FcFontSetDestroy(set);
        FcPatternDestroy(pattern);
        faces_.assign(files_.size(), nullptr);
    }

    FT_Face Face(std::size_t i, int pixels) {
        if (i >= files_.size())
            return nullptr;
        if (!faces_[i] && FT_New_Face(library_, files_[i].c_str(), 0, &faces_[i]) != 0) {
            faces_[i] = nullptr;
            return nullptr;
        }
        FT_Set_Pixel_Sizes(faces_[i], 0, static_cast<FT_UInt>(pixels));
        return faces_[i];
    }

    FT_Library library_ = nullptr;
    std::vector<std::string> files_;
    std::vector<FT_Face> faces_;
    std::map<std::pair<char32_t, int>, Glyph> glyphs_;
};

std::u32string DecodeUtf8(const char* text, int count) {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + count;
    while (p < end) {
        const unsigned char lead = *p++;
        const int extra = lead < 0x80                   ? 0
                          : lead >= 0xC2 && lead < 0xE0 ? 1
                          : lead >= 0xE0 && lead < 0xF0 ? 2
                          : lead >= 0xF0 && lead < 0xF5 ? 3
                                                        : -1;
        if (extra < 0) {
            out.push_back(0xFFFD);
            continue;
        }
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        int i = 0;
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
            out.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            out.push_back(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
        }
    }
    return out;
}

int PixelsOf(DeviceContext& context) {
    std::shared_ptr<Font> font = FindFont(context.font);
    return font ? font->pixelHeight : 12;
}

// Width and height of a run, under the engine's lock.
SIZE MeasureLocked(FontEngine& engine, const std::u32string& codes, int pixels) {
    LONG width = 0;
    for (char32_t code : codes)
        width += engine.Find(code, pixels)->advance;
    return SIZE{width, engine.Height(pixels)};
}

void BlendGlyph(const Surface& surface, const Glyph& glyph, int originX, int baseline,
                COLORREF colour, RECT& changed) {
    const int bytes = surface.bitCount / 8;
    const int red = GetRValue(colour), green = GetGValue(colour), blue = GetBValue(colour);
    for (int gy = 0; gy < glyph.rows; ++gy) {
        const int y = baseline - glyph.top + gy;
        if (y < 0 || y >= surface.height)
            continue;
        for (int gx = 0; gx < glyph.width; ++gx) {
            const int x = originX + glyph.left + gx;
            const int a = glyph.coverage[static_cast<std::size_t>(gy) * glyph.width + gx];
            if (x < 0 || x >= surface.width || a == 0)
                continue;
            BYTE* p = surface.top + y * surface.stride + x * bytes;
            p[0] = static_cast<BYTE>(p[0] + (blue - p[0]) * a / 255);
            p[1] = static_cast<BYTE>(p[1] + (green - p[1]) * a / 255);
            p[2] = static_cast<BYTE>(p[2] + (red - p[2]) * a / 255);
            changed.left = std::min<LONG>(changed.left, x);
            changed.top = std::min<LONG>(changed.top, y);
            changed.right = std::max<LONG>(changed.right, x + 1);
            changed.bottom = std::max<LONG>(changed.bottom, y + 1);
        }
    }
}

BOOL DrawText(HDC hdc, int x, int y, const std::u32string& codes) {
    std::shared_ptr<DeviceContext> context = FindDeviceContext(hdc);
    Surface surface;
    if (!context || !context->GetSurface(surface))
        return FALSE;
    if (surface.bitCount != 24 && surface.bitCount != 32) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FontEngine& engine = FontEngine::Instance();
    const int pixels = PixelsOf(*context);
    RECT changed{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    {
        std::lock_guard guard(engine.lock);
        if (!engine.Ready()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        const SIZE extent = MeasureLocked(engine, codes, pixels);
        if (context->backMode == OPAQUE) {
            const RECT cell =
                FillSurface(surface, RECT{x, y, x + extent.cx, y + extent.cy}, context->backColour);
            if (cell.right > cell.left)
                changed = cell;
        }
        const int baseline = y + engine.Ascent(pixels);
        int pen = x;
        for (char32_t code : codes) {
            const Glyph* glyph = engine.Find(code, pixels);
            BlendGlyph(surface, *glyph, pen, baseline, context->textColour, changed);
            pen += glyph->advance;
        }
    }
    if (changed.right > changed.left)
        context->SurfaceChanged(changed);
    return TRUE;
}

BOOL Measure(HDC hdc, const std::u32string& codes, SIZE* size) {
    std::shared_ptr<DeviceContext> context = FindDeviceContext(hdc);
    if (!context || !size)
        return FALSE;
    FontEngine& engine = FontEngine::Instance();
    std::lock_guard guard(engine.lock);
    if (!engine.Ready())
        return FALSE;
    *size = MeasureLocked(engine, codes, PixelsOf(*context));
    return TRUE;
}

} // namespace

} // namespace host

using namespace host;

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

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size) {
    if (!text || count < 0)
        return FALSE;
    return Measure(hdc, DecodeUtf16(text, count), size);
}
