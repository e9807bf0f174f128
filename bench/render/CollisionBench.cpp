// The collision mesh's SweepPoint over 10,000 triangles beside Embree's rtcIntersect1 on the
// same segments. The mesh tests every triangle of the list for each segment; Embree walks a
// bounding volume hierarchy it builds first (not timed).
#include "render/CollisionMesh.h"
#include "runtime/KMWLibrary.h"
#include "support/BenchMain.h"

#include <embree3/rtcore.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Counts how many of a fixed set of segments hit a fixed set of triangles, through the collision
// mesh and through Embree. Both runs share one static scene: the mesh is built from polygon
// records that point into the corner array, and Embree reads that array directly. Each builds its
// structure before the timed loop and then handles the segments one at a time.
constexpr unsigned kTriangles = 10000;
constexpr unsigned kSegments = 1000;

struct Segment {
    Y3DFloatVector start, end;
};

// Triangles of about a unit in a cube of twenty, as polygon primitives, and segments of up
// to six units inside it.
struct Scene {
    // The records hold pointers into this array and Embree reads it in place, so it must not be
    // resized once filled.
    std::vector<Y3DFloatVector4> corners;
    // Each record has its own heap block, so the pointers in primitives stay valid while this
    // vector grows.
    std::vector<std::unique_ptr<std::uint8_t[]>> records;
    std::vector<Y3DPrimitive*> primitives;
    std::vector<Segment> segments;

    Scene() {
        std::mt19937 random(23);
        std::uniform_real_distribution<float> place(-10, 10), corner(-0.8f, 0.8f), step(-3, 3);
        corners.resize(3 * kTriangles);
        for (unsigned i = 0; i < kTriangles; ++i) {
            const float x = place(random), y = place(random), z = place(random);
            for (unsigned k = 0; k < 3; ++k)
                corners[3 * i + k] = {x + corner(random), y + corner(random), z + corner(random),
                                      0};
            // The three entries follow the header in the same block, so the size is the sum of
            // both.
            const std::size_t bytes = sizeof(Y3DPrimitive) + 3 * sizeof(Y3DPolygonEntry);
            records.emplace_back(new std::uint8_t[bytes]());
            auto* record = reinterpret_cast<Y3DPrimitive*>(records.back().get());
            *record = Y3DPrimitive{0, 3, 0, 0, nullptr};
            for (unsigned k = 0; k < 3; ++k)
                PolygonEntries(record)[k] = {&corners[3 * i + k], nullptr, {0, 0}};
            primitives.push_back(record);
        }
        for (unsigned s = 0; s < kSegments; ++s) {
            // Braced initialisers are evaluated left to right, so the fixed seed gives the same
            // coordinates on each run.
            const Y3DFloatVector a{place(random), place(random), place(random)};
            segments.push_back({a, {a.x + step(random), a.y + step(random), a.z + step(random)}});
        }
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void Sweep(benchmark::State& state, int processorType) {
    kmwInitializeLibrary();
    kmwEnableProcessorType(processorType);
    Scene& scene = TheScene();
    CollisionMesh* mesh = CreateCollisionMesh();
    // Built outside the timed loop, so only the sweeps are measured.
    mesh->Build(mesh, scene.primitives.data(), int(scene.primitives.size()));
    int hits = 0;
    for (auto _ : state) {
        for (const Segment& s : scene.segments) {
            int hit;
            Y3DFloatVector contact;
            mesh->SweepPoint(mesh, &s.start, &s.end, 0, &hit, &contact, nullptr, nullptr);
            hits += hit != COLLISION_MISS;
        }
    }
    // Makes the count observable, so the compiler cannot drop the work that leads to it.
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kSegments);
    mesh->Destroy(mesh);
    kmwEnableProcessorType(0);
}

void EmbreeIntersect(benchmark::State& state) {
    Scene& scene = TheScene();
    RTCDevice device = rtcNewDevice("threads=1");
    RTCScene embree = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree does not copy a shared buffer. The stride steps over the fourth float of each corner,
    // which also keeps a 16-byte load of the last corner inside the array.
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               scene.corners.data(), 0, sizeof(Y3DFloatVector4),
                               scene.corners.size());
    auto* indexes = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, kTriangles));
    // Corners are not shared, so the indexes simply count up: triangle 2 uses 6, 7 and 8.
    for (unsigned i = 0; i < 3 * kTriangles; ++i)
        indexes[i] = i;
    rtcCommitGeometry(geometry);
    // Attaching takes a reference of its own, so the local one can be released straight after.
    rtcAttachGeometry(embree, geometry);
    rtcReleaseGeometry(geometry);
    // Builds the hierarchy; it has to come after the geometry is committed and attached, and
    // before the first ray.
    rtcCommitScene(embree);
    int hits = 0;
    for (auto _ : state) {
        for (const Segment& s : scene.segments) {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            RTCRayHit ray{};
            ray.ray.org_x = s.start.x, ray.ray.org_y = s.start.y, ray.ray.org_z = s.start.z;
            // The direction is left unnormalised so that distance 1 is the segment's end: from x =
            // 2 to x = 5 it is 3, and 2 + 1 * 3 = 5. That is why tfar is 1.
            ray.ray.dir_x = s.end.x - s.start.x, ray.ray.dir_y = s.end.y - s.start.y;
            ray.ray.dir_z = s.end.z - s.start.z;
            ray.ray.tfar = 1;
            ray.ray.mask = ~0u;
            // The zeroed value would be a valid geometry number, and every miss would then count
            // as a hit.
            ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(embree, &context, &ray);
            hits += ray.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kSegments);
    rtcReleaseScene(embree);
    rtcReleaseDevice(device);
}

void RegisterAll() {
    benchmark::RegisterBenchmark("SweepPoint/10k-triangles/SSE",
                                 [](benchmark::State& s) { Sweep(s, 0x3A); });
    benchmark::RegisterBenchmark("SweepPoint/10k-triangles/anchor:Embree", EmbreeIntersect);
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
