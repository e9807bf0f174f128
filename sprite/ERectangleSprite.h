// A filled rectangle in one colour: the text edit's caret among others.
#pragma once

#include "sprite/EShapeSprite.h"

class ERectangleSprite : public EShapeSprite {
    QOR_DECLARE_CLASS(ERectangleSprite, EShapeSprite)

public:
    ERectangleSprite() = default;

    void GetRectangle(RECT* out) override;
    void Draw(RendererContext* context) override;

    // Inclusive, in the parent. The parent redraws the old and the new area.
    void SetRect(const RECT& rectangle);
    const RECT& GetRect() const { return rectangle_; }

private:
    RECT rectangle_{0, 0, 0, 0};
};
