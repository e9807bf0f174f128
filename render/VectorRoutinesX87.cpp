// The x87 set: every operand is widened to the floating-point unit's extended
// precision, the arithmetic runs there, and each result is rounded once when stored.
#include "render/VectorRoutineSets.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using Ext = long double;

// Copying the bytes reads the representation without breaking the aliasing rules, as a pointer
// cast would.
std::uint32_t Bits(float f) {
    std::uint32_t k;
    std::memcpy(&k, &f, 4);
    return k;
}
float FromBits(std::uint32_t k) {
    float f;
    std::memcpy(&f, &k, 4);
    return f;
}
// Flipping the top bit is exact for every value, infinities and NaNs included, and turns 0 into
// -0.
void FlipSigns(float* values, int count) {
    for (int i = 0; i < count; ++i)
        values[i] = FromBits(Bits(values[i]) ^ 0x80000000u);
}

// Maps a float's bits onto signed integers in the float order (-0 below +0).
std::int32_t OrderKey(float f) {
    // As integers, negative floats sort backwards, so their lower 31 bits are inverted: the
    // arithmetic shift gives -1, the unsigned one 0x7FFFFFFF. Thus -1.0 (0xBF800000) becomes
    // 0xC07FFFFF and -2.0 (0xC0000000) becomes 0xBFFFFFFF, which is lower. Positive values keep
    // their bits.
    auto k = static_cast<std::int32_t>(Bits(f));
    return k ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 31) >> 1);
}
// The mapping leaves the sign bit alone, so applying the same XOR again restores the original
// bits.
float FromOrderKey(std::int32_t key) {
    return FromBits(static_cast<std::uint32_t>(
        key ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 31) >> 1)));
}

template <class Better>
void ExtremeVector(Y3DFloatVector4* out, const Y3DFloatVector4* src, int n, Better better) {
    // An empty list leaves out as it was.
    if (n <= 0)
        return;
    // The keys start from element 0 and the loop from element 1. The w of the source is not looked
    // at.
    std::int32_t key[3] = {OrderKey(src[0].x), OrderKey(src[0].y), OrderKey(src[0].z)};
    for (int k = 1; k < n; ++k) {
        const float values[3] = {src[k].x, src[k].y, src[k].z};
        for (int j = 0; j < 3; ++j) {
            std::int32_t candidate = OrderKey(values[j]);
            // Equal keys mean equal bits, so a strict comparison loses nothing on a tie. A NaN
            // takes part by its bits: with a clear sign bit it ranks above +infinity.
            if (better(candidate, key[j]))
                key[j] = candidate;
        }
    }
    // out is written after the last read, so it may be one of the source elements.
    out->x = FromOrderKey(key[0]);
    out->y = FromOrderKey(key[1]);
    out->z = FromOrderKey(key[2]);
    out->w = 0.0f;
}

} // namespace

namespace y3d_x87 {

// Slots 0 and 9 serve both sets.
void NegateVector(Y3DFloatVector* v) {
    // Treats x, y and z as three consecutive floats, so their order and packing in the structure
    // matter.
    FlipSigns(&v->x, 3);
}
void NegateMatrix(Y3DFloatMatrix* m) {
    // Twelve floats are three rows of four, so the fourth float of each row changes sign too,
    // unlike in AddMatrix or ScaleMatrix below.
    FlipSigns(&m->m[0][0], 12);
}

// Widening one operand is enough: the usual conversions widen the other, and the cast rounds the
// finished sum.
void AddVector(Y3DFloatVector* a, const Y3DFloatVector* b) {
    a->x = static_cast<float>(Ext(a->x) + b->x);
    a->y = static_cast<float>(Ext(a->y) + b->y);
    a->z = static_cast<float>(Ext(a->z) + b->z);
}

void SubtractVector(Y3DFloatVector* a, const Y3DFloatVector* b) {
    a->x = static_cast<float>(Ext(a->x) - b->x);
    a->y = static_cast<float>(Ext(a->y) - b->y);
    a->z = static_cast<float>(Ext(a->z) - b->z);
}

void ScaleVector(Y3DFloatVector* a, float s) {
    a->x = static_cast<float>(Ext(a->x) * s);
    a->y = static_cast<float>(Ext(a->y) * s);
    a->z = static_cast<float>(Ext(a->z) * s);
}

void DivideVector(Y3DFloatVector* a, float s) {
    a->x = static_cast<float>(Ext(a->x) / s);
    a->y = static_cast<float>(Ext(a->y) / s);
    a->z = static_cast<float>(Ext(a->z) / s);
}

// Returned unrounded, so callers take the root before the one rounding. The square of the largest
// float is about 1.2e77, which the wider type holds, so finite input can't overflow.
static Ext SquaredLength(const Y3DFloatVector* v) {
    return Ext(v->x) * v->x + Ext(v->y) * v->y + Ext(v->z) * v->z;
}

void GetVectorLength(float* out, const Y3DFloatVector* v) {
    *out = static_cast<float>(std::sqrt(SquaredLength(v)));
}

void CrossProduct(Y3DFloatVector* a, const Y3DFloatVector* b) {
    // Saved because a is overwritten component by component while the later lines still need its
    // old values. b is read along the way and must be a different vector.
    const Ext ax = a->x, ay = a->y, az = a->z;
    a->x = static_cast<float>(ay * b->z - az * b->y);
    a->y = static_cast<float>(az * b->x - ax * b->z);
    a->z = static_cast<float>(ax * b->y - ay * b->x);
}

void InnerProduct(float* out, const Y3DFloatVector* a, const Y3DFloatVector* b) {
    *out = static_cast<float>(Ext(a->x) * b->x + Ext(a->y) * b->y + Ext(a->z) * b->z);
}

void NormalizeVector(Y3DFloatVector* v) {
    const Ext q = SquaredLength(v);
    // The rounded value is compared, which puts the limit in float terms as in the SSE set, while
    // the root below uses the unrounded one. A NaN or a tiny vector returns unchanged.
    if (!(static_cast<float>(q) > FLT_MIN))
        return;
    const Ext length = std::sqrt(q);
    v->x = static_cast<float>(v->x / length);
    v->y = static_cast<float>(v->y / length);
    v->z = static_cast<float>(v->z / length);
}

// Touches three columns; the fourth float of each row keeps its value.
void AddMatrix(Y3DFloatMatrix* a, const Y3DFloatMatrix* b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a->m[i][j] = static_cast<float>(Ext(a->m[i][j]) + b->m[i][j]);
}

void SubtractMatrix(Y3DFloatMatrix* a, const Y3DFloatMatrix* b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a->m[i][j] = static_cast<float>(Ext(a->m[i][j]) - b->m[i][j]);
}

void ScaleMatrix(Y3DFloatMatrix* m, float s) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m->m[i][j] = static_cast<float>(Ext(m->m[i][j]) * s);
}

// Expansion along the first row. The middle term has its factors swapped instead of a minus sign
// in front. The result stays in extended precision for InverseMatrix to divide by.
static Ext Determinant(const Y3DFloatMatrix* src) {
    const auto& m = src->m;
    return Ext(m[0][0]) * (Ext(m[1][1]) * m[2][2] - Ext(m[2][1]) * m[1][2]) +
           Ext(m[0][1]) * (Ext(m[1][2]) * m[2][0] - Ext(m[2][2]) * m[1][0]) +
           Ext(m[0][2]) * (Ext(m[1][0]) * m[2][1] - Ext(m[2][0]) * m[1][1]);
}

void GetDeterminant(float* out, const Y3DFloatMatrix* m) {
    *out = static_cast<float>(Determinant(m));
}

void InverseMatrix(Y3DFloatMatrix* dst, const Y3DFloatMatrix* src) {
    const Ext d = Determinant(src);
    // Widening the whole source first makes every product below run in extended precision without
    // casts.
    Ext m[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = src->m[i][j];
    // Transposed cofactors over the determinant, each rounded once when stored. The diagonal 2, 4,
    // 5 gives d = 40 and the entries 20/40, 10/40 and 8/40. A zero d is not caught and yields
    // infinities or NaNs.
    const Ext r[3][3] = {
        {(m[1][1] * m[2][2] - m[1][2] * m[2][1]) / d, (m[2][1] * m[0][2] - m[2][2] * m[0][1]) / d,
         (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / d},
        {(m[1][2] * m[2][0] - m[1][0] * m[2][2]) / d, (m[2][2] * m[0][0] - m[2][0] * m[0][2]) / d,
         (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / d},
        {(m[1][0] * m[2][1] - m[1][1] * m[2][0]) / d, (m[2][0] * m[0][1] - m[2][1] * m[0][0]) / d,
         (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / d},
    };
    // dst is written after all nine results exist, so it may be src. Its fourth floats are not
    // written.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            dst->m[i][j] = static_cast<float>(r[i][j]);
}

void RevolveOnX(Y3DFloatMatrix* m, float s, float c) {
    for (auto& row : m->m) {
        // Both old values are needed for both results, so they are saved before the first store.
        const Ext y = row[1], z = row[2];
        row[1] = static_cast<float>(y * c - z * s);
        row[2] = static_cast<float>(y * s + z * c);
    }
}

void RevolveOnY(Y3DFloatMatrix* m, float s, float c) {
    for (auto& row : m->m) {
        const Ext x = row[0], z = row[2];
        row[0] = static_cast<float>(x * c - z * s);
        row[2] = static_cast<float>(x * s + z * c);
    }
}

void RevolveOnZ(Y3DFloatMatrix* m, float s, float c) {
    for (auto& row : m->m) {
        const Ext x = row[0], y = row[1];
        // The signs of the s terms are opposite to those in RevolveOnX and RevolveOnY, matching
        // the reversed form of the SSE set.
        row[0] = static_cast<float>(x * c + y * s);
        row[1] = static_cast<float>(y * c - x * s);
    }
}

// h = |(x, z)| and l = |v|, each rounded to a float as the routine stores them.
static void AxisLengths(const Y3DFloatVector* v, float* h, float* l) {
    *h = static_cast<float>(std::sqrt(Ext(v->x) * v->x + Ext(v->z) * v->z));
    *l = static_cast<float>(std::sqrt(SquaredLength(v)));
}

// Turns the axis onto +z; as the turns multiply from the right, the second one acts on a vector
// first. For (0, 1, 0), h = 0 and l = 1, so just the X turn with s = -1 and c = 0 takes place.
void RevolveAxisToZ(Y3DFloatMatrix* m, const Y3DFloatVector* v) {
    float h, l;
    AxisLengths(v, &h, &l);
    if (l > FLT_MIN)
        RevolveOnX(m, static_cast<float>(-Ext(v->y) / l), static_cast<float>(Ext(h) / l));
    if (h > FLT_MIN)
        RevolveOnY(m, static_cast<float>(-Ext(v->x) / h), static_cast<float>(Ext(v->z) / h));
}

// Undoes RevolveAxisToZ up to rounding, so the two must keep mirrored order and signs. A zero
// vector leaves m as it is.
void RevolveZToAxis(Y3DFloatMatrix* m, const Y3DFloatVector* v) {
    float h, l;
    AxisLengths(v, &h, &l);
    if (h > FLT_MIN)
        RevolveOnY(m, static_cast<float>(Ext(v->x) / h), static_cast<float>(Ext(v->z) / h));
    if (l > FLT_MIN)
        RevolveOnX(m, static_cast<float>(Ext(v->y) / l), static_cast<float>(Ext(h) / l));
}

// Scales by column, one factor per axis, as multiplying from the right by a diagonal matrix would.
void MagnifyByVector(Y3DFloatMatrix* m, const Y3DFloatVector* v) {
    for (auto& row : m->m) {
        row[0] = static_cast<float>(Ext(row[0]) * v->x);
        row[1] = static_cast<float>(Ext(row[1]) * v->y);
        row[2] = static_cast<float>(Ext(row[2]) * v->z);
    }
}

void MultiplyMatrix(Y3DFloatMatrix* a, const Y3DFloatMatrix* b) {
    for (auto& row : a->m) {
        // The row is saved because the loop overwrites it while later columns still need it. b is
        // read anew for every row of a, so it must not be a itself.
        const Ext r0 = row[0], r1 = row[1], r2 = row[2];
        for (int j = 0; j < 3; ++j)
            row[j] = static_cast<float>(r0 * b->m[0][j] + r1 * b->m[1][j] + r2 * b->m[2][j]);
    }
}

void MultiplyMatrixLeft(const Y3DFloatMatrix* a, Y3DFloatMatrix* b) {
    Y3DFloatMatrix old;
    std::memcpy(&old, b, sizeof old);
    // old is needed because MultiplyMatrix reads its second operand while it writes the first.
    // memmove allows a and b to be the same matrix. The fourth floats copied from a remain in the
    // result.
    std::memmove(b, a, sizeof *b);
    MultiplyMatrix(b, &old);
}

void TransformVector(const Y3DFloatMatrix* m, Y3DFloatVector* v) {
    // Each result is the dot product of a matrix row with the old vector, so the old components
    // are saved before v->x changes.
    const Ext x = v->x, y = v->y, z = v->z;
    v->x = static_cast<float>(x * m->m[0][0] + y * m->m[0][1] + z * m->m[0][2]);
    v->y = static_cast<float>(x * m->m[1][0] + y * m->m[1][1] + z * m->m[1][2]);
    v->z = static_cast<float>(x * m->m[2][0] + y * m->m[2][1] + z * m->m[2][2]);
}

void TransformVectors(const Y3DFloatMatrix* m, Y3DFloatVector4* dst, const Y3DFloatVector4* src,
                      const Y3DFloatVector* t, int n) {
    // A null t means no translation. The offsets are read once, ahead of the loop.
    const Ext tx = t ? t->x : 0.0f, ty = t ? t->y : 0.0f, tz = t ? t->z : 0.0f;
    for (int k = 0; k < n; ++k) {
        // Read completely before dst[k] is written, so the transformation may run in place with
        // dst equal to src. A count of zero or less writes nothing.
        const Ext x = src[k].x, y = src[k].y, z = src[k].z;
        // The translation joins the sum before the cast, so product and offset share a single
        // rounding.
        dst[k].x = static_cast<float>(x * m->m[0][0] + y * m->m[0][1] + z * m->m[0][2] + tx);
        dst[k].y = static_cast<float>(x * m->m[1][0] + y * m->m[1][1] + z * m->m[1][2] + ty);
        dst[k].z = static_cast<float>(x * m->m[2][0] + y * m->m[2][1] + z * m->m[2][2] + tz);
        dst[k].w = 0.0f;
    }
}

void GetMinimumVector(Y3DFloatVector4* out, const Y3DFloatVector4* src, int n) {
    // Comparing keys makes -0 lower than +0, so the result doesn't depend on the order of the
    // elements.
    ExtremeVector(out, src, n, [](std::int32_t a, std::int32_t b) { return a < b; });
}

void GetMaximumVector(Y3DFloatVector4* out, const Y3DFloatVector4* src, int n) {
    ExtremeVector(out, src, n, [](std::int32_t a, std::int32_t b) { return a > b; });
}

} // namespace y3d_x87
