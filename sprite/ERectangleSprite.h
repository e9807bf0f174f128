// A filled rectangle in one colour: the text edit's caret.
#pragma once

#include "sprite/ESprite.h"

#include <cstdint>

class ERectangleSprite : public ESprite {
    QOR_DECLARE_CLASS(ERectangleSprite, ESprite)

public:
    ERectangleSprite() = default;

    void GetRectangle(RECT* out) override;
    void Draw(RendererContext* context) override;

    // Inclusive, in the parent. The parent redraws the old and the new area.
    void SetRectangle(const RECT& rectangle);
    const RECT& GetRect() const { return rectangle_; }
    void SetColour(std::uint32_t colour);
    std::uint32_t GetColour() const { return colour_; }
    // 0 opaque to 256 invisible.
    void SetTransparency(std::uint32_t transparency);
    std::uint32_t GetTransparency() const { return transparency_; }

private:
    RECT rectangle_ = EmptySpriteRect;
    std::uint32_t colour_ = 0xFF000000;
    std::uint32_t transparency_ = 0;
};
