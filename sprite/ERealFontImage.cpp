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

EGlyphSprite* ERealFontImage::GetGlyph(unsigned index) const {
    return index < glyphs_.GetCount() ? glyphs_.GetAt(index) : nullptr;
}

EGlyphSprite* ERealFontImage::CreateGlyphSprite() {
    return new EGlyphSprite;
}

void ERealFontImage::AddGlyph(EGlyphSprite* glyph) {
    if (glyph && glyphs_.Add(glyph) < 0)
        delete glyph;
}

void ERealFontImage::DrawGlyphs(RendererContext* context, int first, int end) {
    if (!context)
        return;
    const int count = static_cast<int>(glyphs_.GetCount());
    const int last = end < 0 ? count : std::min(end, count);
    for (int i = std::max(first, 0); i < last; ++i)
        glyphs_.GetAt(i)->Draw(&context->Painter);
}

void ERealFontImage::NewLine(int indent) {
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
    for (int i = 0; i < noLineStart_.GetLength(); ++i)
        if (noLineStart_.GetAt(i) == code)
            return true;
    return false;
}

EGlyphSprite* ERealFontImage::CreateGlyphFromDIB(const BITMAPINFOHEADER* header, const void* bits,
                                                 std::size_t size) {
    if (!header || !bits || (header->biBitCount != 1 && header->biBitCount != 8))
        return nullptr;
    const std::int64_t width = header->biWidth, height = header->biHeight;
    if (width <= 0 || height <= 0 || width > kLargestGlyphSide || height > kLargestGlyphSide)
        return nullptr;
    const std::int64_t stride = DibRowBytes(header->biBitCount, width);
    if (stride * height > static_cast<std::int64_t>(size))
        return nullptr;
    DAVImageBuffer* image = CreateImageBuffer(ImageKindGrey, static_cast<std::int32_t>(width),
                                              static_cast<std::int32_t>(height), 8, 0);
    EGlyphSprite* glyph = image ? CreateGlyphSprite() : nullptr;
    if (!glyph) {
        if (image)
            ReleaseImageBuffer(image);
        return nullptr;
    }
    glyph->SetImage(image);
    const auto* source = static_cast<const std::uint8_t*>(bits);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* in = source + y * stride;
        std::uint8_t* out = ImageRow(image, static_cast<std::int32_t>(y));
        if (header->biBitCount == 8) {
            std::memcpy(out, in, static_cast<std::size_t>(width));
            continue;
        }
        for (std::int64_t x = 0; x < width; ++x)
            out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFF : 0;
    }
    return glyph;
}

EGlyphSprite* ERealFontImage::RotateGlyphSprite(EGlyphSprite* glyph) {
    DAVImageBuffer* old = glyph ? glyph->GetImage() : nullptr;
    if (!old)
        return glyph;
    DAVImageBuffer* image =
        CreateImageBuffer(old->Format, old->Height, old->Width, old->BitsPerPixel, 0);
    EGlyphSprite* turned = image ? CreateGlyphSprite() : nullptr;
    if (!turned) {
        if (image)
            ReleaseImageBuffer(image);
        return glyph;
    }
    turned->SetImage(image);
    for (std::int32_t y = 0; y < image->Height; ++y) {
        std::uint8_t* out = ImageRow(image, y);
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
    const int width = TotalAdvance(chars);
    EndLayout();
    return width;
}
