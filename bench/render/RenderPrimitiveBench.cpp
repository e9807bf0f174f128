// Preparing, clipping and lighting 100,000 lit triangles on both paths beside Mesa's
// llvmpipe (OSMesa, one thread) drawing the same lit triangles into a 16 x 16 target,
// where the vertex work dominates; and SortPrimitives over 100,000 primitives and over a
// mesh of 200,000 faces beside std::stable_sort of the same keys.
#include "render/RenderPrimitive.h"
#include "runtime/KMWLibrary.h"
#include "support/BenchMain.h"

#include "LitView.h"
#include "OSMesaCalls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <random>
#include <vector>

namespace {

constexpr int kTriangles = 100000;
constexpr int kSortCount = 100000;
constexpr int kFaces = 200000;
constexpr int kTarget = 16;
constexpr float kLight[3] = {0.3f, 0.5f, 0.8f}; // the way the light travels

// Lit triangles in view, each with its own corners and vertex normals.
struct Scene {
    std::vector<Y3DFloatVector4> vertexes, normals;
    std::vector<std::uint64_t> records; // polygon records, one after another
    std::vector<const Y3DPrimitive*> polygons;
    Y3DSurfaceAttribute surface = benchlight::LitSurface();

    Scene() {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> unit(-1, 1), depth(3, 40);
        for (int t = 0; t < kTriangles; ++t) {
            const float z = depth(random), x = unit(random) * z / 2, y = unit(random) * z / 2;
            for (int k = 0; k < 3; ++k) {
                vertexes.push_back({x + unit(random), y + unit(random), z + unit(random), 0});
                normals.push_back({unit(random) * 0.3f, unit(random) * 0.3f, -1, 0});
            }
        }
        constexpr std::size_t words = (sizeof(Y3DPrimitive) + 3 * sizeof(Y3DPolygonEntry)) / 8;
        records.resize(words * kTriangles);
        for (int t = 0; t < kTriangles; ++t) {
            auto* header = reinterpret_cast<Y3DPrimitive*>(&records[words * t]);
            *header = {Y3D_PRIMITIVE_NORMALS, 3, 0, 0, &surface};
            for (int k = 0; k < 3; ++k)
                PolygonEntries(header)[k] = {&vertexes[3 * t + k], &normals[3 * t + k], {0, 0}};
            polygons.push_back(header);
        }
    }
};

const Scene& TheScene() {
    static const Scene scene;
    return scene;
}

void PrepareAndLight(benchmark::State& state, int processorType) {
    kmwInitializeLibrary();
    kmwEnableProcessorType(processorType);
    const Scene& scene = TheScene();
    RendererContext* context = CreateRendererContext();
    context->Projection = {kTarget / 2.0f, kTarget / 2.0f, kTarget / 2.0f};
    context->Painter.Clip = RECT{0, 0, kTarget - 1, kTarget - 1};
    QORSTACKHEAP heap = qorStackHeapCreate(64u << 20, 16u << 20, 0);
    benchlight::SetRendererLight(context, heap, kLight);
    // Sixteen at a time, as a model's primitives are handed over.
    constexpr int kRun = 16;
    static_assert(kTriangles % kRun == 0);
    const auto pass = [&] {
        std::int64_t kept = 0;
        RenderPrimitive* out[kRun];
        for (int t = 0; t < kTriangles; t += kRun) {
            rc::PrepareAndProject(context, heap, &scene.polygons[t], kRun, out);
            kept += std::count_if(out, out + kRun, [](RenderPrimitive* p) { return p; });
        }
        qorStackHeapFree(heap);
        return kept;
    };
    std::int64_t kept = pass(); // the heap's pages are touched before the timing
    for (auto _ : state)
        kept = pass();
    state.counters["kept"] = double(kept);
    state.SetItemsProcessed(state.iterations() * kTriangles);
    qorStackHeapDestroy(heap);
    rc::Destroy(context);
    kmwEnableProcessorType(0);
}

void Llvmpipe(benchmark::State& state) {
    setenv("LP_NUM_THREADS", "0", 1); // all of its work on this thread
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    // glibc hands the top of its heap back after each draw and llvmpipe's vertex buffers
    // fault those pages in again on the next; our side's stack heap keeps its pages, so the
    // anchor keeps its own too.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const Scene& scene = TheScene();
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
    std::vector<std::uint8_t> pixels(kTarget * kTarget * 4);
    if (!context ||
        !OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, kTarget, kTarget)) {
        state.SkipWithError("no OSMesa context");
        return;
    }
    const GLCalls gl;
    // The eye looks down -z in GL: the same triangles with z negated, a 90 degree view.
    std::vector<Y3DFloatVector4> vertexes = scene.vertexes, normals = scene.normals;
    for (auto* list : {&vertexes, &normals})
        for (Y3DFloatVector4& v : *list)
            v.z = -v.z;
    benchlight::SetUpLitView(gl, kTarget, kTarget, 1, 1, kLight);
    gl.glEnableClientState(GL_VERTEX_ARRAY);
    gl.glEnableClientState(GL_NORMAL_ARRAY);
    gl.glVertexPointer(3, GL_FLOAT, sizeof(Y3DFloatVector4), vertexes.data());
    gl.glNormalPointer(GL_FLOAT, sizeof(Y3DFloatVector4), normals.data());
    const auto draw = [&] {
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.glDrawArrays(GL_TRIANGLES, 0, 3 * kTriangles);
        gl.glFinish();
    };
    // One untimed draw: llvmpipe compiles its shaders on the first, and our side is warm.
    draw();
    for (auto _ : state)
        draw();
    // Something was drawn: the target is not left cleared.
    state.counters["lit"] =
        double(std::count_if(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b != 0; }));
    state.SetItemsProcessed(state.iterations() * kTriangles);
    OSMesaDestroyContext(context);
}

// ---- sorting ----

std::vector<float> RandomDepths(int count) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> depth(1, 1000);
    std::vector<float> depths(count);
    for (float& d : depths)
        d = depth(random);
    return depths;
}

struct KeyedValue {
    std::int32_t key;
    std::uint32_t value;
};

// The anchor: the same keys with their values, copied and stably sorted largest first.
void StableSortKeys(benchmark::State& state, int count) {
    std::vector<KeyedValue> source(count), work(count);
    const std::vector<float> depths = RandomDepths(count);
    for (int k = 0; k < count; ++k)
        source[k] = {DepthKey(depths[k]), std::uint32_t(k)};
    work = source;
    for (auto _ : state) {
        work = source;
        std::stable_sort(work.begin(), work.end(),
                         [](const KeyedValue& a, const KeyedValue& b) { return a.key > b.key; });
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void SortList(benchmark::State& state) {
    kmwInitializeLibrary();
    RendererContext* context = CreateRendererContext();
    const std::vector<float> depths = RandomDepths(kSortCount);
    std::vector<RenderPrimitive> primitives(kSortCount);
    std::vector<RenderPrimitive*> source, list;
    for (int k = 0; k < kSortCount; ++k) {
        primitives[k].Centre.z = depths[k];
        primitives[k].Transparency = k % 4 == 0 ? 128 : 0;
        source.push_back(&primitives[k]);
    }
    const auto sort = [&] {
        list = source;
        rc::SortPrimitives(context, list.data(), kSortCount, SortOpaque | SortTranslucent);
    };
    sort(); // the context's sort buffers are made before the timing
    for (auto _ : state) {
        sort();
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * kSortCount);
    rc::Destroy(context);
}

void SortFaces(benchmark::State& state) {
    kmwInitializeLibrary();
    RendererContext* context = CreateRendererContext();
    const std::vector<float> depths = RandomDepths(kFaces);
    // One vertex a face, each face a triangle of that vertex, so its depth is the vertex's.
    std::vector<Y3DFloatVector4> positions(kFaces);
    std::vector<std::uint32_t> source{0, kFaces}, section;
    for (std::uint32_t k = 0; k < kFaces; ++k) {
        positions[k] = {0, 0, depths[k], 0};
        source.insert(source.end(), {3, k, k, k});
    }
    source[0] = std::uint32_t(source.size() * 4);
    RenderPrimitive mesh{};
    mesh.Kind = Y3D_PRIMITIVE_MESH;
    mesh.Positions = positions.data();
    mesh.VertexCount = kFaces;
    RenderPrimitive* list[1] = {&mesh};
    const auto sort = [&] {
        section = source;
        mesh.Faces = section.data();
        rc::SortPrimitives(context, list, 1, SortOpaque | SortTranslucent);
    };
    sort();
    for (auto _ : state) {
        sort();
        benchmark::DoNotOptimize(section.data());
    }
    state.SetItemsProcessed(state.iterations() * kFaces);
    rc::Destroy(context);
}

void RegisterAll() {
    benchmark::RegisterBenchmark("PrepareClipLight/100k/SSE",
                                 [](benchmark::State& s) { PrepareAndLight(s, 0x3A); });
    benchmark::RegisterBenchmark("PrepareClipLight/100k/x87",
                                 [](benchmark::State& s) { PrepareAndLight(s, 0x02); });
    benchmark::RegisterBenchmark("PrepareClipLight/100k/anchor:llvmpipe", Llvmpipe);
    benchmark::RegisterBenchmark("SortPrimitives/100k/SortPrimitives", SortList);
    benchmark::RegisterBenchmark("SortPrimitives/100k/anchor:std::stable_sort",
                                 [](benchmark::State& s) { StableSortKeys(s, kSortCount); });
    benchmark::RegisterBenchmark("SortPrimitives/200k-faces/SortPrimitives", SortFaces);
    benchmark::RegisterBenchmark("SortPrimitives/200k-faces/anchor:std::stable_sort",
                                 [](benchmark::State& s) { StableSortKeys(s, kFaces); });
    benchsupport::SetTarget("SortPrimitives/100k", "SortPrimitives", 1.0, "<= 1.00");
    benchsupport::SetTarget("SortPrimitives/200k-faces", "SortPrimitives", 1.0, "<= 1.00");
    benchsupport::SetTarget("PrepareClipLight/100k", "SSE", 1.0, "<= 1.00");
    benchsupport::SetTarget("PrepareClipLight/100k", "x87", 1.0, "<= 1.00");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
