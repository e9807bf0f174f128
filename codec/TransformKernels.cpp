#include "codec/TransformKernels.h"

#include "codec/CosineTransform.h"
#include "codec/HKOMAPictureLayout.h"
#include "runtime/ProcessorSupport.h"
#include "runtime/QORHeap.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <emmintrin.h>
#include <immintrin.h>

namespace {

inline void Rotate(float& x, float& y, float sin, float cos) {
    const double a = x, b = y;
    x = static_cast<float>(a * cos - b * sin);
    y = static_cast<float>(a * sin + b * cos);
}

inline void RotateBack(float& x, float& y, float sin, float cos) {
    Rotate(x, y, -sin, cos);
}

bool ChoosesSSE() {
    return GetEnabledProcessorBits() & KMW_PROCESSOR_SSE;
}

// Asked once at start-up, before which the processor's features need reading. The eight-lane
// paths run only where the four-lane ones would and give their results to the bit.
const bool g_hasAVX2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
// The lapped stage's eight-lane routine also takes fused products.
const bool g_hasAVX2AndFMA = [] {
    __builtin_cpu_init();
    return g_hasAVX2 && __builtin_cpu_supports("fma") != 0;
}();

inline __m128d LoadTwo(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline void StoreTwo(float* p, __m128d v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

// Two doubles with the arithmetic of one.
struct Pair {
    __m128d v;
};
inline Pair operator+(Pair a, Pair b) {
    return {_mm_add_pd(a.v, b.v)};
}
inline Pair operator-(Pair a, Pair b) {
    return {_mm_sub_pd(a.v, b.v)};
}
inline Pair operator-(Pair a) {
    return {_mm_xor_pd(a.v, _mm_set1_pd(-0.0))};
}
inline Pair operator*(Pair a, Pair b) {
    return {_mm_mul_pd(a.v, b.v)};
}
inline Pair operator/(Pair a, Pair b) {
    return {_mm_div_pd(a.v, b.v)};
}

void Butterfly(float* v, int count, float scale) {
    for (int i = 0; i < count; i += 2) {
        const float a = v[i], b = v[i + 1];
        v[i] = (a + b) * scale;
        v[i + 1] = (a - b) * scale;
    }
}

void Interleave(float* out, const float* e, const float* q, int count, float scale) {
    for (int i = 0; i < count; i += 2) {
        const float a = e[i], b = q[i + 1];
        out[i] = (a + b) * scale;
        out[i + 1] = (a - b) * scale;
    }
}

// Two pairs a step: sums in the even lanes, differences in the odd ones.
inline __m128 SumsAndDifferences(__m128 a, __m128 b, __m128 scale) {
    const __m128 sums = _mm_add_ps(a, b), differences = _mm_sub_ps(a, b);
    const __m128 t = _mm_shuffle_ps(sums, differences, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_mul_ps(_mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 2, 0)), scale);
}

void ButterflySSE(float* v, int count, float scale) {
    const __m128 s = _mm_set1_ps(scale);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(v + i);
        const __m128 firsts = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 seconds = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 1, 1));
        _mm_storeu_ps(v + i, SumsAndDifferences(firsts, seconds, s));
    }
    Butterfly(v + i, count - i, scale);
}

void InterleaveSSE(float* out, const float* e, const float* q, int count, float scale) {
    const __m128 s = _mm_set1_ps(scale);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(e + i), y = _mm_loadu_ps(q + i);
        _mm_storeu_ps(out + i,
                      SumsAndDifferences(_mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 0, 0)),
                                         _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 1, 1)), s));
    }
    Interleave(out + i, e + i, q + i, count - i, scale);
}

// One stage of the rotation network: `groups` chains of seven rotations, each over 8 b
// values spaced b apart, with the angles of one level.
struct RotationStage {
    int spacing;
    int groups;
    int level;
    bool partial; // one chain across the groups of the stage before, spaced 8 b apart
};

// The chained stages, then the final partial one with the next level's angles.
std::vector<RotationStage> RotationPlan(int n) {
    std::vector<RotationStage> plan;
    int spacing = 2, groups = (1 << n) / 16, level = 0;
    if (groups == 0)
        return plan;
    for (;;) {
        plan.push_back({spacing, groups, level, false});
        if (groups < 9)
            break;
        ++level;
        spacing *= 8;
        groups /= 8;
    }
    if (groups >= 2)
        plan.push_back({spacing, groups, level + 1, true});
    return plan;
}

// The index pairs one stage rotates, in order, handed to `visit(x, y, angle)`.
template <class Visit>
void ForEachRotation(const RotationStage& stage, bool backward, Visit visit) {
    if (stage.partial) {
        const int b8 = 8 * stage.spacing;
        for (int k = 0; k <= stage.groups - 2; ++k) {
            const int i = backward ? stage.groups - 2 - k : k;
            visit(b8 * (i + 1) - 1, b8 * (i + 2) - 1, i);
        }
        return;
    }
    const int b = stage.spacing;
    for (int g = 0; g < stage.groups; ++g) {
        for (int k = 0; k < RotationLevelPairs; ++k) {
            const int j = backward ? RotationLevelPairs - 1 - k : k;
            visit(8 * b * g + (j + 1) * b - 1, 8 * b * g + (j + 2) * b - 1, j);
        }
    }
}

} // namespace

void RotatePairsPlain(float* p, float* q, float sin, float cos, int step, int count) {
    for (int k = 0; k < count; ++k)
        Rotate(p[static_cast<long>(k) * step], q[static_cast<long>(k) * step], sin, cos);
}

void RotatePairsSSE(float* p, float* q, float sin, float cos, int step, int count) {
    if (step != 1)
        return RotatePairsPlain(p, q, sin, cos, step, count);
    const __m128d s = _mm_set1_pd(sin), c = _mm_set1_pd(cos);
    int k = 0;
    for (; k + 2 <= count; k += 2) {
        const __m128d x = LoadTwo(p + k), y = LoadTwo(q + k);
        StoreTwo(p + k, _mm_sub_pd(_mm_mul_pd(x, c), _mm_mul_pd(y, s)));
        StoreTwo(q + k, _mm_add_pd(_mm_mul_pd(x, s), _mm_mul_pd(y, c)));
    }
    RotatePairsPlain(p + k, q + k, sin, cos, 1, count - k);
}

void ButterflyPairsPlain(float* v, int n) {
    Butterfly(v, 1 << n, 1.0f);
}
void ButterflyPairsSSE(float* v, int n) {
    ButterflySSE(v, 1 << n, 1.0f);
}
void ButterflyPairsHalfPlain(float* v, int n) {
    Butterfly(v, 1 << n, 0.5f);
}
void ButterflyPairsHalfSSE(float* v, int n) {
    ButterflySSE(v, 1 << n, 0.5f);
}
void InterleaveHalfSumsPlain(float* out, const float* q, const float* e, int n) {
    Interleave(out, e, q, 1 << n, 0.5f);
}
void InterleaveHalfSumsSSE(float* out, const float* q, const float* e, int n) {
    InterleaveSSE(out, e, q, 1 << n, 0.5f);
}
void InterleaveSumsPlain(float* out, const float* e, const float* q, int n) {
    Interleave(out, e, q, 1 << n, 1.0f);
}
void InterleaveSumsSSE(float* out, const float* e, const float* q, int n) {
    InterleaveSSE(out, e, q, 1 << n, 1.0f);
}

void RotatePairs(float* p, float* q, float sin, float cos, int step, int count) {
    (ChoosesSSE() ? RotatePairsSSE : RotatePairsPlain)(p, q, sin, cos, step, count);
}
void ButterflyPairs(float* v, int n) {
    (ChoosesSSE() ? ButterflyPairsSSE : ButterflyPairsPlain)(v, n);
}
void ButterflyPairsHalf(float* v, int n) {
    (ChoosesSSE() ? ButterflyPairsHalfSSE : ButterflyPairsHalfPlain)(v, n);
}
void InterleaveHalfSums(float* out, const float* q, const float* e, int n) {
    (ChoosesSSE() ? InterleaveHalfSumsSSE : InterleaveHalfSumsPlain)(out, q, e, n);
}
void InterleaveSums(float* out, const float* e, const float* q, int n) {
    (ChoosesSSE() ? InterleaveSumsSSE : InterleaveSumsPlain)(out, e, q, n);
}

int CountRotationLevels(int n) {
    int levels = 0;
    for (long e = 2; e < (1L << n); e *= 8)
        ++levels;
    return levels;
}

float* BuildRotationTable(int n) {
    const long count = 1L << n;
    int allocated = 1;
    for (long half = count / 2; half >= 8; half /= 8)
        ++allocated;
    auto* table = static_cast<float*>(
        qorHeapAllocate(nullptr, allocated * RotationLevelPairs * 2 * sizeof(float), 0));
    if (!table)
        return nullptr;
    const double d = 3.14159265358979 / (2.0 * static_cast<double>(count));
    float* pair = table;
    for (long e = 2; e < count; e *= 8) {
        double sines[RotationLevelPairs], cosines[RotationLevelPairs];
        for (int i = 0; i < RotationLevelPairs; ++i) {
            double h = 1;
            for (int j = 0; j < i; ++j)
                h = std::cos((j + 1) * e * d) * cosines[j] + sines[j] * h;
            const double m = std::atan2(h, std::cos((i + 1) * e * d));
            sines[i] = std::sin(m);
            cosines[i] = std::cos(m);
            *pair++ = static_cast<float>(sines[i]);
            *pair++ = static_cast<float>(cosines[i]);
        }
    }
    return table;
}

void RotationStages(float* v, const float* table, int n) {
    for (const RotationStage& stage : RotationPlan(n)) {
        const float* level = table + stage.level * RotationLevelPairs * 2;
        ForEachRotation(stage, false, [&](int x, int y, int angle) {
            Rotate(v[x], v[y], level[2 * angle], level[2 * angle + 1]);
        });
    }
}

void InverseRotationStages(float* v, const float* table, int n) {
    const std::vector<RotationStage> plan = RotationPlan(n);
    for (auto stage = plan.rbegin(); stage != plan.rend(); ++stage) {
        const float* level = table + stage->level * RotationLevelPairs * 2;
        ForEachRotation(*stage, true, [&](int x, int y, int angle) {
            RotateBack(v[x], v[y], level[2 * angle], level[2 * angle + 1]);
        });
    }
}

namespace {

// The 8-point forward transform of four or eight lines at once, lane by lane: x[i] holds the
// lines' i-th values, y[k] their k-th outputs. Each lane goes through ForwardTransformSSE's
// own operations in its order (sums and differences of mirrored values, the 4-point products
// row by row, the odd outputs doubled and differenced), so the outputs are its to the bit.
// The constants are held eight times over, so that a product of either width reads its
// factor from memory.
struct Forward8Constants {
    alignas(32) float f[4][4][8];
    alignas(32) float step[4][8];
};

[[gnu::always_inline]] inline const Forward8Constants& ForwardConstants() {
    static const Forward8Constants k = [] {
        InitializeCosineTables();
        Forward8Constants c;
        for (int i = 0; i < 4; ++i)
            for (int lane = 0; lane < 8; ++lane) {
                for (int j = 0; j < 4; ++j)
                    c.f[i][j][lane] = CosineTables.Forward[i][j];
                c.step[i][lane] = CosineTables.Step[2][i];
            }
        return c;
    }();
    return k;
}

// V is __m128 or __m256: the operators are the vectors' own, one instruction each.
template <class V>
[[gnu::always_inline]] inline void ForwardLanes(V* y, const V* x, const Forward8Constants& k) {
    V s[4], t[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = x[i] + x[7 - i];
        t[i] = (x[i] - x[7 - i]) * *reinterpret_cast<const V*>(k.step[i]);
    }
    V previous = {};
    for (int j = 0; j < 4; ++j) {
        V even = s[0] * *reinterpret_cast<const V*>(k.f[0][j]);
        V odd = t[0] * *reinterpret_cast<const V*>(k.f[0][j]);
        for (int i = 1; i < 4; ++i) {
            even = even + s[i] * *reinterpret_cast<const V*>(k.f[i][j]);
            odd = odd + t[i] * *reinterpret_cast<const V*>(k.f[i][j]);
        }
        odd = odd + odd;
        if (j > 0)
            odd = odd - previous;
        previous = odd;
        y[2 * j] = even;
        y[2 * j + 1] = odd;
    }
}

// Four vectors of four lanes transposed.
inline void Transpose4(__m128& a, __m128& b, __m128& c, __m128& d) {
    _MM_TRANSPOSE4_PS(a, b, c, d);
}

// ForwardDCT8x8 through ForwardTransformSSE's arithmetic, four lines a step.
void ForwardDCT8x8SSE(float* block) {
    const Forward8Constants& k = ForwardConstants();
    // rows[r][h]: row r, columns 4h to 4h + 3.
    __m128 rows[8][2];
    for (int r = 0; r < 8; ++r)
        for (int h = 0; h < 2; ++h)
            rows[r][h] = _mm_loadu_ps(block + 8 * r + 4 * h);
    // Along the rows, four rows a step: x[i] is column i of rows 4g to 4g + 3.
    for (int g = 0; g < 2; ++g) {
        __m128 x[8], y[8];
        for (int h = 0; h < 2; ++h) {
            for (int i = 0; i < 4; ++i)
                x[4 * h + i] = rows[4 * g + i][h];
            Transpose4(x[4 * h], x[4 * h + 1], x[4 * h + 2], x[4 * h + 3]);
        }
        ForwardLanes(y, x, k);
        for (int h = 0; h < 2; ++h) {
            Transpose4(y[4 * h], y[4 * h + 1], y[4 * h + 2], y[4 * h + 3]);
            for (int i = 0; i < 4; ++i)
                rows[4 * g + i][h] = y[4 * h + i];
        }
    }
    // Down the columns, four columns a step.
    for (int h = 0; h < 2; ++h) {
        __m128 x[8], y[8];
        for (int r = 0; r < 8; ++r)
            x[r] = rows[r][h];
        ForwardLanes(y, x, k);
        for (int k = 0; k < 8; ++k)
            _mm_storeu_ps(block + 8 * k + 4 * h, y[k]);
    }
}

// Eight vectors of eight lanes transposed.
__attribute__((target("avx2"), always_inline)) inline void Transpose8(__m256* r) {
    __m256 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
        u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
        u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
    }
}

// Eight rows of eight floats into registers and back, each row named: GCC makes a loop of
// whole-row copies into an array a block copy through the stack, sixteen bytes at a time.
__attribute__((target("avx2"), always_inline)) inline void LoadRows8(__m256* x,
                                                                     const float* rows) {
    x[0] = _mm256_loadu_ps(rows);
    x[1] = _mm256_loadu_ps(rows + 8);
    x[2] = _mm256_loadu_ps(rows + 16);
    x[3] = _mm256_loadu_ps(rows + 24);
    x[4] = _mm256_loadu_ps(rows + 32);
    x[5] = _mm256_loadu_ps(rows + 40);
    x[6] = _mm256_loadu_ps(rows + 48);
    x[7] = _mm256_loadu_ps(rows + 56);
}
__attribute__((target("avx2"), always_inline)) inline void StoreRows8(float* rows,
                                                                      const __m256* x) {
    _mm256_storeu_ps(rows, x[0]);
    _mm256_storeu_ps(rows + 8, x[1]);
    _mm256_storeu_ps(rows + 16, x[2]);
    _mm256_storeu_ps(rows + 24, x[3]);
    _mm256_storeu_ps(rows + 32, x[4]);
    _mm256_storeu_ps(rows + 40, x[5]);
    _mm256_storeu_ps(rows + 48, x[6]);
    _mm256_storeu_ps(rows + 56, x[7]);
}

// ForwardDCT8x8SSE's arithmetic with all eight lines a step, on a block's rows held in `x`:
// the rows turned, transformed and turned back, then the columns. The callers take the
// constants before they read their rows, which would otherwise be put aside around the
// constants' first-use check.
__attribute__((target("avx2"), always_inline)) inline void
ForwardRows8(__m256* x, const Forward8Constants& k) {
    __m256 y[8];
    Transpose8(x);
    ForwardLanes(y, x, k);
    Transpose8(y);
    ForwardLanes(x, y, k);
}

__attribute__((target("avx2"))) void ForwardDCT8x8AVX2(float* block) {
    const Forward8Constants& k = ForwardConstants();
    __m256 x[8];
    LoadRows8(x, block);
    ForwardRows8(x, k);
    StoreRows8(block, x);
}

} // namespace

namespace {

// For each group of eight scan places and each row of the block, a lane control: where in
// the row each of the group's places lies (the low three bits, what a permute reads), its
// sign bit set for the places the row holds (what a blend reads).
struct ZigzagLanes {
    std::int32_t control[8][8][8];
    bool rowUsed[8][8];
};

constexpr ZigzagLanes MakeZigzagLanes() {
    ZigzagLanes lanes{};
    for (int p = 0; p < 64; ++p) {
        const int group = p / 8, lane = p % 8, row = HKOMAZigzagOrder[p] / 8;
        lanes.control[group][row][lane] = std::int32_t(0x80000000u | (HKOMAZigzagOrder[p] % 8u));
        lanes.rowUsed[group][row] = true;
    }
    return lanes;
}

alignas(32) constexpr ZigzagLanes kZigzagLanes = MakeZigzagLanes();

// Each group of eight places gathers from the three to six rows it touches: each row's lanes
// permuted into place and blended in.
__attribute__((target("avx2"))) void ScanZigzagAVX2(float* out, const float* block, float scale) {
    const __m256 factor = _mm256_set1_ps(scale);
#pragma GCC unroll 8
    for (int group = 0; group < 8; ++group) {
        __m256 places = _mm256_setzero_ps();
        bool first = true;
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            if (!kZigzagLanes.rowUsed[group][r])
                continue;
            const __m256i control =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(kZigzagLanes.control[group][r]));
            const __m256 lanes =
                _mm256_permutevar8x32_ps(_mm256_loadu_ps(block + 8 * r), control);
            places = first ? lanes
                           : _mm256_blendv_ps(places, lanes, _mm256_castsi256_ps(control));
            first = false;
        }
        _mm256_storeu_ps(out + 8 * group, _mm256_mul_ps(places, factor));
    }
}

} // namespace

namespace {

// Each output row from two input rows: the first row's pairs summed (hadd), then the second
// row's even and odd samples added, in hadd's lane order, which one permute puts right.
__attribute__((target("avx2"))) void HalvePlane16AVX2(float* block, const float* plane) {
    const __m256 quarter = _mm256_set1_ps(0.25f);
    for (int y = 0; y < 8; ++y, plane += 32, block += 8) {
        const __m256 upper = _mm256_hadd_ps(_mm256_loadu_ps(plane), _mm256_loadu_ps(plane + 8));
        const __m256 left = _mm256_loadu_ps(plane + 16), right = _mm256_loadu_ps(plane + 24);
        const __m256 sums =
            _mm256_add_ps(_mm256_add_ps(upper, _mm256_shuffle_ps(left, right, 0x88)),
                          _mm256_shuffle_ps(left, right, 0xDD));
        _mm256_storeu_ps(block, _mm256_castpd_ps(_mm256_permute4x64_pd(
                                    _mm256_castps_pd(_mm256_mul_ps(sums, quarter)), 0xD8)));
    }
}

} // namespace

void HalvePlane16Plain(float* block, const float* plane) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const float* p = plane + 2 * y * 16 + 2 * x;
            block[8 * y + x] = (p[0] + p[1] + p[16] + p[17]) * 0.25f;
        }
}

void HalvePlane16(float* block, const float* plane) {
    (ChoosesSSE() && g_hasAVX2 ? HalvePlane16AVX2 : HalvePlane16Plain)(block, plane);
}

namespace {

// Eight positions of the eight blocks a step, turned so that each vector holds one position
// of every block: each block's sums run in its own lane, in rising order of position.
__attribute__((target("avx2"))) void SumMagnitudesAVX2(const float* blocks, int count, int split,
                                                       float* low, float* high) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 lows = _mm256_setzero_ps(), highs = _mm256_setzero_ps();
    for (int tile = 0; tile < 8; ++tile) {
        __m256 x[8];
        for (int k = 0; k < 8; ++k)
            x[k] = k < count ? _mm256_loadu_ps(blocks + 64 * k + 8 * tile) : _mm256_setzero_ps();
        Transpose8(x);
        for (int j = 0; j < 8; ++j) {
            const int p = 8 * tile + j;
            const __m256 m = _mm256_and_ps(x[j], magnitude);
            if (p == 0)
                continue;
            if (p < split)
                lows = _mm256_add_ps(lows, m);
            else
                highs = _mm256_add_ps(highs, m);
        }
    }
    alignas(32) float l[8], h[8];
    _mm256_store_ps(l, lows);
    _mm256_store_ps(h, highs);
    for (int k = 0; k < count; ++k) {
        low[k] = l[k];
        high[k] = h[k];
    }
}

} // namespace

void SumMagnitudesPlain(const float* blocks, int count, int split, float* low, float* high) {
    for (int k = 0; k < count; ++k, blocks += 64) {
        float sum = 0;
        for (int p = 1; p < split; ++p)
            sum += std::fabs(blocks[p]);
        low[k] = sum;
        sum = 0;
        for (int p = split; p < 64; ++p)
            sum += std::fabs(blocks[p]);
        high[k] = sum;
    }
}

void SumMagnitudes(const float* blocks, int count, int split, float* low, float* high) {
    (ChoosesSSE() && g_hasAVX2 ? SumMagnitudesAVX2 : SumMagnitudesPlain)(blocks, count, split, low,
                                                                          high);
}

void ScanZigzagPlain(float* out, const float* block, float scale) {
#pragma GCC unroll 16
    for (int p = 0; p < 64; ++p)
        out[p] = block[HKOMAZigzagOrder[p]] * scale;
}

void ScanZigzag(float* out, const float* block, float scale) {
    (ChoosesSSE() && g_hasAVX2 ? ScanZigzagAVX2 : ScanZigzagPlain)(out, block, scale);
}

void ForwardDCT8x8(float* block) {
    if (ChoosesSSE()) {
        (g_hasAVX2 ? ForwardDCT8x8AVX2 : ForwardDCT8x8SSE)(block);
        return;
    }
    float work[64], column[8], scratch[8];
    for (int r = 0; r < 8; ++r)
        ForwardTransformPlain(work + 8 * r, 1, block + 8 * r, scratch, 3);
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 8; ++r)
            column[r] = work[8 * r + c];
        ForwardTransformPlain(block + c, 8, column, scratch, 3);
    }
}

namespace {

constexpr float kLapSin[3] = {0.7345100f, 0.8874430f, 0.9702690f};
constexpr float kLapCos[3] = {0.6785980f, 0.4609170f, 0.2420300f};

// The lapped stage along one line of 8 values spaced `step` apart, with its state line of 8
// values spaced `stateStep` apart.
void LapLine(float* line, int step, float* state, int stateStep) {
    for (int t = 0; t < 4; ++t) {
        float& a = line[2 * t * step];
        float& b = line[(2 * t + 1) * step];
        const float s = a + b, d = a - b, kept = state[(2 * t + 1) * stateStep];
        a = (kept + s) * 0.5f;
        b = (s - kept) * 0.5f;
        state[2 * t * stateStep] = s;
        state[(2 * t + 1) * stateStep] = d;
    }
    for (int k = 0; k < 3; ++k)
        Rotate(line[(2 * k + 1) * step], line[(2 * k + 3) * step], kLapSin[k], kLapCos[k]);
}

// Rotate on four lanes, through doubles as it rounds.
[[gnu::always_inline]] inline void RotateLanes(__m128& x, __m128& y, float sin, float cos) {
    const __m128d s = _mm_set1_pd(sin), c = _mm_set1_pd(cos);
    const __m128d xl = _mm_cvtps_pd(x), xh = _mm_cvtps_pd(_mm_movehl_ps(x, x));
    const __m128d yl = _mm_cvtps_pd(y), yh = _mm_cvtps_pd(_mm_movehl_ps(y, y));
    const auto back = [](__m128d low, __m128d high) {
        return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    };
    x = back(_mm_sub_pd(_mm_mul_pd(xl, c), _mm_mul_pd(yl, s)),
             _mm_sub_pd(_mm_mul_pd(xh, c), _mm_mul_pd(yh, s)));
    y = back(_mm_add_pd(_mm_mul_pd(xl, s), _mm_mul_pd(yl, c)),
             _mm_add_pd(_mm_mul_pd(xh, s), _mm_mul_pd(yh, c)));
}

// LapLine's pairs on four or eight lines side by side (V is __m128 or __m256): value k of
// each line in the lanes of line[k].
template <class V> [[gnu::always_inline]] inline void LapPairLanes(V* line, V* state) {
    const V half = V{} + 0.5f;
    for (int t = 0; t < 4; ++t) {
        const V a = line[2 * t], b = line[2 * t + 1], kept = state[2 * t + 1];
        const V s = a + b;
        line[2 * t] = (kept + s) * half;
        line[2 * t + 1] = (s - kept) * half;
        state[2 * t + 1] = a - b;
        state[2 * t] = s;
    }
}

// LapLine on four lines side by side.
[[gnu::always_inline]] inline void LapLanes(__m128* line, __m128* state) {
    LapPairLanes(line, state);
    for (int k = 0; k < 3; ++k)
        RotateLanes(line[2 * k + 1], line[2 * k + 3], kLapSin[k], kLapCos[k]);
}

// Four rows of 8 turned so that out[k] holds value k of each row, and back.
[[gnu::always_inline]] inline void LoadTurned(const float* rows, __m128* out) {
    for (int h = 0; h < 8; h += 4) {
        __m128 a = _mm_loadu_ps(rows + h), b = _mm_loadu_ps(rows + 8 + h),
               c = _mm_loadu_ps(rows + 16 + h), d = _mm_loadu_ps(rows + 24 + h);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        out[h] = a;
        out[h + 1] = b;
        out[h + 2] = c;
        out[h + 3] = d;
    }
}
[[gnu::always_inline]] inline void StoreTurned(float* rows, const __m128* in) {
    for (int h = 0; h < 8; h += 4) {
        __m128 a = in[h], b = in[h + 1], c = in[h + 2], d = in[h + 3];
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(rows + h, a);
        _mm_storeu_ps(rows + 8 + h, b);
        _mm_storeu_ps(rows + 16 + h, c);
        _mm_storeu_ps(rows + 24 + h, d);
    }
}

// The lapped stage of a block four lines at a time: its rows, turned, then its columns. The
// rows' state is kept turned already.
void LapBlockSSE(float* block, float* horizontal, float* vertical) {
    __m128 line[8], state[8];
    for (int r = 0; r < 8; r += 4) {
        LoadTurned(block + 8 * r, line);
        for (int k = 0; k < 8; ++k)
            state[k] = _mm_loadu_ps(horizontal + 8 * k + r);
        LapLanes(line, state);
        StoreTurned(block + 8 * r, line);
        for (int k = 0; k < 8; ++k)
            _mm_storeu_ps(horizontal + 8 * k + r, state[k]);
    }
    for (int h = 0; h < 8; h += 4) {
        for (int k = 0; k < 8; ++k) {
            line[k] = _mm_loadu_ps(block + 8 * k + h);
            state[k] = _mm_loadu_ps(vertical + 8 * k + h);
        }
        LapLanes(line, state);
        for (int k = 0; k < 8; ++k) {
            _mm_storeu_ps(block + 8 * k + h, line[k]);
            _mm_storeu_ps(vertical + 8 * k + h, state[k]);
        }
    }
}

// RotateLanes on eight lanes, four doubles a step. A product of two floats is exact in a
// double, so a fused product and sum rounds once where RotateLanes' sum does: the same bits.
__attribute__((target("avx2,fma"), always_inline)) inline void
RotateWideLanes(__m256& x, __m256& y, float sin, float cos) {
    const __m256d s = _mm256_set1_pd(sin), c = _mm256_set1_pd(cos);
    const __m256d xl = _mm256_cvtps_pd(_mm256_castps256_ps128(x)),
                  xh = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
    const __m256d yl = _mm256_cvtps_pd(_mm256_castps256_ps128(y)),
                  yh = _mm256_cvtps_pd(_mm256_extractf128_ps(y, 1));
    x = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_fmsub_pd(xh, c, _mm256_mul_pd(yh, s))),
                        _mm256_cvtpd_ps(_mm256_fmsub_pd(xl, c, _mm256_mul_pd(yl, s))));
    y = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_fmadd_pd(xh, s, _mm256_mul_pd(yh, c))),
                        _mm256_cvtpd_ps(_mm256_fmadd_pd(xl, s, _mm256_mul_pd(yl, c))));
}

// LapLanes on eight lines side by side.
__attribute__((target("avx2,fma"), always_inline)) inline void LapWideLanes(__m256* line,
                                                                            __m256* state) {
    LapPairLanes(line, state);
    for (int k = 0; k < 3; ++k)
        RotateWideLanes(line[2 * k + 1], line[2 * k + 3], kLapSin[k], kLapCos[k]);
}

// LapBlockSSE with all eight lines a step, on a block's rows held in `line`: the rows turned
// (their state is kept turned), then the columns.
__attribute__((target("avx2,fma"), always_inline)) inline void LapRows8(__m256* line,
                                                                        float* horizontal,
                                                                        float* vertical) {
    __m256 state[8];
    LoadRows8(state, horizontal);
    Transpose8(line);
    LapWideLanes(line, state);
    Transpose8(line);
    StoreRows8(horizontal, state);
    LoadRows8(state, vertical);
    LapWideLanes(line, state);
    StoreRows8(vertical, state);
}

// The transform and the lapped stage, the block's rows kept in registers between them. Fused
// products come only from the rotations' own calls: the file is built without contracting
// other products and sums, which would change their bits.
__attribute__((target("avx2,fma"))) void ForwardLappedBlockAVX2(float* block, float* horizontal,
                                                                float* vertical) {
    const Forward8Constants& k = ForwardConstants();
    __m256 line[8];
    LoadRows8(line, block);
    ForwardRows8(line, k);
    LapRows8(line, horizontal, vertical);
    StoreRows8(block, line);
}

} // namespace

void ForwardLappedBlock8x8FourLanes(float* block, float* horizontal, float* vertical) {
    ForwardDCT8x8SSE(block);
    LapBlockSSE(block, horizontal, vertical);
}

void ForwardLappedBlock8x8(float* block, float* horizontal, float* vertical) {
    if (ChoosesSSE()) {
        if (g_hasAVX2AndFMA) {
            ForwardLappedBlockAVX2(block, horizontal, vertical);
            return;
        }
        ForwardLappedBlock8x8FourLanes(block, horizontal, vertical);
        return;
    }
    ForwardDCT8x8(block);
    for (int r = 0; r < 8; ++r)
        LapLine(block + 8 * r, 1, horizontal + r, 8);
    for (int c = 0; c < 8; ++c)
        LapLine(block + c, 8, vertical + c, 8);
}

namespace {

// One formula for scalars and for pairs of doubles, so that both paths round alike.
template <class T> struct YUV { T y, u, v; };
template <class T>
YUV<T> ToYUV(T B, T G, T R, T k2, T k3, T k6, T k7, T k8, T k12, T k17, T k18, T k24, T k36) {
    return {B / k8 + k7 * G / k12 + k7 * R / k24, B / k2 - G / k3 - R / k6,
            -B / k12 - k7 * G / k18 + k17 * R / k36};
}

} // namespace

void ConvertBGRToYUVPlain(float* b, float* g, float* r, int count) {
    for (int i = 0; i < count; ++i) {
        const auto c = ToYUV<double>(b[i], g[i], r[i], 2, 3, 6, 7, 8, 12, 17, 18, 24, 36);
        b[i] = static_cast<float>(c.y);
        g[i] = static_cast<float>(c.u);
        r[i] = static_cast<float>(c.v);
    }
}

void ConvertBGRToYUVSSE(float* b, float* g, float* r, int count) {
    const auto k = [](double v) { return Pair{_mm_set1_pd(v)}; };
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        const auto c = ToYUV<Pair>({LoadTwo(b + i)}, {LoadTwo(g + i)}, {LoadTwo(r + i)}, k(2), k(3),
                                   k(6), k(7), k(8), k(12), k(17), k(18), k(24), k(36));
        StoreTwo(b + i, c.y.v);
        StoreTwo(g + i, c.u.v);
        StoreTwo(r + i, c.v.v);
    }
    ConvertBGRToYUVPlain(b + i, g + i, r + i, count - i);
}

void ConvertBGRToYUV(float* b, float* g, float* r, int count) {
    (ChoosesSSE() ? ConvertBGRToYUVSSE : ConvertBGRToYUVPlain)(b, g, r, count);
}

namespace {

// Each term of ToYUV for every sample a byte can hold, signed or not (index: sample + 128), as
// the same double operations give it, so that their sums round exactly as ToYUV's do.
struct YUVTerms {
    static constexpr int kOffset = 128, kValues = 384;
    double y[3][kValues], u[3][kValues], v[3][kValues]; // [blue, green, red][sample + 128]
    float greyU[256], greyV[256];                        // U and V of grey unsigned samples
    YUVTerms() {
        for (int i = 0; i < kValues; ++i) {
            const double s = double(float(i - kOffset));
            y[0][i] = s / 8;
            y[1][i] = 7 * s / 12;
            y[2][i] = 7 * s / 24;
            u[0][i] = s / 2;
            u[1][i] = s / 3;
            u[2][i] = s / 6;
            v[0][i] = -s / 12;
            v[1][i] = 7 * s / 18;
            v[2][i] = 17 * s / 36;
        }
        for (int i = 0; i < 256; ++i) {
            const int k = i + kOffset;
            greyU[i] = static_cast<float>(u[0][k] - u[1][k] - u[2][k]);
            greyV[i] = static_cast<float>(v[0][k] - v[1][k] + v[2][k]);
        }
    }
};

const YUVTerms& Terms() {
    static const YUVTerms terms;
    return terms;
}

template <class Sample>
void ConvertSamplesToYUV(float* y, float* u, float* v, const Sample* b, const Sample* g,
                         const Sample* r, int count, int step) {
    const YUVTerms& t = Terms();
    for (int i = 0; i < count; ++i, b += step, g += step, r += step) {
        const int B = *b + YUVTerms::kOffset, G = *g + YUVTerms::kOffset,
                  R = *r + YUVTerms::kOffset;
        y[i] = static_cast<float>(t.y[0][B] + t.y[1][G] + t.y[2][R]);
        u[i] = static_cast<float>(t.u[0][B] - t.u[1][G] - t.u[2][R]);
        v[i] = static_cast<float>(t.v[0][B] - t.v[1][G] + t.v[2][R]);
    }
}

// From unsigned samples the three sums of terms are k / 24, k / 6 and k / 36 for integers k
// the samples give exactly in floats, and ToYUV's doubles round to the float nearest each
// quotient, which one float division gives, unless k is 0: then the terms may leave a
// residue, so four pixels with any such k take the tables.
void ConvertBytesToYUVSSE(float* y, float* u, float* v, const std::uint8_t* b,
                          const std::uint8_t* g, const std::uint8_t* r, int count, int step) {
    const __m128 three = _mm_set1_ps(3), two = _mm_set1_ps(2), seven = _mm_set1_ps(7),
                 fourteen = _mm_set1_ps(14), seventeen = _mm_set1_ps(17),
                 zero = _mm_setzero_ps();
    const __m128 d24 = _mm_set1_ps(24), d6 = _mm_set1_ps(6), d36 = _mm_set1_ps(36);
    const auto lanes = [step](const std::uint8_t* p) {
        return _mm_cvtepi32_ps(_mm_setr_epi32(p[0], p[step], p[2 * step], p[3 * step]));
    };
    // Pixels of B, G, R bytes side by side: a word a pixel, the last one's taken from the byte
    // before it so that nothing past its red byte is read.
    const bool packed = g == b + 1 && r == b + 2 && (step == 3 || step == 4);
    const auto word = [](const std::uint8_t* p) {
        std::uint32_t value;
        std::memcpy(&value, p, sizeof value);
        return int(value);
    };
    const __m128i low = _mm_set1_epi32(0xFF);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::ptrdiff_t at = std::ptrdiff_t(i) * step;
        __m128 B, G, R;
        if (packed) {
            const std::uint8_t* p = b + at;
            const __m128i pixels = _mm_setr_epi32(word(p), word(p + step), word(p + 2 * step),
                                                  int(std::uint32_t(word(p + 3 * step - 1)) >> 8));
            B = _mm_cvtepi32_ps(_mm_and_si128(pixels, low));
            G = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(pixels, 8), low));
            R = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(pixels, 16), low));
        } else {
            B = lanes(b + at);
            G = lanes(g + at);
            R = lanes(r + at);
        }
        const __m128 B3 = _mm_mul_ps(B, three), G14 = _mm_mul_ps(G, fourteen);
        const __m128 ky = _mm_add_ps(_mm_add_ps(B3, G14), _mm_mul_ps(R, seven));
        const __m128 ku = _mm_sub_ps(_mm_sub_ps(B3, _mm_mul_ps(G, two)), R);
        const __m128 kv = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(R, seventeen), B3), G14);
        if (_mm_movemask_ps(_mm_or_ps(_mm_cmpeq_ps(ku, zero), _mm_cmpeq_ps(kv, zero)))) {
            // Grey pixels are common there: their Y is the sample, U and V one residue each.
            const YUVTerms& t = Terms();
            if (_mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(B, G), _mm_cmpeq_ps(G, R))) == 15) {
                const std::uint8_t* p = b + at;
                _mm_storeu_ps(y + i, B);
                // Flat grey, as across a window's background: one value for all four.
                if (_mm_movemask_ps(_mm_cmpeq_ps(B, _mm_shuffle_ps(B, B, 0))) == 15) {
                    _mm_storeu_ps(u + i, _mm_set1_ps(t.greyU[p[0]]));
                    _mm_storeu_ps(v + i, _mm_set1_ps(t.greyV[p[0]]));
                    continue;
                }
                _mm_storeu_ps(u + i, _mm_setr_ps(t.greyU[p[0]], t.greyU[p[step]],
                                                 t.greyU[p[2 * step]], t.greyU[p[3 * step]]));
                _mm_storeu_ps(v + i, _mm_setr_ps(t.greyV[p[0]], t.greyV[p[step]],
                                                 t.greyV[p[2 * step]], t.greyV[p[3 * step]]));
                continue;
            }
            for (int n = 0; n < 4; ++n) {
                const std::ptrdiff_t p = at + std::ptrdiff_t(n) * step;
                if (b[p] == g[p] && g[p] == r[p]) {
                    y[i + n] = float(b[p]);
                    u[i + n] = t.greyU[b[p]];
                    v[i + n] = t.greyV[b[p]];
                } else {
                    ConvertSamplesToYUV(y + i + n, u + i + n, v + i + n, b + p, g + p, r + p, 1,
                                        step);
                }
            }
            continue;
        }
        _mm_storeu_ps(y + i, _mm_div_ps(ky, d24));
        _mm_storeu_ps(u + i, _mm_div_ps(ku, d6));
        _mm_storeu_ps(v + i, _mm_div_ps(kv, d36));
    }
    const std::ptrdiff_t at = std::ptrdiff_t(i) * step;
    ConvertSamplesToYUV(y + i, u + i, v + i, b + at, g + at, r + at, count - i, step);
}

// A byte shuffle taking blue, green and red of four pixels in each 16-byte half to the low
// three bytes of each word, its high byte cleared (-128), for pixels of `step` bytes; in the
// upper half the first pixel starts `shift` bytes in.
struct PixelSpread {
    std::int8_t mask[32];
    constexpr PixelSpread(int step, int shift) : mask{} {
        for (int n = 0; n < 32; ++n)
            mask[n] = n % 4 == 3 ? std::int8_t(-128)
                                 : std::int8_t(n % 4 + (n >= 16 ? shift : 0) + step * (n % 16 / 4));
    }
};
constexpr PixelSpread kSpreadThreeBytes(3, 4), kSpreadFourBytes(4, 0);

// Where and how ConvertBytesToYUVAVX2 reads its pixels: blue, green and red bytes side by
// side in pixels of three or four bytes (packed), or in planes of their own.
struct PixelSource {
    const std::uint8_t *b, *g, *r;
    int step;
    bool packed;
    // Three-byte pixels load their upper four at byte 8, so that the upper four sit at bytes
    // 4 to 15 and nothing past the last red byte is read.
    int upper() const { return step == 3 ? 8 : 16; }
    const std::int8_t* spread() const {
        return (step == 3 ? kSpreadThreeBytes : kSpreadFourBytes).mask;
    }
};

// Eight pixels from `at` as words of blue, green, red and a zero byte.
template <bool kPacked>
__attribute__((target("avx2"), always_inline)) inline __m256i
LoadPixelWords(const PixelSource& source, std::ptrdiff_t at, __m256i spread) {
    if constexpr (kPacked) {
        const std::uint8_t* p = source.b + at;
        return _mm256_shuffle_epi8(
            _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + source.upper())), 1),
            spread);
    }
    const __m128i blueGreen =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source.b + at)),
                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source.g + at)));
    const __m128i red = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source.r + at)), _mm_setzero_si128());
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(blueGreen, red)),
                                   _mm_unpackhi_epi16(blueGreen, red), 1);
}

// The sums ky = 3 B + 14 G + 7 R, ku = 3 B - 2 G - R and kv = 17 R - 3 B - 14 G of pixel words,
// each by one multiply-add of bytes (the weights one byte each in every word) and one of
// words. They are whole numbers well inside a float's exact range, so ConvertBytesToYUVSSE's
// float products and sums give them too.
struct PixelSums {
    __m256i ky, ku, kv;
};
__attribute__((target("avx2"), always_inline)) inline PixelSums SumPixelWords(__m256i pixels) {
    const __m256i pairs = _mm256_set1_epi16(1);
    return {_mm256_madd_epi16(_mm256_maddubs_epi16(pixels, _mm256_set1_epi32(0x00070E03)), pairs),
            _mm256_madd_epi16(_mm256_maddubs_epi16(pixels, _mm256_set1_epi32(0x00FFFE03)), pairs),
            _mm256_madd_epi16(_mm256_maddubs_epi16(pixels, _mm256_set1_epi32(0x0011F2FD)), pairs)};
}

// Eight pixels of which some leave a residue and not all are one grey. Grey pixels, and only
// they, have both ku and kv 0: their Y is the sample, and their U and V come from the tables.
// Any other pixel with a residue takes the tables alone, as the four-pixel path takes it; the
// rest have the divisions' floats, which for a sum other than 0 the tables give too.
__attribute__((target("avx2"), noinline)) void
ConvertResidueGroupAVX2(float* y, float* u, float* v, const std::uint8_t* b, const std::uint8_t* g,
                        const std::uint8_t* r, int step, bool packed) {
    const PixelSource source{b, g, r, step, packed};
    const __m256i spread = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source.spread()));
    const __m256i pixels = packed ? LoadPixelWords<true>(source, 0, spread)
                                  : LoadPixelWords<false>(source, 0, spread);
    const PixelSums k = SumPixelWords(pixels);
    const __m256i none = _mm256_setzero_si256();
    const __m256i noU = _mm256_cmpeq_epi32(k.ku, none), noV = _mm256_cmpeq_epi32(k.kv, none);
    const int residues = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(noU, noV)));
    const __m256i grey = _mm256_and_si256(noU, noV);
    const YUVTerms& t = Terms();
    const __m256i sample = _mm256_and_si256(pixels, _mm256_set1_epi32(0xFF));
    const __m256 mask = _mm256_castsi256_ps(grey);
    const __m256 U = _mm256_div_ps(_mm256_cvtepi32_ps(k.ku), _mm256_set1_ps(6));
    const __m256 V = _mm256_div_ps(_mm256_cvtepi32_ps(k.kv), _mm256_set1_ps(36));
    _mm256_storeu_ps(y, _mm256_div_ps(_mm256_cvtepi32_ps(k.ky), _mm256_set1_ps(24)));
    _mm256_storeu_ps(u, _mm256_blendv_ps(U, _mm256_i32gather_ps(t.greyU, sample, 4), mask));
    _mm256_storeu_ps(v, _mm256_blendv_ps(V, _mm256_i32gather_ps(t.greyV, sample, 4), mask));
    for (int rest = residues & ~_mm256_movemask_ps(mask); rest != 0; rest &= rest - 1) {
        const int n = __builtin_ctz(unsigned(rest));
        const std::ptrdiff_t at = std::ptrdiff_t(n) * step;
        ConvertSamplesToYUV(y + n, u + n, v + n, b + at, g + at, r + at, 1, step);
    }
}

// Whole groups of eight pixels of each line; any eight with a residue, not all of one grey,
// are done apart. kCount, when not 0, is the line's length (all whole groups), known here so
// that the groups of a line are written out without a loop.
template <bool kPacked, int kCount = 0>
__attribute__((target("avx2"), always_inline)) inline void
ConvertGroupsAVX2(float* y, float* u, float* v, PixelSource source, int whole, int count,
                  std::ptrdiff_t stride, int lines) {
    static_assert(kCount % 8 == 0);
    if constexpr (kCount != 0)
        whole = count = kCount;
    const YUVTerms& t = Terms();
    const __m256i none = _mm256_setzero_si256();
    const __m256 d24 = _mm256_set1_ps(24), d6 = _mm256_set1_ps(6), d36 = _mm256_set1_ps(36);
    const __m256i spread = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source.spread()));
    const int step = kPacked ? source.step : 1;
    for (int line = 0; line < lines; ++line) {
#pragma GCC unroll 2
        for (int i = 0; i < whole; i += 8) {
            const std::ptrdiff_t at = std::ptrdiff_t(i) * step;
            const __m256i pixels = LoadPixelWords<kPacked>(source, at, spread);
            const PixelSums k = SumPixelWords(pixels);
            const int residues = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(
                _mm256_cmpeq_epi32(k.ku, none), _mm256_cmpeq_epi32(k.kv, none))));
            if (__builtin_expect(residues == 0, 1)) {
                _mm256_storeu_ps(y + i, _mm256_div_ps(_mm256_cvtepi32_ps(k.ky), d24));
                _mm256_storeu_ps(u + i, _mm256_div_ps(_mm256_cvtepi32_ps(k.ku), d6));
                _mm256_storeu_ps(v + i, _mm256_div_ps(_mm256_cvtepi32_ps(k.kv), d36));
                continue;
            }
            // Eight of one grey: one pixel word, ku and kv 0, Y the sample exactly.
            const __m256i first = _mm256_broadcastd_epi32(_mm256_castsi256_si128(pixels));
            const __m256i uv = _mm256_or_si256(k.ku, k.kv);
            if (residues == 0xFF && _mm256_testz_si256(uv, uv) &&
                _mm256_movemask_epi8(_mm256_cmpeq_epi32(pixels, first)) == -1) {
                const int level = source.b[at];
                _mm256_storeu_ps(y + i, _mm256_set1_ps(float(level)));
                _mm256_storeu_ps(u + i, _mm256_set1_ps(t.greyU[level]));
                _mm256_storeu_ps(v + i, _mm256_set1_ps(t.greyV[level]));
                continue;
            }
            ConvertResidueGroupAVX2(y + i, u + i, v + i, source.b + at, source.g + at,
                                    source.r + at, step, kPacked);
        }
        if (whole < count) {
            const std::ptrdiff_t at = std::ptrdiff_t(whole) * step;
            ConvertBytesToYUVSSE(y + whole, u + whole, v + whole, source.b + at, source.g + at,
                                 source.r + at, count - whole, step);
        }
        source.b += stride;
        if (!kPacked) {
            source.g += stride;
            source.r += stride;
        } else {
            source.g = source.b + 1;
            source.r = source.b + 2;
        }
        y += count;
        u += count;
        v += count;
    }
}

// Eight pixels a step, each lane through ConvertBytesToYUVSSE's operations; eight pixels
// with any residue, or whose layout this path does not take, go through that path. Eight
// without a residue, and eight of one grey (as across a window's background), are done here.
__attribute__((target("avx2"))) void
ConvertBytesToYUVAVX2(float* y, float* u, float* v, const std::uint8_t* b, const std::uint8_t* g,
                      const std::uint8_t* r, int count, int step, std::ptrdiff_t stride,
                      int lines) {
    const PixelSource source{b, g, r, step, g == b + 1 && r == b + 2 && (step == 3 || step == 4)};
    const int whole = source.packed || step == 1 ? count & ~7 : 0;
    // The encoder's 16 x 16 regions.
    if (source.packed && count == 16)
        ConvertGroupsAVX2<true, 16>(y, u, v, source, whole, count, stride, lines);
    else if (source.packed)
        ConvertGroupsAVX2<true>(y, u, v, source, whole, count, stride, lines);
    else
        ConvertGroupsAVX2<false>(y, u, v, source, whole, count, stride, lines);
}

} // namespace

void ConvertBytesToYUVFourLanes(float* y, float* u, float* v, const std::uint8_t* b,
                                const std::uint8_t* g, const std::uint8_t* r, int count, int step) {
    ConvertBytesToYUVSSE(y, u, v, b, g, r, count, step);
}

void ConvertBytesToYUV(float* y, float* u, float* v, const std::uint8_t* b, const std::uint8_t* g,
                       const std::uint8_t* r, int count, int step) {
    ConvertByteLinesToYUV(y, u, v, b, g, r, count, step, 0, 1);
}

void ConvertByteLinesToYUV(float* y, float* u, float* v, const std::uint8_t* b,
                           const std::uint8_t* g, const std::uint8_t* r, int count, int step,
                           std::ptrdiff_t stride, int lines) {
    if (ChoosesSSE() && g_hasAVX2) {
        ConvertBytesToYUVAVX2(y, u, v, b, g, r, count, step, stride, lines);
        return;
    }
    for (int line = 0; line < lines; ++line, b += stride, g += stride, r += stride) {
        const std::size_t at = std::size_t(line) * std::size_t(count);
        if (ChoosesSSE())
            ConvertBytesToYUVSSE(y + at, u + at, v + at, b, g, r, count, step);
        else
            ConvertSamplesToYUV(y + at, u + at, v + at, b, g, r, count, step);
    }
}

void ConvertSignedBytesToYUV(float* y, float* u, float* v, const std::int8_t* b,
                             const std::int8_t* g, const std::int8_t* r, int count, int step) {
    ConvertSamplesToYUV(y, u, v, b, g, r, count, step);
}
