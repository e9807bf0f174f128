// The text line: its state's back colour across the line and column 0's text in that
// state's text style and font. The band is rendered into an image of its own, as wide as
// the horizontal scroll can reach, and copied into the list at the scroll position; a
// scroll step thus lays out only the lines that come into view.
#include "sprite/EListViewSprite.h"

#include "sprite/ERealFontImage.h"
#include "sprite/SkinPaint.h"
#include "sprite/StyledText.h"

namespace {

constexpr std::uint32_t kOpaque = 0;
constexpr std::uint32_t kPlainFill = 0;
constexpr std::uint32_t kPlainCopy = 0;
constexpr std::uint32_t kBandBits = 32;

// Line bits 0x1 and 0x2 name the states normal, focus, pushed and pushed_focus in order.
int LineStateOf(std::uint32_t bits) {
    return int(bits & (ListLineFocus | ListLineSelected));
}

} // namespace

std::intptr_t EListViewSprite::ETextLine::Notify(EListViewSprite*, std::intptr_t a, std::intptr_t) {
    if (a == ListLineHidden)
        band_.DeleteImage();
    return 0;
}

DAVImageInfo* EListViewSprite::ETextLine::RenderBand(EListViewSprite& list, const BandKey& key) {
    if (band_.GetImageInfo() && kept_ == key)
        return band_.GetImageInfo();
    band_.DeleteImage();
    DAVImageInfo* band = band_.CreateImage(ListImageFormat, key.width, key.height, kBandBits, 0);
    SkinCanvas canvas(band);
    if (!band || !canvas.Ready())
        return nullptr;
    PainterContext* painter = canvas.Painter();
    painter->SetFlags(painter, key.flags);
    const EListViewItemStyle& item = list.GetListStyle().Items[key.state];
    const RECT whole{0, 0, key.width - 1, key.height - 1};
    if (painter->PrepareRectangle(painter, &whole, item.BackColour, kOpaque, kPlainFill) == 0)
        painter->FillShape(painter);
    const char16_t* text = GetText(0);
    if (text && *text) {
        ETextStyle style = item.Text;
        style.Text = text;
        ERealFontImage glyphs;
        OutputStyledTextInFont(&glyphs, &style, list.GetStateFont(key.state).GetFont(), nullptr);
        RenderStyledText(painter, &glyphs, &style);
    }
    kept_ = key;
    return band;
}

std::intptr_t EListViewSprite::ETextLine::Draw(EListViewSprite* list, RendererContext* context,
                                               std::int32_t index, std::int32_t y) {
    const DAVImageInfo* image = list ? list->GetImageInfo() : nullptr;
    const std::int32_t height = list ? list->GetItemHeight(index) : 0;
    if (!image || !context || height <= 0)
        return 0;
    PainterContext* painter = rc::GetPainter(context);
    const std::int32_t scroll = list->GetHorzScrollPos();
    const BandKey key{LineStateOf(state),
                      list->GetLookVersion(),
                      GetTextVersion(),
                      std::uint32_t(painter->GetFlags(painter)),
                      ClampedLength(std::int64_t{image->Width} + list->GetHorzScrollRange()),
                      height};
    DAVImageInfo* band = RenderBand(*list, key);
    if (!band)
        return 0;
    const RECT shown{scroll, 0, scroll + image->Width - 1, height - 1};
    PaintRequest request{};
    request.Flags = kPlainCopy;
    request.Y = y;
    request.Source = band;
    request.SourceRect = &shown;
    if (painter->PrepareDraw(painter, &request) == 0)
        painter->Draw(painter);
    return 0;
}
