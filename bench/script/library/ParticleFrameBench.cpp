// One frame of 10,000 3-D particles drawn as screen-facing textured 16 x 16 images at
// 640 x 480: the particles advanced, added to the polygon renderer and rendered on the
// calling thread, beside Mesa's llvmpipe (OSMesa, one thread) drawing the same quads, their
// corners placed from the same advanced particles on the CPU. Both sides draw the same
// work: the same particles, each the same size on the screen, opaque, nearest texels,
// depth-tested, nothing culled but what lies off the view, one frame drawn before timing.
// The table's note prints the pixels each side lit in that frame. The particles are about
// 8 pixels across; a second routine draws them 16 times as wide, where filling pixels
// outweighs setting up each particle.
#include "image/DAVImage.h"
#include "image/DAVImageFormat.h"
#include "render/Y3DPolygonModel.h"
#include "render/Y3DRenderPolygon.h"
#include "runtime/KMWLibrary.h"
#include "script/library/model/ZUNParticleModel.h"
#include "sprite/ESpriteServer.h"
#include "support/BenchMain.h"

#include "../../render/OSMesaCalls.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kParticles = 10000;
constexpr int kTexture = 16;
constexpr std::int32_t kStep = 16;
constexpr float kDistance = 40.0f;
// One size of particle: the image's scale, so that a particle is kTexture * scale units
// wide (7.7 pixels at the distance for 0.06), and the pixels each side lit.
struct Size {
    const char* routine;
    float scale;
    std::int64_t litOurs = -1, litAnchor = -1;
};
Size sizes[] = {{"ParticleModel.Frame/10k-particles-640x480", 0.06f},
                {"ParticleModel.Frame/10k-large-particles-640x480", 0.96f}};

void NoteLitPixels(const Size& size) {
    benchsupport::SetTarget(size.routine, "ours", 2.0,
                            "<= 2.00 (lit px ours " + std::to_string(size.litOurs) + ", anchor " +
                                std::to_string(size.litAnchor) + ")");
}

std::uint32_t Texel(int i, int j) {
    return 0xFF000000u | std::uint32_t(40 + 12 * i) << 16 | std::uint32_t(220 - 10 * j) << 8 |
           (((i + j) & 1) ? 200u : 60u);
}

// A model of 10,000 particles spread before the camera, moving slowly, that live forever;
// both sides start from the same random state, so their first frames are the same.
void SetUpModel(ZUNParticleModel& model) {
    model.randomState = 0x2545F491u;
    ZUNParticleParameters& q = model.parameters;
    q.nDuration = 0xFFFFFFFFu;
    q.rGenVelocity = 0.5;
    q.rGenVelocityRange = 1.0;
    q.vGenAngle[2] = 1.0f;
    q.rGenAngleRange = 180.0;
    q.vGenWidth[0] = q.vGenWidth[1] = 18.0f;
    q.vGenWidth[2] = 10.0f;
    q.vRevBaseAxis[2] = 1.0f;
    q.rRevSpeed = 30.0;
    q.rZoom = 1.0;
    model.SetPosition(0, 0, kDistance);
    model.CreateParticles(kParticles);
}

struct Texture {
    DAVImage image;
    Texture() {
        image.CreateImage(0, kTexture, kTexture, 32, 0);
        for (int j = 0; j < kTexture; ++j)
            for (int i = 0; i < kTexture; ++i)
                SetImagePixel(image.GetImageInfo(), i, j, Texel(i, j));
    }
};

void Ours(benchmark::State& state, Size* size) {
    kmwInitializeLibrary();
    Texture texture;
    Y3DPolygonModel quad;
    const float centre[2] = {kTexture / 2.0f, kTexture / 2.0f};
    const float scale[2] = {size->scale, size->scale};
    if (quad.CreateImagePrimitive(texture.image.GetImageInfo(), nullptr, centre, scale) != 0) {
        state.SkipWithError("no image primitive");
        return;
    }
    auto* model = new ZUNParticleModel;
    SetUpModel(*model);
    model->slots[0]->model = &quad;
    DAVImage target, depth;
    target.CreateImage(0, kWidth, kHeight, 32, 0);
    depth.CreateImage(ImageKindDepth, kWidth, kHeight, 32, 0);
    const ProjectionRecord projection{kWidth / 2.0f, kHeight / 2.0f, kWidth / 2.0f};
    Y3DRenderPolygon renderer;
    if (renderer.Initialize(target.GetImageInfo(), nullptr, depth.GetImageInfo(), &projection,
                            Y3D_DEFAULT_STACK_HEAP_SIZE * 16, Y3D_DEFAULT_LIST_CAPACITY,
                            Y3D_THREADS_CALLING_ONLY) != 0) {
        state.SkipWithError("no renderer");
        return;
    }
    // Nanoseconds spent in each step of the frame, shown as the steps' shares.
    enum { Clear, Advance, Add, Render, Draw, Steps };
    static constexpr const char* kStepNames[Steps] = {"clear", "advance", "add-to-renderer",
                                                      "render", "draw"};
    double spent[Steps] = {};
    double at = 0;
    const auto lap = [&](int step) {
        const double now = benchsupport::ThreadNanoseconds();
        spent[step] += now - at;
        at = now;
    };
    const auto frame = [&] {
        at = benchsupport::ThreadNanoseconds();
        FillImageBuffer(target.GetImageInfo(), 0xFF000000u);
        FillImageBuffer(depth.GetImageInfo(), SpriteServerFarDepth);
        lap(Clear);
        model->AdvanceParticles(kStep);
        lap(Advance);
        renderer.ClearPolygons();
        model->AddToRenderer(&renderer);
        lap(Add);
        renderer.Render();
        lap(Render);
        renderer.DrawPolygons(nullptr, 0, 0);
        lap(Draw);
    };
    frame();
    std::int64_t lit = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            lit += (GetImagePixel(target.GetImageInfo(), x, y) & 0xFFFFFF) != 0;
    state.counters["lit"] = double(size->litOurs = lit);
    NoteLitPixels(*size);
    std::fill(std::begin(spent), std::end(spent), 0.0);
    for (auto _ : state)
        frame();
    for (int step = 0; step < Steps; ++step)
        state.counters[std::string("step:") + kStepNames[step]] =
            benchmark::Counter(spent[step], benchmark::Counter::kAvgIterations);
    state.counters["particles"] = double(model->particles.size());
    state.SetItemsProcessed(state.iterations() * kParticles);
    renderer.ClearPolygons();
    model->slots[0]->model = nullptr;
    delete static_cast<ZUNJointObjectSide*>(model);
}

struct TextureCalls {
#define GL_CALL(name)                                                                              \
    decltype(&::name) name = reinterpret_cast<decltype(&::name)>(OSMesaGetProcAddress(#name));
    GL_CALL(glGenTextures)
    GL_CALL(glBindTexture)
    GL_CALL(glTexImage2D)
    GL_CALL(glTexParameteri)
    GL_CALL(glTexCoordPointer)
    GL_CALL(glClearColor)
#undef GL_CALL
};

struct Corner {
    float x, y, z, s, t;
};

void Llvmpipe(benchmark::State& state, Size* size) {
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    kmwInitializeLibrary();
    auto* model = new ZUNParticleModel;
    SetUpModel(*model);
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4);
    if (!context || !OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) {
        state.SkipWithError("no OSMesa context");
        return;
    }
    const GLCalls gl;
    const TextureCalls tx;
    std::vector<std::uint32_t> texels;
    for (int j = 0; j < kTexture; ++j)
        for (int i = 0; i < kTexture; ++i) {
            const std::uint32_t c = Texel(i, j);
            texels.push_back((c & 0xFF00FF00u) | (c >> 16 & 0xFF) | (c & 0xFF) << 16);
        }
    GLuint name = 0;
    tx.glGenTextures(1, &name);
    tx.glBindTexture(GL_TEXTURE_2D, name);
    tx.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    tx.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    tx.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTexture, kTexture, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    texels.data());
    gl.glEnable(GL_TEXTURE_2D);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LESS);
    gl.glViewport(0, 0, kWidth, kHeight);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    // The same 90 degree view; the eye looks down -z in GL, so z is negated below.
    gl.glFrustum(-1, 1, -0.75, 0.75, 1, 1000);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
    std::vector<Corner> corners(std::size_t(kParticles) * 4);
    gl.glEnableClientState(GL_VERTEX_ARRAY);
    gl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.glVertexPointer(3, GL_FLOAT, sizeof(Corner), &corners[0].x);
    tx.glTexCoordPointer(2, GL_FLOAT, sizeof(Corner), &corners[0].s);
    const auto frame = [&] {
        model->AdvanceParticles(kStep);
        std::size_t k = 0;
        for (const EParticle3D& p : model->particles) {
            // The image faces the screen at the particle's place, its middle there.
            const float h = kTexture / 2.0f * size->scale;
            const float x = p.position[0], y = p.position[1], z = p.position[2] + kDistance;
            const float u[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (int v = 0; v < 4; ++v)
                corners[k++] = {x + u[v][0] * h, -(y + u[v][1] * h), -z, (u[v][0] + 1) / 2,
                                (u[v][1] + 1) / 2};
        }
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.glDrawArrays(GL_QUADS, 0, GLsizei(k));
        gl.glFinish();
    };
    frame();
    std::int64_t lit = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;
    state.counters["lit"] = double(size->litAnchor = lit);
    NoteLitPixels(*size);
    for (auto _ : state)
        frame();
    state.SetItemsProcessed(state.iterations() * kParticles);
    OSMesaDestroyContext(context);
    delete static_cast<ZUNJointObjectSide*>(model);
}

void RegisterAll() {
    for (Size& size : sizes) {
        const std::string routine = size.routine;
        benchmark::RegisterBenchmark((routine + "/ours").c_str(), Ours, &size);
        benchmark::RegisterBenchmark((routine + "/anchor:llvmpipe").c_str(), Llvmpipe, &size);
        NoteLitPixels(size);
    }
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
