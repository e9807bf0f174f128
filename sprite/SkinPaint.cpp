/*
 * Wraps a painter for one image: construction attaches the image as destination, each draw
 * prepares a request before running it, and destruction destroys the painter.
 */
#include "sprite/SkinPaint.h"

SkinCanvas::SkinCanvas(DAVImageInfo* target) : painter_(CreatePainterContext()) {
    if (!painter_ || !target)
        return;
    // The rectangle is inclusive, so a width of 10 ends at column 9.
    const RECT whole{0, 0, target->Width - 1, target->Height - 1};
    ready_ = painter_->AttachDestination(painter_, target, &whole, nullptr) == 0;
}

SkinCanvas::~SkinCanvas() {
    if (painter_)
        painter_->Destroy(painter_);
}

void SkinCanvas::Draw(DAVImageInfo* source, std::int32_t x, std::int32_t y, std::uint32_t flags,
                      const RECT* sourceRect) {
    if (!ready_ || !source)
        return;
    PaintRequest request{};
    request.Flags = flags;
    request.X = x;
    request.Y = y;
    request.Source = source;
    request.SourceRect = sourceRect;
    if (painter_->PrepareDraw(painter_, &request) == 0)
        painter_->Draw(painter_);
}
