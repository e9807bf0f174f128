// Scan conversion of a convex polygon into a row table: the polygon is clipped to the
// rectangle, then two edge walkers go down its left and right sides from the top vertex,
// one row at a time, in 16.16 fixed point.
#include "paint/RowSpanTable.h"

#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <new>

namespace {

struct ClipVertex {
    float x, y;
    std::uint8_t colour[8];
    float normal[4];
};

// The plain form carries the first three channels of each colour and no normals.
enum class Form { Plain, Full };

constexpr bool IsColourChannelKept(Form form, int channel) {
    return form == Form::Full || (channel & 3) != 3;
}

template <Form form>
ClipVertex Intersect(const ClipVertex& p, const ClipVertex& c, float bound, bool alongY) {
    const float pa = alongY ? p.y : p.x, ca = alongY ? c.y : c.x;
    const float t = (bound - pa) / (ca - pa);
    ClipVertex v{};
    if (alongY) {
        v.y = bound;
        v.x = p.x + (c.x - p.x) * t;
    } else {
        v.x = bound;
        v.y = p.y + (c.y - p.y) * t;
    }
    const int r = RoundToInt(t * 128.0f);
    for (int i = 0; i < 8; ++i) {
        if (!IsColourChannelKept(form, i))
            continue;
        const auto difference = static_cast<std::int16_t>(c.colour[i] - p.colour[i]);
        const auto moved = static_cast<std::int16_t>(difference * r);
        v.colour[i] = static_cast<std::uint8_t>(std::clamp(p.colour[i] + (moved >> 7), 0, 255));
    }
    for (int i = 0; i < 4; ++i)
        v.normal[i] = p.normal[i] + (c.normal[i] - p.normal[i]) * t;
    return v;
}

// One pass against the two bounds of an axis; the output holds at most twice the input.
template <Form form>
std::size_t ClipPass(const ClipVertex* in, std::size_t count, ClipVertex* out, bool alongY,
                     float low, float high) {
    const auto side = [&](const ClipVertex& v) {
        const float a = alongY ? v.y : v.x;
        return a < low ? -1 : a > high ? 1 : 0;
    };
    std::size_t n = 0;
    const ClipVertex* p = &in[count - 1];
    int ps = side(*p);
    for (std::size_t i = 0; i < count; ++i) {
        const ClipVertex& c = in[i];
        const int cs = side(c);
        if (cs == 0 || cs != ps) {
            if (ps != 0)
                out[n++] = Intersect<form>(*p, c, ps < 0 ? low : high, alongY);
            out[n++] = cs == 0 ? c : Intersect<form>(*p, c, cs < 0 ? low : high, alongY);
        }
        p = &c;
        ps = cs;
    }
    return n;
}

struct FixedVertex {
    std::int64_t x, y; // 16.16
    const ClipVertex* attributes;
};

std::int64_t RowOf(std::int64_t y) {
    return y >> 16;
}

// One end of the current row: x in 16.16, colours as 16-bit values with 7 fraction bits,
// normals scaled to 2.14.
struct alignas(16) EdgeEnd {
    std::int16_t colour[8];
    float normal[4];
    std::int64_t x;
};

struct Walker {
    EdgeEnd at;
    EdgeEnd step;
    int from = 0;
    int to = 0;
    int direction = 1;
    std::int64_t rows = 0;
};

template <Form form> void SetEnd(EdgeEnd& end, const FixedVertex& v) {
    end.x = v.x;
    for (int i = 0; i < 8; ++i)
        end.colour[i] = IsColourChannelKept(form, i)
                            ? static_cast<std::int16_t>(v.attributes->colour[i] << 7)
                            : 0;
    for (int i = 0; i < 4; ++i)
        end.normal[i] = v.attributes->normal[i] * 16384.0f;
}

// The edge from a to b seen from the row after a's: x where it crosses each integer y,
// colours and normals stepped per row.
template <Form form>
void SetUpEdge(Walker& w, const FixedVertex& a, const FixedVertex& b, std::int64_t row) {
    const std::int64_t dy = std::max<std::int64_t>(b.y - a.y, 1);
    const std::int64_t advance = 0xFFFF - (a.y & 0xFFFF);
    const std::int64_t dx = b.x - a.x;
    EdgeEnd start, end;
    SetEnd<form>(start, a);
    SetEnd<form>(end, b);
    w.at = start;
    w.step = EdgeEnd{};
    if (RowOf(b.y) == row) {
        w.rows = 1;
        w.at.x = a.x + static_cast<std::int64_t>(static_cast<__int128>(dx) * advance / dy);
        for (int i = 0; i < 8; ++i)
            w.at.colour[i] = static_cast<std::int16_t>(
                start.colour[i] + (std::int64_t{end.colour[i]} - start.colour[i]) * advance / dy);
        const float t = static_cast<float>(advance) / static_cast<float>(dy);
        for (int i = 0; i < 4; ++i)
            w.at.normal[i] = start.normal[i] + (end.normal[i] - start.normal[i]) * t;
        return;
    }
    w.rows = RowOf(b.y) - row + 1;
    const auto slope = static_cast<std::int64_t>(static_cast<__int128>(dx) * 65536 / dy);
    w.step.x = slope;
    w.at.x = a.x + static_cast<std::int64_t>(static_cast<__int128>(slope) * advance / 65536);
    for (int i = 0; i < 8; ++i) {
        const std::int64_t step = (std::int64_t{end.colour[i]} - start.colour[i]) / w.rows;
        w.step.colour[i] = static_cast<std::int16_t>(step);
        w.at.colour[i] = static_cast<std::int16_t>(start.colour[i] + step * advance / 65536);
    }
    const float fraction = static_cast<float>(advance) / 65536.0f;
    for (int i = 0; i < 4; ++i) {
        w.step.normal[i] = (end.normal[i] - start.normal[i]) / static_cast<float>(w.rows);
        w.at.normal[i] = start.normal[i] + w.step.normal[i] * fraction;
    }
}

template <Form form> void Step(Walker& w) {
    w.at.x += w.step.x;
    if constexpr (form == Form::Full) {
        auto* colour = reinterpret_cast<__m128i*>(w.at.colour);
        _mm_store_si128(colour,
                        _mm_add_epi16(_mm_load_si128(colour),
                                      _mm_load_si128(reinterpret_cast<__m128i*>(w.step.colour))));
        _mm_store_ps(w.at.normal, _mm_add_ps(_mm_load_ps(w.at.normal), _mm_load_ps(w.step.normal)));
    } else {
        for (int i = 0; i < 8; ++i)
            w.at.colour[i] = static_cast<std::int16_t>(w.at.colour[i] + w.step.colour[i]);
    }
}

// Moves the walker on to its next edge that reaches the row; false when it meets the
// other walker, which ends the polygon.
template <Form form>
bool Advance(Walker& w, const Walker& other, const FixedVertex* v, int count, std::int64_t row) {
    w.from = w.to;
    for (;;) {
        const int candidate = (w.from + w.direction + count) % count;
        if (candidate == other.from)
            return false;
        if (RowOf(v[candidate].y) < row) {
            w.from = candidate;
            continue;
        }
        w.to = candidate;
        SetUpEdge<form>(w, v[w.from], v[candidate], row);
        return true;
    }
}

struct Output {
    RowSpan* spans;
    const RECT* clip;
    bool normals;
};

// Writes one row from its two ends: clamped into the clip's columns and ordered left to
// right.
template <Form form>
void StoreRow(RowSpan& span, const Output& out, const EdgeEnd& first, const EdgeEnd& second) {
    struct End {
        std::int32_t column;
        std::uint32_t fraction;
        const EdgeEnd* attributes;
    };
    const auto clamp = [&](const EdgeEnd& e, bool isFirst) {
        std::int64_t column = e.x >> 16;
        std::uint32_t fraction = static_cast<std::uint32_t>(e.x & 0xFFFF);
        if (column < out.clip->left) {
            column = out.clip->left;
            fraction = 0;
        } else if (column > out.clip->right) {
            column = out.clip->right;
            fraction = form == Form::Plain && isFirst ? 0 : 0xFFFF;
        }
        return End{static_cast<std::int32_t>(column), fraction, &e};
    };
    End left = clamp(first, true), right = clamp(second, false);
    if (left.column > right.column ||
        (left.column == right.column && left.fraction > right.fraction))
        std::swap(left, right);
    span.Left = left.column;
    span.LeftFraction = left.fraction;
    span.Right = right.column;
    span.RightFraction = right.fraction;
    const auto colours = [](std::uint8_t* to, const EdgeEnd& e) {
        if constexpr (form == Form::Full) {
            const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(e.colour));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to),
                             _mm_packus_epi16(_mm_srai_epi16(c, 7), _mm_setzero_si128()));
        } else {
            for (int i = 0; i < 8; ++i)
                to[i] = static_cast<std::uint8_t>(std::clamp(e.colour[i] >> 7, 0, 255));
        }
    };
    colours(span.LeftColours, *left.attributes);
    colours(span.RightColours, *right.attributes);
    if (form == Form::Full && out.normals) {
        const auto normals = [](std::int16_t* to, const EdgeEnd& e) {
            const __m128i n = _mm_cvtps_epi32(_mm_max_ps(
                _mm_min_ps(_mm_load_ps(e.normal), _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packs_epi32(n, n));
        };
        normals(span.LeftNormal, *left.attributes);
        normals(span.RightNormal, *right.attributes);
    }
}

// A row whose ends are the leftmost and rightmost of the given vertices.
template <Form form>
void StoreExtremes(RowSpan& span, const Output& out, const FixedVertex* v, int count,
                   bool (*chosen)(const FixedVertex&, std::int64_t), std::int64_t line) {
    const FixedVertex *leftmost = nullptr, *rightmost = nullptr;
    for (int i = 0; i < count; ++i) {
        if (!chosen(v[i], line))
            continue;
        if (!leftmost || v[i].x < leftmost->x)
            leftmost = &v[i];
        if (!rightmost || v[i].x > rightmost->x)
            rightmost = &v[i];
    }
    EdgeEnd first, second;
    SetEnd<form>(first, *leftmost);
    SetEnd<form>(second, *rightmost);
    StoreRow<form>(span, out, first, second);
}

// Scratch for the clipped vertex lists: on the stack for ordinary polygons.
class VertexScratch {
public:
    explicit VertexScratch(std::size_t count) {
        if (count <= kLocal)
            data_ = local_;
        else
            data_ = heap_ = new (std::nothrow) ClipVertex[count];
    }
    ~VertexScratch() { delete[] heap_; }
    ClipVertex* data() const { return data_; }

private:
    static constexpr std::size_t kLocal = 112;
    ClipVertex local_[kLocal];
    ClipVertex* heap_ = nullptr;
    ClipVertex* data_;
};

template <Form form>
RowSpanTable* Transfer(RowSpanTable* table, const RECT* clip, std::int32_t count,
                       const float* vertices, const std::uint8_t* colours, const float* normals) {
    if (!table || !clip || count < 3 || !vertices || clip->right < clip->left ||
        clip->bottom < clip->top)
        return nullptr;
    const std::size_t n = static_cast<std::size_t>(count);
    VertexScratch scratch(7 * n);
    if (!scratch.data())
        return nullptr;
    ClipVertex* input = scratch.data();
    for (std::size_t i = 0; i < n; ++i) {
        ClipVertex& v = input[i];
        v = ClipVertex{vertices[2 * i], vertices[2 * i + 1], {}, {}};
        if (!std::isfinite(v.x) || !std::isfinite(v.y))
            return nullptr;
        if (colours)
            for (int c = 0; c < 8; ++c)
                v.colour[c] = IsColourChannelKept(form, c) ? colours[8 * i + c] : 0;
        if (normals && form == Form::Full) {
            const float* nv = normals + 4 * i;
            const float length = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
            for (int c = 0; c < 4; ++c)
                v.normal[c] = length > 0.0f ? nv[c] / length : nv[c];
        }
    }

    // A pixel column c covers c <= x < c + 1.
    const float left = static_cast<float>(clip->left), top = static_cast<float>(clip->top);
    const float right = static_cast<float>(std::int64_t{clip->right} + 1);
    const float bottom = static_cast<float>(std::int64_t{clip->bottom} + 1);
    ClipVertex* band = input + n;
    const std::size_t inBand = ClipPass<form>(input, n, band, true, top, bottom);
    if (inBand < 3)
        return nullptr;
    ClipVertex* clipped = band + inBand;
    const std::size_t inClip = ClipPass<form>(band, inBand, clipped, false, left, right);
    if (inClip < 3)
        return nullptr;

    // The fixed-point list reuses the input's room, which is no longer needed.
    std::unique_ptr<FixedVertex[]> fixedHeap;
    FixedVertex fixedLocal[64];
    FixedVertex* v = fixedLocal;
    if (inClip > 64) {
        fixedHeap.reset(new (std::nothrow) FixedVertex[inClip]);
        if (!fixedHeap)
            return nullptr;
        v = fixedHeap.get();
    }
    int topIndex = 0;
    const int m = static_cast<int>(inClip);
    for (int i = 0; i < m; ++i) {
        v[i] = FixedVertex{RoundToInt64(static_cast<double>(clipped[i].x) * 65536.0),
                           RoundToInt64(static_cast<double>(clipped[i].y) * 65536.0), &clipped[i]};
        if (v[i].y < v[topIndex].y)
            topIndex = i;
    }

    const Output out{table->Spans(), clip, normals != nullptr};
    const std::int64_t topY = v[topIndex].y;
    std::int64_t row = RowOf(topY) + 1;
    std::int64_t firstRow = std::max<std::int64_t>(row, clip->top);
    std::int64_t lastRow = row - 1;
    std::size_t written = 0;

    Walker a, b;
    a.from = a.to = b.from = b.to = topIndex;
    b.direction = -1;
    const bool flat = !Advance<form>(a, b, v, m, row);
    if (flat) {
        const bool onLine =
            std::all_of(v, v + m, [&](const FixedVertex& p) { return p.y == topY; });
        const std::int64_t flatRow = RowOf(topY);
        if (form == Form::Full && !onLine && flatRow >= clip->top && flatRow <= clip->bottom) {
            StoreExtremes<form>(
                out.spans[0], out, v, m, [](const FixedVertex&, std::int64_t) { return true; }, 0);
            firstRow = lastRow = flatRow;
        } else if (!onLine && topY == std::int64_t{clip->top} << 16) {
            // Cut by the clip's top within its first band, the polygon still covers that
            // row's samples: dropping it left a hole along the top of a closed mesh.
            StoreExtremes<form>(
                out.spans[0], out, v, m,
                [](const FixedVertex& p, std::int64_t line) { return p.y == line; }, topY);
            firstRow = lastRow = clip->top;
        }
    } else {
        if (topY == std::int64_t{clip->top} << 16) {
            StoreExtremes<form>(
                out.spans[written++], out, v, m,
                [](const FixedVertex& p, std::int64_t line) { return p.y == line; }, topY);
            firstRow = lastRow = clip->top;
        }
        bool walking = Advance<form>(b, a, v, m, row);
        while (walking && row <= clip->bottom) {
            StoreRow<form>(out.spans[written], out, a.at, b.at);
            if (row >= clip->top)
                ++written;
            lastRow = row++;
            for (Walker* w : {&a, &b}) {
                Walker& other = w == &a ? b : a;
                if (--w->rows == 0) {
                    if (!Advance<form>(*w, other, v, m, row)) {
                        walking = false;
                        break;
                    }
                } else {
                    Step<form>(*w);
                }
            }
        }
    }

    table->FirstRow = static_cast<std::int32_t>(firstRow);
    table->LastRow = static_cast<std::int32_t>(lastRow);
    if (firstRow > clip->bottom || lastRow < clip->top || lastRow < firstRow)
        return nullptr;
    return table;
}

} // namespace

RowSpanTable* ScanlineTransferPlain(RowSpanTable* table, const RECT* clip, std::int32_t count,
                                    const float* vertices, const std::uint8_t* colours,
                                    const float* normals) {
    return Transfer<Form::Plain>(table, clip, count, vertices, colours, normals);
}

RowSpanTable* ScanlineTransferSSE(RowSpanTable* table, const RECT* clip, std::int32_t count,
                                  const float* vertices, const std::uint8_t* colours,
                                  const float* normals) {
    return Transfer<Form::Full>(table, clip, count, vertices, colours, normals);
}

RowSpanTable* ScanlineTransfer(RowSpanTable* table, const RECT* clip, std::int32_t count,
                               const float* vertices, const std::uint8_t* colours,
                               const float* normals) {
    if (GetEnabledProcessorBits() & KMW_PROCESSOR_SSE)
        return ScanlineTransferSSE(table, clip, count, vertices, colours, normals);
    return ScanlineTransferPlain(table, clip, count, vertices, colours, normals);
}
