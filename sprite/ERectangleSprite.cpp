/*
 * Gives one-colour shapes their colour, transparency and drawing, and calls UpdateRect around
 * changes so that the areas they touch are redrawn.
 */
#include "sprite/ERectangleSprite.h"

#include "paint/PainterContext.h"
#include "sprite/EImageSprite.h"

bool EShapeSprite::IsVisible() {
    return ESprite::IsVisible() && transparency_ < SpriteInvisibleTransparency;
}

void EShapeSprite::SetColor(std::uint32_t colour) {
    colour_ = colour;
    UpdateRect(nullptr);
}

void EShapeSprite::SetTransparency(std::uint32_t transparency) {
    // A shape turning invisible has its last drawn area redrawn while it still counts.
    if (transparency >= SpriteInvisibleTransparency)
        UpdateRect(nullptr);
    transparency_ = transparency;
    UpdateRect(nullptr);
}

void ERectangleSprite::GetRectangle(RECT* out) {
    *out = rectangle_;
}

void ERectangleSprite::Draw(RendererContext* context) {
    if (transparency_ >= SpriteInvisibleTransparency)
        return;
    PainterContext* painter = rc::GetPainter(context);
    // Only an answer of 0 lets the fill go ahead.
    if (painter->PrepareRectangle(painter, &rectangle_, colour_, transparency_, fillFlags_) == 0)
        painter->FillShape(painter);
}

void ERectangleSprite::SetRect(const RECT& rectangle) {
    // This call has to come before the assignment, while rectangle_ still holds the old area.
    UpdateRect(nullptr);
    rectangle_ = rectangle;
    UpdateRect(nullptr);
}
