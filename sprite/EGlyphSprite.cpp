/*
 * Holds one reference to a glyph image, taken in by the constructor or SetImage and released on
 * replacement or destruction, and paints it through a PainterContext.
 */
#include "sprite/EGlyphSprite.h"

#include "paint/PainterContext.h"

EGlyphSprite::~EGlyphSprite() {
    if (image_)
        ReleaseImageBuffer(image_);
}

void EGlyphSprite::SetImage(DAVImageBuffer* image) {
    // The old image is released first, so passing the one already held needs a second reference.
    if (image_)
        ReleaseImageBuffer(image_);
    image_ = image;
}

void EGlyphSprite::SetParameter(POINT position, std::uint32_t colour, std::uint32_t transparency) {
    position_ = position;
    colour_ = colour;
    transparency_ = transparency;
}

RECT EGlyphSprite::GetRect() const {
    if (!image_)
        return RECT{0, 0, -1, -1};
    // A 12x10 image at (5, 3) gives {5, 3, 16, 12}.
    return RECT{position_.x, position_.y, position_.x + image_->Width - 1,
                position_.y + image_->Height - 1};
}

int EGlyphSprite::Draw(PainterContext* painter, POINT offset, std::uint32_t colour,
                       std::uint32_t transparency) const {
    if (!painter || !image_)
        return 0;
    PaintRequest request{};
    request.Flags = GlyphPaintFlags;
    request.X = position_.x + offset.x;
    request.Y = position_.y + offset.y;
    request.Source = image_;
    request.ToneLow = request.ToneHigh = colour;
    request.Transparency = transparency;
    // A nonzero result skips the draw, and 0 is still returned.
    if (painter->PrepareDraw(painter, &request) == 0)
        painter->Draw(painter);
    return 0;
}
