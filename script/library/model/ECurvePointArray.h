// Chains of cubic Bezier segments: control points on the library heap, the segment a
// parameter over the whole chain falls in, the blend of a segment's four points and the
// de Casteljau cut of a chain. Joints and sprites move along these curves; colours go
// through the packed-colour helpers.
#pragma once

#include "render/Y3DMatrix.h"
#include "runtime/QORHeap.h"

#include <cstdint>
#include <cstring>
#include <vector>

// A quaternion as the curves keep it, q0 the scalar part.
struct ECurveQuaternion {
    float q0, q1, q2, q3;
};

// A two-float point (a sprite's horizontal and vertical units).
struct ECurvePoint2D {
    float x, y;
};

static_assert(sizeof(ECurveQuaternion) == 16);

// Each 8-bit channel c becomes (c × factor) >> 8; the factor is taken in 0..256.
std::uint32_t ScalePackedColor(std::uint32_t colour, std::int32_t factor);
// Channel by channel, each sum saturated at 255.
std::uint32_t AddPackedColors(std::uint32_t a, std::uint32_t b);

// The segment parameter t (0..1 over the whole chain of `count` points) falls in; t becomes
// the parameter within that segment. Every segment takes an equal share of t.
std::uint32_t FindBezierSegment(std::uint32_t count, double& t);
// The four Bernstein weights at u.
void BezierWeights(double u, double weights[4]);

// Control points, exactly `count` of them, on the global library heap.
template <class Point> class ECurvePointArray {
public:
    ECurvePointArray() = default;
    ~ECurvePointArray() { Clear(); }
    ECurvePointArray(const ECurvePointArray& other) { Assign(other.points_, other.count_); }
    ECurvePointArray& operator=(const ECurvePointArray& other) {
        if (this != &other)
            Assign(other.points_, other.count_);
        return *this;
    }

    // Resized to `count` points; the new ones are not cleared. False when memory runs out,
    // and the array is then empty.
    bool SetCount(std::uint32_t count) {
        if (count == 0) {
            Clear();
            return true;
        }
        const std::uint64_t bytes = std::uint64_t(count) * sizeof(Point);
        void* block = bytes <= 0x7FFFFFFF
                          ? qorHeapReallocate(nullptr, points_, unsigned(bytes), 0)
                          : nullptr;
        if (!block) {
            Clear();
            return false;
        }
        points_ = static_cast<Point*>(block);
        count_ = count;
        return true;
    }
    bool Assign(const Point* points, std::uint32_t count) {
        if (points == points_)
            return true;
        if (!SetCount(count))
            return false;
        if (count)
            std::memcpy(points_, points, std::size_t(count) * sizeof(Point));
        return true;
    }
    bool Assign(const std::vector<Point>& points) {
        return Assign(points.data(), std::uint32_t(points.size()));
    }
    void Clear() {
        qorHeapFree(nullptr, points_, 0);
        points_ = nullptr;
        count_ = 0;
    }

    std::uint32_t GetCount() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }
    Point* GetData() { return points_; }
    const Point* GetData() const { return points_; }
    const Point& operator[](std::uint32_t index) const { return points_[index]; }
    const Point& Front() const { return points_[0]; }
    const Point& Back() const { return points_[count_ - 1]; }

private:
    Point* points_ = nullptr;
    std::uint32_t count_ = 0;
};

// How each kind of point is scaled by a weight and added; the blend and the cut are written
// once over these.
template <class Point> struct ECurveArithmetic;

template <> struct ECurveArithmetic<double> {
    static double Scale(double p, double w) { return p * w; }
    static void Add(double& sum, double p) { sum += p; }
};

template <> struct ECurveArithmetic<ECurvePoint2D> {
    static ECurvePoint2D Scale(ECurvePoint2D p, double w) {
        const float f = float(w);
        return {p.x * f, p.y * f};
    }
    static void Add(ECurvePoint2D& sum, ECurvePoint2D p) {
        sum.x += p.x;
        sum.y += p.y;
    }
};

// Single precision, one rounding per product and per sum, as the vector routines give
// them; inline, as a step blends a dozen points of every joint.
template <> struct ECurveArithmetic<Y3DFloatVector> {
    static Y3DFloatVector Scale(Y3DFloatVector p, double w) {
        const float f = float(w);
        return {p.x * f, p.y * f, p.z * f};
    }
    static void Add(Y3DFloatVector& sum, const Y3DFloatVector& p) {
        sum.x += p.x;
        sum.y += p.y;
        sum.z += p.z;
    }
};

template <> struct ECurveArithmetic<ECurveQuaternion> {
    static ECurveQuaternion Scale(ECurveQuaternion p, double w) {
        const float f = float(w);
        return {p.q0 * f, p.q1 * f, p.q2 * f, p.q3 * f};
    }
    static void Add(ECurveQuaternion& sum, const ECurveQuaternion& p) {
        sum.q0 += p.q0;
        sum.q1 += p.q1;
        sum.q2 += p.q2;
        sum.q3 += p.q3;
    }
};

// Packed colours: a weight w scales by the integer w × 256 (toward zero), sums saturate.
template <> struct ECurveArithmetic<std::uint32_t> {
    static std::uint32_t Scale(std::uint32_t p, double w) {
        return ScalePackedColor(p, std::int32_t(w * 256.0));
    }
    static void Add(std::uint32_t& sum, std::uint32_t p) { sum = AddPackedColors(sum, p); }
};

// The blend of segment `segment` with the weights into `out`; false, with `out` unchanged,
// when the curve is too short for the segment.
template <class Point>
bool BlendBezierSegment(const Point* points, std::uint32_t count, std::uint32_t segment,
                        const double weights[4], Point& out) {
    if (std::uint64_t(count) < std::uint64_t(segment) * 3 + 4)
        return false;
    using A = ECurveArithmetic<Point>;
    const Point* p = points + std::size_t(segment) * 3;
    Point sum = A::Scale(p[0], weights[0]);
    for (int i = 1; i < 4; ++i)
        A::Add(sum, A::Scale(p[i], weights[i]));
    out = sum;
    return true;
}

// The blend of segment `segment` at u.
template <class Point>
bool GetBezierPoint(const Point* points, std::uint32_t count, std::uint32_t segment, double u,
                    Point& out) {
    double w[4];
    BezierWeights(u, w);
    return BlendBezierSegment(points, count, segment, w, out);
}

// Where a parameter over a whole chain falls for curves of one count: found once, used by
// every curve of that count.
class ECurveSegmentCache {
public:
    explicit ECurveSegmentCache(double t) : t_(t) {}
    template <class Point> bool Evaluate(const ECurvePointArray<Point>& curve, Point& out) {
        if (curve.GetCount() != count_) {
            count_ = curve.GetCount();
            double u = t_;
            segment_ = FindBezierSegment(count_, u);
            BezierWeights(u, weights_);
        }
        return BlendBezierSegment(curve.GetData(), count_, segment_, weights_, out);
    }

private:
    double t_;
    std::uint32_t count_ = 0xFFFFFFFF;
    std::uint32_t segment_ = 0;
    double weights_[4] = {};
};

template <class Point>
bool GetBezierPoint(const ECurvePointArray<Point>& curve, std::uint32_t segment, double u,
                    Point& out) {
    return GetBezierPoint(curve.GetData(), curve.GetCount(), segment, u, out);
}

// The curve at p over its whole chain; false, `out` unchanged, when it is too short.
template <class Point>
bool EvaluateCurve(const ECurvePointArray<Point>& curve, double p, Point& out) {
    const std::uint32_t segment = FindBezierSegment(curve.GetCount(), p);
    return GetBezierPoint(curve, segment, p, out);
}

// Cuts the chain at p (over the whole chain) by de Casteljau: `before` ends and `after`
// starts at the point the chain passes at p. Nothing is cut (false) below four points.
template <class Point>
bool SplitBezierCurve(const Point* points, std::uint32_t count, double p,
                      std::vector<Point>* before, std::vector<Point>* after) {
    if (count < 4)
        return false;
    using A = ECurveArithmetic<Point>;
    double u = p;
    const std::uint32_t k = FindBezierSegment(count, u);
    const auto mix = [u](const Point& a, const Point& b) {
        Point sum = A::Scale(a, 1.0 - u);
        A::Add(sum, A::Scale(b, u));
        return sum;
    };
    const Point* s = points + std::size_t(k) * 3;
    const Point a = mix(s[0], s[1]), b = mix(s[1], s[2]), c = mix(s[2], s[3]);
    const Point d = mix(a, b), e = mix(b, c);
    const Point m = mix(d, e);
    if (before) {
        before->assign(points, s + 1);
        before->insert(before->end(), {a, d, m});
    }
    if (after) {
        after->assign({m, e, c});
        after->insert(after->end(), s + 3, points + count);
    }
    return true;
}

// The curve keeps only its part after p; one of fewer than four points is emptied.
template <class Point> void KeepCurveAfter(ECurvePointArray<Point>& curve, double p) {
    std::vector<Point> after;
    if (SplitBezierCurve(curve.GetData(), curve.GetCount(), p,
                         static_cast<std::vector<Point>*>(nullptr), &after))
        curve.Assign(after);
    else
        curve.Clear();
}
