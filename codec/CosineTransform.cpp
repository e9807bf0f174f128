/*
 * Computes cosine transforms of 2^d floats in both directions, by splitting each size into two of
 * half the size until a 4-point (or, with SSE, 8-point) kernel finishes the job. The recursion is
 * written once as templates and takes its arithmetic from a kernel set, plain or SSE, chosen at
 * each call from the enabled processor bits. Inverse transforms run their odd half through the
 * forward recursion, so a change to Forward affects both directions. All paths read the shared
 * cosine tables, which must be filled by InitializeCosineTables before the first transform. The
 * scaling is not normalised: forward then inverse multiplies the samples by N / 2, so four ones
 * come back as four twos.
 */
#include "codec/CosineTransform.h"

#include "runtime/ProcessorSupport.h"

#include <cmath>
#include <mutex>

#include <emmintrin.h>

// Step[1] to Step[11] point into the static buffer below, one run of 2^i factors each. The
// transforms read the tables without locking, so they have to be complete before any transform
// starts.
CosineTable CosineTables;

namespace {

// Sizes 2 to 2048, one after another.
float g_steps[(2 << 11) - 2];

} // namespace

// The once_flag makes repeated or simultaneous calls harmless. The transforms do not call this
// themselves.
void InitializeCosineTables() {
    static std::once_flag once;
    std::call_once(once, [] {
        const long double pi = 3.14159265358979323846264338327950288L;
        // This is the cosine of a quarter pi, about 0.7071, not the angle; twice it is the square
        // root of 2.
        CosineTables.QuarterPi = static_cast<double>(std::cos(pi * 0.25L));
        CosineTables.Sqrt2 = CosineTables.QuarterPi * 2;
        float* next = g_steps;
        for (int i = 1; i < 12; ++i) {
            // Step[i][k] is cos((2k + 1) pi / (4 * 2^i)), the factors for splitting a transform of
            // 2^(i + 1) points. For i = 1 the angles are pi/8 and 3 pi/8, giving about 0.9239 and
            // 0.3827.
            const long double step = pi / ((1 << i) * 4);
            long double angle = step;
            CosineTables.Step[i] = next;
            for (int k = 0; k < (1 << i); ++k, angle += 2 * step)
                *next++ = static_cast<float>(std::cos(angle));
        }
        // In both matrices the row is the input index and the column the output index, which is
        // the layout Product needs. Column 0 of Forward is halved so that coefficient 0 is half
        // the sum of the samples, as in Forward4Plain.
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                const long double f = std::cos(j * (2 * i + 1) * pi / 8);
                CosineTables.Forward[i][j] = static_cast<float>(j == 0 ? f * 0.5L : f);
                CosineTables.Inverse[i][j] = static_cast<float>(std::cos((2 * j + 1) * i * pi / 8));
            }
        }
    });
}

namespace {

// The recursion stops at d == 2 and reads Step[d - 1], whose last filled entry is Step[11], so the
// limits must stay within 2 to 12.
bool ValidDegree(int d) {
    return d >= CosineTransformMinDegree && d <= CosineTransformMaxDegree;
}

// The odd outputs of a half-size transform of twiddled differences become the odd
// coefficients: y_0 := 2 y_0, then y_k := 2 y_k - y_(k-1).
void DoubleAndSubtract(float* y, int stride, int count) {
    // The first doubling undoes the halving of coefficient 0 in the half-size transform. Each
    // later value needs the finished one before it, so the loop must run upwards: 1, 3, 5 becomes
    // 2, 4, 6.
    float previous = y[0] * 2;
    y[0] = previous;
    for (int k = 1; k < count; ++k) {
        previous = y[k * stride] * 2 - previous;
        y[k * stride] = previous;
    }
}

// Sums of mirrored samples give the even coefficients, differences the odd ones. For 1, 2, 3, 4
// both a and b are 5, so coefficient 0 is 5 and coefficient 2 is 0.
void Forward4Plain(float* out, int stride, const float* x) {
    const float* step = CosineTables.Step[1];
    const float a = x[0] + x[3], b = x[1] + x[2];
    const float p = (x[0] - x[3]) * step[0], q = (x[1] - x[2]) * step[1];
    out[0] = (a + b) * 0.5f;
    out[2 * stride] = static_cast<float>((a - b) * CosineTables.QuarterPi);
    out[stride] = p + q;
    // Gives coefficient 3 without two more table factors, because cos(pi/8) * (sqrt 2 - 1) equals
    // cos(3 pi/8) and cos(3 pi/8) * (sqrt 2 + 1) equals cos(pi/8).
    out[3 * stride] = static_cast<float>((p - q) * CosineTables.Sqrt2 - (p + q));
}

void Inverse4Plain(float* out, const float* x, int stride) {
    const float* step = CosineTables.Step[1];
    const float e = x[0];
    const float d = static_cast<float>(x[2 * stride] * CosineTables.QuarterPi);
    const float c = x[stride] * step[0], b = x[3 * stride] * step[1];
    // The same identity as in Forward4Plain yields the odd part of samples 1 and 2; samples 3 and
    // 2 mirror 0 and 1 with the odd part subtracted.
    const float f = static_cast<float>((c - b) * CosineTables.Sqrt2 - (b + c));
    out[0] = e + d + (b + c);
    out[1] = e - d + f;
    out[2] = e - d - f;
    out[3] = e + d - (b + c);
}

// Folds x about its middle: s feeds the even coefficients, t the odd ones. Neither output may
// overlap x, whose far end is still to be read.
void SplitPlain(float* s, float* t, const float* x, const float* step, int half) {
    const int last = 2 * half - 1;
    for (int n = 0; n < half; ++n) {
        s[n] = x[n] + x[last - n];
        t[n] = (x[n] - x[last - n]) * step[n];
    }
}

// Turns the even half e (out[0, half)) and odd half o (out[half, 2 half)) into
// out[n] = e[n] + o[n], out[N - 1 - n] = e[n] - o[n], two mirrored pairs at a time.
void CombinePlain(float* out, int half) {
    for (int n = 0, m = half - 1; n < m; ++n, --m) {
        // All four values are read before any is written, since the results land on each other's
        // places. With half = 4, the first pass takes 0, 3, 4 and 7 and puts e[0] - o[0] at 7 and
        // e[3] - o[3] at 4.
        const float en = out[n], em = out[m], on = out[half + n], om = out[half + m];
        out[n] = en + on;
        out[half + m] = en - on;
        out[m] = em + om;
        out[half + n] = em - om;
    }
}

void GatherOddPlain(float* w, const float* x, int stride, const float* step, int half) {
    for (int m = 0; m < half; ++m)
        w[m] = x[(2 * m + 1) * stride] * step[m];
}

inline __m128 Reverse(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

template <int Lane> inline __m128 Broadcast(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

// sum_i v[i] * matrix[i]: a 4-point transform as a product with its matrix.
inline __m128 Product(const float (&matrix)[4][4], __m128 v) {
    // Each input value scales a whole row, so all four outputs build up side by side without
    // adding across a register.
    __m128 sum = _mm_mul_ps(Broadcast<0>(v), _mm_loadu_ps(matrix[0]));
    sum = _mm_add_ps(sum, _mm_mul_ps(Broadcast<1>(v), _mm_loadu_ps(matrix[1])));
    sum = _mm_add_ps(sum, _mm_mul_ps(Broadcast<2>(v), _mm_loadu_ps(matrix[2])));
    return _mm_add_ps(sum, _mm_mul_ps(Broadcast<3>(v), _mm_loadu_ps(matrix[3])));
}

// DoubleAndSubtract on four values in a register.
inline __m128 DoubleAndSubtract4(__m128 y) {
    // The recurrence is serial, each lane needing the finished lane before it, so it is done in
    // memory rather than in the register.
    alignas(16) float v[4];
    _mm_store_ps(v, _mm_add_ps(y, y));
    v[1] -= v[0];
    v[2] -= v[1];
    v[3] -= v[2];
    return _mm_load_ps(v);
}

void Forward4SSE(float* out, int stride, const float* x) {
    const __m128 sum = Product(CosineTables.Forward, _mm_loadu_ps(x));
    if (stride == 1) {
        _mm_storeu_ps(out, sum);
        return;
    }
    alignas(16) float y[4];
    _mm_store_ps(y, sum);
    for (int j = 0; j < 4; ++j)
        out[j * stride] = y[j];
}

void Inverse4SSE(float* out, const float* x, int stride) {
    const __m128 v = _mm_setr_ps(x[0], x[stride], x[2 * stride], x[3 * stride]);
    _mm_storeu_ps(out, Product(CosineTables.Inverse, v));
}

// The 8-point stages of the recursion, kept in registers.
void Forward8SSE(float* out, int stride, const float* x) {
    const __m128 a = _mm_loadu_ps(x), b = Reverse(_mm_loadu_ps(x + 4));
    const __m128 even = Product(CosineTables.Forward, _mm_add_ps(a, b));
    // Step[2] holds exactly the four factors that an 8-point split needs.
    const __m128 t = _mm_mul_ps(_mm_sub_ps(a, b), _mm_loadu_ps(CosineTables.Step[2]));
    const __m128 odd = DoubleAndSubtract4(Product(CosineTables.Forward, t));
    alignas(16) float e[4], o[4];
    _mm_store_ps(e, even);
    _mm_store_ps(o, odd);
    for (int k = 0; k < 4; ++k) {
        out[2 * k * stride] = e[k];
        out[(2 * k + 1) * stride] = o[k];
    }
}

void Inverse8SSE(float* out, const float* x, int stride) {
    const int s2 = 2 * stride;
    const __m128 even = _mm_setr_ps(x[0], x[s2], x[2 * s2], x[3 * s2]);
    const float* odd = x + stride;
    const __m128 t = _mm_mul_ps(_mm_setr_ps(odd[0], odd[s2], odd[2 * s2], odd[3 * s2]),
                                _mm_loadu_ps(CosineTables.Step[2]));
    const __m128 e = Product(CosineTables.Inverse, even);
    // The odd half uses the Forward matrix even here: after scaling by the step factors, its sums
    // have the forward shape, and the recurrence turns them into the odd parts.
    const __m128 o = DoubleAndSubtract4(Product(CosineTables.Forward, t));
    _mm_storeu_ps(out, _mm_add_ps(e, o));
    _mm_storeu_ps(out + 4, Reverse(_mm_sub_ps(e, o)));
}

// half is a multiple of 4.
void SplitSSE(float* s, float* t, const float* x, const float* step, int half) {
    const int n4 = 2 * half - 4;
    for (int n = 0; n < half; n += 4) {
        const __m128 a = _mm_loadu_ps(x + n);
        // Loads the mirrored block reversed, so lane k holds x[2 * half - 1 - n - k], the partner
        // of x[n + k].
        const __m128 b = Reverse(_mm_loadu_ps(x + n4 - n));
        _mm_storeu_ps(s + n, _mm_add_ps(a, b));
        _mm_storeu_ps(t + n, _mm_mul_ps(_mm_sub_ps(a, b), _mm_loadu_ps(step + n)));
    }
}

// half is a multiple of 8.
void CombineSSE(float* out, int half) {
    const int whole = 2 * half;
    for (int n = 0; n < half / 2; n += 4) {
        float* en = out + n;
        float* em = out + half - 4 - n;
        float* on = out + half + n;
        float* om = out + whole - 4 - n;
        // The four blocks are loaded before any store because they trade places. With half = 8,
        // the single pass covers values 0 to 15 as blocks at 0, 4, 8 and 12.
        const __m128 e = _mm_loadu_ps(en), o = _mm_loadu_ps(on);
        const __m128 er = _mm_loadu_ps(em), orr = _mm_loadu_ps(om);
        _mm_storeu_ps(en, _mm_add_ps(e, o));
        _mm_storeu_ps(on, Reverse(_mm_sub_ps(er, orr)));
        _mm_storeu_ps(em, _mm_add_ps(er, orr));
        _mm_storeu_ps(om, Reverse(_mm_sub_ps(e, o)));
    }
}

void GatherOddSSE(float* w, const float* x, int stride, const float* step, int half) {
    for (int m = 0; m < half; m += 4) {
        const float* p = x + (2 * m + 1) * stride;
        const int s2 = 2 * stride;
        const __m128 v = _mm_setr_ps(p[0], p[s2], p[2 * s2], p[3 * s2]);
        _mm_storeu_ps(w + m, _mm_mul_ps(v, _mm_loadu_ps(step + m)));
    }
}

struct PlainKernels {
    // When false, the recursion goes down to 4 points and this set needs no 8-point functions.
    static constexpr bool kEightPoints = false;
    static void Forward4(float* out, int stride, const float* x) { Forward4Plain(out, stride, x); }
    static void Inverse4(float* out, const float* x, int stride) { Inverse4Plain(out, x, stride); }
    static void Split(float* s, float* t, const float* x, const float* step, int half) {
        SplitPlain(s, t, x, step, half);
    }
    static void Combine(float* out, int half) { CombinePlain(out, half); }
    static void GatherOdd(float* w, const float* x, int stride, const float* step, int half) {
        GatherOddPlain(w, x, stride, step, half);
    }
};

struct SSEKernels {
    static constexpr bool kEightPoints = true;
    static void Forward8(float* out, int stride, const float* x) { Forward8SSE(out, stride, x); }
    static void Inverse8(float* out, const float* x, int stride) { Inverse8SSE(out, x, stride); }
    static void Forward4(float* out, int stride, const float* x) { Forward4SSE(out, stride, x); }
    static void Inverse4(float* out, const float* x, int stride) { Inverse4SSE(out, x, stride); }
    static void Split(float* s, float* t, const float* x, const float* step, int half) {
        SplitSSE(s, t, x, step, half);
    }
    static void Combine(float* out, int half) {
        if (half % 8 == 0)
            CombineSSE(out, half);
        else
            CombinePlain(out, half);
    }
    static void GatherOdd(float* w, const float* x, int stride, const float* step, int half) {
        GatherOddSSE(w, x, stride, step, half);
    }
};

// Reads in contiguously and writes out at the given stride. work needs 2^d floats, and in is
// overwritten whenever a split takes place, so callers must not count on it afterwards. out must
// overlap neither, as both still hold data while out is being written.
template <class K> void Forward(float* out, int stride, float* in, float* work, int d) {
    if (d == 2) {
        K::Forward4(out, stride, in);
        return;
    }
    // Must be if constexpr: PlainKernels has no Forward8, so an ordinary if would not compile.
    if constexpr (K::kEightPoints) {
        if (d == 3) {
            K::Forward8(out, stride, in);
            return;
        }
    }
    const int half = 1 << (d - 1);
    float* s = work;
    float* t = work + half;
    K::Split(s, t, in, CosineTables.Step[d - 1], half);
    // The input is spent: it is the halves' scratch now.
    Forward<K>(out, 2 * stride, s, in, d - 1);
    // Both halves lie in work, so each call may use in as scratch. Doubling the stride interleaves
    // them: the even coefficients go to places 0, 2, 4 and the odd ones to 1, 3, 5.
    Forward<K>(out + stride, 2 * stride, t, in, d - 1);
    DoubleAndSubtract(out + stride, 2 * stride, half);
}

// Reads in at the given stride, leaves it unchanged and writes out contiguously. work needs 2^d
// floats. out must not overlap in, because the even half is written before the odd coefficients
// are read.
template <class K> void Inverse(float* out, const float* in, int stride, float* work, int d) {
    if (d == 2) {
        K::Inverse4(out, in, stride);
        return;
    }
    if constexpr (K::kEightPoints) {
        if (d == 3) {
            K::Inverse8(out, in, stride);
            return;
        }
    }
    const int half = 1 << (d - 1);
    Inverse<K>(out, in, 2 * stride, work, d - 1);
    // Has to follow the even half, which uses the same work area. The gathered values take its
    // first half and the forward call's scratch the second.
    K::GatherOdd(work, in, stride, CosineTables.Step[d - 1], half);
    Forward<K>(out + half, 1, work, work + half, d - 1);
    DoubleAndSubtract(out + half, 1, half);
    K::Combine(out, half);
}

bool ChoosesSSE() {
    return GetEnabledProcessorBits() & KMW_PROCESSOR_SSE;
}

} // namespace

// A degree outside the limits returns without touching out, and the caller gets no sign of it.
void ForwardTransformPlain(float* out, int stride, float* in, float* work, int d) {
    if (ValidDegree(d))
        Forward<PlainKernels>(out, stride, in, work, d);
}

void ForwardTransformSSE(float* out, int stride, float* in, float* work, int d) {
    if (ValidDegree(d))
        Forward<SSEKernels>(out, stride, in, work, d);
}

void InverseTransformPlain(float* out, const float* in, int stride, float* work, int d) {
    if (ValidDegree(d))
        Inverse<PlainKernels>(out, in, stride, work, d);
}

void InverseTransformSSE(float* out, const float* in, int stride, float* work, int d) {
    if (ValidDegree(d))
        Inverse<SSEKernels>(out, in, stride, work, d);
}

// The two versions evaluate the same sums in a different order, so their results can differ in the
// last bits.
void ForwardTransform(float* out, int stride, float* in, float* work, int d) {
    if (ChoosesSSE())
        ForwardTransformSSE(out, stride, in, work, d);
    else
        ForwardTransformPlain(out, stride, in, work, d);
}

void InverseTransform(float* out, const float* in, int stride, float* work, int d) {
    if (ChoosesSSE())
        InverseTransformSSE(out, in, stride, work, d);
    else
        InverseTransformPlain(out, in, stride, work, d);
}
