// The two layout operations and the glyph making they share.
#include "sprite/ERealFontImage.h"

#include <algorithm>
#include <string>

namespace {

constexpr char32_t kLineFeed = 0x0A;
constexpr char32_t kSpace = 0x20;
constexpr char32_t kIdeographicSpace = 0x3000;
constexpr char32_t kHyphen = U'-';
// A FIXED holds its fraction first and its whole part second, so {0, 1} is 1.0 and outlines come
// back unscaled and unturned.
constexpr MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
constexpr DWORD kGdiError = static_cast<DWORD>(GDI_ERROR);
// Past this many kept glyphs the caches start again, once no glyph shows their images.
constexpr std::size_t kMaxCachedGlyphs = 8192;

bool IsAsciiLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

// Control codes and both kinds of space get no sprite. LayOutChar still moves the pen over the
// spaces.
bool TakesGlyph(char32_t c) {
    return c > kSpace && c != kIdeographicSpace;
}

} // namespace

// Splits the text into characters with their advances, with Font selected into the kept DC. It has
// to run before AdvanceOf, MakeGlyph or ScanLine, which rely on the DC, fontCache_ and hyphenRoom_
// set here, and EndLayout has to follow.
HDC ERealFontImage::BeginLayout(std::vector<Char>& chars, const char16_t* text) {
    if (!memoryDC_)
        memoryDC_ = CreateCompatibleDC(nullptr);
    previousFont_ = Font ? SelectObject(memoryDC_, Font) : nullptr;
    fontCache_ = &CacheOfFont();
    for (int i = 0; text[i]; ++i) {
        char32_t code = text[i];
        const int unit = i;
        // The terminating zero is no low surrogate, so looking one unit ahead stays inside the
        // text. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, while an unpaired surrogate is
        // kept as a code of its own.
        if (code >= 0xD800 && code < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        chars.push_back(Char{code, unit, AdvanceOf(code)});
    }
    INT room = 0;
    GetCharWidthW(memoryDC_, 0, 0, &room);
    hyphenRoom_ = room;
    return memoryDC_;
}

int ERealFontImage::TotalAdvance(const std::vector<Char>& chars) {
    int total = 0;
    for (const Char& c : chars)
        total += c.advance;
    return total;
}

// Puts the former font back so that Font is not left selected in the DC, which is itself kept for
// the next layout.
void ERealFontImage::EndLayout() {
    if (previousFont_)
        SelectObject(memoryDC_, previousFont_);
    previousFont_ = nullptr;
}

// Asks GDI twice, first for the size and then for the bits. Null means that this format gave no
// image.
EImageSprite* ERealFontImage::MakeGlyphOfFormat(char32_t code, UINT format, GLYPHMETRICS& metrics) {
    const DWORD size = GetGlyphOutlineW(memoryDC_, code, format, &metrics, 0, nullptr, &kIdentity);
    if (size == kGdiError)
        return nullptr;
    // An outline without pixels answers size 0. The buffer then still has 4 zeroed bytes, enough
    // for one aligned row.
    std::vector<std::uint8_t> bits(std::max<DWORD>(size, 4));
    if (size && GetGlyphOutlineW(memoryDC_, code, format, &metrics, size, bits.data(),
                                 &kIdentity) == kGdiError)
        return nullptr;
    const WORD bitCount = format == GGO_GRAY8_BITMAP ? 8 : 1;
    const std::uint64_t width = metrics.gmBlackBoxX, height = metrics.gmBlackBoxY;
    // Rows are padded to 4 bytes: a gray glyph 10 pixels wide takes 12 bytes a row, and a 1-bit
    // glyph 33 pixels wide takes 8.
    const std::uint64_t stride =
        format == GGO_GRAY8_BITMAP ? (width + 3) & ~std::uint64_t{3} : (width + 31) / 32 * 4;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = static_cast<LONG>(width);
    // Some outlines answer one row more than their black box.
    header.biHeight = static_cast<LONG>(size == stride * (height + 1) ? height + 1 : height);
    header.biPlanes = 1;
    header.biBitCount = bitCount;
    EImageSprite* glyph = CreateGlyphFromDIB(&header, bits.data(), bits.size());
    if (glyph && format == GGO_GRAY8_BITMAP)
        ConvertGlyphCoverage(glyph->GetImageInfo());
    return glyph;
}

ERealFontImage::FontCache& ERealFontImage::CacheOfFont() {
    // Laid-out sprites show images owned by the caches, so a full cache is dropped only while the
    // glyph list is empty. Until then it goes on growing past the limit.
    if (cachedGlyphs_ > kMaxCachedGlyphs && glyphs_.GetCount() == 0) {
        fontCaches_.clear();
        cachedGlyphs_ = 0;
    }
    LOGFONTA font{};
    if (Font && GetObjectA(Font, sizeof font, &font) != sizeof font)
        font = LOGFONTA{};
    // The raw bytes of the structure are the key, zero bytes included, hence the explicit length.
    // Elements of a std::map stay where they are, so the reference holds while other fonts are
    // added.
    return fontCaches_[std::string(reinterpret_cast<const char*>(&font), sizeof font)];
}

// One try_emplace both looks up and reserves the entry, so GDI is asked once per code and font
// until the caches are cleared.
int ERealFontImage::AdvanceOf(char32_t code) {
    const auto [at, added] = fontCache_->advances.try_emplace(code, 0);
    if (added) {
        INT advance = 0;
        GetCharWidthW(memoryDC_, code, code, &advance);
        at->second = advance;
    }
    return at->second;
}

// A new sprite on the kept image of the code in the current font and form.
ERealFontImage::Glyph ERealFontImage::MakeGlyph(char32_t code) {
    const bool gray = GetGlyphSwitch() && SmoothingAllowed;
    // Bit 32 of the key tells the gray form from the 1-bit one: 'A' is 0x100000041 in gray and
    // 0x41 otherwise. Turning smoothing on or off therefore never brings back a glyph of the other
    // form.
    const auto [at, added] =
        fontCache_->glyphs.try_emplace((std::uint64_t{gray} << 32) | code, CachedGlyph{});
    CachedGlyph& cached = at->second;
    // A code without an outline is stored too, with a null source, so that it is not asked for
    // again at each use.
    if (added) {
        const Glyph made = MakeNewGlyph(code);
        cached.source.reset(made.sprite);
        cached.metrics = made.metrics;
        ++cachedGlyphs_;
    }
    if (!cached.source)
        return Glyph{nullptr, cached.metrics};
    EImageSprite* sprite = CreateGlyphSprite();
    if (sprite)
        sprite->AttachImage(cached.source->GetImageInfo());
    return Glyph{sprite, cached.metrics};
}

// Falls back to the 1-bit form when the gray one fails. MakeGlyph keeps that result under the gray
// key, so the failed attempt is not repeated.
ERealFontImage::Glyph ERealFontImage::MakeNewGlyph(char32_t code) {
    Glyph glyph{nullptr, {}};
    if (GetGlyphSwitch() && SmoothingAllowed)
        glyph.sprite = MakeGlyphOfFormat(code, GGO_GRAY8_BITMAP, glyph.metrics);
    if (!glyph.sprite)
        glyph.sprite = MakeGlyphOfFormat(code, GGO_BITMAP, glyph.metrics);
    return glyph;
}

// Starts from the sprite's present parameters, so fields not set here keep their values. Scale and
// angles are reset, and the sprite then goes to the virtual AddGlyph.
void ERealFontImage::Place(EImageSprite* sprite, POINT position) {
    ESpriteParam param;
    sprite->GetParameter(&param);
    param.nFlags = GlyphPaintFlags;
    param.ptDstPos = position;
    param.ptRevCenter = POINT{0, 0};
    param.rHorzUnit = param.rVertUnit = 1.0f;
    param.rRevAngle = 0.0f;
    param.rCrossingAngle = 90.0f;
    param.rgbDimColor = param.rgbLightColor = GlyphColour;
    param.nTransparency = GlyphTransparency;
    sprite->SetParameter(param);
    AddGlyph(sprite);
}

// Tested before each line, not each character: a horizontal line that starts exactly at
// Area.bottom is still laid out in full.
bool ERealFontImage::PenInside() const {
    return Vertical ? Pen.x + LineHeight >= 0 : Pen.y <= Area.bottom;
}

// Measures from the pen without moving it and answers one past the last character of the line.
// Text that runs out before the edge is not broken at all.
ERealFontImage::LineBreak ERealFontImage::ScanLine(const std::vector<Char>& chars,
                                                   std::size_t start) {
    int along = Along();
    std::size_t i = start;
    for (; i < chars.size(); ++i) {
        // Control codes take no width. A line feed belongs to the line it ends, so the next line
        // starts after it.
        if (chars[i].code < kSpace) {
            if (chars[i].code == kLineFeed)
                return LineBreak{i + 1, true, false};
            continue;
        }
        if (along + chars[i].advance > Limit() + 1)
            break;
        along += chars[i].advance;
    }
    LineBreak line{i, false, false};
    if (i < chars.size()) {
        // PullBack comes first because it may shift the break, and it lowers along to match.
        // BreakWord then works from both new values.
        line.end = PullBack(chars, start, i, along);
        line.end = BreakWord(chars, start, line.end, along, line.hyphen);
    }
    return line;
}

// Moves the break back while the character after it may not start a line: a break just before a
// closing mark moves one back, and the character ahead of the mark goes down with it. If that
// takes more than MaxPullBack moves or would empty the line, the first break stands and along is
// unchanged. end must be a valid index.
std::size_t ERealFontImage::PullBack(const std::vector<Char>& chars, std::size_t start,
                                     std::size_t end, int& along) const {
    std::size_t b = end;
    int moved = along;
    for (int moves = 0; IsNoLineStartChar(chars[b].code) && chars[b].code >= kSpace; ++moves) {
        if (moves == MaxPullBack || b <= start + 1)
            return end;
        --b;
        moved -= chars[b].advance;
    }
    along = moved;
    return b;
}

// Keeps a word from being cut without a hyphen. With letters 10 wide, a limit of 100, hyphen room
// of 8 and "formatting" cut after 7 letters at 95, 103 is too far. One letter goes, 93 fits, and
// "format" stays with a hyphen.
std::size_t ERealFontImage::BreakWord(const std::vector<Char>& chars, std::size_t start,
                                      std::size_t end, int along, bool& hyphen) const {
    std::size_t after = 0, before = 0;
    while (end + after < chars.size() && IsAsciiLetter(chars[end + after].code))
        ++after;
    while (end - before > start && IsAsciiLetter(chars[end - before - 1].code))
        ++before;
    if (before > 2 && before + after >= static_cast<std::size_t>(MinHyphenWord)) {
        along += hyphenRoom_;
        std::size_t removed = 0;
        while (along > Limit() && removed < before)
            along -= chars[end - ++removed].advance;
        // At least one letter must remain ahead of the hyphen. Otherwise the whole word moves to
        // the next line, which leaves this line empty if the word began it.
        if (along <= Limit() && removed < before) {
            hyphen = true;
            return end - removed;
        }
    }
    return end - before;
}

void ERealFontImage::LayOutChar(const Char& c) {
    if (c.code < kSpace)
        return;
    if (TakesGlyph(c.code)) {
        Glyph glyph = MakeGlyph(c.code);
        const GLYPHMETRICS& m = glyph.metrics;
        if (glyph.sprite && Vertical) {
            // The position is worked out before the turn, because RotateGlyphSprite deletes the
            // sprite whose height is read here. After a clockwise turn the glyph's old top faces
            // right, so its old height is its extent to the left.
            const POINT at{Pen.x + m.gmptGlyphOrigin.y - glyph.sprite->GetImageInfo()->Height,
                           Pen.y + m.gmptGlyphOrigin.x};
            Place(RotateGlyphSprite(glyph.sprite), at);
        } else if (glyph.sprite) {
            // The baseline lies LineHeight below the pen: with the pen at 0, a line height of 16
            // and an origin 12 above the baseline, the glyph's top is at 4.
            Place(glyph.sprite,
                  POINT{Pen.x + m.gmptGlyphOrigin.x, Pen.y + LineHeight - m.gmptGlyphOrigin.y});
        }
    }
    Along() += Pitch ? Pitch : c.advance;
}

// Lays out line by line until the text or the area ends. Pen stays after the last character, so a
// following call continues there.
int ERealFontImage::OutputText(const char16_t* text) {
    if (!text)
        return 0;
    std::vector<Char> chars;
    BeginLayout(chars, text);
    std::size_t start = 0;
    bool lastEmpty = false;
    while (start < chars.size() && PenInside()) {
        LineBreak line = ScanLine(chars, start);
        // An empty line first only starts a new one, as the pen may have stood near the edge.
        // lastEmpty stays set after a forced character, so an area narrower than its characters
        // takes one per line.
        if (line.end == start && !line.lineFeed) {
            // A second empty line in a row takes one character.
            if (lastEmpty)
                line.end = start + 1;
            lastEmpty = true;
        } else {
            lastEmpty = false;
        }
        for (std::size_t i = start; i < line.end; ++i)
            LayOutChar(chars[i]);
        if (line.hyphen) {
            INT advance = 0;
            GetCharWidthW(memoryDC_, kHyphen, kHyphen, &advance);
            LayOutChar(Char{kHyphen, 0, advance});
        }
        // The last line gets no new line unless a line feed ended it.
        if (line.lineFeed || line.end < chars.size())
            NewLine(Indent);
        start = line.end;
    }
    EndLayout();
    // Characters are turned back into code units: stopping at the B of an A, a surrogate pair and
    // a B answers 3, not 2.
    return start < chars.size() ? chars[start].unit
                                : static_cast<int>(std::char_traits<char16_t>::length(text));
}

// Shares the spare width equally among the characters, half a share ahead of the first. A width of
// 100 with 4 characters totalling 70 gives 7 each and a start at x + 3; the remaining 2 pixels are
// not handed out. Text wider than width gets a negative share and closes up. Pen is not used.
int ERealFontImage::OutputJustifiedText(const char16_t* text, int x, int y, int width) {
    if (!text)
        return 0;
    std::vector<Char> chars;
    BeginLayout(chars, text);
    const int total = TotalAdvance(chars);
    const int spare = chars.empty() ? 0 : (width - total) / static_cast<int>(chars.size());
    int pen = x + (spare >> 1);
    for (const Char& c : chars) {
        if (c.code != kIdeographicSpace) {
            Glyph glyph = MakeGlyph(c.code);
            ABC abc{};
            GetCharABCWidthsW(memoryDC_, c.code, c.code, &abc);
            if (glyph.sprite)
                Place(glyph.sprite,
                      POINT{pen + abc.abcA, y + LineHeight - glyph.metrics.gmptGlyphOrigin.y - 1});
        }
        pen += c.advance + spare;
    }
    EndLayout();
    return 0;
}
