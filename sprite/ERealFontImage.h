// Text laid out into glyph sprites inside a rectangle: lines (or vertical columns from the
// right), breaking by width, keeping closing punctuation and small kana off the start of a
// line, hyphenating long Latin words, and single justified lines. Text is UTF-16; a
// surrogate pair is one character, and answers count code units.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EWideString.h"
#include "sprite/EImageSprite.h"

#include "host/gdi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct RendererContext;

// The paint flags of a glyph: its 8-bit coverage is the alpha of one colour.
constexpr std::uint32_t GlyphPaintFlags = PaintAlpha | PaintToneMap;

// The process-wide glyph switch (1 at start): gray-level glyphs are made only while it is
// set and the font image allows smoothing.
std::uint8_t GetGlyphSwitch();
void SetGlyphSwitch(std::uint8_t value);

// Gray levels 0-64 of a glyph image become 0-255 (63 and 64 both 255).
void ConvertGlyphCoverage(DAVImageInfo* image);

// Draws a glyph's image at its position plus offset in one colour, whatever its own
// parameters say (shadow, border and selection passes).
void DrawGlyphSprite(PainterContext* painter, EImageSprite* glyph, POINT offset,
                     std::uint32_t colour, std::uint32_t transparency);

class ERealFontImage : public QORObject {
    QOR_DECLARE_CLASS(ERealFontImage, QORObject)

public:
    ERealFontImage();
    ~ERealFontImage() override;
    ERealFontImage(const ERealFontImage&) = delete;
    ERealFontImage& operator=(const ERealFontImage&) = delete;

    // The index of the first code unit not laid out (0 for null).
    virtual int OutputText(const char16_t* text);
    virtual int OutputJustifiedText(const char16_t* text, int x, int y, int width);
    virtual EImageSprite* CreateGlyphSprite();
    virtual void AddGlyph(EImageSprite* glyph);

    int GetTextWidth(const char16_t* text);
    unsigned GetGlyphCount() const { return glyphs_.GetCount(); }
    EImageSprite* GetGlyph(unsigned index) const;
    void DeleteAllGlyphs() { glyphs_.DeleteAll(); }
    // end -1 = all.
    void DrawGlyphs(RendererContext* context, int first, int end);
    void NewLine(int indent);
    void SetNoLineStartChars(const char16_t* text);
    bool IsNoLineStartChar(char32_t code) const;
    // Turns a glyph a quarter turn clockwise into a new sprite; deletes the old one.
    EImageSprite* RotateGlyphSprite(EImageSprite* glyph);
    // A glyph of an 8-bit image from a 1- or 8-bit DIB of rows 4-byte aligned, top row first;
    // null when the header is not one of those or size bytes do not hold its rows.
    EImageSprite* CreateGlyphFromDIB(const BITMAPINFOHEADER* header, const void* bits,
                                     std::size_t size);

    // Set by callers.
    HFONT Font = nullptr; // not owned
    RECT Area{0, 0, 640, 480};
    std::uint32_t GlyphColour = 0xFFFFFF;
    std::uint32_t GlyphTransparency = 0;
    POINT Pen{0, 0};
    int LineHeight = 16;
    int Indent = 0;
    int Pitch = 0; // when not 0, every character advances by it
    int MinHyphenWord = 6;
    int MaxPullBack = 3;
    bool Vertical = false;
    bool SmoothingAllowed = true;

private:
    struct Char {
        char32_t code;
        int unit; // index of its first code unit
        int advance;
    };
    struct Glyph {
        EImageSprite* sprite;
        GLYPHMETRICS metrics;
    };
    struct LineBreak {
        std::size_t end;
        bool lineFeed;
        bool hyphen;
    };

    HDC BeginLayout(std::vector<Char>& chars, const char16_t* text);
    void EndLayout();
    static int TotalAdvance(const std::vector<Char>& chars);
    Glyph MakeGlyph(char32_t code);
    EImageSprite* CreateGlyphOfSize(std::uint32_t format, std::int32_t width, std::int32_t height);
    EImageSprite* MakeGlyphOfFormat(char32_t code, UINT format, GLYPHMETRICS& metrics);
    LineBreak ScanLine(const std::vector<Char>& chars, std::size_t start);
    std::size_t PullBack(const std::vector<Char>& chars, std::size_t start, std::size_t end,
                         int& along) const;
    std::size_t BreakWord(const std::vector<Char>& chars, std::size_t start, std::size_t end,
                          int along, bool& hyphen) const;
    void LayOutChar(const Char& c);
    void Place(EImageSprite* sprite, POINT position);
    bool PenInside() const;
    int& Along() { return Vertical ? Pen.y : Pen.x; }
    int Limit() const { return Vertical ? Area.bottom : Area.right; }

    // The glyphs and advances met so far, per font: keyed by its LOGFONTA, since a handle
    // may come back for another font. A laid-out glyph is a sprite of its own showing the
    // image of the one kept here, so a character's outline is asked for once.
    struct CachedGlyph {
        std::unique_ptr<EImageSprite> source; // null when the code has no outline
        GLYPHMETRICS metrics;
    };
    struct FontCache {
        std::unordered_map<char32_t, int> advances;
        std::unordered_map<std::uint64_t, CachedGlyph> glyphs; // by form and code
    };
    FontCache& CacheOfFont();
    int AdvanceOf(char32_t code);
    Glyph MakeNewGlyph(char32_t code);

    HDC memoryDC_ = nullptr;
    HGDIOBJ previousFont_ = nullptr;
    int hyphenRoom_ = 0;
    // Before the glyph list: glyphs show the kept images, so they go first.
    std::map<std::string, FontCache> fontCaches_;
    FontCache* fontCache_ = nullptr;
    std::size_t cachedGlyphs_ = 0;
    EObjArray<EImageSprite> glyphs_;
    EWideString noLineStart_;
};
