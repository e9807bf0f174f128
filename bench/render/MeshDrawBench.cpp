// A lit, Gouraud-shaded mesh of 50,000 triangles drawn with depth into 640 x 480 through
// slots 12, 13, 19 and 21 on both paths, beside Mesa's llvmpipe (one rasteriser thread)
// lighting and drawing the same triangles.
#include "render/RenderPrimitive.h"
#include "render/SpanStages.h"
#include "runtime/KMWLibrary.h"
#include "support/BenchMain.h"

#include "LitView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Draws one rippled, lit sheet through the renderer and through OSMesa, with the same focal length
// and light direction. The sheet is built once; the renderer takes it as a single mesh record,
// while GL gets it unrolled into separate triangle corners with z negated. Each run sets up its
// target and light, draws once untimed, then times whole frames including the depth clear. Pixel
// counts go out as counters, so an empty picture shows up beside the times.
constexpr int kWidth = 640, kHeight = 480;
constexpr int kGrid = 158; // quads a side: 2 x 158 x 158 = 49,928 triangles
constexpr int kSide = kGrid + 1;
constexpr int kTriangles = 2 * kGrid * kGrid;
// At depth 1 the view reaches 320 / 400 = 0.8 to each side and 240 / 400 = 0.6 up and down. At the
// sheet's greatest depth, 6.8, that is 5.44 by 4.08, inside its 5.6 by 4.2.
constexpr float kFocal = 400;
constexpr float kLight[3] = {0.3f, 0.5f, 0.8f};

// A rippled sheet facing the eye at depth 6 to 7, a little wider than the view.
struct MeshScene {
    // The record points into these two vectors and at surface, so a copied scene would still refer
    // to the original's data. TheMesh therefore builds one in place and hands out a reference.
    std::vector<Y3DFloatVector4> vertexes, normals;
    std::vector<std::uint32_t> faces;  // the face section
    std::vector<std::uint64_t> record; // mesh header, pairs, faces
    Y3DSurfaceAttribute surface = benchlight::LitSurface();

    MeshScene() {
        for (int j = 0; j < kSide; ++j) {
            for (int i = 0; i < kSide; ++i) {
                const float x = -5.6f + 11.2f * float(i) / kGrid;
                const float y = -4.2f + 8.4f * float(j) / kGrid;
                const float z = 6.5f + 0.3f * std::sin(x * 2) * std::cos(y * 2);
                vertexes.push_back({x, y, z, 0});
                // The slopes of z along x and y. (dx, dy, -1) is at right angles to the surface
                // and points back toward the eye; dividing by its length makes it a unit normal.
                const float dx = 0.6f * std::cos(x * 2) * std::cos(y * 2);
                const float dy = -0.6f * std::sin(x * 2) * std::sin(y * 2);
                const float length = std::sqrt(dx * dx + dy * dy + 1);
                normals.push_back({dx / length, dy / length, -1 / length, 0});
            }
        }
        // The first word is a placeholder until the section's size is known; the second is the
        // triangle count.
        faces = {0, std::uint32_t(kTriangles)};
        for (int j = 0; j < kGrid; ++j) {
            for (int i = 0; i < kGrid; ++i) {
                // The first quad has a = 0, b = 1, c = 159 and d = 160. Its triangles share the
                // diagonal from a to d and wind the same way.
                const std::uint32_t a = j * kSide + i, b = a + 1, c = a + kSide, d = c + 1;
                faces.insert(faces.end(), {3, a, b, d, 3, a, d, c});
            }
        }
        // The size is in bytes and counts the two leading words: (2 + 49,928 * 4) * 4 = 798,856.
        faces[0] = std::uint32_t(faces.size() * 4);
        // Comes last because the faces are copied into the record and the vertex pointers are
        // taken here.
        record = benchlight::MeshRecord(vertexes, normals, faces, &surface);
    }
    const Y3DPrimitive* get() const { return reinterpret_cast<const Y3DPrimitive*>(record.data()); }
};

const MeshScene& TheMesh() {
    static const MeshScene scene;
    return scene;
}

void Renderer(benchmark::State& state, int processorType) {
    kmwInitializeLibrary();
    kmwEnableProcessorType(processorType);
    const MeshScene& scene = TheMesh();
    std::vector<std::uint32_t> pixels(kWidth * kHeight), depth(kWidth * kHeight);
    DAVImageInfo colourImage = benchlight::TargetImage(pixels.data(), kWidth, kHeight),
                 depthImage = benchlight::TargetImage(depth.data(), kWidth, kHeight);
    RendererContext* context = CreateRendererContext();
    const ProjectionRecord projection{kWidth / 2, kHeight / 2, kFocal};
    rc::AttachDestination(context, &colourImage, nullptr, &depthImage, &projection);
    QORSTACKHEAP heap = qorStackHeapCreate(16u << 20, 4u << 20, 0);
    benchlight::SetRendererLight(context, heap, kLight);
    // Depth is reset for each frame, or the previous one would take part in the depth test. A step
    // that yields null, false or a nonzero result ends the frame without an error, and only the
    // counters would show it.
    const auto draw = [&] {
        std::fill(depth.begin(), depth.end(), FarDepth);
        if (RenderPrimitive* p = rc::PreparePrimitive(context, heap, scene.get()))
            if (rc::ClipAndProject(context, heap, p) && rc::SetUpPrimitive(context, p) == 0)
                rc::DrawPrimitive(context);
        // Gives back what the frame took from the heap, so memory does not pile up over the
        // iterations; p must not be used after this.
        qorStackHeapFree(heap);
        benchmark::DoNotOptimize(pixels.data());
    };
    draw(); // untimed, as the anchor draws once first
    for (auto _ : state)
        draw();
    state.counters["lit"] =
        double(std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != 0; }));
    // The sheet fills the view, so a complete picture counts 640 * 480 = 307,200.
    state.counters["covered"] = double(
        std::count_if(depth.begin(), depth.end(), [](std::uint32_t z) { return z != FarDepth; }));
    state.SetItemsProcessed(state.iterations() * kTriangles);
    qorStackHeapDestroy(heap);
    rc::Destroy(context);
    kmwEnableProcessorType(0);
}

// The eye looks down -z in GL: the same corners and normals with z negated.
void Llvmpipe(benchmark::State& state) {
    // Mesa reads these variables when it sets up its driver, so they must be set before the
    // context is created. Zero threads keeps rasterising on the calling thread.
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    const MeshScene& scene = TheMesh();
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    std::vector<std::uint32_t> pixels(kWidth * kHeight);
    // The context draws straight into pixels, which must outlive it.
    if (!context || !OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) {
        state.SkipWithError("no OSMesa context");
        return;
    }
    std::vector<Y3DFloatVector4> corners, normals;
    // Each triangle gets its own three corners, 149,784 in all where the mesh record shares 25,281
    // vertexes.
    benchlight::GLTriangles(scene.vertexes, scene.normals, scene.faces, corners, normals);
    const GLCalls gl;
    benchlight::SetUpLitView(gl, kWidth, kHeight, kWidth / 2 / kFocal, kHeight / 2 / kFocal,
                             kLight);
    gl.glEnableClientState(GL_VERTEX_ARRAY);
    gl.glEnableClientState(GL_NORMAL_ARRAY);
    gl.glVertexPointer(3, GL_FLOAT, sizeof(Y3DFloatVector4), corners.data());
    gl.glNormalPointer(GL_FLOAT, sizeof(Y3DFloatVector4), normals.data());
    // Without glFinish the time could cover only the queuing of the commands and not the drawing.
    const auto draw = [&] {
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.glDrawArrays(GL_TRIANGLES, 0, GLsizei(corners.size()));
        gl.glFinish();
    };
    // One untimed draw: llvmpipe compiles its shaders on the first, and our side is warm.
    draw();
    for (auto _ : state)
        draw();
    // GL's default clear colour is zero in alpha too, so a drawn pixel counts through its alpha
    // even if its colour is black.
    state.counters["lit"] =
        double(std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != 0; }));
    state.SetItemsProcessed(state.iterations() * kTriangles);
    OSMesaDestroyContext(context);
}

void RegisterAll() {
    benchmark::RegisterBenchmark("LitMesh/50k-640x480/SSE",
                                 [](benchmark::State& s) { Renderer(s, 0x3A); });
    benchmark::RegisterBenchmark("LitMesh/50k-640x480/x87",
                                 [](benchmark::State& s) { Renderer(s, 0x02); });
    benchmark::RegisterBenchmark("LitMesh/50k-640x480/anchor:llvmpipe", Llvmpipe);
    // The first two arguments repeat the two parts of a registered name, so a renamed benchmark
    // needs the same change here.
    benchsupport::SetTarget("LitMesh/50k-640x480", "SSE", 2.0, "<= 2.00");
    benchsupport::SetTarget("LitMesh/50k-640x480", "x87", 3.0, "<= 3.00");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
