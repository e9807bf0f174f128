// The text line: its state's back colour across the line and column 0's text in that
// state's text style and font, kept inside the line's band.
#include "sprite/EListViewSprite.h"

#include "sprite/ERealFontImage.h"
#include "sprite/StyledText.h"

namespace {

constexpr std::uint32_t kOpaque = 0;
constexpr std::uint32_t kPlainFill = 0;

// Line bits 0x1 and 0x2 name the states normal, focus, pushed and pushed_focus in order.
int LineStateOf(std::uint32_t bits) {
    return int(bits & (ListLineFocus | ListLineSelected));
}

void DrawLineText(PainterContext* painter, EListViewSprite& list, int state, const char16_t* text,
                  std::int32_t y) {
    ETextStyle style = list.GetListStyle().Items[state].Text;
    style.Text = text;
    style.TextRect = OffsetSpriteRect(style.TextRect, -list.GetHorzScrollPos(), y);
    ERealFontImage glyphs;
    OutputStyledTextInFont(&glyphs, &style, list.GetStateFont(state).GetFont(), nullptr);
    RenderStyledText(painter, &glyphs, &style);
}

} // namespace

std::intptr_t EListViewSprite::ETextLine::Draw(EListViewSprite* list, RendererContext* context,
                                               std::int32_t index, std::int32_t y) {
    const DAVImageInfo* image = list ? list->GetImageInfo() : nullptr;
    if (!image || !context)
        return 0;
    PainterContext* painter = rc::GetPainter(context);
    PainterAttachment drawing{};
    painter->GetAttachment(painter, &drawing);
    const RECT band{0, y, image->Width - 1, y + list->GetItemHeight(index) - 1};
    const RECT clip = IntersectSpriteRect(drawing.Clip, band);
    if (IsEmptySpriteRect(clip))
        return 0;
    // The paint context's own attach: a render context's painter slot attaches nothing.
    PainterAttachDestination(painter, drawing.Destination, &clip, drawing.DepthBuffer);
    const int state = LineStateOf(this->state);
    if (painter->PrepareRectangle(painter, &band, list->GetListStyle().Items[state].BackColour,
                                  kOpaque, kPlainFill) == 0)
        painter->FillShape(painter);
    const char16_t* text = GetText(0);
    if (text && *text)
        DrawLineText(painter, *list, state, text, y);
    PainterAttachDestination(painter, drawing.Destination, &drawing.Clip, drawing.DepthBuffer);
    return 0;
}
