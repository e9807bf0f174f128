// The collision mesh's sweep and sphere contact against Embree's ray queries on the same
// 1000 random triangles. Samples whose answer lies within a thin band around a triangle's
// edges (where the mesh's tolerance and Embree's edge rules may differ) are left out.
#include "render/CollisionMesh.h"
#include "render/CollisionTestSupport.h"
#include "support/TestSupport.h"

#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using collisiontest::MeshHandle;
using collisiontest::Primitives;

namespace {

constexpr int kTriangles = 1000;
constexpr double kBand = 1e-3;
constexpr float kContactTolerance = 1e-4f;

struct V {
    double x, y, z;
};
V operator-(V a, V b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V operator+(V a, V b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V operator*(V a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double Dot(V a, V b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V Cross(V a, V b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(V a) {
    return std::sqrt(Dot(a, a));
}
V Of(const Y3DFloatVector& v) {
    return {v.x, v.y, v.z};
}

struct Triangle {
    V c[3];
    V n;         // unit
    double sine; // of the smaller angle at corners 1 and 2
};

// How far p (in the triangle's plane) lies inside the triangle: the least distance to an
// edge line, negative outside.
double Inset(const Triangle& t, V p) {
    double least = 1e30;
    for (int k = 0; k < 3; ++k) {
        const V a = t.c[k], b = t.c[(k + 1) % 3];
        const V inward = Cross(t.n, b - a);
        least = std::min(least, Dot(p - a, inward) / Length(inward));
    }
    return least;
}

// Random triangles of about half a unit in a cube of four, none with an angle under 20°.
std::vector<Triangle> RandomTriangles(std::mt19937& random) {
    std::uniform_real_distribution<double> place(-2, 2), corner(-0.4, 0.4);
    std::vector<Triangle> triangles;
    while (triangles.size() < kTriangles) {
        const V centre{place(random), place(random), place(random)};
        Triangle t;
        for (V& c : t.c)
            c = centre + V{corner(random), corner(random), corner(random)};
        const V n = Cross(t.c[1] - t.c[0], t.c[2] - t.c[0]);
        double smallest = 1;
        for (int k = 0; k < 3; ++k) {
            const V a = t.c[(k + 1) % 3] - t.c[k], b = t.c[(k + 2) % 3] - t.c[k];
            smallest = std::min(smallest, Length(Cross(a, b)) / (Length(a) * Length(b)));
        }
        if (smallest < std::sin(20 * 3.14159265358979 / 180))
            continue;
        t.n = n * (1 / Length(n));
        t.sine = smallest;
        triangles.push_back(t);
    }
    return triangles;
}

// A context that lets only one triangle through its filter (~0u: all of them).
struct OneTriangle {
    RTCIntersectContext context;
    unsigned wanted;
};

void KeepWanted(const RTCFilterFunctionNArguments* args) {
    const unsigned wanted = reinterpret_cast<const OneTriangle*>(args->context)->wanted;
    if (wanted != ~0u && RTCHitN_primID(args->hit, args->N, 0) != wanted)
        args->valid[0] = 0;
}

class EmbreeScene {
public:
    explicit EmbreeScene(const std::vector<Triangle>& triangles) {
        device_ = rtcNewDevice("threads=1");
        scene_ = rtcNewScene(device_);
        RTCGeometry geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vertexes = static_cast<float*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, 3 * triangles.size()));
        auto* indexes = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, triangles.size()));
        for (std::size_t i = 0; i < triangles.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                const V& c = triangles[i].c[k];
                float* at = vertexes + 9 * i + 3 * k;
                at[0] = float(c.x), at[1] = float(c.y), at[2] = float(c.z);
                indexes[3 * i + k] = unsigned(3 * i + k);
            }
        }
        rtcSetGeometryIntersectFilterFunction(geometry, KeepWanted);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene_, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene_);
    }
    ~EmbreeScene() {
        rtcReleaseScene(scene_);
        rtcReleaseDevice(device_);
    }

    // The nearest hit within [0, far] along dir from origin (t in units of dir), or −1.
    double Cast(V origin, V dir, double far, unsigned wanted = ~0u) const {
        RTCRayHit ray{};
        ray.ray.org_x = float(origin.x), ray.ray.org_y = float(origin.y);
        ray.ray.org_z = float(origin.z);
        ray.ray.dir_x = float(dir.x), ray.ray.dir_y = float(dir.y), ray.ray.dir_z = float(dir.z);
        ray.ray.tnear = 0;
        ray.ray.tfar = float(far);
        ray.ray.mask = ~0u;
        ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        OneTriangle context;
        rtcInitIntersectContext(&context.context);
        context.wanted = wanted;
        rtcIntersect1(scene_, &context.context, &ray);
        return ray.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : ray.ray.tfar;
    }

private:
    RTCDevice device_;
    RTCScene scene_;
};

class CollisionAgainstEmbree : public ::testing::Test {
protected:
    void SetUp() override {
        triangles_ = RandomTriangles(random_);
        std::vector<Y3DPrimitive*> list;
        for (const Triangle& t : triangles_) {
            std::vector<Y3DFloatVector4> corners;
            for (const V& c : t.c)
                corners.push_back({float(c.x), float(c.y), float(c.z), 0});
            list.push_back(primitives_.Polygon(corners));
        }
        ASSERT_EQ(handle_.Build(list), 0);
        ASSERT_EQ(handle_.mesh->TriangleCount, kTriangles);
        embree_ = std::make_unique<EmbreeScene>(triangles_);
    }

    // Whether the segment crosses some triangle's plane near that triangle's edges, near
    // the segment's ends or at a grazing angle.
    bool Ambiguous(V start, V d) const {
        const V unit = d * (1 / Length(d));
        for (const Triangle& t : triangles_) {
            const double along = Dot(d, t.n);
            if (along == 0)
                continue;
            const double s = Dot(t.c[0] - start, t.n) / along;
            if (s < -kBand || s > 1 + kBand)
                continue;
            if (std::fabs(Dot(unit, t.n)) < kBand || std::fabs(s) < kBand ||
                std::fabs(s - 1) < kBand || std::fabs(Inset(t, start + d * s)) < kBand)
                return true;
        }
        return false;
    }

    // Whether a triangle within the sphere's reach has its foot near its edges, where the
    // query's tolerance (the radius, widened by the angle at a corner) reaches.
    bool Ambiguous(V centre, double radius) const {
        for (const Triangle& t : triangles_) {
            const double w = Dot(centre - t.c[0], t.n);
            if (std::fabs(std::fabs(w) - radius) < kBand)
                return true;
            const double band = 1.5 * radius / t.sine + kBand;
            if (std::fabs(w) < radius && std::fabs(Inset(t, centre - t.n * w)) < band)
                return true;
        }
        return false;
    }

    std::mt19937 random_{54};
    std::vector<Triangle> triangles_;
    Primitives primitives_;
    MeshHandle handle_;
    std::unique_ptr<EmbreeScene> embree_;
};

void ExpectContact(const Y3DFloatVector& contact, V expected) {
    EXPECT_NEAR(contact.x, expected.x, kContactTolerance);
    EXPECT_NEAR(contact.y, expected.y, kContactTolerance);
    EXPECT_NEAR(contact.z, expected.z, kContactTolerance);
}

Y3DFloatVector Float(V v) {
    return {float(v.x), float(v.y), float(v.z)};
}

} // namespace

TEST_F(CollisionAgainstEmbree, SweepPointAgrees) {
    std::uniform_real_distribution<double> place(-2.5, 2.5), step(-1.5, 1.5);
    int compared = 0, hits = 0;
    for (int sample = 0; sample < 3000; ++sample) {
        const Y3DFloatVector start = Float({place(random_), place(random_), place(random_)});
        const Y3DFloatVector end =
            Float(Of(start) + V{step(random_), step(random_), step(random_)});
        const V s = Of(start), d = Of(end) - Of(start);
        if (Length(d) < 0.01 || Ambiguous(s, d))
            continue;
        ++compared;
        const double t = embree_->Cast(s, d, 1);
        int hit = 0;
        Y3DFloatVector contact{};
        handle_.mesh->SweepPoint(handle_.mesh, &start, &end, 0, &hit, &contact, nullptr, nullptr);
        SCOPED_TRACE(sample);
        ASSERT_EQ(hit, t >= 0 ? COLLISION_HIT : COLLISION_MISS);
        if (t < 0)
            continue;
        ++hits;
        ExpectContact(contact, s + d * t);
    }
    // Enough samples were clear of the edges, and they both hit and missed.
    EXPECT_GT(compared, 1000);
    EXPECT_GT(hits, 200);
    EXPECT_GT(compared - hits, 200);
}

// A sphere touches a triangle when a ray from its centre along the triangle's normal meets
// that triangle within the radius; the nearest such triangle is the contact.
TEST_F(CollisionAgainstEmbree, FindSphereContactAgrees) {
    std::uniform_int_distribution<int> pick(0, kTriangles - 1);
    std::uniform_real_distribution<double> unit(0, 1), size(0.003, 0.02), lift(-2, 2);
    int compared = 0, hits = 0;
    for (int sample = 0; sample < 3000; ++sample) {
        const Triangle& near = triangles_[std::size_t(pick(random_))];
        double a = unit(random_), b = unit(random_);
        if (a + b > 1)
            a = 1 - a, b = 1 - b;
        const double radius = size(random_);
        const V point = near.c[0] + (near.c[1] - near.c[0]) * a + (near.c[2] - near.c[0]) * b;
        const Y3DFloatVector centre = Float(point + near.n * (lift(random_) * radius));
        if (Ambiguous(Of(centre), radius))
            continue;
        ++compared;
        double best = -1;
        V contactExpected{};
        for (std::size_t i = 0; i < triangles_.size(); ++i) {
            const Triangle& t = triangles_[i];
            const double w = Dot(Of(centre) - t.c[0], t.n);
            if (std::fabs(w) >= radius)
                continue;
            const V dir = t.n * (w > 0 ? -1 : 1);
            const double reach = embree_->Cast(Of(centre), dir, radius, unsigned(i));
            if (reach >= 0 && (best < 0 || reach < best))
                best = reach, contactExpected = Of(centre) + dir * reach;
        }
        int hit = 0;
        Y3DFloatVector contact{};
        handle_.mesh->FindSphereContact(handle_.mesh, &centre, float(radius), &hit, &contact,
                                        nullptr, nullptr);
        SCOPED_TRACE(sample);
        ASSERT_EQ(hit, best >= 0 ? COLLISION_HIT : COLLISION_MISS);
        if (best < 0)
            continue;
        ++hits;
        ExpectContact(contact, contactExpected);
    }
    EXPECT_GT(compared, 500);
    EXPECT_GT(hits, 200);
    EXPECT_GT(compared - hits, 100);
}
