// The text line and the line of columns: their state's back colour across the line and
// their texts in that state's text style and font. The band is rendered into an image of
// its own, as wide as the list, for the horizontal scroll it shows, and copied into the
// list; a vertical scroll step thus lays out only the lines that come into view.
#include "sprite/EListViewSprite.h"

#include "sprite/ERealFontImage.h"
#include "sprite/SkinPaint.h"
#include "sprite/StyledText.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint32_t kOpaque = 0;
constexpr std::uint32_t kPlainFill = 0;
constexpr std::uint32_t kPlainCopy = 0;
constexpr std::uint32_t kBandBits = 32;

// Line bits 0x1 and 0x2 name the states normal, focus, pushed and pushed_focus in order.
int LineStateOf(std::uint32_t bits) {
    return int(bits & (ListLineFocus | ListLineSelected));
}

LONG ClampToLong(std::int64_t value) {
    return LONG(std::clamp<std::int64_t>(value, std::numeric_limits<LONG>::min(),
                                         std::numeric_limits<LONG>::max()));
}

RECT WholeOf(const DAVImageInfo* image) {
    return RECT{0, 0, image->Width - 1, image->Height - 1};
}

// The text laid out in the state's text style and font inside `area`.
void DrawLineText(EListViewSprite& list, PainterContext* painter, int state, const char16_t* text,
                  const RECT& area) {
    if (!text || !*text)
        return;
    ETextStyle style = list.GetListStyle().Items[state].Text;
    style.Text = text;
    style.TextRect = area;
    ERealFontImage glyphs;
    OutputStyledTextInFont(&glyphs, &style, list.GetStateFont(state).GetFont(), nullptr);
    RenderStyledText(painter, &glyphs, &style);
}

} // namespace

// --- The text line ---

std::intptr_t EListViewSprite::ETextLine::Notify(EListViewSprite*, std::intptr_t a, std::intptr_t) {
    if (a == ListLineHidden)
        band_.DeleteImage();
    return 0;
}

void EListViewSprite::ETextLine::DrawTexts(EListViewSprite& list, PainterContext* painter,
                                           int state, std::int32_t scroll) {
    const RECT& area = list.GetListStyle().Items[state].Text.TextRect;
    DrawLineText(list, painter, state, GetText(0),
                 RECT{ClampToLong(std::int64_t{area.left} - scroll), area.top,
                      ClampToLong(std::int64_t{area.right} - scroll), area.bottom});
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
    const RECT whole = WholeOf(band);
    const std::uint32_t back = list.GetListStyle().Items[key.state].BackColour;
    if (painter->PrepareRectangle(painter, &whole, back, kOpaque, kPlainFill) == 0)
        painter->FillShape(painter);
    DrawTexts(list, painter, key.state, key.scroll);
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
    const BandKey key{LineStateOf(state),
                      list->GetLookVersion(),
                      GetTextVersion(),
                      std::uint32_t(painter->GetFlags(painter)),
                      image->Width,
                      height,
                      list->GetHorzScrollPos()};
    DAVImageInfo* band = RenderBand(*list, key);
    if (!band)
        return 0;
    PaintRequest request{};
    request.Flags = kPlainCopy;
    request.Y = y;
    request.Source = band;
    if (painter->PrepareDraw(painter, &request) == 0)
        painter->Draw(painter);
    return 0;
}

// --- The line of columns ---

EListViewSprite::EColumnLine::EColumnLine(std::initializer_list<const char16_t*> texts) {
    std::int32_t column = 0;
    for (const char16_t* text : texts)
        SetText(column++, text);
}

void EListViewSprite::EColumnLine::DrawTexts(EListViewSprite& list, PainterContext* painter,
                                             int state, std::int32_t scroll) {
    DAVImageInfo* band = painter->Destination;
    const RECT whole = WholeOf(band);
    // The margins the style leaves inside a line as wide as the list.
    const RECT& area = list.GetListStyle().Items[state].Text.TextRect;
    const std::int64_t rightMargin =
        std::max<std::int64_t>(0, std::int64_t{whole.right} - area.right);
    std::int64_t left = -std::int64_t{scroll};
    for (std::int32_t column = 0; column < list.GetColumnCount() && left <= whole.right; ++column) {
        const std::int64_t right = left + list.GetColumnWidth(column) - 1;
        const RECT cell{ClampToLong(left), whole.top, ClampToLong(right), whole.bottom};
        left = right + 1;
        const RECT clip = IntersectSpriteRect(cell, whole);
        if (IsEmptySpriteRect(clip))
            continue;
        painter->AttachDestination(painter, band, &clip, nullptr);
        DrawLineText(list, painter, state, GetText(column),
                     RECT{ClampToLong(std::int64_t{cell.left} + area.left), area.top,
                          ClampToLong(right - rightMargin), area.bottom});
    }
    painter->AttachDestination(painter, band, &whole, nullptr);
}
