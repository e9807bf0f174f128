// The shape prepares (slots 11 to 14): each turns its shape into the row table, clipped,
// and leaves the choice of routines to ChooseShapeRoutines. Coordinates are summed with
// the origin in 64 bits and clamped before any conversion from double, so that extreme
// values draw their clipped part or nothing.
#include "paint/PainterShapes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Far beyond any clip, yet leaves room to add coordinates without overflow.
constexpr double kCoordinateLimit = 4611686018427387904.0; // 2^62

// Polygons with more vertices than this are refused rather than copied.
constexpr std::int32_t kMaxPolygonVertices = 1 << 20;

std::int64_t RoundClamped(double value) {
    if (!(value > -kCoordinateLimit))
        return -static_cast<std::int64_t>(kCoordinateLimit);
    if (value > kCoordinateLimit)
        return static_cast<std::int64_t>(kCoordinateLimit);
    return static_cast<std::int64_t>(std::nearbyint(value));
}

// Stores each new row's span; once a row has been stored, a row that misses the clip ends
// the shape.
class RowCollector {
public:
    explicit RowCollector(PainterContext* context) : c_(context), table_(context->Rows) {}

    // False when the shape has ended.
    bool Add(std::int64_t y, std::int64_t left, std::int64_t right) {
        const RECT& clip = c_->Clip;
        if (right < clip.left || left > clip.right)
            return count_ == 0;
        RowSpan& span = table_->Spans()[count_];
        span = RowSpan{};
        span.Left = static_cast<std::int32_t>(std::max<std::int64_t>(left, clip.left));
        span.Right = static_cast<std::int32_t>(std::min<std::int64_t>(right, clip.right));
        if (count_++ == 0)
            table_->FirstRow = static_cast<std::int32_t>(y);
        table_->LastRow = static_cast<std::int32_t>(y);
        return true;
    }

    // Chooses the routines when a row was stored.
    void Finish() {
        if (count_ > 0)
            ChooseShapeRoutines(c_);
    }

private:
    PainterContext* c_;
    RowSpanTable* table_;
    std::int64_t count_ = 0;
};

// What every prepare does first; false when there is no row table to fill.
bool BeginShape(PainterContext* c, std::uint32_t colour, std::uint32_t transparency,
                std::uint32_t flags) {
    c->FillShape = &ShapeNothing;
    c->OutlineShape = &ShapeNothing;
    c->ColourParam = colour;
    c->Transparency = transparency;
    c->EffectiveFlags = flags;
    return c->Rows != nullptr && c->Destination != nullptr;
}

// The columns a line row covers, from the previous row's end p to this row's end n.
std::pair<std::int64_t, std::int64_t> LineRowColumns(std::int64_t p, std::int64_t n, bool first) {
    if (first)
        return {std::min(p, n), std::max(p, n)};
    if (p < n)
        return {p + 1, n};
    if (p > n)
        return {n, p - 1};
    return {p, p};
}

} // namespace

std::int32_t PainterPrepareLine(PainterContext* c, std::int32_t x1, std::int32_t y1,
                                std::int32_t x2, std::int32_t y2, std::uint32_t colour,
                                std::uint32_t transparency, std::uint32_t flags) {
    if (!BeginShape(c, colour, transparency, flags))
        return 0;
    const RECT& clip = c->Clip;
    std::int64_t ax = std::int64_t{x1} + c->Origin.x, ay = std::int64_t{y1} + c->Origin.y;
    std::int64_t bx = std::int64_t{x2} + c->Origin.x, by = std::int64_t{y2} + c->Origin.y;
    if (ay > by) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    if (ay > clip.bottom || by < clip.top)
        return 0;
    const double slope = double(bx - ax) / double(by - ay + 1);
    if (ay < clip.top) {
        ax += RoundClamped(double(clip.top - ay) * slope);
        ay = clip.top;
    }
    by = std::min<std::int64_t>(by, clip.bottom);

    RowCollector rows(c);
    double x = double(ax);
    std::int64_t previous = ax;
    for (std::int64_t y = ay; y <= by; ++y) {
        x += slope;
        const std::int64_t n = RoundClamped(x);
        const auto [left, right] = LineRowColumns(previous, n, y == ay);
        previous = n;
        if (!rows.Add(y, left, right))
            break;
    }
    rows.Finish();
    return 0;
}

std::int32_t PainterPrepareRectangle(PainterContext* c, const RECT* rectangle, std::uint32_t colour,
                                     std::uint32_t transparency, std::uint32_t flags) {
    if (!BeginShape(c, colour, transparency, flags) || !rectangle)
        return 0;
    const RECT& clip = c->Clip;
    std::int64_t left = std::int64_t{rectangle->left} + c->Origin.x;
    std::int64_t right = std::int64_t{rectangle->right} + c->Origin.x;
    std::int64_t top = std::int64_t{rectangle->top} + c->Origin.y;
    std::int64_t bottom = std::int64_t{rectangle->bottom} + c->Origin.y;
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (right < clip.left || left > clip.right || bottom < clip.top || top > clip.bottom)
        return 0;
    top = std::max<std::int64_t>(top, clip.top);
    bottom = std::min<std::int64_t>(bottom, clip.bottom);
    RowCollector rows(c);
    for (std::int64_t y = top; y <= bottom; ++y)
        rows.Add(y, left, right);
    rows.Finish();
    return 0;
}

std::int32_t PainterPrepareEllipse(PainterContext* c, const POINT* centre, const SIZE* radii,
                                   std::uint32_t colour, std::uint32_t transparency,
                                   std::uint32_t flags) {
    if (!BeginShape(c, colour, transparency, flags) || !centre || !radii)
        return 0;
    const RECT& clip = c->Clip;
    const std::int64_t cx = std::int64_t{centre->x} + c->Origin.x;
    const std::int64_t cy = std::int64_t{centre->y} + c->Origin.y;
    const std::int64_t rx = std::abs(std::int64_t{radii->cx});
    const std::int64_t ry = std::abs(std::int64_t{radii->cy});
    const std::int64_t top = std::max<std::int64_t>(cy - ry, clip.top);
    const std::int64_t bottom = std::min<std::int64_t>(cy + ry, clip.bottom);
    if (top > bottom)
        return 0;
    const double aspect = ry ? double(rx) / double(ry) : 0.0;
    RowCollector rows(c);
    for (std::int64_t y = top; y <= bottom; ++y) {
        std::int64_t half = rx; // a flat ellipse is its centre row
        if (ry != 0) {
            double dy = double(y - cy);
            dy += dy > 0 ? -0.5 : dy < 0 ? 0.5 : 0.0;
            half = RoundClamped(std::sqrt(double(ry) * double(ry) - dy * dy) * aspect);
        }
        if (!rows.Add(y, cx - half, cx + half))
            break;
    }
    rows.Finish();
    return 0;
}

std::int32_t PainterPreparePolygon(PainterContext* c, const POINT* points, std::int32_t count,
                                   std::uint32_t colour, std::uint32_t transparency,
                                   std::uint32_t flags) {
    if (!BeginShape(c, colour, transparency, flags) || !points || count <= 0 ||
        count > kMaxPolygonVertices)
        return 0;
    auto* vertices = static_cast<float*>(
        qorHeapAllocate(c->Heap, static_cast<unsigned>(count) * 2 * sizeof(float), 0));
    if (!vertices)
        return 0;
    for (std::int32_t i = 0; i < count; ++i) {
        vertices[2 * i] = static_cast<float>(std::int64_t{points[i].x} + c->Origin.x);
        vertices[2 * i + 1] = static_cast<float>(std::int64_t{points[i].y} + c->Origin.y);
    }
    RowSpanTable* table = ScanlineTransfer(c->Rows, &c->Clip, count, vertices, nullptr, nullptr);
    qorHeapFree(c->Heap, vertices, 0);
    if (!table)
        return 0;
    // The ends are rounded to the nearest column.
    RowSpan* span = table->Spans();
    for (std::int32_t y = table->FirstRow; y <= table->LastRow; ++y, ++span) {
        span->Left += span->LeftFraction >= 0x8000 ? 1 : 0;
        span->Right += span->RightFraction >= 0x8000 ? 1 : 0;
        span->Right = std::min<std::int32_t>(span->Right, c->Clip.right);
        span->LeftFraction = span->RightFraction = 0;
    }
    ChooseShapeRoutines(c);
    return 0;
}
