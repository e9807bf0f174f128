// The SSE set: two or four lanes at once, every operation rounded to single
// precision. A three-float vector is read as the pair (x, y) plus z and written back
// the same way, so the float behind z is never touched; matrix rows move as whole
// 16-byte rows.
#include "render/VectorRoutineSets.h"

#include <cfloat>
#include <cstdint>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace {

// Yields the lanes x, y, z, 0. _mm_load_ss zeroes the lanes above z, so moving its low pair to the
// top also supplies the zero fourth lane. Neither load needs an aligned address.
inline __m128 LoadVector(const Y3DFloatVector* v) {
    __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(v));
    return _mm_movelh_ps(xy, _mm_load_ss(&v->z));
}

// _mm_movehl_ps brings lane 2 down to lane 0 so that z can be stored alone. Lane 3 is dropped, so
// a meaningless value there, such as 0/0 from DivideVector with s = 0, doesn't reach memory.
inline void StoreVector(Y3DFloatVector* v, __m128 r) {
    _mm_storel_pi(reinterpret_cast<__m64*>(v), r);
    _mm_store_ss(&v->z, _mm_movehl_ps(r, r));
}

// Reads all four floats of the row, so the fourth lane holds whatever the matrix keeps there. Code
// that needs a zero in that lane has to mask it with kClearW.
inline __m128 LoadRow(const Y3DFloatMatrix* m, int i) {
    return _mm_loadu_ps(m->m[i]);
}
inline void StoreRow(Y3DFloatMatrix* m, int i, __m128 r) {
    _mm_storeu_ps(m->m[i], r);
}

// x + y + z of the first three lanes, in lane 0.
inline __m128 SumXYZ(__m128 v) {
    __m128 y = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
    __m128 z = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
    // The _ss additions change lane 0 and pass lanes 1 to 3 of v through, so a caller that wants
    // the sum in every lane must broadcast lane 0 first.
    return _mm_add_ss(_mm_add_ss(v, y), z);
}

// Computes a.yzx * b.zxy - a.zxy * b.yzx. Lane 3 becomes a.w * b.w minus itself, which is 0 while
// that product is finite.
inline __m128 Cross(__m128 a, __m128 b) {
    __m128 aYZX = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
    __m128 bZXY = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
    __m128 aZXY = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
    __m128 bYZX = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
    return _mm_sub_ps(_mm_mul_ps(aYZX, bZXY), _mm_mul_ps(aZXY, bYZX));
}

// All bits set in lanes 0 to 2 and none in lane 3: ANDing with it keeps x, y and z bit for bit and
// turns w into +0.
const __m128 kClearW = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));

inline float Lane0(__m128 v) {
    return _mm_cvtss_f32(v);
}

// Rotation of one lane pair of a row: the pair (p, q) becomes (p·c − q·s, p·s + q·c)
// for X and Y, and (p·c + q·s, q·c − p·s) for Z.
inline void RotatePair(float& p, float& q, float s, float c, bool reversed) {
    __m128 pq = _mm_set_ps(q, q, p, p);   // lanes: p, p, q, q
    __m128 cs = _mm_set_ps(c, s, s, c);   // lanes: c, s, s, c
    __m128 products = _mm_mul_ps(pq, cs); // p·c, p·s, q·s, q·c
    // All four products exist before p and q are written, so overwriting p can't disturb q. With p
    // = 1, q = 0, s = 1, c = 0 the products are 0, 1, 0, 0: the plain form gives (0, 1), the
    // reversed one (0, -1).
    const float* r = reinterpret_cast<const float*>(&products);
    if (!reversed) {
        p = r[0] - r[2];
        q = r[1] + r[3];
    } else {
        p = r[0] + r[2];
        q = r[3] - r[1];
    }
}

template <class Pick>
void ExtremeVector(Y3DFloatVector4* out, const Y3DFloatVector4* src, int n, Pick pick) {
    // With nothing to compare, out keeps its old contents.
    if (n <= 0)
        return;
    // Two running extremes halve the dependency chain.
    __m128 even = _mm_loadu_ps(&src[0].x);
    // Both chains start from element 0, so each holds a real value even when n is 1. Counting that
    // element twice doesn't change an extreme.
    __m128 odd = even;
    int k = 1;
    // Elements are taken in pairs from index 1. For n = 4 the loop handles 1 and 2 and leaves 3 to
    // the single step below; for n = 5 it handles 1 to 4 and nothing is left.
    for (; k + 1 < n; k += 2) {
        even = pick(even, _mm_loadu_ps(&src[k].x));
        odd = pick(odd, _mm_loadu_ps(&src[k + 1].x));
    }
    if (k < n)
        even = pick(even, _mm_loadu_ps(&src[k].x));
    // The fourth floats of the source went through the comparisons too, so the mask is what makes
    // out->w zero.
    _mm_storeu_ps(&out->x, _mm_and_ps(pick(even, odd), kClearW));
}

} // namespace

namespace y3d_sse {

// Negation flips sign bits without any arithmetic, so precision plays no part and the x87 routine
// serves here too.
void NegateVector(Y3DFloatVector* v) {
    y3d_x87::NegateVector(v);
}
void NegateMatrix(Y3DFloatMatrix* m) {
    y3d_x87::NegateMatrix(m);
}

// Both operands are in registers before the store, so a and b may be the same vector.
void AddVector(Y3DFloatVector* a, const Y3DFloatVector* b) {
    StoreVector(a, _mm_add_ps(LoadVector(a), LoadVector(b)));
}

void SubtractVector(Y3DFloatVector* a, const Y3DFloatVector* b) {
    StoreVector(a, _mm_sub_ps(LoadVector(a), LoadVector(b)));
}

void ScaleVector(Y3DFloatVector* a, float s) {
    StoreVector(a, _mm_mul_ps(LoadVector(a), _mm_set1_ps(s)));
}

// Divides each component directly instead of multiplying by 1/s, which keeps it to one rounding
// per component.
void DivideVector(Y3DFloatVector* a, float s) {
    StoreVector(a, _mm_div_ps(LoadVector(a), _mm_set1_ps(s)));
}

// The squares are formed in single precision, so a component of 2e19 already overflows to
// infinity: its square, 4e38, is above the largest float.
void GetVectorLength(float* out, const Y3DFloatVector* v) {
    __m128 q = LoadVector(v);
    _mm_store_ss(out, _mm_sqrt_ss(SumXYZ(_mm_mul_ps(q, q))));
}

void CrossProduct(Y3DFloatVector* a, const Y3DFloatVector* b) {
    StoreVector(a, Cross(LoadVector(a), LoadVector(b)));
}

void InnerProduct(float* out, const Y3DFloatVector* a, const Y3DFloatVector* b) {
    _mm_store_ss(out, SumXYZ(_mm_mul_ps(LoadVector(a), LoadVector(b))));
}

void NormalizeVector(Y3DFloatVector* v) {
    __m128 r = LoadVector(v);
    __m128 q = SumXYZ(_mm_mul_ps(r, r));
    // Written as a negated comparison so that a NaN also returns here. Vectors whose squared
    // length is at most FLT_MIN stay unchanged: (1e-20, 0, 0) has about 1e-40 and is not
    // normalized.
    if (!(Lane0(q) > FLT_MIN))
        return;
    __m128 length = _mm_sqrt_ss(q);
    // The upper lanes of length still hold squares of the components, so lane 0 has to be
    // broadcast before the division.
    StoreVector(v, _mm_div_ps(r, _mm_shuffle_ps(length, length, 0)));
}

// Works on whole rows, so the fourth float of each row is added as well and doesn't keep its old
// value.
void AddMatrix(Y3DFloatMatrix* a, const Y3DFloatMatrix* b) {
    for (int i = 0; i < 3; ++i)
        StoreRow(a, i, _mm_add_ps(LoadRow(a, i), LoadRow(b, i)));
}

void SubtractMatrix(Y3DFloatMatrix* a, const Y3DFloatMatrix* b) {
    for (int i = 0; i < 3; ++i)
        StoreRow(a, i, _mm_sub_ps(LoadRow(a, i), LoadRow(b, i)));
}

void ScaleMatrix(Y3DFloatMatrix* m, float s) {
    const __m128 factor = _mm_set1_ps(s);
    for (int i = 0; i < 3; ++i)
        StoreRow(m, i, _mm_mul_ps(LoadRow(m, i), factor));
}

// Triple product row0 · (row1 × row2). SumXYZ reads three lanes, so the fourth floats of the rows
// have no influence.
void GetDeterminant(float* out, const Y3DFloatMatrix* m) {
    __m128 c0 = Cross(LoadRow(m, 1), LoadRow(m, 2));
    _mm_store_ss(out, SumXYZ(_mm_mul_ps(LoadRow(m, 0), c0)));
}

// The columns of the inverse are the cross products of the source rows divided by the determinant.
// For the diagonal 2, 4, 5, r1 × r2 is (20, 0, 0) and d is 40, so the first column is (0.5, 0, 0).
// All rows are loaded before any store, so dst may be src.
void InverseMatrix(Y3DFloatMatrix* dst, const Y3DFloatMatrix* src) {
    const __m128 r0 = LoadRow(src, 0), r1 = LoadRow(src, 1), r2 = LoadRow(src, 2);
    __m128 c0 = Cross(r1, r2), c1 = Cross(r2, r0), c2 = Cross(r0, r1);
    __m128 d = SumXYZ(_mm_mul_ps(r0, c0));
    // There is no test for a singular matrix: a zero determinant makes the reciprocal infinite and
    // fills the result with infinities or NaNs.
    __m128 reciprocal = _mm_div_ss(_mm_set_ss(1.0f), d);
    reciprocal = _mm_and_ps(_mm_shuffle_ps(reciprocal, reciprocal, 0), kClearW);
    c0 = _mm_mul_ps(c0, reciprocal);
    c1 = _mm_mul_ps(c1, reciprocal);
    c2 = _mm_mul_ps(c2, reciprocal);
    __m128 c3 = _mm_setzero_ps();
    // c0 to c2 hold columns until this point; the transposition turns them into rows. The zero c3
    // supplies the fourth lane of every row, so the fourth floats of dst are written as 0.
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    StoreRow(dst, 0, c0);
    StoreRow(dst, 1, c1);
    StoreRow(dst, 2, c2);
}

// Multiplies m from the right by a turn in the y-z plane, changing columns 1 and 2. s and c are
// used as given; unless s² + c² is 1, the matrix is scaled as well.
void RevolveOnX(Y3DFloatMatrix* m, float s, float c) {
    for (auto& row : m->m)
        RotatePair(row[1], row[2], s, c, false);
}

void RevolveOnY(Y3DFloatMatrix* m, float s, float c) {
    for (auto& row : m->m)
        RotatePair(row[0], row[2], s, c, false);
}

// Uses the opposite sign of s from X and Y: with s = 1 and c = 0 the pair (1, 0) becomes (0, -1)
// here, but (0, 1) there.
void RevolveOnZ(Y3DFloatMatrix* m, float s, float c) {
    for (auto& row : m->m)
        RotatePair(row[0], row[1], s, c, true);
}

// h is the length of (x, z) and l that of the whole vector. The callers divide by them to get
// sines and cosines without calling any trigonometric function.
static void AxisLengths(const Y3DFloatVector* v, float* h, float* l) {
    __m128 r = LoadVector(v);
    __m128 squares = _mm_mul_ps(r, r);
    __m128 xz = _mm_add_ss(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 2, 2, 2)));
    *h = Lane0(_mm_sqrt_ss(xz));
    *l = Lane0(_mm_sqrt_ss(SumXYZ(squares)));
}

// Each turn is multiplied on the right, so on a vector the Y turn acts first: it brings the axis
// into the y-z plane, and the X turn then brings it onto +z. For (3, 0, 4), h = l = 5, the X turn
// does nothing and the Y turn with s = -0.6, c = 0.8 gives (0, 0, 5).
void RevolveAxisToZ(Y3DFloatMatrix* m, const Y3DFloatVector* v) {
    float h, l;
    AxisLengths(v, &h, &l);
    if (l > FLT_MIN)
        RevolveOnX(m, -v->y / l, h / l);
    // An axis along y has h = 0 and needs no Y turn, and dividing by h would give NaN. A zero
    // vector fails both tests and leaves m unchanged.
    if (h > FLT_MIN)
        RevolveOnY(m, -v->x / h, v->z / h);
}

// Inverse of RevolveAxisToZ: the same two turns with opposite sines and in reverse order. Changing
// the order in one of them breaks the pairing.
void RevolveZToAxis(Y3DFloatMatrix* m, const Y3DFloatVector* v) {
    float h, l;
    AxisLengths(v, &h, &l);
    if (h > FLT_MIN)
        RevolveOnY(m, v->x / h, v->z / h);
    if (l > FLT_MIN)
        RevolveOnX(m, v->y / l, h / l);
}

// Scales column 0 by x, column 1 by y and column 2 by z. LoadVector puts 0 in the last lane, so a
// finite fourth float of a row becomes zero.
void MagnifyByVector(Y3DFloatMatrix* m, const Y3DFloatVector* v) {
    const __m128 factor = LoadVector(v);
    for (int i = 0; i < 3; ++i)
        StoreRow(m, i, _mm_mul_ps(LoadRow(m, i), factor));
}

// Stores a · b in a. Each new row is the sum of b's rows weighted by the three elements of a's
// row. b is loaded completely beforehand, so a and b may be the same matrix.
void MultiplyMatrix(Y3DFloatMatrix* a, const Y3DFloatMatrix* b) {
    const __m128 b0 = LoadRow(b, 0), b1 = LoadRow(b, 1), b2 = LoadRow(b, 2);
    for (int i = 0; i < 3; ++i) {
        __m128 row = LoadRow(a, i);
        // The shuffle constants 0x00, 0x55 and 0xAA broadcast lanes 0, 1 and 2.
        __m128 sum = _mm_mul_ps(_mm_shuffle_ps(row, row, 0x00), b0);
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(row, row, 0x55), b1));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(row, row, 0xAA), b2));
        StoreRow(a, i, sum);
    }
}

// Stores a · b in b, by putting a into b and multiplying that by the saved old b. The rows of a
// are loaded before b is overwritten, so the two may coincide.
void MultiplyMatrixLeft(const Y3DFloatMatrix* a, Y3DFloatMatrix* b) {
    Y3DFloatMatrix old = *b;
    const __m128 a0 = LoadRow(a, 0), a1 = LoadRow(a, 1), a2 = LoadRow(a, 2);
    StoreRow(b, 0, a0);
    StoreRow(b, 1, a1);
    StoreRow(b, 2, a2);
    MultiplyMatrix(b, &old);
}

namespace {

struct Columns {
    __m128 c0, c1, c2;
};

// Column form lets Apply broadcast one component at a time and avoid horizontal sums. A
// TransformVectors run pays for the transposition once.
inline Columns Transpose(const Y3DFloatMatrix* m) {
    __m128 r0 = LoadRow(m, 0), r1 = LoadRow(m, 1), r2 = LoadRow(m, 2), r3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    return {_mm_and_ps(r0, kClearW), _mm_and_ps(r1, kClearW), _mm_and_ps(r2, kClearW)};
}

// x·c0 + y·c1 + z·c2, which equals taking the dot product of each matrix row with v. Lane 3 of v
// is not read.
inline __m128 Apply(const Columns& m, __m128 v) {
    __m128 r = _mm_mul_ps(_mm_shuffle_ps(v, v, 0x00), m.c0);
    r = _mm_add_ps(r, _mm_mul_ps(_mm_shuffle_ps(v, v, 0x55), m.c1));
    return _mm_add_ps(r, _mm_mul_ps(_mm_shuffle_ps(v, v, 0xAA), m.c2));
}

// Two vectors a step, prefetching ahead; streamed past the cache when dst is aligned.
void TransformAll(const Columns& columns, Y3DFloatVector4* dst, const Y3DFloatVector4* src,
                  const Y3DFloatVector* t, int n) {
    const __m128 translation = t ? LoadVector(t) : _mm_setzero_ps();
    // _mm_stream_ps faults on an address that isn't 16-byte aligned, so other destinations use the
    // unaligned store. Runs of up to 32 vectors stay in the cache.
    const bool stream = (reinterpret_cast<std::uintptr_t>(dst) & 15) == 0 && n > 32;
    auto one = [&](int k) {
        __m128 v = _mm_loadu_ps(&src[k].x);
        // The input's w does not matter: the columns' fourth lanes are 0, and the
        // translation's fourth lane is 0.
        __m128 r = _mm_and_ps(_mm_add_ps(Apply(columns, v), translation), kClearW);
        if (stream)
            _mm_stream_ps(&dst[k].x, r);
        else
            _mm_storeu_ps(&dst[k].x, r);
    };
    int k = 0;
    for (; k + 1 < n; k += 2) {
        // Into the cache: a non-temporal prefetch kept the source out of the second level
        // and ran at a quarter of the speed.
        _mm_prefetch(reinterpret_cast<const char*>(src + k) + 256, _MM_HINT_T0);
        one(k);
        one(k + 1);
    }
    if (k < n)
        one(k);
    // Streamed stores are weakly ordered; the fence makes them visible before any store the caller
    // issues afterwards.
    if (stream)
        _mm_sfence();
}

} // namespace

void TransformVector(const Y3DFloatMatrix* m, Y3DFloatVector* v) {
    StoreVector(v, Apply(Transpose(m), LoadVector(v)));
}

void TransformVectors(const Y3DFloatMatrix* m, Y3DFloatVector4* dst, const Y3DFloatVector4* src,
                      const Y3DFloatVector* t, int n) {
    if (n > 0)
        TransformAll(Transpose(m), dst, src, t, n);
}

// Saves the transposition for a caller that keeps its matrix by columns. The masks keep stray
// fourth floats out of the sums.
void TransformByColumns(const Y3DFloatMatrix* columns, Y3DFloatVector4* dst,
                        const Y3DFloatVector4* src, const Y3DFloatVector* t, int n) {
    if (n > 0) {
        const Columns c{_mm_and_ps(LoadRow(columns, 0), kClearW),
                        _mm_and_ps(LoadRow(columns, 1), kClearW),
                        _mm_and_ps(LoadRow(columns, 2), kClearW)};
        TransformAll(c, dst, src, t, n);
    }
}

void GetMinimumVector(Y3DFloatVector4* out, const Y3DFloatVector4* src, int n) {
    // _mm_min_ps returns its second operand when the two are equal or one is NaN, so a NaN in the
    // running value is replaced by the next element of its chain.
    ExtremeVector(out, src, n, [](__m128 a, __m128 b) { return _mm_min_ps(a, b); });
}

void GetMaximumVector(Y3DFloatVector4* out, const Y3DFloatVector4* src, int n) {
    ExtremeVector(out, src, n, [](__m128 a, __m128 b) { return _mm_max_ps(a, b); });
}

} // namespace y3d_sse
