#include "sprite/ERectangleSprite.h"

#include "paint/PainterContext.h"
#include "sprite/EImageSprite.h"

void ERectangleSprite::GetRectangle(RECT* out) {
    *out = rectangle_;
}

void ERectangleSprite::Draw(RendererContext* context) {
    if (transparency_ >= SpriteInvisibleTransparency || IsEmptySpriteRect(rectangle_))
        return;
    PainterContext* painter = rc::GetPainter(context);
    constexpr std::uint32_t kPlainFill = 0;
    if (painter->PrepareRectangle(painter, &rectangle_, colour_, transparency_, kPlainFill) == 0)
        painter->FillShape(painter);
}

void ERectangleSprite::SetRectangle(const RECT& rectangle) {
    UpdateRect(nullptr);
    rectangle_ = rectangle;
    UpdateRect(nullptr);
}

void ERectangleSprite::SetColour(std::uint32_t colour) {
    colour_ = colour;
    UpdateRect(nullptr);
}

void ERectangleSprite::SetTransparency(std::uint32_t transparency) {
    if (transparency == transparency_)
        return;
    transparency_ = transparency;
    UpdateRect(nullptr);
}
