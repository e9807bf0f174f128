// The 2 x 2 affine helpers of rotated and scaled drawing.
#include "image/DAVImageInfo.h"

#include "runtime/ProcessorSupport.h"

#include <cmath>
#include <xmmintrin.h>

namespace {

// Builds and applies affine transforms held as four floats by column, so x' = m[0] * x + m[2] * y
// and y' = m[1] * x + m[3] * y, with any offset kept apart. A matrix comes either from scales and
// angles or from a pair of triangles. TransformPoints then maps point lists with the matrix and
// offset. Sine, cosine and point mapping each have a plain and an SSE path, chosen at every call.
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
constexpr float kDegree = 0.017453292f;

bool UseSSE() {
    return GetEnabledProcessorBits() & KMW_PROCESSOR_SSE;
}

// Rounded to nearest; out of range gives the lowest integer, as the processor's own
// conversion does.
LONG RoundToLong(double value) {
    const std::int64_t rounded = RoundToInt64(value);
    return rounded < INT32_MIN || rounded > INT32_MAX ? INT32_MIN : static_cast<LONG>(rounded);
}

} // namespace

// The cosine comes first in out, as MakeAffineTransform expects of both paths.
void ComputeSinCosPlain(float* out, float angle) {
    out[0] = static_cast<float>(std::cos(static_cast<double>(angle)));
    out[1] = static_cast<float>(std::sin(static_cast<double>(angle)));
}

// Taylor series to the 15th power over [-pi, pi], in single precision.
void ComputeSinCosSSE(float* out, float angle) {
    float x = angle;
    // Whole turns are taken off because the series is accurate only near 0: 7.0 is 1.11 turns, so
    // one is removed and about 0.717 remains.
    if (x > kPi || x < -kPi)
        x -= std::nearbyint(x / kTwoPi) * kTwoPi;
    const float x2 = x * x;
    float cosine = 1.0f, sine = 1.0f;
    // Horner from the highest term: x^14/14! for the cosine, x^15/15! for the sine.
    for (int k = 14; k >= 2; k -= 2) {
        // Each turn wraps one more factor around the sum; the last, k = 2, divides by 2 for the
        // cosine and by 6 for the sine. The sine still lacks a factor x, supplied at the end.
        cosine = 1.0f - cosine * x2 / static_cast<float>(k * (k - 1));
        sine = 1.0f - sine * x2 / static_cast<float>((k + 1) * k);
    }
    out[0] = cosine;
    out[1] = sine * x;
}

void ComputeSinCos(float* out, float angle) {
    if (!out)
        return;
    if (UseSSE())
        ComputeSinCosSSE(out, angle);
    else
        ComputeSinCosPlain(out, angle);
}

// The skew is the angle from the x axis to the y axis, so upright axes need 90 degrees. Angle 0,
// skew 90 and scales 2 and 3 give about 2, 0, 0, 3, while a skew of 0 lays both axes on one line.
int MakeAffineTransform(float* matrix, POINT* point, const POINT* centre, float scaleX,
                        float scaleY, float angle, float skew, std::uint32_t flags) {
    if (!matrix)
        return 1;
    if (!(flags & AffineAnglesInRadians)) {
        angle *= kDegree;
        skew *= kDegree;
    }
    float xAxis[2], yAxis[2];
    ComputeSinCos(xAxis, angle);
    ComputeSinCos(yAxis, angle + skew);
    matrix[0] = scaleX * xAxis[0];
    matrix[1] = scaleX * xAxis[1];
    matrix[2] = scaleY * yAxis[0];
    matrix[3] = scaleY * yAxis[1];
    PlaceAffineCentre(matrix, point, centre);
    return 0;
}

// Moves the point so that the transformed centre lands where the point was. Doubling with centre
// (10, 5) and point (100, 100) gives (80, 90), and 2 * 10 + 80 is 100 again. Without a centre the
// point stays put.
void PlaceAffineCentre(const float* matrix, POINT* point, const POINT* centre) {
    if (!centre || !point)
        return;
    const double cx = centre->x, cy = centre->y;
    point->x = RoundToLong(point->x - (matrix[0] * cx + matrix[2] * cy));
    point->y = RoundToLong(point->y - (matrix[1] * cx + matrix[3] * cy));
}

int MakeTriangleTransform(float* matrix, float* offset, const float* dest, const float* source) {
    if (!matrix || !offset || !dest || !source)
        return 1;
    const float ax = source[2] - source[0], ay = source[3] - source[1];
    const float cx = source[4] - source[0], cy = source[5] - source[1];
    const float ex = dest[2] - dest[0], ey = dest[3] - dest[1];
    const float gx = dest[4] - dest[0], gy = dest[5] - dest[1];
    // Twice the signed area of the source triangle. Corners nearly on one line leave no usable
    // divisor, and the outputs are then untouched.
    const float det = ax * cy - ay * cx;
    if (std::fabs(det) < 1.0f / 65536.0f)
        return 1;
    // Solves for the matrix that takes both source edges to the destination edges. Source (0,0),
    // (2,0), (0,2) and destination (10,20), (14,20), (10,26) give 2, 0, 0, 3 and the offset (10,
    // 20).
    matrix[0] = (ex * cy - gx * ay) / det;
    matrix[1] = (ey * cy - gy * ay) / det;
    matrix[2] = (gx * ax - ex * cx) / det;
    matrix[3] = (gy * ax - ey * cx) / det;
    offset[0] = dest[0] - (matrix[0] * source[0] + matrix[2] * source[1]);
    offset[1] = dest[1] - (matrix[1] * source[0] + matrix[3] * source[1]);
    return 0;
}

void TransformPointsPlain(const float* m, const float* offset, float* out, const float* in,
                          std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        const float u = in[2 * i], v = in[2 * i + 1];
        out[2 * i] = m[0] * u + m[2] * v + offset[0];
        out[2 * i + 1] = m[1] * u + m[3] * v + offset[1];
    }
}

// Two points a step, then the odd one; the same operations in the same order as the plain
// path, so the results agree bit for bit.
void TransformPointsSSE(const float* m, const float* offset, float* out, const float* in,
                        std::int32_t count) {
    const __m128 xColumn = _mm_setr_ps(m[0], m[1], m[0], m[1]);
    const __m128 yColumn = _mm_setr_ps(m[2], m[3], m[2], m[3]);
    const __m128 shift = _mm_setr_ps(offset[0], offset[1], offset[0], offset[1]);
    std::int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128 p = _mm_loadu_ps(in + 2 * i);
        // Spreads the points as u0, u0, u1, u1, and v likewise, so one multiplication serves both
        // coordinates of both points.
        const __m128 u = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 v = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 r =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(xColumn, u), _mm_mul_ps(yColumn, v)), shift);
        _mm_storeu_ps(out + 2 * i, r);
    }
    if (i < count)
        TransformPointsPlain(m, offset, out + 2 * i, in + 2 * i, 1);
}

int TransformPoints(const float* matrix, const float* offset, float* out, const float* in,
                    std::int32_t count) {
    // Missing arguments or an empty list count as success, with nothing written.
    if (!matrix || !offset || !out || !in || count <= 0)
        return 0;
    if (UseSSE())
        TransformPointsSSE(matrix, offset, out, in, count);
    else
        TransformPointsPlain(matrix, offset, out, in, count);
    return 0;
}
