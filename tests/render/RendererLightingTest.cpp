#include "RenderPrimitiveFixture.h"
#include "render/LightingTerms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace primtest;

constexpr Y3DFloatVector4 kFacingEye{0, 0, -1, 0};
constexpr Y3DFloatVector4 kAhead{0, 0, 10, 0};

Y3DColor LightOne(Scene& scene, const Y3DSurfaceAttribute& surface, Y3DColor colour,
                  Y3DFloatVector4 normal = kFacingEye, Y3DFloatVector4 position = kAhead) {
    rc::LightVertices(scene.context, &surface, &normal, &position, &colour, 1);
    return colour;
}

// Floats drawn evenly from low..high, the same every run.
struct RandomReals {
    explicit RandomReals(unsigned seed) : random(seed) {}
    float operator()(double low, double high) {
        return float(std::uniform_real_distribution<double>(low, high)(random));
    }
    // A block of normals and points in view; every fifth round one normal is degenerate.
    void Block(int round, Y3DFloatVector4* normals, Y3DFloatVector4* points) {
        for (int k = 0; k < lighting::kBlock; ++k) {
            normals[k] = {(*this)(-2, 2), (*this)(-2, 2), (*this)(-2, 2), 0};
            points[k] = {(*this)(-6, 6), (*this)(-6, 6), (*this)(0.5, 25), 0};
        }
        if (round % 5 == 0)
            normals[round % 4] = {0, 0, 0, 0};
    }
    std::mt19937 random;
};

// A coloured ambient, a bright directional light and a dim one, which the lanes' tests add to.
std::vector<RenderLightEntry> AmbientAndTwoDirectional() {
    return {LightEntry(LightAmbient, 30, 200, 0), Directional({0.3f, -0.5f, 0.8f}, 255, 10),
            Directional({-0.6f, 0.2f, -0.4f}, 90)};
}

// Ambient 1.0 and nothing else: the pair comes through the combine unchanged.
Y3DSurfaceAttribute PassThrough(std::uint32_t flags) {
    Y3DSurfaceAttribute s = Surface(flags);
    s.nAmbient = 256;
    return s;
}

TEST(RendererLighting, UnlitSurfaceKeepsItsPairs) {
    const Y3DSurfaceAttribute surface = Surface(0x1100);
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        scene.SetLights({Directional({0, 0, 1}), Fog(9, 9, 9, 0, 1)});
        const Y3DColor out = LightOne(scene, surface, {0x12345678, 0x9ABCDEF0});
        EXPECT_EQ(out.rgbMul, 0x12345678u);
        EXPECT_EQ(out.rgbAdd, 0x9ABCDEF0u);
    }
}

// raw = 65536, Dacc = 255, A' = 255 * 255 >> 8.
TEST(RendererLighting, WhiteLightStraightOntoAWhiteVertexGives254) {
    const Y3DSurfaceAttribute surface = Surface(0x01);
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        scene.SetLights({Directional({0, 0, 1})});
        const Y3DColor out = LightOne(scene, surface, {0xFFFFFF, 0});
        EXPECT_EQ(out.rgbMul & 0xFFFFFF, Grey(254));
        EXPECT_EQ(out.rgbAdd & 0xFFFFFF, 0u);
    }
}

// Without fog or transparency the x87 lighting combines and packs in 16- and 32-bit lanes
// (two vertexes to a register in the wide lanes' form) where its sums allow; a fog starting
// beyond every vertex changes nothing but keeps the wide integers. Both give the same pairs:
// multipliers beyond 255 moved to the offset, saturated channels, fourth bytes kept, and
// lights too bright for 16-bit sums.
TEST(RendererLighting, X87PairsPackedInLanesMatchTheWideIntegers) {
    Y3DSurfaceAttribute dim = Surface(0x01, 0x80FF40, 0x102030), bright = dim, strong = dim;
    dim.nAmbient = 40, dim.nSpecular = 900;
    bright.nAmbient = 200, bright.nDiffusion = 700, bright.nSpecular = 4000;
    strong.nSpecular = 200, strong.nDiffusion = 4096;
    constexpr int kCount = 9;
    Y3DFloatVector4 normals[kCount], positions[kCount];
    Y3DColor colours[kCount];
    for (int k = 0; k < kCount; ++k) {
        const float a = 0.7f * float(k);
        normals[k] = {0.5f * std::cos(a), 0.5f * std::sin(a), -1.0f + 0.3f * float(k % 3), 0};
        positions[k] = {0.4f * float(k) - 2, 1 - 0.2f * float(k), 5 + float(k), 0};
        colours[k] = {0xA0FFFFFF - 0x0F1D2Bu * std::uint32_t(k), 0x5F000000 + 0x231507u * k};
    }
    const std::vector<RenderLightEntry> lights = {
        LightEntry(LightAmbient, 30, 30, 30), Directional({0.3f, -0.5f, 0.8f}),
        PointAt({-4, 3, 2}, 200, 90, 40, 9)};
    const std::vector<RenderLightEntry> blinding = {Directional({0.6f, 0.2f, 0.7f}, 255, 150.0f)};
    for (const auto& [surface, entries] : {std::pair{&dim, &lights},
                                           {&bright, &lights},
                                           {&strong, &blinding}}) {
        for (const bool pairs : {false, true}) {
            const LanesForm form(pairs);
            Scene packed(kX87), wide(kX87);
            packed.SetLights(*entries);
            std::vector<RenderLightEntry> fogged = *entries;
            fogged.push_back(Fog(10, 20, 30, 1000, 40));
            wide.SetLights(fogged);
            Y3DColor a[kCount], b[kCount];
            std::copy_n(colours, kCount, a);
            std::copy_n(colours, kCount, b);
            rc::LightVertices(packed.context, surface, normals, positions, a, kCount);
            rc::LightVertices(wide.context, surface, normals, positions, b, kCount);
            std::set<std::uint64_t> distinct;
            for (int k = 0; k < kCount; ++k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(a[k].rgbMul, b[k].rgbMul);
                EXPECT_EQ(a[k].rgbAdd, b[k].rgbAdd);
                distinct.insert(std::uint64_t(a[k].rgbMul) << 32 | a[k].rgbAdd);
            }
            EXPECT_GE(distinct.size(), 2u); // the vertexes are not all lit alike
        }
    }
}

// One point's x87 sums from the ambient and the directional lights in 64-bit integers: the
// words of n = -256 N^ and e = 256 V^, raw = L.n, the seen amount of (raw x diffusion) >> 8,
// and the highlight from h = sum of (L - ((n raw) >> 15)) e.
void DirectionalAloneX87(const RendererContext* context, const Y3DSurfaceAttribute& surface,
                         const Y3DFloatVector4& normal, const Y3DFloatVector4& view,
                         std::int64_t* diffuse, std::int64_t* specular) {
    using namespace lighting;
    const VertexFrame f = FrameOf(normal, view);
    const auto word = [](double x) { return std::clamp<std::int64_t>(RoundLane(x), -256, 256); };
    const std::int64_t e[3] = {word(256 * f.position.x), word(256 * f.position.y),
                               word(256 * f.position.z)};
    const bool twoSided = !(surface.nShadingFlags & SurfaceOneSided);
    const SurfaceTerms terms = TermsOf(context, &surface);
    for (int c = 0; c < 3; ++c)
        diffuse[c] = terms.ambient[c], specular[c] = 0;
    for (std::int32_t j = 0; j < context->DirectionalCount; ++j) {
        const DirectionalLight& light = context->DirectionalLights[j];
        const std::int64_t raw = DirectionalDot(light, f);
        const std::int64_t v = (raw * surface.nDiffusion) >> 8;
        const bool front = v > 0 && std::signbit(f.cosine);
        const bool back = twoSided && v < 0 && !std::signbit(f.cosine);
        const std::int64_t w = front || back ? std::min<std::int64_t>(std::abs(v), 1 << 20) : 0;
        std::int64_t s = 0;
        if (surface.nSpecular > 0) {
            std::int64_t h = 0;
            for (int i = 0; i < 3; ++i)
                h += (light.Direction[i] - ((f.ni[i] * raw) >> 15)) * e[i];
            const std::int64_t d = std::clamp<std::int64_t>(h >> 8, -1024, 0);
            s = std::min<std::int64_t>((d * d * surface.nSpecular) >> 8, 1 << 16);
        }
        for (int c = 0; c < 3; ++c) {
            diffuse[c] += (light.Colour[c] * w) >> 16;
            specular[c] += (light.Colour[c] * s) >> 16;
        }
    }
}

} // namespace

// The x87 directional sums, worked in lanes of doubles, are the 64-bit integers in either
// lanes' form: diffusions and highlight strengths at the ends of 32 bits, a light of no
// length (its words the lowest), degenerate normals and views, one side and both.
TEST(RendererLighting, X87DirectionalSumsInLanesAreTheIntegers) {
    RandomReals real(87);
    Scene scene(kX87);
    std::vector<RenderLightEntry> lights = AmbientAndTwoDirectional();
    lights.push_back(LightEntry(LightDirectional, 255, 1, 0, 200.0f, {0, 3, 4}));
    lights.push_back(LightEntry(LightDirectional, 255, 200, 100, 1.0f, {0, 0, 0}));
    scene.SetLights(lights);
    ASSERT_EQ(scene.context->DirectionalLights[2].Colour[0], INT16_MAX);
    ASSERT_EQ(scene.context->DirectionalLights[3].Direction[0], INT16_MIN);
    const std::int32_t diffusions[] = {INT32_MAX, INT32_MIN, 1 << 20, -50, 0, 256, 4096};
    const std::int32_t speculars[] = {0, 64, 70000, INT32_MAX};
    std::set<std::int64_t> diffuseSeen, specularSeen;
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        const LanesForm form(round % 2 == 0);
        Y3DSurfaceAttribute surface = Surface(0x01 | (round / 2 % 2 ? SurfaceOneSided : 0));
        surface.nAmbient = std::int32_t(real(-300, 300));
        surface.nDiffusion =
            round % 3 ? diffusions[round % 7] : std::int32_t(real(-5000, 5000));
        surface.nSpecular = speculars[round / 3 % 4];
        Y3DFloatVector4 normals[lighting::kBlock], views[lighting::kBlock];
        real.Block(round, normals, views);
        if (round % 11 == 0)
            views[(round + 1) % 4] = {0, 0, 0, 0};
        const int count = 1 + round % lighting::kBlock;
        lighting::SumsX87 sums;
        lighting::DirectionalSumsX87(scene.context, &surface, normals, views, count, sums);
        for (int k = 0; k < count; ++k) {
            std::int64_t diffuse[3], specular[3];
            DirectionalAloneX87(scene.context, surface, normals[k], views[k], diffuse, specular);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(sums.diffuse[c][k], double(diffuse[c])) << k << " " << c;
                EXPECT_EQ(sums.specular[c][k], double(specular[c])) << k << " " << c;
                diffuseSeen.insert(diffuse[c]);
                specularSeen.insert(specular[c]);
            }
        }
    }
    // Sums of every kind: below zero, beyond 16 bits, highlights and none.
    EXPECT_LT(*diffuseSeen.begin(), 0);
    EXPECT_GT(*diffuseSeen.rbegin(), INT16_MAX);
    EXPECT_GT(diffuseSeen.size(), 300u);
    EXPECT_TRUE(specularSeen.count(0));
    EXPECT_GT(specularSeen.size(), 50u);
}

namespace {

TEST(RendererLighting, FogFromStartOverDepth) {
    const Y3DSurfaceAttribute surface = PassThrough(0x01);
    const struct {
        float z;
        std::uint32_t a, b;
    } cases[] = {
        {50, Grey(200), 0},           {100, Grey(200), 0},
        {150, Grey(100), 0x19'32'64}, // t = 128: A halved, B halfway to (200, 100, 50)
        {200, 0, 0x32'64'C8},         {400, 0, 0x32'64'C8},
    };
    for (const auto& path : kPaths) {
        Scene scene(path.processor);
        scene.SetLights({Fog(200, 100, 50, 100, 100)});
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path.name) + " z = " + std::to_string(c.z));
            const Y3DColor out =
                LightOne(scene, surface, {Grey(200), 0}, kFacingEye, {0, 0, c.z, 0});
            EXPECT_EQ(out.rgbMul & 0xFFFFFF, c.a);
            EXPECT_EQ(out.rgbAdd & 0xFFFFFF, c.b);
        }
    }
}

TEST(RendererLighting, SurfaceTransparency) {
    Y3DSurfaceAttribute untextured = PassThrough(0x01), textured = PassThrough(0x1001);
    untextured.nTransparency = textured.nTransparency = 64;
    const struct {
        const char* name;
        const Y3DSurfaceAttribute* surface;
        Y3DColor in, out;
    } cases[] = {
        {"untextured, dark", &untextured, {0, Grey(200)}, {Grey(64), Grey(150)}},
        {"untextured, white", &untextured, {Grey(255), 0}, {Grey(255), 0}},
        {"textured: the primitive's own transparency", &textured, {0, Grey(200)}, {0, Grey(200)}},
    };
    for (const auto& path : kPaths) {
        Scene scene(path.processor);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path.name) + ": " + c.name);
            const Y3DColor out = LightOne(scene, *c.surface, c.in);
            EXPECT_EQ(out.rgbMul & 0xFFFFFF, c.out.rgbMul);
            EXPECT_EQ(out.rgbAdd & 0xFFFFFF, c.out.rgbAdd);
        }
    }
}

// The eye sees the back of a one-sided surface. A light on its front lights it only on
// the SSE path; a light on its back adds specular only on the x87 path.
TEST(RendererLighting, OneSidedSurfaceSeenFromBehindDiffersBetweenPaths) {
    Y3DSurfaceAttribute surface = Surface(0x10001);
    surface.nSpecular = 256;
    const Y3DFloatVector4 away{0, 0, 1, 0};
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        scene.SetLights({Directional({0, 0, -1})});
        const Y3DColor front = LightOne(scene, surface, {Grey(255), 0}, away);
        EXPECT_EQ(front.rgbMul & 0xFFFFFF, scene.sse() ? Grey(254) : 0u);
        scene.SetLights({Directional({0, 0, 1})});
        const Y3DColor back = LightOne(scene, surface, {Grey(255), 0}, away);
        EXPECT_EQ(back.rgbMul & 0xFFFFFF, 0u);
        EXPECT_EQ(back.rgbAdd & 0xFFFFFF, scene.sse() ? 0u : Grey(255));
    }
}

TEST(RendererLighting, ShadowMapHidesVertexesBehindItsDepths) {
    float depths[16];
    DAVImageInfo map{};
    map.Pixels = reinterpret_cast<std::uint8_t*>(depths);
    map.Width = map.Height = 4;
    map.BitsPerPixel = 32;
    map.Pitch = 16;
    // The light at the eye looks along z; its 4 x 4 map lies at z = 5, centred on the axis.
    ShadowMapBlock block{};
    block.LightAxis = {0, 0, 1, 0};
    block.MapOrigin = {-2, -2, 5, 0};
    block.MapXAxis = {1, 0, 0, 0};
    block.MapYAxis = {0, 1, 0, 0};
    block.Image = &map;
    RenderLightEntry light = Directional({0, 0, 1});
    light.Kind |= LightHasShadowMap;
    light.ShadowMap = &block;
    const Y3DSurfaceAttribute surface = Surface(0x01);
    const struct {
        const char* name;
        Y3DFloatVector4 position;
        float depth;
        bool lit;
    } cases[] = {
        {"behind an occluder", kAhead, 5, false},
        {"in front of the mapped depths", kAhead, 20, true},
        {"outside the map", {100, 0, 10, 0}, 5, true},
    };
    Scene scene(kSSE);
    scene.SetLights({light});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill_n(depths, 16, c.depth);
        const Y3DColor out = LightOne(scene, surface, {Grey(255), 0}, kFacingEye, c.position);
        EXPECT_EQ(out.rgbMul & 0xFFFFFF, c.lit ? Grey(254) : 0u);
    }
}

// The reflected direction (0, 0, -1) picks the centre texel; a normal turned 45 degrees
// reflects along x, one texel to the right.
TEST(RendererLighting, EnvironmentMapPicksTheReflectedTexel) {
    std::uint32_t texels[9] = {};
    texels[4] = 0x281E140A;
    texels[5] = 0x01020304;
    DAVImageInfo image{};
    image.Pixels = reinterpret_cast<std::uint8_t*>(texels);
    image.Width = image.Height = 3;
    image.BitsPerPixel = 32;
    image.Pitch = 12;
    const EnvironmentRecord environment{&image, {}};
    Y3DFloatMatrix identity;
    identity.SetIdentity();
    const Y3DSurfaceAttribute surface = PassThrough(0x4001);
    Scene scene(kSSE);
    rc::SetMatrix(scene.context, &identity, &environment);
    Y3DColor out = LightOne(scene, surface, {0xFFFFFFFF, 0x01});
    EXPECT_EQ(out.rgbMul & 0xFFFFFF, 0u);
    EXPECT_EQ(out.rgbAdd & 0xFFFFFF, 0x1E140Bu);
    out = LightOne(scene, surface, {0xFFFFFFFF, 0}, {1, 0, -1, 0});
    EXPECT_EQ(out.rgbAdd & 0xFFFFFF, 0x020304u);
    // Only 32-bit images hold four-byte texels: an image of another depth maps nothing,
    // and the pair is lit as without the map.
    const Y3DColor plain = LightOne(scene, PassThrough(0x0001), {0xFFFFFFFF, 0x01});
    ASSERT_NE(plain.rgbMul & 0xFFFFFF, 0u);
    for (const std::int32_t bits : {8, 16, 24}) {
        image.BitsPerPixel = bits;
        const Y3DColor unmapped = LightOne(scene, surface, {0xFFFFFFFF, 0x01});
        EXPECT_EQ(unmapped.rgbMul, plain.rgbMul) << bits;
        EXPECT_EQ(unmapped.rgbAdd, plain.rgbAdd) << bits;
    }
}

TEST(RendererLighting, MeshesAreLitUnlessLitPerPixelOnTheSSEPath) {
    const Y3DSurfaceAttribute surface = Surface(0x05);
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        scene.SetLights({Directional({0, 0, 1})});
        Y3DFloatVector4 positions[3] = {kAhead, kAhead, kAhead};
        Y3DFloatVector4 normals[3] = {kFacingEye, kFacingEye, kFacingEye};
        Y3DColor colours[3] = {{Grey(255), 0}, {Grey(255), 0}, {Grey(255), 0}};
        RenderPrimitive mesh{};
        mesh.Kind = Y3D_PRIMITIVE_MESH | Y3D_PRIMITIVE_NORMALS;
        mesh.Surface = const_cast<Y3DSurfaceAttribute*>(&surface);
        mesh.SurfaceFlags = surface.nShadingFlags;
        mesh.VertexCount = 3;
        mesh.Positions = positions;
        mesh.Normals = normals;
        mesh.Colours = colours;
        ASSERT_EQ(rc::ClipAndProject(scene.context, scene.heap, &mesh), &mesh);
        EXPECT_EQ(mesh.ScreenCount, 3);
        EXPECT_EQ(colours[2].rgbMul & 0xFFFFFF, scene.sse() ? Grey(255) : Grey(254));
    }
}

} // namespace

// Vertexes lit together come out as each lit alone, whatever place they take in the call and
// whichever lanes' form lights them: directional and point lights from both sides, a highlight
// with and without fog (without it, pairs of vertexes are packed together), over counts that do
// and do not fill whole groups.
TEST(RendererLighting, VertexesLitTogetherMatchEachLitAlone) {
    Y3DSurfaceAttribute surface = Surface(0x01, 0xC08040, 0x102030);
    surface.nAmbient = 24;
    surface.nSpecular = 300;
    surface.nSpecularSize = 160;
    constexpr int kCount = 11;
    Y3DFloatVector4 normals[kCount], positions[kCount];
    Y3DColor colours[kCount];
    for (int k = 0; k < kCount; ++k) {
        const float a = 0.57f * float(k);
        normals[k] = {std::cos(a), std::sin(a) * 0.6f, -0.8f + 0.15f * float(k % 5), 0};
        positions[k] = {0.7f * float(k) - 3.5f, 1.3f - 0.3f * float(k), 6.0f + 0.9f * float(k), 0};
        colours[k] = {0xFFFFFF - 0x030507u * std::uint32_t(k), 0x020100u * std::uint32_t(k)};
    }
    normals[kCount - 1] = {0, 0, 0, 0}; // a degenerate normal keeps to its lane
    // Without fog and point lights, a wide call is lit in one routine from its sums to its
    // colours.
    for (const auto& path : kPaths)
        for (const auto& [fog, points] : {std::pair{true, true}, {false, true}, {false, false}}) {
            SCOPED_TRACE(path.name);
            SCOPED_TRACE(fog ? "fog" : "no fog");
            SCOPED_TRACE(points ? "point lights" : "directional lights only");
            Scene scene(path.processor);
            std::vector<RenderLightEntry> lights = {LightEntry(LightAmbient, 30, 30, 30),
                                                    Directional({0.3f, -0.5f, 0.8f}),
                                                    Directional({-0.6f, 0.2f, -0.4f}, 180)};
            if (points)
                lights.insert(lights.end(), {PointAt({-4, 3, 2}, 200, 90, 40, 9),
                                             PointAt({5, -2, 20}, 60, 120, 250, 14)});
            if (fog)
                lights.push_back(Fog(10, 20, 30, 8, 40));
            scene.SetLights(lights);
            std::set<std::uint64_t> distinct;
            for (const auto& [count, wide] : {std::pair{1, false},
                                              {3, true},
                                              {4, false},
                                              {4, true},
                                              {5, true},
                                              {8, false},
                                              {8, true},
                                              {kCount, true}}) {
                Y3DColor together[kCount];
                std::copy_n(colours, kCount, together);
                {
                    const LanesForm form(wide);
                    rc::LightVertices(scene.context, &surface, normals, positions, together, count);
                }
                for (int k = 0; k < count; ++k) {
                    const LanesForm narrow(false);
                    const Y3DColor alone =
                        LightOne(scene, surface, colours[k], normals[k], positions[k]);
                    EXPECT_EQ(together[k].rgbMul, alone.rgbMul) << count << " " << wide << " " << k;
                    EXPECT_EQ(together[k].rgbAdd, alone.rgbAdd) << count << " " << wide << " " << k;
                    distinct.insert(std::uint64_t(alone.rgbMul) << 32 | alone.rgbAdd);
                }
            }
            EXPECT_GE(distinct.size(), std::size_t(kCount - 1)); // the vertexes are lit differently
        }
}

namespace {

// One point's sums from the terms of one light at a time, as the traced shading adds them.
void SumAlone(const RendererContext* context, const lighting::LightsOfCall& call,
              const Y3DFloatVector4& normal, const Y3DFloatVector4& position, const float* plane,
              lighting::Lanes& diffuse, lighting::Lanes& specular) {
    using namespace lighting;
    const VertexFrame f = FrameOf(normal, position);
    const float* q = plane ? plane : &normal.x;
    const double eyeSide =
        double(q[0]) * position.x + double(q[1]) * position.y + double(q[2]) * position.z;
    for (int c = 0; c < kLanes; ++c)
        diffuse[c] = call.ambient[c], specular[c] = 0;
    const auto add = [&](const LightSSE& term) {
        if (!LightReachesSide(call.oneSided, term.side, eyeSide))
            return;
        const std::int64_t m =
            call.highlight.specular > 0 ? SpecularAmount(term.direction, f, call.highlight) : 0;
        for (int c = 0; c < kLanes; ++c) {
            diffuse[c] = Saturate16(diffuse[c] + ((term.colour[c] * term.diffuse) >> 10));
            specular[c] = Saturate16(specular[c] + ((4 * term.colour[c] * m) >> 16));
        }
    };
    for (std::int32_t j = 0; j < context->DirectionalCount; ++j) {
        const DirectionalLight& light = context->DirectionalLights[j];
        add(DirectionalTerm(light, DirectionOf(light), DirectionalDot(light, f), call.diffusion));
    }
    for (std::int32_t j = 0; j < context->PointCount; ++j) {
        double distance;
        add(PointTerm(context->PointLights[j], position, f, call.diffusion, &distance));
    }
}

} // namespace

// The lights summed four points at once, in either lanes' form, give bit for bit what each
// point's own terms give: degenerate normals, a point on a point light, sums starting below
// zero and saturating.
TEST(RendererLighting, LightsSummedInLanesMatchEachPointsOwnTerms) {
    RandomReals real(111);
    Scene scene(kSSE);
    std::vector<RenderLightEntry> lights = AmbientAndTwoDirectional();
    lights.push_back(PointAt({-4, 3, 2}, 200, 90, 40, 9));
    lights.push_back(PointAt({5, -2, 20}, 255, 255, 255, 4000));
    scene.SetLights(lights);
    std::set<std::int64_t> diffuseSeen, specularSeen;
    for (int round = 0; round < 800; ++round) {
        SCOPED_TRACE(round);
        const LanesForm form(round % 2 == 0);
        lighting::LightsOfCall call{};
        call.oneSided = round / 2 % 2;
        call.diffusion = round % 7 == 0 ? 4096 : std::int64_t(real(0, 1024));
        call.highlight = lighting::HighlightOf(round % 3 ? std::int64_t(real(0, 4096)) : 0,
                                               std::int32_t(real(0, 300)));
        for (int c = 0; c < lighting::kLanes; ++c)
            call.ambient[c] = std::int64_t(real(-400, 400));
        Y3DFloatVector4 normals[lighting::kBlock], positions[lighting::kBlock];
        real.Block(round, normals, positions);
        if (round % 9 == 0)
            positions[(round + 1) % 4] = {-4, 3, 2, 0};
        const float plane[4] = {real(-1, 1), real(-1, 1), real(-1, 1), 0};
        const float* seen = round % 4 < 2 ? plane : nullptr;
        const int count = 1 + round % lighting::kBlock;
        lighting::BlockSums sums;
        lighting::SumBlockLights(scene.context, call, normals, positions, positions, seen, count,
                                 sums);
        for (int k = 0; k < count; ++k) {
            lighting::Lanes diffuse, specular;
            SumAlone(scene.context, call, normals[k], positions[k], seen, diffuse, specular);
            for (int c = 0; c < lighting::kLanes; ++c) {
                EXPECT_EQ(sums.diffuse[k][c], diffuse[c]) << k << " " << c;
                EXPECT_EQ(sums.specular[k][c], specular[c]) << k << " " << c;
                diffuseSeen.insert(diffuse[c]);
                specularSeen.insert(specular[c]);
            }
        }
    }
    // Sums of every kind: saturated both ways, highlights and none.
    EXPECT_TRUE(diffuseSeen.count(INT16_MAX));
    EXPECT_LT(*diffuseSeen.begin(), 0);
    EXPECT_GT(diffuseSeen.size(), 500u);
    EXPECT_GT(specularSeen.size(), 100u);
}
