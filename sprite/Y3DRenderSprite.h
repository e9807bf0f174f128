// A sprite that is also a 3-D polygon renderer: models are added and ordered through the
// renderer, and when its server draws it the ordered polygons are drawn into the server's
// destination. Its rectangle is the screen bounds of the last rendered polygons.
#pragma once

#include "render/Y3DRenderPolygon.h"
#include "sprite/ESprite.h"
#include "sprite/SpriteRect.h"

class Y3DRenderSprite : public ESprite, public Y3DRenderPolygon {
    QOR_DECLARE_CLASS_OF_TWO(Y3DRenderSprite, ESprite, Y3DRenderPolygon)

public:
    Y3DRenderSprite() = default;
    ~Y3DRenderSprite() override = default;

    void GetRectangle(RECT* out) override { *out = bounds_; }
    void Draw(RendererContext* context) override;
    // The base's rendering; then the bounds follow the drawable list and the parent
    // redraws the old and the new bounds.
    std::int32_t Render() override;

private:
    RECT bounds_ = EmptySpriteRect;
};
