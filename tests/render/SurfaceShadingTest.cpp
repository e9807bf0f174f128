// Surface shading against its equations carried in double precision over random scenes,
// and worked cases: diffuse beyond 1.0, highlight sizes, two-sided surfaces seen from
// behind, fog by distance, full transparency, an opaque occluder's shadow, and traced rows
// shaded with it.
#include "render/TraceTestSupport.h"
#include "render/SurfaceShading.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using namespace primtest;

// One degree in radians, for the highlight cases, which give their angles in degrees.
constexpr double kRadians = 0.01745329251993889;

// Seen from the view origin on the plane z = 0 facing the eye.
const ShadeOrigin kFromOrigin{{0, 0, 0, 0}, {0, 0, -1, 0}, nullptr, 0};
// A normal against the view direction: points lie at positive z and the eye looks along +z, so -z
// turns the surface to the eye.
constexpr Y3DFloatVector4 kFacingEye{0, 0, -1, 0};

// Shades a single point and returns its colour pair. ShadePoints writes its result over the colour
// it is given, so colour is taken by value and the caller's pair stays as it was. The defaults put
// the point 10 straight ahead of the eye, facing it, with no texel and no recursion depth.
Y3DColor ShadeOne(RendererContext* context, const Y3DSurfaceAttribute& surface, Y3DColor colour,
                  Y3DFloatVector4 normal = kFacingEye, Y3DFloatVector4 position = {0, 0, 10, 0},
                  const ShadeOrigin& origin = kFromOrigin, const std::uint32_t* texel = nullptr,
                  std::int32_t depth = 0) {
    renderer_sse::ShadePoints(context, &surface, &normal, &position, &colour, texel, 1, origin,
                              depth);
    return colour;
}

// ---- The equations, with geometry in double precision ----

struct Vec {
    double x, y, z;
};
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(Vec a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double Dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// The vector must not have zero length, since its length is divided by.
Vec Unit(Vec a) {
    return a * (1 / std::sqrt(Dot(a, a)));
}
Vec VecOf(const Y3DFloatVector4& v) {
    return {v.x, v.y, v.z};
}
std::int64_t Nearest(double v) {
    return std::int64_t(std::nearbyint(v));
}

using Words = std::array<std::int64_t, 4>;

// The running state for one point. StartReference fills it, each light then adds to diffuse and
// specular, and ReferenceShade reads the sums. In the sums 256 stands for 1.0. They are signed
// 64-bit words that nothing saturates here, so a sum may pass 255 and still be weighed correctly
// by later steps.
struct Reference {
    const RendererContext* context;
    const Y3DSurfaceAttribute* surface;
    ShadeOrigin origin;
    std::uint32_t flags;
    std::int64_t kd, ks, p, divisor;
    Words diffuse{}, specular{};
    Vec v, n;
    double side;

    // dot is positive when the light falls on the side the normal points to, and side is negative
    // when the eye is on the plane's front. A one-sided surface ignores the eye and drops light on
    // its back. Any other surface drops light that falls on the side the eye does not see: with
    // side = -10, a dot of 5 is kept and a dot of -5 is skipped.
    bool Skipped(double dot) const {
        if (flags & SurfaceOneSided)
            return dot < 0;
        return (dot < 0) == (side < 0);
    }
    // Adds the highlight of light travelling along the unit vector d. It is strongest where the
    // mirrored direction r runs straight back along the view, r · v = -1, and vanishes once r · v
    // reaches -p / 256. The divisor stretches what remains so that the peak does not depend on
    // size: at ks 256, size 0 gives e = -65536 and size 255 gives e = -256, and both give s =
    // 16384, which adds 255 for a colour of 255.
    void Specular(Vec d, const std::int64_t* colour) {
        if (ks <= 0)
            return;
        const Vec r = d - n * (2 * Dot(n, d));
        const std::int64_t e = Nearest(65536 * Dot(r, v)) + 256 * p;
        if (e >= 0)
            return;
        // e is negative here, so the negated divisor makes the product positive. The cap at 16384
        // keeps a large ks from raising the highlight above the light's own colour.
        const std::int64_t s = std::min((e * ks * -divisor) >> 18, std::int64_t{16384});
        // The shifts must keep this order, because each one truncates. With colour 255 and s =
        // 10624 the steps are 1020, 165, 660 and 165.
        for (int c = 0; c < 4; ++c)
            specular[c] += ((((colour[c] << 2) * s) >> 16 << 2) * 16384) >> 16;
    }
    // Takes the cosine in integers from the light's rounded Direction and a normal rounded to
    // 256ths. The normal is negated because Direction is the way the light travels, so light
    // falling on the front gives a positive dot.
    void AddDirectional(const DirectionalLight& light) {
        std::int64_t dot = 0;
        const Vec scaled = n * -256;
        const double w[3] = {scaled.x, scaled.y, scaled.z};
        for (int i = 0; i < 3; ++i)
            dot += light.Direction[i] * Nearest(w[i]);
        if (Skipped(double(dot)))
            return;
        // The magnitude is used because a two-sided surface lit on its back has a negative dot. A
        // dot of 65536 at kd 256 gives i = 1024, which is 1.0: a colour of 255 then adds 255.
        const std::int64_t i = std::min((std::abs(dot) * kd) >> 14, std::int64_t{16384});
        const std::int64_t colour[4] = {light.Colour[0], light.Colour[1], light.Colour[2],
                                        light.Colour[3]};
        for (int c = 0; c < 4; ++c)
            diffuse[c] += (colour[c] * i) >> 10;
        // The highlight uses the light's floating-point vector, not the rounded Direction used for
        // the diffuse part.
        Specular(Unit({light.Vector.x, light.Vector.y, light.Vector.z}), colour);
    }
    // The diffuse part falls with the distance itself, not its square, as Brightness / dist. With
    // Brightness equal to the distance, light straight on and kd 256, c is 256 and i is 1024, the
    // same 1.0 as for a directional light. The highlight gets only the direction, so neither
    // distance nor Brightness weakens it.
    void AddPoint(const PointLight& light, Vec position) {
        const Vec d = position - Vec{light.Position.x, light.Position.y, light.Position.z};
        const double dist = std::sqrt(Dot(d, d));
        const Vec dh = d * (1 / dist);
        const double c = 256 * -Dot(n, dh) * (light.Brightness / dist);
        if (Skipped(c))
            return;
        const std::int64_t i =
            std::min(std::abs(Nearest(c * double(kd))) >> 6, std::int64_t{16384});
        const std::int64_t colour[4] = {light.Colour[0], light.Colour[1], light.Colour[2],
                                        light.Colour[3]};
        for (int k = 0; k < 4; ++k)
            diffuse[k] += (i * (colour[k] << 6)) >> 16;
        Specular(dh, colour);
    }
};

// Channel 0 is the lowest byte and channel 3 the highest.
std::int64_t Byte(std::uint32_t word, int c) {
    return (word >> (8 * c)) & 0xFF;
}

// Lays a texel over the pair, with its channel 3 as coverage. The a + 1 lets a multiplier of 255
// pass the texel through unchanged: (256 * 200) >> 8 = 200. Afterwards a holds 255 less the
// coverage in all four channels, the share left to what lies behind.
void Texel(std::uint32_t t, Words& a, Words& b) {
    for (int c = 0; c < 4; ++c) {
        // b is worked out first because it needs the multiplier that the next line overwrites.
        b[c] = (((a[c] + 1) * Byte(t, c)) >> 8) + ((b[c] * Byte(t, 3)) >> 8);
        a[c] = 255 - Byte(t, 3);
    }
}

// Weakens the point by t out of 256. With deepness, t grows with the squared cosine between view
// and normal, so it is largest seen straight on. Without deepness only the untextured form is
// affected.
void Transparency(const Reference& r, double cosine, Words& a, Words& b) {
    const Y3DSurfaceAttribute& s = *r.surface;
    const bool textured = r.flags & SurfaceTextured;
    // Decides what a fades towards: 256 in the untextured form, 0 otherwise. At t = 128 an a of 56
    // becomes 256 - 100 = 156 in the first and 28 in the second, while b is halved in both.
    const bool untexturedForm = !textured || (r.flags & 6) == 4;
    std::int64_t t;
    if (s.nDeepness != 0)
        t = s.nTransparency + Nearest(s.nDeepness * cosine * cosine);
    else if (s.nTransparency > 0 && untexturedForm)
        t = s.nTransparency;
    else
        return;
    if (t <= 0)
        return;
    // Held at 0 because t may exceed 256, and a negative factor would turn the colours over.
    const std::int64_t k = std::max<std::int64_t>(256 - t, 0);
    for (int c = 0; c < 4; ++c) {
        // Channel 3 is treated as fully transparent as soon as any transparency applies.
        const std::int64_t kc = c < 3 ? k : 0;
        a[c] = untexturedForm ? 256 + (((a[c] - 256) * kc) >> 8) : (a[c] * kc) >> 8;
        b[c] = (b[c] * kc) >> 8;
    }
}

// Blends towards the fog colour by f out of 256. A FogScale of 0 means no fog, and a point no
// farther than FogStart is left alone.
void FogOver(const RendererContext* context, double distance, Words& a, Words& b) {
    if (context->FogScale == 0)
        return;
    const std::int64_t f = Nearest(context->FogScale * (distance - context->FogStart));
    if (f <= 0)
        return;
    for (int c = 0; c < 4; ++c) {
        // From 256 on the fog covers everything: b becomes the fog colour outright and a becomes
        // 0, so nothing behind shows. Without this case 256 - f would go negative.
        if (f >= 256) {
            b[c] = context->FogColour[c];
            a[c] = 0;
        } else {
            b[c] += ((context->FogColour[c] - b[c]) * f) >> 8;
            a[c] = (a[c] * (256 - f)) >> 8;
        }
    }
}

// The only place where values are brought into a byte. Clamping while they are still signed turns
// negatives into 0 and a multiplier of 256 into 255, where a plain cast would wrap.
std::uint32_t Saturated(const Words& w) {
    std::uint32_t out = 0;
    for (int c = 0; c < 4; ++c)
        out |= std::uint32_t(std::clamp<std::int64_t>(w[c], 0, 255)) << (8 * c);
    return out;
}

Reference StartReference(const RendererContext* context, const Y3DSurfaceAttribute& s,
                         const ShadeOrigin& origin, Vec normal, Vec view) {
    Reference r{};
    r.context = context;
    r.surface = &s;
    r.origin = origin;
    // The context can take away and force surface flags, so the steps that follow must test these
    // flags and not the surface's own.
    r.flags = (s.nShadingFlags & context->SurfaceAndMask) | context->SurfaceOrMask;
    // Narrowing to 16 bits comes before the clamp, so a value outside that range wraps first. A
    // value of -20 ends as 0.
    r.kd = std::clamp<std::int64_t>(std::int16_t(s.nDiffusion), 0, 4096);
    r.ks = std::clamp<std::int64_t>(std::int16_t(s.nSpecular), 0, 4096);
    // The size is compared as unsigned, so -5 becomes a huge number and is held to 256, which
    // leaves no highlight, just as 300 does.
    r.p = std::min<std::uint32_t>(std::uint32_t(s.nSpecularSize), 256);
    // The lower bound of 1 avoids dividing by zero at size 256.
    r.divisor = 65536 / std::max<std::int64_t>(256 - r.p, 1);
    r.v = Unit(view);
    r.n = Unit(normal);
    // Only the sign of this is used, so the view need not be of unit length.
    r.side = origin.Plane[0] * view.x + origin.Plane[1] * view.y + origin.Plane[2] * view.z;
    for (int c = 0; c < 4; ++c)
        r.diffuse[c] = context->AmbientSums[c] +
                       (((s.nAmbient * 16) * (context->AmbientFactors[c] * 16)) >> 16);
    return r;
}

// The expected colour pair of one point. The order is part of the result, because every step
// truncates and fog and transparency do not commute: texel, lights, shade blend, fog,
// transparency, then the texel instead if flag 2 puts it last. Shadows are not modelled, so it
// holds only for calls that cast no shadow rays.
Y3DColor ReferenceShade(const RendererContext* context, const Y3DSurfaceAttribute& s,
                        Y3DColor colour, const Y3DFloatVector4& normal,
                        const Y3DFloatVector4& position, const ShadeOrigin& origin,
                        const std::uint32_t* texel) {
    Words a, b;
    for (int c = 0; c < 4; ++c)
        a[c] = Byte(colour.rgbMul, c), b[c] = Byte(colour.rgbAdd, c);
    // An unlit surface is recognised by its own flags, before the context's masks, and gets
    // nothing but its texel.
    if (!(s.nShadingFlags & SurfaceLitMask)) {
        if (texel && (s.nShadingFlags & SurfaceTextured))
            Texel(*texel, a, b);
        return {Saturated(a), Saturated(b)};
    }
    const Vec p = VecOf(position), view = p - VecOf(origin.Eye);
    Reference r = StartReference(context, s, origin, VecOf(normal), view);
    const bool texelStep = texel && (r.flags & SurfaceTextured);
    if (texelStep && !(r.flags & 2))
        Texel(*texel, a, b);
    for (std::int32_t k = 0; k < context->DirectionalCount; ++k)
        r.AddDirectional(context->DirectionalLights[k]);
    for (std::int32_t k = 0; k < context->PointCount; ++k)
        r.AddPoint(context->PointLights[k], p);
    for (int c = 0; c < 4; ++c) {
        const std::int64_t factor = context->AmbientFactors[c];
        const std::int64_t shadeA = (Byte(s.rgbShadeMul, c) * factor) >> 8;
        const std::int64_t shadeB = (Byte(s.rgbShadeAdd, c) * factor) >> 8;
        const std::int64_t d = r.diffuse[c];
        const std::int64_t excess = std::max<std::int64_t>(d - 256, 0);
        // Moves from the shade colour at d = 0 to the point's own colour at d = 256. Beyond that
        // the line simply goes on, and the excess over 256 is also added to b: d = 510 adds 254.
        a[c] = shadeA + (((a[c] - shadeA) * d) >> 8);
        b[c] = r.specular[c] + excess + shadeB + (((b[c] - shadeB) * d) >> 8);
    }
    FogOver(context, std::sqrt(Dot(view, view)), a, b);
    Transparency(r, Dot(r.v, r.n), a, b);
    // With flag 2 the texel covers a point that is already lit, fogged and made transparent, so
    // none of these touch the texel's own colour.
    if (texelStep && (r.flags & 2))
        Texel(*texel, a, b);
    return {Saturated(a), Saturated(b)};
}

// Compares channel by channel, since a difference of one in a high byte is a large difference
// between whole words. One step is allowed because geometry in another precision can tip a
// truncating shift.
void ExpectWithinOne(std::uint32_t actual, std::uint32_t expected) {
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(double(Byte(actual, c)), double(Byte(expected, c)), 1.0)
            << "channel " << c << std::hex << " of " << actual << " against " << expected;
}

// ---- Random scenes ----

struct Random {
    // A fixed seed, so a failing scene comes back on the next run of the same build. Adding or
    // removing a draw changes every scene after it.
    std::mt19937 engine{20261215};
    double Real(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(engine);
    }
    std::int32_t Int(std::int32_t low, std::int32_t high) {
        return std::uniform_int_distribution<std::int32_t>(low, high)(engine);
    }
    std::uint32_t Word() { return std::uint32_t(engine()); }
    std::uint8_t Level() { return std::uint8_t(Int(0, 255)); }
    // Braces evaluate from left to right, which fixes the order of the three draws.
    Y3DFloatVector Direction() {
        return {float(Real(-1, 1)), float(Real(-1, 1)), float(Real(-1, 1))};
    }
};

// The list may be empty, which covers shading without any light. Fog comes in about one scene in
// three.
std::vector<RenderLightEntry> RandomLights(Random& random) {
    std::vector<RenderLightEntry> lights;
    for (int k = random.Int(0, 2); k > 0; --k)
        lights.push_back(
            Directional(random.Direction(), random.Level(), float(random.Real(0.2, 2))));
    for (int k = random.Int(0, 2); k > 0; --k) {
        const Y3DFloatVector where{float(random.Real(-30, 30)), float(random.Real(-30, 30)),
                                   float(random.Real(-10, 60))};
        lights.push_back(PointAt(where, random.Level(), random.Level(), random.Level(),
                                 float(random.Real(1, 40))));
    }
    if (random.Int(0, 2) == 0)
        lights.push_back(Fog(random.Level(), random.Level(), random.Level(),
                             float(random.Real(0, 30)), float(random.Real(10, 80))));
    return lights;
}

// The ranges run past the limits on purpose: negative strengths, sizes below 0 and above 256, and
// transparency beyond 256. The flag word 0x00 takes the unlit path. The index range must follow
// the length of kFlags.
Y3DSurfaceAttribute RandomSurface(Random& random) {
    static constexpr std::uint32_t kFlags[] = {0x01,   0x05,   0x10001, 0x1001,
                                               0x1003, 0x1005, 0x11003, 0x00};
    Y3DSurfaceAttribute s = Surface(kFlags[random.Int(0, 7)]);
    s.nAmbient = random.Int(0, 300);
    s.nDiffusion = random.Int(-20, 700);
    s.nSpecular = random.Int(-20, 700);
    s.nSpecularSize = random.Int(-5, 300);
    s.nTransparency = random.Int(0, 3) == 0 ? random.Int(-50, 300) : 0;
    s.nDeepness = random.Int(0, 3) == 0 ? random.Int(-100, 300) : 0;
    s.rgbShadeMul = random.Word();
    s.rgbShadeAdd = random.Word();
    return s;
}

TEST(SurfaceShading, AgreesWithItsEquationsOverRandomScenes) {
    Random random;
    for (int scene = 0; scene < 40; ++scene) {
        Scene context(kSSE);
        context.SetLights(RandomLights(random));
        const Y3DSurfaceAttribute surface = RandomSurface(random);
        const Y3DFloatVector d = random.Direction();
        const ShadeOrigin origin{
            {float(random.Real(-2, 2)), float(random.Real(-2, 2)), float(random.Real(-2, 2)), 0},
            {d.x, d.y, d.z, 0},
            nullptr,
            0};
        for (int point = 0; point < 50; ++point) {
            SCOPED_TRACE(testing::Message() << "scene " << scene << " point " << point);
            const Y3DFloatVector n = random.Direction();
            // The length differs from 1 so that the normalising of normals is tested too.
            const Y3DFloatVector4 normal{n.x * 3, n.y * 3, n.z * 3, 0};
            const Y3DFloatVector4 position{float(random.Real(-20, 20)), float(random.Real(-20, 20)),
                                           float(random.Real(5, 60)), 0};
            const Y3DColor colour{random.Word(), random.Word()};
            const std::uint32_t texel = random.Word();
            const std::uint32_t* texels = random.Int(0, 1) ? &texel : nullptr;
            const Y3DColor out =
                ShadeOne(context.context, surface, colour, normal, position, origin, texels);
            const Y3DColor expected =
                ReferenceShade(context.context, surface, colour, normal, position, origin, texels);
            ExpectWithinOne(out.rgbMul, expected.rgbMul);
            ExpectWithinOne(out.rgbAdd, expected.rgbAdd);
        }
        // Points shaded together come out as each shaded alone, in every place of the call.
        constexpr int kTogether = 11;
        // Eleven is not a multiple of four, the floats in an SSE register, so full groups and a
        // remainder both occur.
        Y3DFloatVector4 normals[kTogether], positions[kTogether];
        Y3DColor colours[kTogether], together[kTogether];
        std::uint32_t texels[kTogether];
        for (int k = 0; k < kTogether; ++k) {
            const Y3DFloatVector n = random.Direction();
            normals[k] = {n.x * 2, n.y * 2, n.z * 2, 0};
            positions[k] = {float(random.Real(-20, 20)), float(random.Real(-20, 20)),
                            float(random.Real(5, 60)), 0};
            // The inputs are kept in colours because the joint call overwrites together.
            together[k] = colours[k] = {random.Word(), random.Word()};
            texels[k] = random.Word();
        }
        const std::uint32_t* used = scene % 2 ? texels : nullptr;
        renderer_sse::ShadePoints(context.context, &surface, normals, positions, together, used,
                                  kTogether, origin, 0);
        // Here equality is exact, unlike the comparison with the reference: a point's result must
        // not depend on its neighbours or its place.
        for (int k = 0; k < kTogether; ++k) {
            const Y3DColor alone = ShadeOne(context.context, surface, colours[k], normals[k],
                                            positions[k], origin, used ? &texels[k] : nullptr);
            EXPECT_EQ(together[k].rgbMul, alone.rgbMul) << "scene " << scene << " point " << k;
            EXPECT_EQ(together[k].rgbAdd, alone.rgbAdd) << "scene " << scene << " point " << k;
        }
    }
}

// ---- Worked cases ----

// A white light straight on: D = 255 at diffusion 256; at 512 D = 510 and the 254 beyond
// 1.0 go into colour B.
TEST(SurfaceShading, DiffuseBeyondOneGoesIntoColourB) {
    // The multiplier 200 gives (200 * 255) >> 8 = 199 in the first case. In the second it gives
    // 398, which saturates to 255.
    const struct {
        std::int32_t diffusion;
        std::uint32_t a, b;
    } cases[] = {{256, Grey(199), Grey(0)}, {512, Grey(255), Grey(254)}};
    Scene scene(kSSE);
    scene.SetLights({Directional({0, 0, 1})});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diffusion);
        Y3DSurfaceAttribute surface = Surface(0x01);
        surface.nDiffusion = c.diffusion;
        const Y3DColor out = ShadeOne(scene.context, surface, {Grey(200), 0});
        EXPECT_EQ(out.rgbMul & 0xFFFFFF, c.a);
        EXPECT_EQ(out.rgbAdd & 0xFFFFFF, c.b);
    }
}

// The light turned by `degrees` from straight on turns the mirror direction as far from
// the view; no diffuse, so colour B is the highlight alone. Size 255 keeps a highlight of
// about 5 degrees, size 0 one over the half-space.
TEST(SurfaceShading, HighlightSizeNarrowsTheHighlight) {
    // For size 255 at 3 degrees, e = -65446 + 65280 = -166, s = 10624 and the channel is 165. At 6
    // degrees e is +103, so there is no highlight. From size 256 on, e is 0 even straight on.
    const struct {
        std::int32_t size;
        double degrees;
        std::uint32_t b;
    } cases[] = {{0, 6, Grey(253)}, {0, 80, Grey(44)}, {255, 0, Grey(255)}, {255, 3, Grey(165)},
                 {255, 6, 0},       {256, 0, 0},       {300, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " at " << c.degrees);
        Scene scene(kSSE);
        const double t = c.degrees * kRadians;
        scene.SetLights({Directional({float(std::sin(t)), 0, float(std::cos(t))})});
        Y3DSurfaceAttribute surface = Surface(0x01);
        surface.nDiffusion = 0;
        surface.nSpecular = 256;
        surface.nSpecularSize = c.size;
        EXPECT_EQ(ShadeOne(scene.context, surface, {0, 0}).rgbAdd & 0xFFFFFF, c.b);
    }
}

// The eye sees the back of a surface whose normal and plane point away from it: a light
// from the eye's side lights it only when it is two-sided; a light from behind never.
TEST(SurfaceShading, TwoSidedSurfaceSeenFromBehindIsLitFromItsBack) {
    const Y3DFloatVector4 away{0, 0, 1, 0};
    const ShadeOrigin fromFront{{0, 0, 0, 0}, {0, 0, 1, 0}, nullptr, 0};
    // The one-sided rows show that the eye's side plays no part there: light on the front counts
    // although the eye is behind. The lit value is (255 * 255) >> 8 = 254.
    const struct {
        const char* name;
        std::uint32_t flags;
        Y3DFloatVector travel;
        std::uint32_t a;
    } cases[] = {{"two-sided, light on the back", 0x01, {0, 0, 1}, Grey(254)},
                 {"two-sided, light on the front", 0x01, {0, 0, -1}, 0},
                 {"one-sided, light on the back", 0x10001, {0, 0, 1}, 0},
                 {"one-sided, light on the front", 0x10001, {0, 0, -1}, Grey(254)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(kSSE);
        scene.SetLights({Directional(c.travel)});
        const Y3DColor out = ShadeOne(scene.context, Surface(c.flags), {Grey(255), 0}, away,
                                      {0, 0, 10, 0}, fromFront);
        EXPECT_EQ(out.rgbMul & 0xFFFFFF, c.a);
    }
}

// Fog grows with the distance from the eye: on the view axis as the vertex fog does by
// depth (start 100, depth 100: half at 150), off the axis by distance alone.
TEST(SurfaceShading, FogByDistanceFromTheEye) {
    // Half way means f = 128: the multiplier goes from 200 to 100 and the fog colour 200, 100, 50
    // enters at half, channel 0 lowest. The point off the axis has depth 120 but distance 150, so
    // fog by depth would fail it.
    const struct {
        const char* name;
        Y3DFloatVector4 position;
        std::uint32_t a, b;
    } cases[] = {
        {"before the start", {0, 0, 50, 0}, Grey(200), 0},
        {"half way on the axis", {0, 0, 150, 0}, Grey(100), 0x19'32'64},
        {"half way off the axis", {90, 0, 120, 0}, Grey(100), 0x19'32'64},
        {"past the fog", {0, 0, 250, 0}, 0, 0x32'64'C8},
    };
    Scene scene(kSSE);
    scene.SetLights({Fog(200, 100, 50, 100, 100)});
    Y3DSurfaceAttribute surface = Surface(0x01);
    surface.nAmbient = 256;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Y3DColor out =
            ShadeOne(scene.context, surface, {Grey(200), 0}, kFacingEye, c.position);
        EXPECT_EQ(out.rgbMul & 0xFFFFFF, c.a);
        EXPECT_EQ(out.rgbAdd & 0xFFFFFF, c.b);
    }
}

// Transparency of 256 or more leaves an untextured point's multiplier at 256 (saturated to
// 255) and its colour B 0.
TEST(SurfaceShading, FullTransparencyShowsOnlyWhatLiesBehind) {
    Scene scene(kSSE);
    // The second value checks that the remaining share stops at 0 instead of going negative. All
    // four channels are compared here.
    for (const std::int32_t transparency : {256, 400}) {
        SCOPED_TRACE(transparency);
        Y3DSurfaceAttribute surface = Surface(0x01);
        surface.nAmbient = 256;
        surface.nTransparency = transparency;
        const Y3DColor out = ShadeOne(scene.context, surface, {Grey(30), Grey(200)});
        EXPECT_EQ(out.rgbMul, 0xFFFFFFFFu);
        EXPECT_EQ(out.rgbAdd, 0u);
    }
}

// A square between the point and the light, 1 from the point, with shadow distance 4:
// the light keeps a quarter. Without recursion depth no ray is cast.
TEST(SurfaceShading, OpaqueOccluderFadesTheLightByItsDistance) {
    // A quarter of D = 255 is 63, and (255 * 63) >> 8 = 62. In full light the result is 254.
    const struct {
        std::int32_t depth;
        std::uint32_t a;
    } cases[] = {{2, Grey(62)}, {0, Grey(254)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        tracetest::TracedScene scene(64, 48, {32, 24, 40}, TraceShadows);
        scene.SetFlags(TraceShadows, 2, 4);
        const RenderLightEntry light = Directional({0, 0, 1});
        rc::SetRenderStates(scene.context.get(), scene.heap, 1, &light);
        Y3DSurfaceAttribute flat = tracetest::Flat(0);
        const Polygon pane(0, &flat, tracetest::Square(0, 0, 10, 5));
        scene.Build({pane.get()});
        const Y3DColor out = ShadeOne(scene.context.get(), Surface(0x11), {Grey(255), 0},
                                      kFacingEye, {0, 0, 11, 0}, kFromOrigin, nullptr, c.depth);
        EXPECT_EQ(out.rgbMul & 0xFFFFFF, c.a);
    }
}

// A traced floor under a light falling at 45 degrees, a square hanging 5 in front of it:
// the floor takes D = 180 (B = 179) in the light, and where the square's shadow falls the
// light keeps 1 / 100 of itself per unit of distance to the square (about 7): D = 12.
TEST(SurfaceShading, TracedRowsShadeWithShadows) {
    tracetest::TracedScene scene(64, 48, {32, 24, 40});
    const RenderLightEntry light = Directional({1, 0, 1});
    rc::SetRenderStates(scene.context.get(), scene.heap, 1, &light);
    Y3DSurfaceAttribute floor = Surface(0x01, 0, 0xFFFFFF), flat = tracetest::Flat(0x102030);
    const Polygon ground(0, &floor, tracetest::Facing(tracetest::Square(0, 0, 20, 50)));
    const Polygon hanging(0, &flat, tracetest::Square(-10, 0, 15, 2));
    scene.Build({ground.get(), hanging.get()});
    scene.Trace();
    // Taking column 32 as the centre and 40 as the scale, this pixel meets the floor at x = -5.
    // Going back along the light from there reaches x = -10 at z = 15, the middle of the hanging
    // square. The next pixel meets the floor at x = 5 and its ray passes the square by.
    EXPECT_EQ(scene.At(22, 24), tracetest::kOpaque | Grey(11));
    EXPECT_EQ(scene.At(42, 24), tracetest::kOpaque | Grey(179));
}

// A reflectivity beyond 256, as a model file may give, reflects as 256 does: the mirror
// shows the quad behind the eye whole.
TEST(SurfaceShading, ReflectivityIsHeldTo256) {
    // The largest value also catches a limit applied only after a 32-bit multiplication.
    for (const std::int32_t reflection : {256, 1000, INT32_MAX}) {
        SCOPED_TRACE(reflection);
        tracetest::TracedScene scene(64, 48, {32, 24, 40});
        Y3DSurfaceAttribute mirror = tracetest::Flat(0x202020, SurfaceReflects);
        mirror.nReflection = reflection;
        // The shade pair repeats the mirror's own colour, so a missing reflection shows as
        // 0x202020.
        mirror.rgbShadeAdd = 0x202020;
        Y3DSurfaceAttribute red = tracetest::Flat(0x3060C0);
        const Polygon glass(0, &mirror, tracetest::Facing(tracetest::Square(0, 0, 20, 5)));
        const Polygon behind(0, &red, tracetest::Square(0, 0, -10, 50));
        scene.Build({glass.get(), behind.get()});
        scene.Trace();
        EXPECT_EQ(scene.At(32, 24), tracetest::kOpaque | 0x3060C0);
    }
}

// A crossed surface with the largest transparency and deepness a model file may give lets
// the light through as transparency 256 does.
TEST(SurfaceShading, ColouredShadowThroughTheLargestTransparency) {
    const TraceSource point{{0, 0, 11}, {1, 0, 0, 0}, nullptr, -1};
    const float towardLight[3] = {0, 0, -1};
    std::int32_t expected[3] = {}, factors[3] = {};
    // 256 must come first, because its pass fills the expected factors for the other.
    for (const std::int32_t amount : {256, INT32_MAX}) {
        SCOPED_TRACE(amount);
        tracetest::TracedScene scene(64, 48, {32, 24, 40}, TraceShadows | TraceColouredShadows);
        scene.SetFlags(TraceShadows | TraceColouredShadows, 2, 4);
        Y3DSurfaceAttribute tinted = Surface(0, 0x00FF8000, 0);
        tinted.nTransparency = amount;
        // With both values at their largest, their sum does not fit in 32 bits.
        tinted.nDeepness = amount == 256 ? 0 : amount;
        const Polygon pane(0, &tinted, tracetest::Square(0, 0, 10, 5));
        scene.Build({pane.get()});
        // Must stop the test on failure: factors outlives each pass, so old values could otherwise
        // match the expected ones.
        ASSERT_TRUE(ColouredShadow(scene.context.get(), point, towardLight, 50, 2, factors));
        if (amount == 256)
            std::copy_n(factors, 3, expected);
        EXPECT_EQ(std::vector<std::int32_t>(factors, factors + 3),
                  std::vector<std::int32_t>(expected, expected + 3));
    }
}

} // namespace
