// One frame of 10,000 3-D particles drawn as textured 16 x 16 image quads at 640 x 480:
// the particles advanced, added to the polygon renderer and rendered on the calling thread,
// beside Mesa's llvmpipe (OSMesa, one thread) drawing the same textured quads, their
// corners placed from the same advanced particles on the CPU.
#include "image/DAVImage.h"
#include "image/DAVImageFormat.h"
#include "render/Y3DPolygonModel.h"
#include "render/Y3DRenderPolygon.h"
#include "runtime/KMWLibrary.h"
#include "script/library/model/ZUNParticleModel.h"
#include "sprite/ESpriteServer.h"
#include "support/BenchMain.h"

#include "../../render/OSMesaCalls.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kParticles = 10000;
constexpr int kTexture = 16;
constexpr std::int32_t kStep = 16;
constexpr float kDistance = 40.0f;

std::uint32_t Texel(int i, int j) {
    return 0xFF000000u | std::uint32_t(40 + 12 * i) << 16 | std::uint32_t(220 - 10 * j) << 8 |
           (((i + j) & 1) ? 200u : 60u);
}

// A model of 10,000 particles spread before the camera, moving slowly, that live forever.
void SetUpModel(ZUNParticleModel& model) {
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
    q.rZoom = 0.06;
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

void Ours(benchmark::State& state) {
    kmwInitializeLibrary();
    Texture texture;
    Y3DPolygonModel quad;
    const float centre[2] = {kTexture / 2.0f, kTexture / 2.0f};
    if (quad.CreateImagePrimitive(texture.image.GetImageInfo(), nullptr, centre, nullptr) != 0) {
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
    const auto frame = [&] {
        FillImageBuffer(target.GetImageInfo(), 0xFF000000u);
        FillImageBuffer(depth.GetImageInfo(), SpriteServerFarDepth);
        model->AdvanceParticles(kStep);
        renderer.ClearPolygons();
        model->AddToRenderer(&renderer);
        renderer.Render();
        renderer.DrawPolygons(nullptr, 0, 0);
    };
    frame();
    for (auto _ : state)
        frame();
    std::int64_t lit = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            lit += (GetImagePixel(target.GetImageInfo(), x, y) & 0xFFFFFF) != 0;
    state.counters["lit"] = double(lit);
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

void Llvmpipe(benchmark::State& state) {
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
    tx.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    tx.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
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
            // The quad turned by the particle's angle about z (its axis here), zoomed.
            const double a = p.angle * 0.017453292519943295, h = kTexture / 2.0 * p.zoom;
            const float c = float(std::cos(a) * h), s = float(std::sin(a) * h);
            const float x = p.position[0], y = p.position[1], z = p.position[2] + kDistance;
            const float u[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (int v = 0; v < 4; ++v)
                corners[k++] = {x + u[v][0] * c - u[v][1] * s, -(y + u[v][0] * s + u[v][1] * c), -z,
                                (u[v][0] + 1) / 2, (u[v][1] + 1) / 2};
        }
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.glDrawArrays(GL_QUADS, 0, GLsizei(k));
        gl.glFinish();
    };
    frame();
    for (auto _ : state)
        frame();
    std::int64_t lit = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;
    state.counters["lit"] = double(lit);
    state.SetItemsProcessed(state.iterations() * kParticles);
    OSMesaDestroyContext(context);
    delete static_cast<ZUNJointObjectSide*>(model);
}

void RegisterAll() {
    benchmark::RegisterBenchmark("ParticleModel.Frame/10k-particles-640x480/ours", Ours);
    benchmark::RegisterBenchmark("ParticleModel.Frame/10k-particles-640x480/anchor:llvmpipe",
                                 Llvmpipe);
    benchsupport::SetTarget("ParticleModel.Frame/10k-particles-640x480", "ours", 2.0, "<= 2.00");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
