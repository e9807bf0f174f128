// A sphere lit per pixel (ambient, two directional and two point lights, specular) drawn
// with depth into 640 x 480 through slots 12, 13, 19 and 21 on the SSE set, once through the
// vertex lighting per pixel and once through the surface shading, beside Mesa's llvmpipe
// (one rasteriser thread) running a per-pixel Lambert and Phong fragment shader over the
// same triangles.
#include "render/RenderPrimitive.h"
#include "render/SpanStages.h"
#include "runtime/KMWLibrary.h"
#include "support/BenchMain.h"

#include "LitView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Draws one sphere under five lights, through the renderer with two sets of surface flags and
// through a GLSL program on OSMesa. The light constants feed both sides: the renderer takes them
// as light entries, the shader as uniforms with z negated for GL's eye. The sphere is built once
// and shared, while the mesh record is made anew for each renderer run because it refers to that
// run's surface. Each run draws once untimed, then times whole frames and reports how many pixels
// the sphere covered.
constexpr int kWidth = 640, kHeight = 480;
constexpr int kRings = 64, kSegments = 96;
constexpr int kTriangles = 2 * kRings * kSegments;
// The sphere spans depths 3 to 11, wholly in front of the eye. Its outline reaches 4 / sqrt(33),
// about 0.70, at depth 1: inside the 0.8 at the sides but beyond the 0.6 at top and bottom, so the
// view cuts it there.
constexpr float kFocal = 400, kRadius = 4, kDepth = 7;

// Ambient, two directional lights (the way they travel) and two point lights.
constexpr float kDirections[2][3] = {{0.4f, 0.5f, 0.8f}, {-0.8f, 0.1f, 0.3f}};
// Positions in view space, both outside the sphere: the first is about 8.1 from its centre, the
// second about 6.4, against a radius of 4.
constexpr float kPoints[2][3] = {{-5, -4, 2}, {4, 3, 3}};
constexpr float kPointBrightness = 8;
// The first two levels belong to the directional lights and the last two to the points, in the
// order of the arrays above.
constexpr std::uint8_t kLevels[4] = {220, 90, 160, 120};
// 20 / 255 is about 0.08, the constant the fragment shader starts its diffuse sum with.
constexpr std::uint8_t kAmbient = 20;

// Starts from the shared lit surface and replaces its flags and specular strength, so changes to
// the ambient and diffuse values there reach this benchmark too.
Y3DSurfaceAttribute PixelLitSurface(std::uint32_t flags) {
    Y3DSurfaceAttribute surface = benchlight::LitSurface();
    surface.nShadingFlags = flags;
    surface.nSpecular = 128;
    surface.nSpecularSize = 192;
    return surface;
}

// Holds 65 rings of 96 vertexes. The first and last ring lie wholly on a pole, and no ring repeats
// its first vertex at the seam.
struct SphereScene {
    std::vector<Y3DFloatVector4> vertexes, normals;
    std::vector<std::uint32_t> faces; // the face section
    SphereScene() {
        for (int r = 0; r <= kRings; ++r) {
            const double polar = M_PI * r / kRings;
            for (int s = 0; s < kSegments; ++s) {
                const double around = 2 * M_PI * s / kSegments;
                // On a sphere about the origin the unit normal is also the direction to the point,
                // so the vertex is the normal scaled by the radius and moved to the sphere's
                // depth.
                const Y3DFloatVector4 n{float(std::sin(polar) * std::cos(around)),
                                        float(std::cos(polar)),
                                        float(std::sin(polar) * std::sin(around)), 0};
                normals.push_back(n);
                vertexes.push_back({kRadius * n.x, kRadius * n.y, kDepth + kRadius * n.z, 0});
            }
        }
        faces = {0, std::uint32_t(kTriangles)};
        for (std::uint32_t r = 0; r < kRings; ++r) {
            for (std::uint32_t s = 0; s < kSegments; ++s) {
                const std::uint32_t a = r * kSegments + s;
                // The remainder closes the ring: for s = 95 the neighbour is (95 + 1) % 96 = 0,
                // the ring's first vertex.
                const std::uint32_t b = r * kSegments + (s + 1) % kSegments;
                // Each quad is split along the diagonal from a to b + kSegments. Beside a pole two
                // corners of a quad coincide, so one of its triangles has practically no area;
                // that makes 192 of the 12,288.
                faces.insert(faces.end(),
                             {3, a, a + kSegments, b + kSegments, 3, a, b + kSegments, b});
            }
        }
        // The placeholder becomes the section's size in bytes, both leading words included: (2 +
        // 12,288 * 4) * 4 = 196,616.
        faces[0] = std::uint32_t(faces.size() * 4);
    }
};

const SphereScene& TheSphere() {
    static const SphereScene scene;
    return scene;
}

void SetRendererLights(RendererContext* context, QORSTACKHEAP heap) {
    RenderLightEntry lights[5] = {};
    lights[0].Kind = LightAmbient;
    std::fill_n(lights[0].Colour, 3, kAmbient);
    // Entry 0 is the ambient light, so light k goes to entry 1 + k. For k = 2 that is entry 3, a
    // point light with level 160 at kPoints[0].
    for (int k = 0; k < 4; ++k) {
        RenderLightEntry& light = lights[1 + k];
        light.Kind = k < 2 ? LightDirectional : LightPoint;
        std::fill_n(light.Colour, 3, kLevels[k]);
        // The same field holds 1 for a directional light and the brightness for a point light.
        light.Value = k < 2 ? 1.0f : kPointBrightness;
        const float* v = k < 2 ? kDirections[k] : kPoints[k - 2];
        light.Vector = {v[0], v[1], v[2]};
    }
    rc::SetRenderStates(context, heap, 5, lights);
}

void Renderer(benchmark::State& state, std::uint32_t flags) {
    kmwInitializeLibrary();
    kmwEnableProcessorType(0x3A);
    const SphereScene& scene = TheSphere();
    // The record keeps a pointer to this local, so it must stay in place until the last draw.
    Y3DSurfaceAttribute surface = PixelLitSurface(flags);
    const std::vector<std::uint64_t> record =
        benchlight::MeshRecord(scene.vertexes, scene.normals, scene.faces, &surface);
    std::vector<std::uint32_t> pixels(kWidth * kHeight), depth(kWidth * kHeight);
    DAVImageInfo colourImage = benchlight::TargetImage(pixels.data(), kWidth, kHeight),
                 depthImage = benchlight::TargetImage(depth.data(), kWidth, kHeight);
    RendererContext* context = CreateRendererContext();
    const ProjectionRecord projection{kWidth / 2, kHeight / 2, kFocal};
    rc::AttachDestination(context, &colourImage, nullptr, &depthImage, &projection);
    // Shadows traced without casters keep the surface's shadow flag, which asks for the
    // surface shading.
    const TraceParameters trace{TraceShadows, 100, 100, 1, 0, 0};
    rc::SetTraceParameters(context, &trace);
    QORSTACKHEAP heap = qorStackHeapCreate(4u << 20, 1u << 20, 0);
    SetRendererLights(context, heap);
    const auto* model = reinterpret_cast<const Y3DPrimitive*>(record.data());
    // Only depth is reset between frames; pixels keeps its contents, and the same sphere is drawn
    // over them. A preparation step that fails skips the drawing, which leaves the covered counter
    // at 0.
    const auto draw = [&] {
        std::fill(depth.begin(), depth.end(), FarDepth);
        if (RenderPrimitive* p = rc::PreparePrimitive(context, heap, model))
            if (rc::ClipAndProject(context, heap, p) && rc::SetUpPrimitive(context, p) == 0)
                rc::DrawPrimitive(context);
        // Returns the frame's memory, p included, so that each frame starts from the same heap.
        qorStackHeapFree(heap);
        benchmark::DoNotOptimize(pixels.data());
    };
    draw(); // untimed, as the anchor draws once first
    for (auto _ : state)
        draw();
    state.counters["covered"] = double(
        std::count_if(depth.begin(), depth.end(), [](std::uint32_t z) { return z != FarDepth; }));
    state.SetItemsProcessed(state.iterations() * kTriangles);
    qorStackHeapDestroy(heap);
    rc::Destroy(context);
    kmwEnableProcessorType(0);
}

// Passes the eye-space position and normal on to be interpolated, so the lighting can be worked
// out for each fragment. The version directive directly follows the opening of the raw string
// because it has to come before any other statement.
const char* const kVertexShader = R"(#version 120
varying vec3 position;
varying vec3 normal;
void main() {
    position = vec3(gl_ModelViewMatrix * gl_Vertex);
    normal = gl_NormalMatrix * gl_Normal;
    gl_Position = ftransform();
}
)";

// The same lights, z negated; a point light fades as brightness / distance.
const char* const kFragmentShader = R"(#version 120
varying vec3 position;
varying vec3 normal;
uniform vec3 towards[2];
uniform vec3 points[2];
uniform vec3 levels[4];
uniform float brightness;
void main() {
    vec3 n = normalize(normal);
    vec3 v = normalize(position);
    vec3 diffuse = vec3(0.08);
    vec3 specular = vec3(0.0);
    for (int i = 0; i < 4; ++i) {
        vec3 toLight = i < 2 ? towards[i] : points[i - 2] - position;
        float fade = i < 2 ? 1.0 : brightness / length(toLight);
        vec3 l = normalize(toLight);
        diffuse += levels[i] * max(dot(n, l), 0.0) * fade;
        specular += levels[i] * pow(max(dot(reflect(-l, n), -v), 0.0), 16.0);
    }
    gl_FragColor = vec4(diffuse * 0.75 + specular * 0.5, 1.0);
}
)";

// Looks up each entry point when an object is constructed; the macro uses the member's name as the
// string to look up. The caller makes a temporary after the context is current, which is enough
// because the pointers serve only while the program is set up.
struct ShaderCalls {
#define SHADER_CALL(type, name) type name = reinterpret_cast<type>(OSMesaGetProcAddress(#name));
    SHADER_CALL(PFNGLCREATESHADERPROC, glCreateShader)
    SHADER_CALL(PFNGLSHADERSOURCEPROC, glShaderSource)
    SHADER_CALL(PFNGLCOMPILESHADERPROC, glCompileShader)
    SHADER_CALL(PFNGLCREATEPROGRAMPROC, glCreateProgram)
    SHADER_CALL(PFNGLATTACHSHADERPROC, glAttachShader)
    SHADER_CALL(PFNGLLINKPROGRAMPROC, glLinkProgram)
    SHADER_CALL(PFNGLGETPROGRAMIVPROC, glGetProgramiv)
    SHADER_CALL(PFNGLUSEPROGRAMPROC, glUseProgram)
    SHADER_CALL(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)
    SHADER_CALL(PFNGLUNIFORM3FVPROC, glUniform3fv)
    SHADER_CALL(PFNGLUNIFORM1FPROC, glUniform1f)
#undef SHADER_CALL
};

// The lighting program in use, or false when it does not link.
bool UseLightingProgram(const ShaderCalls& sh) {
    const GLuint program = sh.glCreateProgram();
    const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    const char* const sources[2] = {kVertexShader, kFragmentShader};
    for (int k = 0; k < 2; ++k) {
        const GLuint shader = sh.glCreateShader(kinds[k]);
        sh.glShaderSource(shader, 1, &sources[k], nullptr);
        // The compile status is not asked for: a program with an uncompiled shader does not link,
        // so the link check below covers both.
        sh.glCompileShader(shader);
        sh.glAttachShader(program, shader);
    }
    sh.glLinkProgram(program);
    // Starts at 0, so the program counts as unlinked unless GL reports otherwise.
    GLint linked = 0;
    sh.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
        return false;
    // Must precede the glUniform calls, which write to the program in use.
    sh.glUseProgram(program);
    GLfloat towards[6], points[6], levels[12];
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 3; ++i) {
            // A direction is turned round and then has z negated, which leaves z as it was: {0.4,
            // 0.5, 0.8} becomes {-0.4, -0.5, 0.8}. A point is a position and only has z negated:
            // {-5, -4, 2} becomes {-5, -4, -2}.
            const float sign = i == 2 ? 1.0f : -1.0f; // toward the light, z negated
            towards[3 * k + i] = sign * kDirections[k][i];
            points[3 * k + i] = i == 2 ? -kPoints[k][i] : kPoints[k][i];
        }
    }
    // Spreads each level over red, green and blue as a fraction: entries 0 to 2 are 220 / 255,
    // about 0.86, and entries 3 to 5 are 90 / 255.
    for (int k = 0; k < 12; ++k)
        levels[k] = kLevels[k / 3] / 255.0f;
    // The counts are in vectors, not floats: two vec3 for the 6 values, four for the 12 levels.
    sh.glUniform3fv(sh.glGetUniformLocation(program, "towards"), 2, towards);
    sh.glUniform3fv(sh.glGetUniformLocation(program, "points"), 2, points);
    sh.glUniform3fv(sh.glGetUniformLocation(program, "levels"), 4, levels);
    sh.glUniform1f(sh.glGetUniformLocation(program, "brightness"), kPointBrightness);
    return true;
}

void Llvmpipe(benchmark::State& state) {
    // Set before the context exists, since Mesa reads them while it sets up its driver.
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    const SphereScene& scene = TheSphere();
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    std::vector<std::uint32_t> pixels(kWidth * kHeight);
    if (!context || !OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) {
        state.SkipWithError("no OSMesa context");
        return;
    }
    std::vector<Y3DFloatVector4> corners, normals;
    benchlight::GLTriangles(scene.vertexes, scene.normals, scene.faces, corners, normals);
    const GLCalls gl;
    // SetUpLitView wants a light direction, but the shaders read none of the fixed-function light
    // state, so its value has no effect on the picture.
    const float unused[3] = {0, 0, 1};
    benchlight::SetUpLitView(gl, kWidth, kHeight, kWidth / 2 / kFocal, kHeight / 2 / kFocal,
                             unused);
    if (!UseLightingProgram(ShaderCalls{})) {
        state.SkipWithError("the lighting program does not link");
        OSMesaDestroyContext(context);
        return;
    }
    gl.glEnableClientState(GL_VERTEX_ARRAY);
    gl.glEnableClientState(GL_NORMAL_ARRAY);
    // GL keeps only the addresses and reads the arrays at each draw, so corners and normals must
    // live until the last one.
    gl.glVertexPointer(3, GL_FLOAT, sizeof(Y3DFloatVector4), corners.data());
    gl.glNormalPointer(GL_FLOAT, sizeof(Y3DFloatVector4), normals.data());
    const auto draw = [&] {
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.glDrawArrays(GL_TRIANGLES, 0, GLsizei(corners.size()));
        // Waits for the picture to be finished, so the timing covers the drawing and not just the
        // commands.
        gl.glFinish();
    };
    // One untimed draw: llvmpipe compiles its shaders on the first, and our side is warm.
    draw();
    for (auto _ : state)
        draw();
    // The mask drops alpha and looks at colour alone. The ambient part gives at least 0.08 * 0.75
    // = 0.06, about 15 of 255, so every drawn pixel differs from the black background.
    state.counters["covered"] = double(std::count_if(
        pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p & 0xFFFFFF) != 0; }));
    state.SetItemsProcessed(state.iterations() * kTriangles);
    OSMesaDestroyContext(context);
}

// The two renderer variants differ only in the surface flags they pass; scene, lights and trace
// parameters are the same.
void RegisterAll() {
    benchmark::RegisterBenchmark("PixelLitSphere/12k-640x480/vertex-lighting",
                                 [](benchmark::State& s) { Renderer(s, 0x05); });
    benchmark::RegisterBenchmark("PixelLitSphere/12k-640x480/surface-shading",
                                 [](benchmark::State& s) { Renderer(s, 0x15); });
    benchmark::RegisterBenchmark("PixelLitSphere/12k-640x480/anchor:llvmpipe", Llvmpipe);
    benchsupport::SetTarget("PixelLitSphere/12k-640x480", "vertex-lighting", 2.0, "<= 2.00");
    benchsupport::SetTarget("PixelLitSphere/12k-640x480", "surface-shading", 2.0, "<= 2.00");
}

// Evaluated during static initialisation for the sake of the call, which makes the benchmarks
// known before main runs.
const int kRegistered = (RegisterAll(), 0);

} // namespace
