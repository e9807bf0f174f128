// Traced pictures against Embree's ray queries over the same flat-coloured meshes: the
// primary rays' meshes against rtcIntersect1 and the shadow rays' answers against
// rtcOccluded1. Rays that pass within a thin band of a triangle's edge (where the tracer's
// tolerance and Embree's edge rules may differ) are left out, and must stay few.
#include "render/TraceTestSupport.h"
#include "render/Vector3.h"

#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

using primtest::Mesh;
using tracetest::Flat;
using tracetest::kOpaque;
using tracetest::TracedScene;

namespace {

constexpr int kWidth = 160, kHeight = 120;
constexpr int kMeshes = 6, kTriangles = 40;
constexpr int kAwayMesh = kMeshes - 1; // one-sided, every face turned from the eye
constexpr double kBand = 1e-3;
constexpr double kMostLeftOut = 0.01;
constexpr double kLeastSine = 0.5;
const ProjectionRecord kProjection{80, 60, 100};
const float kLight[3] = {2, -3, 0.5f};

using V = Vector3<double>;

V Of(const Y3DFloatVector4& v) {
    return {v.x, v.y, v.z};
}

// Closest distance between the ray from o along unit d and the segment a-b.
double RayToSegment(V o, V d, V a, V b) {
    const V e = b - a, w = a - o;
    const double ee = Dot(e, e), de = Dot(d, e), dw = Dot(d, w), ew = Dot(e, w);
    const double denominator = ee - de * de;
    double s = denominator > 1e-18 ? std::clamp((de * dw - ew) / denominator, 0.0, 1.0) : 0.0;
    double t = std::max(dw + de * s, 0.0);
    s = std::clamp((t * de - ew) / ee, 0.0, 1.0);
    t = std::max(dw + de * s, 0.0);
    return Length(a + e * s - (o + d * t));
}

struct Scene {
    std::vector<Y3DSurfaceAttribute> surfaces;
    std::vector<std::vector<Y3DFloatVector4>> vertexes;
    std::vector<std::unique_ptr<Mesh>> meshes;

    bool NearAnEdge(V o, V d) const {
        for (const auto& mesh : vertexes)
            for (std::size_t k = 0; k < mesh.size(); k += 3)
                for (int e = 0; e < 3; ++e)
                    if (RayToSegment(o, d, Of(mesh[k + e]), Of(mesh[k + (e + 1) % 3])) < kBand)
                        return true;
        return false;
    }
};

double SmallestSine(const Y3DFloatVector4* c) {
    double least = 1;
    for (int k = 0; k < 3; ++k) {
        const V a = Of(c[(k + 1) % 3]) - Of(c[k]), b = Of(c[(k + 2) % 3]) - Of(c[k]);
        least = std::min(least, Length(Cross(a, b)) / (Length(a) * Length(b)));
    }
    return least;
}

// Random triangles about the picture's view at depths 1 to 2, none with an angle under
// 30° (the tracer's edge tolerance grows as an angle narrows); the last mesh's faces all
// point away from the eye.
Scene RandomScene() {
    Scene scene;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> across(-0.8f, 0.8f), depth(1, 2), corner(-0.25f, 0.25f);
    for (int m = 0; m < kMeshes; ++m)
        scene.surfaces.push_back(
            Flat(0x203040u * std::uint32_t(m + 1), m == kAwayMesh ? SurfaceOneSided : 0));
    for (int m = 0; m < kMeshes; ++m) {
        std::vector<Y3DFloatVector4> v;
        std::vector<std::vector<std::uint32_t>> faces;
        for (int t = 0; t < kTriangles; ++t) {
            const float z = depth(random), x = across(random) * z, y = across(random) * z * 0.75f;
            Y3DFloatVector4 c[3];
            do {
                for (auto& p : c)
                    p = {x + corner(random), y + corner(random), z + corner(random), 0};
            } while (SmallestSine(c) < kLeastSine);
            const V n = Cross(Of(c[1]) - Of(c[0]), Of(c[2]) - Of(c[0]));
            if (m == kAwayMesh && Dot(n, Of(c[0])) < 0)
                std::swap(c[1], c[2]);
            v.insert(v.end(), c, c + 3);
            faces.push_back(
                {std::uint32_t(3 * t), std::uint32_t(3 * t + 1), std::uint32_t(3 * t + 2)});
        }
        scene.vertexes.push_back(v);
        scene.meshes.push_back(std::make_unique<Mesh>(0x10, &scene.surfaces[m], v, faces));
    }
    return scene;
}

class EmbreeScene {
public:
    EmbreeScene(const Scene& scene, bool withAwayMesh) : device_(rtcNewDevice("threads=1")) {
        scene_ = rtcNewScene(device_);
        for (int m = 0; m < kMeshes; ++m) {
            if (m == kAwayMesh && !withAwayMesh)
                continue;
            RTCGeometry g = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
            const auto& v = scene.vertexes[m];
            auto* p = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0,
                                                                  RTC_FORMAT_FLOAT3, 12, v.size()));
            auto* i = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
                g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, v.size() / 3));
            for (std::size_t k = 0; k < v.size(); ++k) {
                p[3 * k] = v[k].x, p[3 * k + 1] = v[k].y, p[3 * k + 2] = v[k].z;
                i[k] = unsigned(k);
            }
            rtcCommitGeometry(g);
            rtcAttachGeometryByID(scene_, g, unsigned(m));
            rtcReleaseGeometry(g);
        }
        rtcCommitScene(scene_);
    }
    ~EmbreeScene() {
        rtcReleaseScene(scene_);
        rtcReleaseDevice(device_);
    }

    RTCRayHit Intersect(const float* origin, const float* direction, float near, float far) const {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit r{};
        Fill(r.ray, origin, direction, near, far);
        r.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene_, &context, &r);
        return r;
    }
    bool Occluded(const float* origin, const float* direction, float near, float far) const {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRay r{};
        Fill(r, origin, direction, near, far);
        rtcOccluded1(scene_, &context, &r);
        return r.tfar < 0;
    }

private:
    static void Fill(RTCRay& r, const float* o, const float* d, float near, float far) {
        r.org_x = o[0], r.org_y = o[1], r.org_z = o[2];
        r.dir_x = d[0], r.dir_y = d[1], r.dir_z = d[2];
        r.tnear = near, r.tfar = far, r.mask = ~0u;
    }
    RTCDevice device_;
    RTCScene scene_;
};

void Direction(int x, int y, float* d) {
    const float v[3] = {float(x) - kProjection.CentreX, float(y) - kProjection.CentreY,
                        kProjection.Focal};
    const float scale = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k)
        d[k] = v[k] * scale;
}

V Ray(const float* d) {
    return {d[0], d[1], d[2]};
}

TEST(RayTraceEmbree, PrimaryRaysMeetTheSameMeshAndOneSidedBackFacesArePassed) {
    const Scene scene = RandomScene();
    const EmbreeScene embree(scene, false);
    TracedScene traced(kWidth, kHeight, kProjection);
    for (const auto& mesh : scene.meshes)
        traced.Add(mesh->get());
    traced.Group();
    traced.Trace();
    int leftOut = 0, hits = 0;
    const float eye[3] = {0, 0, 0};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float d[3];
            Direction(x, y, d);
            const RTCRayHit r = embree.Intersect(eye, d, 0, INFINITY);
            const bool hit = r.hit.geomID != RTC_INVALID_GEOMETRY_ID;
            hits += hit;
            const std::uint32_t expected =
                hit ? scene.surfaces[r.hit.geomID].rgbColorAdd | kOpaque : 0;
            if (traced.At(x, y) == expected)
                continue;
            if (scene.NearAnEdge({0, 0, 0}, Ray(d))) {
                ++leftOut;
                continue;
            }
            ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << traced.At(x, y)
                          << " against " << expected;
        }
    EXPECT_GT(hits, kWidth * kHeight / 4);
    EXPECT_LT(leftOut, kMostLeftOut * kWidth * kHeight);
}

TEST(RayTraceEmbree, ShadowRaysAgreeWithOccludedQueries) {
    const Scene scene = RandomScene();
    const EmbreeScene primary(scene, false), everything(scene, true);
    TracedScene traced(kWidth, kHeight, kProjection);
    for (const auto& mesh : scene.meshes)
        traced.Add(mesh->get());
    traced.Group();
    ASSERT_EQ(traced.casters.size(), std::size_t(kMeshes));
    int leftOut = 0, shadowed = 0, tested = 0;
    const float eye[3] = {0, 0, 0};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float d[3];
            Direction(x, y, d);
            const RTCRayHit r = primary.Intersect(eye, d, 0, INFINITY);
            if (r.hit.geomID == RTC_INVALID_GEOMETRY_ID)
                continue;
            const float p[3] = {d[0] * r.ray.tfar, d[1] * r.ray.tfar, d[2] * r.ray.tfar};
            const V n = Ray(&r.hit.Ng_x) * (1 / Length(Ray(&r.hit.Ng_x)));
            float toLight[3] = {kLight[0] - p[0], kLight[1] - p[1], kLight[2] - p[2]};
            const float length = float(Length(Ray(toLight)));
            for (float& c : toLight)
                c /= length;
            const TraceSource source{{p[0], p[1], p[2]},
                                     {float(n.x), float(n.y), float(n.z), 0},
                                     traced.casters[r.hit.geomID],
                                     std::int32_t(r.hit.primID)};
            float distance = 0;
            const bool ours =
                FindShadowOccluder(traced.context.get(), source, toLight, length, 2, &distance);
            // Embree's ray starts where the tracer's does, off the surface toward the light;
            // the tracer's lower bound for other meshes than the point's own is 0.
            const float eps = std::fabs(p[2]) / 1024;
            const float side = Dot(n, Ray(toLight)) < 0 ? -eps : eps;
            const float origin[3] = {p[0] + float(n.x) * side, p[1] + float(n.y) * side,
                                     p[2] + float(n.z) * side};
            const bool theirs = everything.Occluded(origin, toLight, 0, length);
            ++tested;
            shadowed += theirs;
            if (ours == theirs)
                continue;
            if (scene.NearAnEdge({0, 0, 0}, Ray(d)) ||
                scene.NearAnEdge({origin[0], origin[1], origin[2]}, Ray(toLight))) {
                ++leftOut;
                continue;
            }
            ADD_FAILURE() << "pixel " << x << ", " << y << ": " << ours << " against " << theirs;
        }
    EXPECT_GT(shadowed, tested / 10);
    EXPECT_LT(shadowed, tested);
    EXPECT_LT(leftOut, kMostLeftOut * tested);
}

} // namespace
