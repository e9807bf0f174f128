// Traced rows of a 640 x 480 picture over 100,000 triangles (unlit) beside Embree's
// rtcIntersect1 on one thread with the same primary rays, and the shadow rays from every
// hit toward a light beside rtcOccluded1. Scene set-up is not timed on either side.
#include "render/RayTrace.h"
#include "runtime/KMWLibrary.h"
#include "support/BenchMain.h"

#include <embree3/rtcore.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Four benchmarks share one scene that is built on first use. Scene makes the patches, prepares
// them as trace primitives on a render context and lays out one primary ray a pixel; EmbreeScene
// then takes its triangles from those same prepared meshes, so both tracers meet the same
// geometry. ShadowRays sends the primary rays through Embree once and turns each hit into a ray
// toward the light, and both shadow benchmarks walk that list. The order of Scene::meshes ties the
// sides together, since an Embree geometry number is used as an index into it.
constexpr int kWidth = 640, kHeight = 480;
// 100 patches of 25 * 20 * 2 = 1,000 triangles make up the 100,000.
constexpr int kMeshes = 100;
constexpr int kColumns = 25, kRows = 20; // cells of a mesh, two triangles each
constexpr int kSSE = 0x3A;
const ProjectionRecord kProjection{320, 240, 400};
const float kLight[3] = {10, -20, 0};

// A mesh record: a wavy patch facing the eye, its triangles row by row.
struct Patch {
    std::vector<Y3DFloatVector4> vertexes;
    std::vector<std::uint64_t> storage;
    Y3DSurfaceAttribute surface{};

    Patch(std::mt19937& random, std::uint32_t colour) {
        std::uniform_real_distribution<float> across(-0.7f, 0.7f), depth(4, 20), wave(0, 6);
        // x and y grow with z, so a patch's place on screen does not depend on its depth: its
        // middle lies at most 0.7 * 400 = 280 pixels from the centre across and 210 down, and it
        // is about 0.15 * 400 = 60 pixels wide.
        const float z = depth(random), x = across(random) * z, y = across(random) * z * 0.75f;
        const float size = 0.15f * z, phase = wave(random);
        for (int r = 0; r <= kRows; ++r)
            for (int c = 0; c <= kColumns; ++c) {
                const float u = float(c) / kColumns - 0.5f, v = float(r) / kRows - 0.5f;
                vertexes.push_back({x + u * size, y + v * size,
                                    z + 0.1f * size * std::sin(phase + 6 * u + 4 * v), 0});
            }
        std::vector<std::uint32_t> section{0, 2 * kColumns * kRows};
        for (std::uint32_t r = 0; r < kRows; ++r)
            for (std::uint32_t c = 0; c < kColumns; ++c) {
                // a is a cell's first corner and b the one a row further on: cell (0, 0) has a = 0
                // and b = 26, giving the triangles 0, 1, 27 and 0, 27, 26. Each takes four words,
                // a leading 3 and then its vertex indexes.
                const std::uint32_t a = r * (kColumns + 1) + c, b = a + kColumns + 1;
                section.insert(section.end(), {3, a, a + 1, b + 1, 3, a, b + 1, b});
            }
        // The first word is the section's size in bytes, known only now: (2 + 1,000 * 4) * 4 =
        // 16,008.
        section[0] = std::uint32_t(section.size() * 4);
        surface.rgbColorAdd = colour;
        // Words of 8 bytes keep the record aligned, and resize zeroes them, so fields not set
        // below are 0. The + 1 makes up for the division rounding down.
        storage.resize((sizeof(Y3DMeshPrimitive) + vertexes.size() * 8 + section.size() * 4) / 8 +
                       1);
        auto* mesh = reinterpret_cast<Y3DMeshPrimitive*>(storage.data());
        mesh->Kind = Y3D_PRIMITIVE_MESH;
        mesh->VertexCount = std::uint32_t(vertexes.size());
        // The record points into this Patch, so a Patch must stay where it was built. Scene keeps
        // each behind a unique_ptr, so growing its vector does not move them.
        mesh->Surface = &surface;
        mesh->FirstVertex = vertexes.data();
        std::memcpy(MeshFaces(mesh), section.data(), section.size() * 4);
    }
    const Y3DPrimitive* get() const {
        return reinterpret_cast<const Y3DPrimitive*>(storage.data());
    }
};

// Directions have unit length, so length is a distance. The mesh, triangle and normal are filled
// only for shadow rays; primary rays leave them null or zero.
struct Ray {
    float origin[3], direction[3], length;
    RenderPrimitive* mesh;
    std::int32_t triangle;
    float normal[3];
};

// The traced scene on one render context, and the rays of both benchmarks.
struct Scene {
    std::vector<std::unique_ptr<Patch>> patches;
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kWidth * kHeight);
    DAVImageInfo image{};
    RendererContext* context = nullptr;
    QORSTACKHEAP heap = nullptr;
    std::vector<RenderPrimitive*> meshes;
    std::vector<Ray> primary, shadow;

    Scene() {
        kmwInitializeLibrary();
        kmwEnableProcessorType(kSSE);
        std::mt19937 random(5);
        for (std::uint32_t m = 0; m < kMeshes; ++m)
            patches.push_back(std::make_unique<Patch>(random, 0x10203 * (m + 1)));
        context = CreateRendererContext();
        heap = qorStackHeapCreate(0, 0, 0);
        image = {sizeof(DAVImageInfo),
                 0,
                 0,
                 reinterpret_cast<std::uint8_t*>(pixels.data()),
                 nullptr,
                 0,
                 kWidth,
                 kHeight,
                 32,
                 kWidth * 4,
                 0,
                 0};
        rc::AttachDestination(context, &image, nullptr, nullptr, &kProjection);
        rc::SetDepthRange(context, 0.1f, 1000);
        rc::SetRenderStates(context, heap, 0, nullptr);
        const TraceParameters parameters{TraceShadows | TraceReflections, 100, 100, 2, 0, 0};
        rc::SetTraceParameters(context, &parameters);
        for (const auto& patch : patches) {
            std::uint32_t flags;
            // A patch that yields no primitive is left out, so indexes into meshes need not match
            // those into patches.
            if (RenderPrimitive* p = rc::PrepareTracePrimitive(context, heap, patch->get(), &flags))
                meshes.push_back(p);
        }
        rc::SetTraceGroups(context, heap, meshes.data(), std::int32_t(meshes.size()), meshes.data(),
                           std::int32_t(meshes.size()), nullptr, 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // The eye is the origin, and the ray goes through the pixel's whole-number
                // position: pixel (320, 240) gives (0, 0, 400), normalised to (0, 0, 1).
                const float d[3] = {x - kProjection.CentreX, y - kProjection.CentreY,
                                    kProjection.Focal};
                const float s = 1 / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                primary.push_back({{0, 0, 0}, {d[0] * s, d[1] * s, d[2] * s}, INFINITY});
            }
    }
};

// Built on the first call, which every benchmark makes, directly or through another function,
// before its timed loop.
Scene& TheScene() {
    static Scene scene;
    return scene;
}

class EmbreeScene {
public:
    explicit EmbreeScene(const Scene& scene) : device_(rtcNewDevice("threads=1")) {
        scene_ = rtcNewScene(device_);
        for (const RenderPrimitive* mesh : scene.meshes) {
            RTCGeometry g = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
            // The vertexes are shared, not copied, so the meshes must outlive this scene; the
            // stride skips the fourth float of each.
            rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                       mesh->Positions, 0, sizeof(Y3DFloatVector4),
                                       std::size_t(mesh->VertexCount));
            const std::uint32_t triangles = mesh->Faces[1];
            auto* i = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
                g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, triangles));
            // Faces holds a size and a count, then four words a triangle; the extra 1 steps over
            // the leading 3. For t = 1 and k = 0 that reads Faces[7] into i[3].
            for (std::uint32_t t = 0; t < triangles; ++t)
                for (int k = 0; k < 3; ++k)
                    i[3 * t + k] = mesh->Faces[2 + 4 * t + 1 + k];
            rtcCommitGeometry(g);
            // The scene keeps its own reference, so the local one can be released. Geometries are
            // numbered from 0 in this order, which matches meshes.
            rtcAttachGeometry(scene_, g);
            rtcReleaseGeometry(g);
        }
        rtcCommitScene(scene_);
    }
    ~EmbreeScene() {
        rtcReleaseScene(scene_);
        rtcReleaseDevice(device_);
    }
    RTCRayHit Intersect(const Ray& ray) const {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit r{};
        Fill(r.ray, ray);
        // A miss leaves this field untouched, and the zero from r{} would otherwise read as a hit
        // on geometry 0.
        r.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene_, &context, &r);
        return r;
    }
    bool Occluded(const Ray& ray) const {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRay r{};
        Fill(r, ray);
        rtcOccluded1(scene_, &context, &r);
        // Embree reports an occluder by setting tfar to minus infinity; with no hit it keeps the
        // ray's length.
        return r.tfar < 0;
    }

private:
    static void Fill(RTCRay& r, const Ray& ray) {
        r.org_x = ray.origin[0], r.org_y = ray.origin[1], r.org_z = ray.origin[2];
        r.dir_x = ray.direction[0], r.dir_y = ray.direction[1], r.dir_z = ray.direction[2];
        r.tnear = 0, r.tfar = ray.length, r.mask = ~0u;
    }
    RTCDevice device_;
    RTCScene scene_;
};

// Passing TheScene() to the constructor completes that scene first, and so also destroys it last.
EmbreeScene& TheEmbreeScene() {
    static EmbreeScene embree(TheScene());
    return embree;
}

// Shadow rays from every primary hit toward the light, found once with Embree.
const std::vector<Ray>& ShadowRays() {
    Scene& scene = TheScene();
    if (!scene.shadow.empty())
        return scene.shadow;
    for (const Ray& p : scene.primary) {
        const RTCRayHit r = TheEmbreeScene().Intersect(p);
        // Rays that miss add nothing, so the list can be shorter than the 307,200 pixels; the
        // shadow benchmarks count its size instead.
        if (r.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            continue;
        Ray s{};
        float to[3];
        for (int k = 0; k < 3; ++k) {
            s.origin[k] = p.direction[k] * r.ray.tfar;
            to[k] = kLight[k] - s.origin[k];
        }
        // The ray ends at the light, so that nothing behind the light counts as an occluder.
        s.length = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
        const float n =
            std::sqrt(r.hit.Ng_x * r.hit.Ng_x + r.hit.Ng_y * r.hit.Ng_y + r.hit.Ng_z * r.hit.Ng_z);
        const float normal[3] = {r.hit.Ng_x / n, r.hit.Ng_y / n, r.hit.Ng_z / n};
        for (int k = 0; k < 3; ++k) {
            s.direction[k] = to[k] / s.length;
            s.normal[k] = normal[k];
        }
        s.mesh = scene.meshes[r.hit.geomID];
        s.triangle = std::int32_t(r.hit.primID);
        scene.shadow.push_back(s);
    }
    return scene.shadow;
}

void TraceRowsBench(benchmark::State& state) {
    Scene& scene = TheScene();
    for (auto _ : state) {
        rc::BeginRows(scene.context, nullptr);
        benchmark::DoNotOptimize(rc::TraceRows(scene.context, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void EmbreePrimary(benchmark::State& state) {
    const EmbreeScene& embree = TheEmbreeScene();
    int hits = 0;
    for (auto _ : state)
        for (const Ray& ray : TheScene().primary)
            hits += embree.Intersect(ray).hit.geomID != RTC_INVALID_GEOMETRY_ID;
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void ShadowBench(benchmark::State& state) {
    Scene& scene = TheScene();
    const std::vector<Ray>& rays = ShadowRays();
    int shadowed = 0;
    for (auto _ : state)
        for (const Ray& r : rays) {
            const TraceSource source{{r.origin[0], r.origin[1], r.origin[2]},
                                     {r.normal[0], r.normal[1], r.normal[2], 0},
                                     r.mesh,
                                     r.triangle};
            float distance;
            shadowed +=
                FindShadowOccluder(scene.context, source, r.direction, r.length, 2, &distance);
        }
    benchmark::DoNotOptimize(shadowed);
    state.SetItemsProcessed(state.iterations() * std::int64_t(rays.size()));
}

void EmbreeShadow(benchmark::State& state) {
    const std::vector<Ray>& rays = ShadowRays();
    const EmbreeScene& embree = TheEmbreeScene();
    int shadowed = 0;
    for (auto _ : state)
        for (Ray r : rays) {
            // Off the surface toward the light, as the tracer starts.
            const float eps = std::fabs(r.origin[2]) / 1024;
            // The normal may face either way, so the sign picks the side toward the light. With
            // normal (0, 0, 1) and direction (0, 0, -1) dot is -1, and the origin moves by -eps in
            // z, back toward the eye.
            const float dot = r.normal[0] * r.direction[0] + r.normal[1] * r.direction[1] +
                              r.normal[2] * r.direction[2];
            for (int k = 0; k < 3; ++k)
                r.origin[k] += r.normal[k] * (dot < 0 ? -eps : eps);
            shadowed += embree.Occluded(r);
        }
    benchmark::DoNotOptimize(shadowed);
    state.SetItemsProcessed(state.iterations() * std::int64_t(rays.size()));
}

void RegisterAll() {
    benchmark::RegisterBenchmark("TraceRows/640x480-100k-triangles/SSE", TraceRowsBench)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TraceRows/640x480-100k-triangles/anchor:Embree", EmbreePrimary)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ShadowRays/640x480-100k-triangles/SSE", ShadowBench)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ShadowRays/640x480-100k-triangles/anchor:Embree", EmbreeShadow)
        ->Unit(benchmark::kMillisecond);
}

// The initialiser registers the benchmarks before main starts; the comma only gives the constant a
// value.
const int kRegistered = (RegisterAll(), 0);

} // namespace
