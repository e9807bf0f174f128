/*
 * Keeps the glyph sprites of a text image and supplies the steps for building, turning, placing
 * and drawing them. Glyph bitmaps become 8-bit images that hold coverage only; the colour is given
 * when DrawGlyphSprite paints them. AddGlyph takes finished sprites into the list that DrawGlyphs
 * later walks, while Pen, Area and LineHeight carry the layout position from line to line in
 * horizontal or vertical text. The glyph switch is one value shared by the whole process and is
 * read and written atomically.
 */
#include "sprite/ERealFontImage.h"

#include "render/RendererContext.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

std::atomic<std::uint8_t> glyphSwitch{1};

constexpr char16_t kNoLineStartChars[] =
    u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョー～";
constexpr std::uint32_t kMaxCoverage = 255;
constexpr std::uint32_t kGrayLevels = 63;
// Glyph images past this side are refused, whatever the DIB claims.
constexpr std::int64_t kLargestGlyphSide = 0x4000;

std::int64_t DibRowBytes(std::int64_t bitCount, std::int64_t width) {
    // Rows of a DIB are padded to four bytes: 5 pixels of 8 bits take 8 bytes, and 10 pixels of 1
    // bit take 4.
    return ((bitCount * width + 31) / 8) & ~std::int64_t{3};
}

} // namespace

std::uint8_t GetGlyphSwitch() {
    return glyphSwitch.load();
}

void SetGlyphSwitch(std::uint8_t value) {
    glyphSwitch.store(value);
}

void ConvertGlyphCoverage(DAVImageInfo* image) {
    if (!image || image->BitsPerPixel != 8)
        return;
    for (std::int32_t y = 0; y < image->Height; ++y) {
        std::uint8_t* row = ImageRow(image, y);
        // Stretches levels 0 to 63 over 0 to 255: 32 becomes 129 and 63 becomes 255. Larger
        // values, such as 64 with its 259, are capped so that they do not wrap in the byte. The
        // image is changed in place.
        for (std::int32_t x = 0; x < image->Width; ++x)
            row[x] = static_cast<std::uint8_t>(
                std::min(kMaxCoverage, kMaxCoverage * row[x] / kGrayLevels));
    }
}

ERealFontImage::ERealFontImage() : noLineStart_(kNoLineStartChars) {}

ERealFontImage::~ERealFontImage() {
    if (memoryDC_)
        DeleteDC(memoryDC_);
}

EImageSprite* ERealFontImage::GetGlyph(unsigned index) const {
    // The index is unsigned, so a negative number passed in turns into a huge one and also yields
    // null.
    return index < glyphs_.GetCount() ? glyphs_.GetAt(index) : nullptr;
}

EImageSprite* ERealFontImage::CreateGlyphSprite() {
    return new EImageSprite;
}

void DrawGlyphSprite(PainterContext* painter, EImageSprite* glyph, POINT offset,
                     std::uint32_t colour, std::uint32_t transparency) {
    DAVImageInfo* image = glyph ? glyph->GetImageInfo() : nullptr;
    if (!painter || !image)
        return;
    const POINT at = glyph->GetPosition();
    SpriteDrawRecord record{};
    // The glyph's own position is relative to the offset, so the same sprites can be painted again
    // elsewhere, for instance in another colour.
    record.Flags = GlyphPaintFlags;
    record.X = at.x + offset.x;
    record.Y = at.y + offset.y;
    record.Source = image;
    // Both ends of the tone range get the same colour, so the glyph is painted in a single colour.
    record.ToneLow = record.ToneHigh = colour;
    record.Transparency = transparency;
    if (painter->PrepareDraw(painter, &record) == 0)
        painter->Draw(painter);
}

void ERealFontImage::AddGlyph(EImageSprite* glyph) {
    // Ownership passes here in either case: a glyph the list does not accept is deleted, so the
    // caller must not use or delete it afterwards.
    if (glyph && glyphs_.Add(glyph) < 0)
        delete glyph;
}

void ERealFontImage::DrawGlyphs(RendererContext* context, int first, int end) {
    if (!context)
        return;
    const int count = static_cast<int>(glyphs_.GetCount());
    // The range excludes `end`, and a negative `end` means up to the last glyph: of 10 glyphs, 2
    // and -1 draw 2 to 9. Both limits are cut to the glyphs there are.
    const int last = end < 0 ? count : std::min(end, count);
    for (int i = std::max(first, 0); i < last; ++i)
        glyphs_.GetAt(i)->Draw(context);
}

void ERealFontImage::NewLine(int indent) {
    // Vertical text runs down in columns that follow one another from right to left, so a new line
    // moves x back by the line height and restarts y at the top plus the indent.
    if (Vertical) {
        Pen.x -= LineHeight;
        Pen.y = Area.top + indent;
    } else {
        Pen.y += LineHeight;
        Pen.x = Area.left + indent;
    }
}

void ERealFontImage::SetNoLineStartChars(const char16_t* text) {
    noLineStart_ = text ? text : u"";
}

bool ERealFontImage::IsNoLineStartChar(char32_t code) const {
    // The comparison is against single UTF-16 units, so a code above 0xFFFF never matches.
    for (int i = 0; i < noLineStart_.GetLength(); ++i)
        if (noLineStart_.GetAt(i) == code)
            return true;
    return false;
}

// A new glyph sprite holding an empty 8-bit image of that size, or null.
EImageSprite* ERealFontImage::CreateGlyphOfSize(std::uint32_t format, std::int32_t width,
                                                std::int32_t height) {
    EImageSprite* glyph = CreateGlyphSprite();
    if (glyph && !glyph->CreateImage(format, width, height, 8, 0)) {
        delete glyph;
        return nullptr;
    }
    return glyph;
}

EImageSprite* ERealFontImage::CreateGlyphFromDIB(const BITMAPINFOHEADER* header, const void* bits,
                                                 std::size_t size) {
    if (!header || !bits || (header->biBitCount != 1 && header->biBitCount != 8))
        return nullptr;
    const std::int64_t width = header->biWidth, height = header->biHeight;
    // Negative sizes are refused too, so a top-down DIB, which has a negative height, is not
    // accepted. The limit also keeps the size product below well within 64 bits.
    if (width <= 0 || height <= 0 || width > kLargestGlyphSide || height > kLargestGlyphSide)
        return nullptr;
    const std::int64_t stride = DibRowBytes(header->biBitCount, width);
    // Checked before the first read, so the loops below stay inside `size` bytes.
    if (stride * height > static_cast<std::int64_t>(size))
        return nullptr;
    EImageSprite* glyph = CreateGlyphOfSize(ImageKindGrey, static_cast<std::int32_t>(width),
                                            static_cast<std::int32_t>(height));
    if (!glyph)
        return nullptr;
    const DAVImageInfo* image = glyph->GetImageInfo();
    const auto* source = static_cast<const std::uint8_t*>(bits);
    // Rows are taken in the order they are stored, the first one becoming image row 0.
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* in = source + y * stride;
        std::uint8_t* out = ImageRow(image, static_cast<std::int32_t>(y));
        if (header->biBitCount == 8) {
            // Only the pixels are copied, not the row's padding, and their values stay unscaled.
            std::memcpy(out, in, static_cast<std::size_t>(width));
            continue;
        }
        // The highest bit of a byte is the leftmost pixel: x 10 is read from byte 1, shifted right
        // by 5. Set bits become full coverage.
        for (std::int64_t x = 0; x < width; ++x)
            out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFF : 0;
    }
    return glyph;
}

// Turns the glyph a quarter clockwise into a new sprite and deletes the old one, so callers must
// go on with the returned pointer. If no new image can be made, the old glyph comes back unturned
// and still valid.
EImageSprite* ERealFontImage::RotateGlyphSprite(EImageSprite* glyph) {
    const DAVImageInfo* old = glyph ? glyph->GetImageInfo() : nullptr;
    if (!old)
        return glyph;
    EImageSprite* turned = CreateGlyphOfSize(old->Format, old->Height, old->Width);
    if (!turned)
        return glyph;
    const DAVImageInfo* image = turned->GetImageInfo();
    for (std::int32_t y = 0; y < image->Height; ++y) {
        std::uint8_t* out = ImageRow(image, y);
        // Column x of the result is an old row counted from the bottom: in a glyph 3 wide and 5
        // high, the top left pixel ends up at x 4, y 0 of an image 5 wide and 3 high.
        for (std::int32_t x = 0; x < image->Width; ++x)
            out[x] = ImageRow(old, old->Height - 1 - x)[y];
    }
    delete glyph;
    return turned;
}

int ERealFontImage::GetTextWidth(const char16_t* text) {
    if (!text)
        return 0;
    std::vector<Char> chars;
    BeginLayout(chars, text);
    // Measured into a local so that EndLayout still runs after BeginLayout before the result is
    // returned.
    const int width = TotalAdvance(chars);
    EndLayout();
    return width;
}
