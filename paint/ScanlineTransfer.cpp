// Scan conversion of a convex polygon into a row table: the polygon is clipped to the
// rectangle's columns, then two edge walkers go down its left and right sides from the top
// vertex, one row at a time in 16.16 fixed point, jumping over the rows above the clip.
#include "paint/RowSpanTable.h"

#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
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
    alignas(16) float firstNormal[4]; // at the edge's first row
    std::int64_t walked = 0; // rows since the edge's first row
    int from = 0;
    int to = 0;
    int direction = 1;
    std::int64_t rows = 0;
    bool normals = true; // carried only when the rows are asked for them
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

// A vertex's colours as SetEnd stores them, in eight 16-bit lanes held in a register, so
// that an edge's set-up never reads back lanes it has just written piecewise.
template <Form form> __m128i EndColours(const FixedVertex& v) {
    const __m128i c = _mm_slli_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v.attributes->colour)),
                          _mm_setzero_si128()),
        7);
    if constexpr (form == Form::Plain)
        return _mm_and_si128(c, _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0));
    return c;
}

// a * b / c truncated, in 64 bits where the product fits (the usual case) and in 128
// otherwise.
std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
    constexpr std::int64_t kFits = std::int64_t{1} << 31;
    if (a > -kFits && a < kFits && b > -kFits && b < kFits)
        return a * b / c;
    return static_cast<std::int64_t>(static_cast<__int128>(a) * b / c);
}

// n[i] / d for eight numerators, truncated. While |n| * d stays below 2^52 a double
// quotient lies on the same side of every integer as the exact one (a quotient that is no
// integer lies at least 1 / d from one), so the divisions run two at a time.
void Quotients(const std::int64_t* n, std::int64_t d, std::int64_t* out) {
    std::int64_t largest = 0;
    for (int i = 0; i < 8; ++i)
        largest = std::max(largest, n[i] < 0 ? -n[i] : n[i]);
    if (d <= 0 || static_cast<double>(largest) * static_cast<double>(d) >= 0x1p51) {
        for (int i = 0; i < 8; ++i)
            out[i] = n[i] / d;
        return;
    }
    const __m128d divisor = _mm_set1_pd(static_cast<double>(d));
    for (int i = 0; i < 8; i += 2) {
        const __m128d q = _mm_div_pd(_mm_setr_pd(double(n[i]), double(n[i + 1])), divisor);
        out[i] = static_cast<std::int64_t>(_mm_cvtsd_f64(q));
        out[i + 1] = static_cast<std::int64_t>(_mm_cvtsd_f64(_mm_unpackhi_pd(q, q)));
    }
}

// Four truncated quotients of 32-bit lanes by d: the differences are below 2^16 and d
// below 2^35, so each double quotient lies on the same side of every integer as the exact
// one.
__m128i Quotients4(__m128i n, __m128d d) {
    const __m128i low = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(n), d));
    const __m128i high = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(n, 8)), d));
    return _mm_unpacklo_epi64(low, high);
}

// The same in single precision where d is below 2^24: numerator and divisor are then exact
// floats, and a numerator below 2^24 keeps the rounded quotient of a non-integer within
// less than 1 / d of the exact one, on the same side of every integer.
__m128i Quotients4(__m128i n, __m128 d) {
    return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n), d));
}

// 32-bit lanes divided by 65536, truncated toward zero as integer division does.
__m128i DivideBy65536(__m128i p) {
    const __m128i negative = _mm_srai_epi32(p, 31);
    return _mm_srai_epi32(_mm_add_epi32(p, _mm_and_si128(negative, _mm_set1_epi32(0xFFFF))), 16);
}

// The colour steps of an edge of w.rows rows, (end - start) / rows, and the colours at its
// first row, start + step * advance / 65536, in eight 16-bit lanes. Colours lie within
// 0..32640, so differences, steps and the moved amounts all fit 16 bits and the products
// step * advance (advance < 2^16) fit 32.
[[gnu::always_inline]] inline void StepColours(Walker& w, __m128i first, __m128i last,
                                               std::int64_t advance) {
    const __m128i d = _mm_sub_epi16(last, first);
    const __m128i first4 = _mm_srai_epi32(_mm_unpacklo_epi16(d, d), 16);
    const __m128i last4 = _mm_srai_epi32(_mm_unpackhi_epi16(d, d), 16);
    __m128i step;
    if (w.rows < (std::int64_t{1} << 24)) {
        const __m128 rows = _mm_set1_ps(static_cast<float>(w.rows));
        step = _mm_packs_epi32(Quotients4(first4, rows), Quotients4(last4, rows));
    } else {
        const __m128d rows = _mm_set1_pd(static_cast<double>(w.rows));
        step = _mm_packs_epi32(Quotients4(first4, rows), Quotients4(last4, rows));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(w.step.colour), step);
    // The signed product from the unsigned one: a negative step's high half is advance
    // too large.
    const __m128i by = _mm_set1_epi16(static_cast<std::int16_t>(advance));
    const __m128i low = _mm_mullo_epi16(step, by);
    const __m128i high =
        _mm_sub_epi16(_mm_mulhi_epu16(step, by), _mm_and_si128(_mm_srai_epi16(step, 15), by));
    const __m128i moved = _mm_packs_epi32(DivideBy65536(_mm_unpacklo_epi16(low, high)),
                                          DivideBy65536(_mm_unpackhi_epi16(low, high)));
    _mm_store_si128(reinterpret_cast<__m128i*>(w.at.colour), _mm_add_epi16(first, moved));
}

// The edge from a to b seen from the row after a's: x where it crosses each integer y,
// colours and normals stepped per row.
template <Form form>
void SetUpEdge(Walker& w, const FixedVertex& a, const FixedVertex& b, std::int64_t row) {
    const std::int64_t dy = std::max<std::int64_t>(b.y - a.y, 1);
    const std::int64_t advance = 0xFFFF - (a.y & 0xFFFF);
    const std::int64_t dx = b.x - a.x;
    const __m128i start = EndColours<form>(a), end = EndColours<form>(b);
    // The normals are left unset when the rows are not asked for them: nothing reads them.
    __m128 startNormal = _mm_setzero_ps(), endNormal = _mm_setzero_ps();
    if (w.normals) {
        startNormal = _mm_mul_ps(_mm_loadu_ps(a.attributes->normal), _mm_set1_ps(16384.0f));
        endNormal = _mm_mul_ps(_mm_loadu_ps(b.attributes->normal), _mm_set1_ps(16384.0f));
        _mm_store_ps(w.at.normal, startNormal);
        _mm_store_ps(w.step.normal, _mm_setzero_ps());
    }
    if (RowOf(b.y) == row) {
        w.rows = 1;
        w.step.x = 0;
        _mm_store_si128(reinterpret_cast<__m128i*>(w.step.colour), _mm_setzero_si128());
        w.at.x = a.x + MulDiv(dx, advance, dy);
        alignas(16) std::int16_t first[8], last[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(first), start);
        _mm_store_si128(reinterpret_cast<__m128i*>(last), end);
        std::int64_t moved[8];
        for (int i = 0; i < 8; ++i)
            moved[i] = (std::int64_t{last[i]} - first[i]) * advance;
        Quotients(moved, dy, moved);
        for (int i = 0; i < 8; ++i)
            w.at.colour[i] = static_cast<std::int16_t>(first[i] + moved[i]);
        if (w.normals) {
            const float t = static_cast<float>(advance) / static_cast<float>(dy);
            for (int i = 0; i < 4; ++i)
                w.at.normal[i] = w.at.normal[i] + (endNormal[i] - w.at.normal[i]) * t;
            _mm_store_ps(w.firstNormal, _mm_load_ps(w.at.normal));
        }
        w.walked = 0;
        return;
    }
    w.rows = RowOf(b.y) - row + 1;
    const std::int64_t slope = MulDiv(dx, 65536, dy);
    w.step.x = slope;
    w.at.x = a.x + MulDiv(slope, advance, 65536);
    StepColours(w, start, end, advance);
    if (w.normals) {
        const float fraction = static_cast<float>(advance) / 65536.0f;
        for (int i = 0; i < 4; ++i) {
            w.step.normal[i] = (endNormal[i] - startNormal[i]) / static_cast<float>(w.rows);
            w.at.normal[i] = startNormal[i] + w.step.normal[i] * fraction;
        }
        _mm_store_ps(w.firstNormal, _mm_load_ps(w.at.normal));
    }
    w.walked = 0;
}

// Moves the walker down by rows rows at once. x and the colours (16-bit, wrapping) add up
// exactly; the normals are taken from the edge's first row, so that a walker started at a
// band's first row holds the values of one that walked from the top.
template <Form form> void Step(Walker& w, std::int64_t rows) {
    w.at.x += w.step.x * rows;
    // The low 16 bits of each product are those of the step times the low 16 bits of rows.
    auto* at = reinterpret_cast<__m128i*>(w.at.colour);
    const __m128i step = _mm_load_si128(reinterpret_cast<const __m128i*>(w.step.colour));
    _mm_store_si128(
        at, _mm_add_epi16(
                _mm_load_si128(at),
                _mm_mullo_epi16(step, _mm_set1_epi16(static_cast<std::int16_t>(rows & 0xFFFF)))));
    w.walked += rows;
    if (form == Form::Full && w.normals)
        for (int i = 0; i < 4; ++i)
            w.at.normal[i] = w.firstNormal[i] + w.step.normal[i] * static_cast<float>(w.walked);
}

// Moves the walker on to its next edge that reaches the row; false when it meets the
// other walker, which ends the polygon.
template <Form form>
[[gnu::always_inline]] inline bool Advance(Walker& w, const Walker& other, const FixedVertex* v,
                                           int count, std::int64_t row) {
    w.from = w.to;
    for (;;) {
        int candidate = w.from + w.direction;
        candidate = candidate < 0 ? count - 1 : candidate == count ? 0 : candidate;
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

struct RowEnd {
    std::int32_t column;
    std::uint32_t fraction;
};

template <Form form> RowEnd ClampEnd(std::int64_t x, const RECT& clip, bool isFirst) {
    std::int64_t column = x >> 16;
    std::uint32_t fraction = static_cast<std::uint32_t>(x & 0xFFFF);
    if (column < clip.left) {
        column = clip.left;
        fraction = 0;
    } else if (column > clip.right) {
        column = clip.right;
        fraction = form == Form::Plain && isFirst ? 0 : 0xFFFF;
    }
    return {static_cast<std::int32_t>(column), fraction};
}

// Writes one row's ends and colours from its two ends (x in 16.16, colours as an EdgeEnd
// holds them): clamped into the clip's columns and ordered left to right. Answers whether
// the second end is the left one.
template <Form form>
[[gnu::always_inline]] inline bool StoreEnds(RowSpan& span, const RECT& clip, std::int64_t firstX,
                                             __m128i firstColours, std::int64_t secondX,
                                             __m128i secondColours) {
    RowEnd left = ClampEnd<form>(firstX, clip, true), right = ClampEnd<form>(secondX, clip, false);
    const bool swapped = left.column > right.column ||
                         (left.column == right.column && left.fraction > right.fraction);
    if (swapped) {
        std::swap(left, right);
        std::swap(firstColours, secondColours);
    }
    span.Left = left.column;
    span.LeftFraction = left.fraction;
    span.Right = right.column;
    span.RightFraction = right.fraction;
    // Both ends' colours, each lane >> 7 clamped to 0..255, in one store: the right end's
    // follow the left end's.
    static_assert(offsetof(RowSpan, RightColours) == offsetof(RowSpan, LeftColours) + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(span.LeftColours),
                     _mm_packus_epi16(_mm_srai_epi16(firstColours, 7),
                                      _mm_srai_epi16(secondColours, 7)));
    return swapped;
}

__m128i Colours(const EdgeEnd& e) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(e.colour));
}

// Writes one row from its two ends, normals included when the rows carry them.
template <Form form>
[[gnu::always_inline]] inline void StoreRow(RowSpan& span, const Output& out, const EdgeEnd& first,
                                            const EdgeEnd& second) {
    const bool swapped =
        StoreEnds<form>(span, *out.clip, first.x, Colours(first), second.x, Colours(second));
    if (form == Form::Full && out.normals) {
        const auto normals = [](std::int16_t* to, const EdgeEnd& e) {
            const __m128i n = _mm_cvtps_epi32(_mm_max_ps(
                _mm_min_ps(_mm_load_ps(e.normal), _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packs_epi32(n, n));
        };
        normals(span.LeftNormal, swapped ? second : first);
        normals(span.RightNormal, swapped ? first : second);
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
bool ReadVertices(ClipVertex* input, std::size_t n, const float* vertices,
                  const std::uint8_t* colours, const float* normals) {
    for (std::size_t i = 0; i < n; ++i) {
        ClipVertex& v = input[i];
        v = ClipVertex{vertices[2 * i], vertices[2 * i + 1], {}, {}};
        if (!std::isfinite(v.x) || !std::isfinite(v.y))
            return false;
        if (colours) {
            // Eight bytes at once; the plain form drops each colour's fourth channel.
            std::uint64_t bytes;
            std::memcpy(&bytes, colours + 8 * i, sizeof bytes);
            static_assert(std::endian::native == std::endian::little);
            if constexpr (form == Form::Plain)
                bytes &= 0x00FFFFFF00FFFFFFull;
            std::memcpy(v.colour, &bytes, sizeof bytes);
        }
        if (normals && form == Form::Full) {
            const float* nv = normals + 4 * i;
            const float length = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
            for (int c = 0; c < 4; ++c)
                v.normal[c] = length > 0.0f ? nv[c] / length : nv[c];
        }
    }
    return true;
}

// Rows this far from the origin bound the fixed-point walk; beyond them a polygon is cut
// the same way whatever the clip.
constexpr float kFarRows = 16777216.0f;

// Clips the polygon to the clip's columns only: rows outside the clip are walked past, not
// cut away, so the rows inside do not depend on where the clip's top and bottom lie (a
// cut would make vertices with rounded colours). Answers the vertex count, below 3 when
// nothing is left; the clipped list follows the input in the scratch (or is the input,
// when nothing is cut).
template <Form form>
std::size_t ClipColumns(ClipVertex* input, std::size_t n, const RECT& clip, ClipVertex*& clipped) {
    // A pixel column c covers c <= x < c + 1.
    const float left = static_cast<float>(clip.left);
    const float right = static_cast<float>(std::int64_t{clip.right} + 1);
    const float top = std::min(static_cast<float>(clip.top), -kFarRows);
    const float bottom = std::max(static_cast<float>(std::int64_t{clip.bottom} + 1), kFarRows);
    // A polygon inside every bound passes both passes unchanged.
    if (std::all_of(input, input + n, [&](const ClipVertex& v) {
            return v.x >= left && v.x <= right && v.y >= top && v.y <= bottom;
        })) {
        clipped = input;
        return n;
    }
    ClipVertex* rows = input + n;
    const std::size_t inRows = ClipPass<form>(input, n, rows, true, top, bottom);
    if (inRows < 3)
        return inRows;
    clipped = rows + inRows;
    return ClipPass<form>(rows, inRows, clipped, false, left, right);
}

struct Walk {
    const FixedVertex* v;
    int count;
    std::int64_t row;      // the row being stored next
    std::int64_t firstRow; // for the header
    std::int64_t lastRow;
    std::size_t written = 0;
};

// A row whose ends are the leftmost and rightmost vertices on the top line, which the
// polygon's top vertex lies on.
template <Form form>
void StoreTopLine(RowSpan& span, const Output& out, const FixedVertex* v, int count,
                  std::int64_t topY) {
    StoreExtremes<form>(
        span, out, v, count, [](const FixedVertex& p, std::int64_t line) { return p.y == line; },
        topY);
}

// Every vertex within the top vertex's row band: the full form covers that row from the
// leftmost to the rightmost vertex; the plain form covers nothing unless the area's top
// row cuts it.
template <Form form>
void StoreFlat(Walk& walk, const Output& out, std::int64_t topY, std::int32_t areaTop) {
    const RECT& clip = *out.clip;
    const FixedVertex* v = walk.v;
    const bool onLine =
        std::all_of(v, v + walk.count, [&](const FixedVertex& p) { return p.y == topY; });
    const std::int64_t flatRow = RowOf(topY);
    if (form == Form::Full && !onLine && flatRow >= clip.top && flatRow <= clip.bottom) {
        StoreExtremes<form>(
            out.spans[0], out, v, walk.count, [](const FixedVertex&, std::int64_t) { return true; },
            0);
        walk.firstRow = walk.lastRow = flatRow;
    } else if (!onLine && topY == std::int64_t{areaTop} << 16 && areaTop == clip.top) {
        // A sliver on the area's top row still covers that row: the full form's rows at the
        // top of a closed mesh have no holes there, nor should the plain form's.
        StoreTopLine<form>(out.spans[0], out, v, walk.count, topY);
        walk.firstRow = walk.lastRow = clip.top;
    }
}

// Walks both sides down to the clip's bottom. Rows above the clip are passed in jumps:
// both walkers go straight to the last row before either one's edge ends or the clip
// begins, which gives the values a row-by-row walk would.
template <Form form> void WalkRows(Walk& walk, const Output& out, Walker& a, Walker& b) {
    const RECT& clip = *out.clip;
    // Moves a walker on by one row; false when it meets the other walker.
    const auto nextRow = [&walk](Walker& w, const Walker& other) {
        if (--w.rows != 0) {
            Step<form>(w, 1);
            return true;
        }
        return Advance<form>(w, other, walk.v, walk.count, walk.row);
    };
    bool walking = Advance<form>(b, a, walk.v, walk.count, walk.row);
    while (walking && walk.row <= clip.bottom) {
        // The rows inside the clip where neither edge ends, with no normals to carry: both
        // ends step in registers, as Step moves them one row at a time.
        const std::int64_t run =
            std::min(std::min(a.rows, b.rows) - 1, std::int64_t{clip.bottom} - walk.row + 1);
        if (walk.row >= clip.top && run > 0 && !(form == Form::Full && out.normals)) {
            // Locals, so that the stores into the rows need not be read past.
            const RECT bounds = clip;
            std::int64_t ax = a.at.x, bx = b.at.x;
            const std::int64_t aStepX = a.step.x, bStepX = b.step.x;
            __m128i ac = Colours(a.at), bc = Colours(b.at);
            const __m128i aStep = Colours(a.step), bStep = Colours(b.step);
            RowSpan* span = out.spans + walk.written;
            for (std::int64_t k = 0; k < run; ++k) {
                StoreEnds<form>(span[k], bounds, ax, ac, bx, bc);
                ax += aStepX;
                bx += bStepX;
                ac = _mm_add_epi16(ac, aStep);
                bc = _mm_add_epi16(bc, bStep);
            }
            a.at.x = ax;
            b.at.x = bx;
            _mm_store_si128(reinterpret_cast<__m128i*>(a.at.colour), ac);
            _mm_store_si128(reinterpret_cast<__m128i*>(b.at.colour), bc);
            a.rows -= run;
            b.rows -= run;
            a.walked += run;
            b.walked += run;
            walk.written += static_cast<std::size_t>(run);
            walk.row += run;
            walk.lastRow = walk.row - 1;
            continue;
        }
        if (walk.row < clip.top) {
            const std::int64_t jump = std::min({clip.top - walk.row, a.rows, b.rows}) - 1;
            if (jump > 0) {
                Step<form>(a, jump);
                a.rows -= jump;
                Step<form>(b, jump);
                b.rows -= jump;
                walk.row += jump;
            }
        } else {
            StoreRow<form>(out.spans[walk.written++], out, a.at, b.at);
        }
        walk.lastRow = walk.row++;
        // a first, then b, which stays where it is once a meets it.
        walking = nextRow(a, b) && nextRow(b, a);
    }
}

// The rows of the polygon from its top vertex down. A polygon whose top vertex lies exactly
// on the area's top row covers that row too (ends at the vertices on it); at the top of a
// band below the area's top it does not, so that bands give the rows of the whole area.
template <Form form>
void ConvertRows(Walk& walk, const Output& out, int topIndex, std::int32_t areaTop) {
    const RECT& clip = *out.clip;
    const std::int64_t topY = walk.v[topIndex].y;
    walk.row = RowOf(topY) + 1;
    walk.firstRow = std::max<std::int64_t>(walk.row, clip.top);
    walk.lastRow = walk.row - 1;
    Walker a, b;
    a.normals = b.normals = out.normals;
    a.from = a.to = b.from = b.to = topIndex;
    b.direction = -1;
    if (!Advance<form>(a, b, walk.v, walk.count, walk.row)) {
        StoreFlat<form>(walk, out, topY, areaTop);
        return;
    }
    if (topY == std::int64_t{areaTop} << 16 && areaTop == clip.top) {
        StoreTopLine<form>(out.spans[walk.written++], out, walk.v, walk.count, topY);
        walk.firstRow = walk.lastRow = clip.top;
    }
    WalkRows<form>(walk, out, a, b);
}

// Fixed-point copies of the clipped vertices; answers the top vertex's index.
int FixVertices(const ClipVertex* clipped, int count, FixedVertex* v) {
    // The first of the highest corners; which one it is changes from polygon to polygon,
    // so it is kept through masks rather than a branch. No rounded y is the largest integer.
    int topIndex = 0;
    std::int64_t topY = INT64_MAX;
    for (int i = 0; i < count; ++i) {
        // Rounded to nearest as RoundToInt64 rounds, both in one register.
        const __m128d scaled = _mm_mul_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(
                                              reinterpret_cast<const __m128i*>(&clipped[i].x)))),
                                          _mm_set1_pd(65536.0));
        v[i] = FixedVertex{_mm_cvtsd_si64(scaled), _mm_cvtsd_si64(_mm_unpackhi_pd(scaled, scaled)),
                           &clipped[i]};
        const std::int64_t higher = -std::int64_t{v[i].y < topY};
        topIndex ^= (topIndex ^ i) & static_cast<int>(higher);
        topY ^= (topY ^ v[i].y) & higher;
    }
    return topIndex;
}

template <Form form>
RowSpanTable* Transfer(RowSpanTable* table, const RECT* clip, std::int32_t areaTop,
                       std::int32_t count, const float* vertices, const std::uint8_t* colours,
                       const float* normals) {
    if (!table || !clip || count < 3 || !vertices || clip->right < clip->left ||
        clip->bottom < clip->top)
        return nullptr;
    const std::size_t n = static_cast<std::size_t>(count);
    VertexScratch scratch(7 * n);
    if (!scratch.data() || !ReadVertices<form>(scratch.data(), n, vertices, colours, normals))
        return nullptr;
    ClipVertex* clipped = nullptr;
    const std::size_t inClip = ClipColumns<form>(scratch.data(), n, *clip, clipped);
    if (inClip < 3)
        return nullptr;

    std::unique_ptr<FixedVertex[]> fixedHeap;
    FixedVertex fixedLocal[64];
    FixedVertex* v = fixedLocal;
    if (inClip > 64) {
        fixedHeap.reset(new (std::nothrow) FixedVertex[inClip]);
        if (!fixedHeap)
            return nullptr;
        v = fixedHeap.get();
    }
    const int m = static_cast<int>(inClip);
    const int topIndex = FixVertices(clipped, m, v);
    const Output out{table->Spans(), clip, normals != nullptr};
    Walk walk{v, m, 0, 0, 0};
    ConvertRows<form>(walk, out, topIndex, areaTop);

    table->FirstRow = static_cast<std::int32_t>(walk.firstRow);
    table->LastRow = static_cast<std::int32_t>(walk.lastRow);
    if (walk.firstRow > clip->bottom || walk.lastRow < clip->top || walk.lastRow < walk.firstRow)
        return nullptr;
    return table;
}

} // namespace

RowSpanTable* ScanlineTransferPlain(RowSpanTable* table, const RECT* clip, std::int32_t count,
                                    const float* vertices, const std::uint8_t* colours,
                                    const float* normals) {
    return Transfer<Form::Plain>(table, clip, clip ? clip->top : 0, count, vertices, colours,
                                 normals);
}

RowSpanTable* ScanlineTransferSSE(RowSpanTable* table, const RECT* clip, std::int32_t count,
                                  const float* vertices, const std::uint8_t* colours,
                                  const float* normals) {
    return Transfer<Form::Full>(table, clip, clip ? clip->top : 0, count, vertices, colours,
                                normals);
}

RowSpanTable* ScanlineTransferInArea(RowSpanTable* table, const RECT* clip, std::int32_t areaTop,
                                     std::int32_t count, const float* vertices,
                                     const std::uint8_t* colours, const float* normals) {
    if (GetEnabledProcessorBits() & KMW_PROCESSOR_SSE)
        return Transfer<Form::Full>(table, clip, areaTop, count, vertices, colours, normals);
    return Transfer<Form::Plain>(table, clip, areaTop, count, vertices, colours, normals);
}

RowSpanTable* ScanlineTransfer(RowSpanTable* table, const RECT* clip, std::int32_t count,
                               const float* vertices, const std::uint8_t* colours,
                               const float* normals) {
    return ScanlineTransferInArea(table, clip, clip ? clip->top : 0, count, vertices, colours,
                                  normals);
}
