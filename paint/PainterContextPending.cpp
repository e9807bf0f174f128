// Shapes are not built yet: their prepares refuse every request and leave the execute
// slots drawing nothing.
#include "paint/PainterContext.h"

namespace {

// Overwrites both slots whichever shape was asked for, so a routine installed by an earlier
// prepare cannot run after a refusal. The context is dereferenced unchecked and must not be null.
std::int32_t RefuseShape(PainterContext* context) {
    context->FillShape = &ShapeNotPrepared;
    context->OutlineShape = &ShapeNotPrepared;
    // Nonzero means refused, as in PainterPrepareDraw, which answers 0 on success.
    return 1;
}

} // namespace

std::int32_t PainterPrepareLine(PainterContext* context, std::int32_t, std::int32_t, std::int32_t,
                                std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    return RefuseShape(context);
}

std::int32_t PainterPrepareRectangle(PainterContext* context, const RECT*, std::uint32_t,
                                     std::uint32_t, std::uint32_t) {
    return RefuseShape(context);
}

std::int32_t PainterPrepareEllipse(PainterContext* context, const POINT*, const SIZE*,
                                   std::uint32_t, std::uint32_t, std::uint32_t) {
    return RefuseShape(context);
}

// The vertices and count are never read, so a null or empty polygon gets the same 1 as a valid
// one.
std::int32_t PainterPreparePolygon(PainterContext* context, const POINT*, std::int32_t,
                                   std::uint32_t, std::uint32_t, std::uint32_t) {
    return RefuseShape(context);
}
