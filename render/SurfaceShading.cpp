// Surface shading: each point's colour pair lit by the ambient, directional and point
// lights (diffuse and specular, each light possibly shadowed by traced rays), then fogged by
// its distance from the eye, faded by the surface's depth transparency, modulated by its
// texel and given its refraction and reflection. Fixed point as the vertex lighting; square
// roots are exact.
#include "render/SurfaceShading.h"
#include "render/LightingTerms.h"
#include "render/RayTrace.h"
#include "render/RenderPrimitive.h"
#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace lighting;

// In the specular factors this is full light: AddLight's (highlight * 4 * 16384) >> 16 gives the
// highlight back unchanged, and 8192 gives half of it.
constexpr std::int64_t kFactorOne = 16384;
constexpr std::uint32_t kTexelAfterLighting = 0x02;
constexpr int kColourChannels = 3;

// Chosen once a call in SetUp. Opaque scales every lane of a light by one amount found from the
// occluder's distance; Coloured scales the three colour channels separately.
enum class Shadows { None, Opaque, Coloured };

// Holds what is the same for every point of one ShadePoints call. The context, surface and origin
// are borrowed, so a set-up must not outlive the call that made it.
struct ShadeSetUp {
    RendererContext* context;
    const Y3DSurfaceAttribute* surface;
    const ShadeOrigin* origin;
    // The surface's flags after the context's masks; later steps test these and not nShadingFlags.
    std::uint32_t flags;
    SurfaceTerms terms;
    TransparencyStep transparency;
    LightsOfCall lights;
    // At most one is true, and both are false without texels, so FinishPoint may dereference its
    // texel pointer whenever either is set.
    bool texelFirst, texelLast;
    bool packsInWords; // nothing between the light and the packing
    Shadows shadows;
    std::int32_t depth;
};

// The low 16 bits as a signed factor, held to 0..4096.
std::int64_t LimitedFactor(std::int32_t word) {
    // The cast comes before the clamp, so 0x8000 reads as -32768 and becomes 0, while 0x2000
    // (8192) is held to 4096. Bits above the low 16 have no effect.
    return std::clamp<std::int64_t>(std::int16_t(word), 0, kMaxFactorSSE);
}

ShadeSetUp SetUp(RendererContext* context, const Y3DSurfaceAttribute* surface, bool texels,
                 const ShadeOrigin& origin, std::int32_t depth) {
    ShadeSetUp s; // every field set here: a set-up a call is cheaper than clearing it whole
    s.context = context;
    s.surface = surface;
    s.origin = &origin;
    s.depth = depth;
    // The OR comes last, so a bit cleared by the AND mask but present in the OR mask ends up set.
    s.flags = (surface->nShadingFlags & context->SurfaceAndMask) | context->SurfaceOrMask;
    s.terms = TermsOf(context, surface);
    s.transparency = ChooseSSE(s.flags, surface);
    s.lights.oneSided = s.flags & SurfaceOneSided;
    s.lights.diffusion = LimitedFactor(surface->nDiffusion);
    s.lights.highlight = HighlightOf(LimitedFactor(surface->nSpecular), surface->nSpecularSize);
    // Saturated here once, because StartPoint copies these values as the start of each traced
    // point's diffuse sum.
    for (int c = 0; c < kLanes; ++c)
        s.lights.ambient[c] = Saturate16(s.terms.ambient[c]);
    s.lights.shadowMaps = false; // shadows here are traced
    const bool texelStep = texels && (s.flags & SurfaceTextured);
    s.texelLast = texelStep && (s.flags & kTexelAfterLighting);
    s.texelFirst = texelStep && !s.texelLast;
    // The packed path goes straight from summed light to packed colour, so any texel, fog or
    // transparency step rules it out. A new step in FinishPoint needs its own condition here, or
    // ShadeBlock would skip it.
    s.packsInWords = !s.texelFirst && !s.texelLast && context->FogScale == 0.0f &&
                     s.transparency.formula == Transparency::None && CombinesInWords(s.terms);
    s.shadows = Shadows::None;
    // Without recursion left or without caster groups no shadow ray is cast, which also lets
    // ShadePoints take the faster block path.
    if (depth > 0 && context->ShadowCasters.GroupTableLength > 0)
        s.shadows =
            (context->Trace.Flags & TraceColouredShadows) ? Shadows::Coloured : Shadows::Opaque;
    return s;
}

// B := (A + 1) T + B Ta, A := 255 - Ta, every channel in 1/256.
void CombineTexel(std::uint32_t texel, Lanes& a, Lanes& b) {
    // The + 1 turns a multiplier of 255 into a full 256: with A = 255, B = 0 and a texel channel
    // of 128, B becomes (256 * 128) >> 8 = 128.
    const std::int64_t alpha = Channel(texel, 3);
    for (int c = 0; c < kLanes; ++c) {
        // B has to be computed before A is overwritten, since it needs the old multiplier.
        b[c] = (((a[c] + 1) * Channel(texel, c)) >> 8) + ((b[c] * alpha) >> 8);
        a[c] = 255 - alpha;
    }
}

struct PointState {
    // Points at ShadePoint's local frame, so the state is usable only while that frame is in
    // scope.
    const VertexFrame* frame;
    double eyeSide; // < 0: the eye sees the side the plane's normal points to
    Lanes diffuse, specular;
    TraceSource source;
};

// Per channel: the light's diffuse intensity and specular factor (16384 is 1) past what
// lies between the point and the light.
void Shadow(const ShadeSetUp& s, const TraceSource& source, const float* toLight, float length,
            std::int64_t intensity, Lanes& i, Lanes& g) {
    // Unshadowed values go in first. They stay when nothing blocks the light, and the fourth lane
    // keeps them under coloured shadows, which give factors for three channels only.
    std::fill_n(i, kLanes, intensity);
    std::fill_n(g, kLanes, kFactorOne);
    if (s.shadows == Shadows::Coloured) {
        std::int32_t factors[kColourChannels];
        ColouredShadow(s.context, source, toLight, length, s.depth, factors);
        for (int c = 0; c < kColourChannels; ++c) {
            // A factor of 16384 keeps the intensity; with 8192 an intensity of 1000 becomes (1000
            // * 4 * 8192) >> 16 = 500.
            i[c] = (intensity * 4 * factors[c]) >> 16;
            g[c] = factors[c];
        }
    } else if (float distance;
               s.shadows == Shadows::Opaque &&
               FindShadowOccluder(s.context, source, toLight, length, s.depth, &distance)) {
        // Unlike the coloured case, the scale covers all four lanes.
        const ShadowScale scale = OpaqueShadowScale(s.context, distance);
        std::fill_n(i, kLanes, RoundToInt64(double(float(intensity) * scale.Diffuse)));
        std::fill_n(g, kLanes, scale.Specular);
    }
}

// `m` is the light's highlight amount at the point.
void AddLight(const ShadeSetUp& s, PointState& p, const LightSSE& light, float length,
              std::int64_t m) {
    // Tested before Shadow, so a light that does not count for the visible side costs no shadow
    // ray.
    if (!LightReachesSide(s.lights.oneSided, light.side, p.eyeSide))
        return;
    // The light's direction runs from the light to the point; the shadow ray runs the other way.
    const float toLight[3] = {-float(light.direction.x), -float(light.direction.y),
                              -float(light.direction.z)};
    Lanes i, g;
    Shadow(s, p.source, toLight, length, light.diffuse, i, g);
    // An intensity of 1024 adds the light's colour unchanged; colour 200 at 512 adds 100. The sum
    // is saturated after each light, not once at the end.
    for (int c = 0; c < kLanes; ++c)
        p.diffuse[c] = Saturate16(p.diffuse[c] + ((light.colour[c] * i[c]) >> 10));
    for (int c = 0; c < kLanes && m > 0; ++c) {
        // With colour 200 and m = 16384 the highlight is 200; a shadow factor of 8192 then halves
        // it to 100.
        const std::int64_t highlight = (4 * light.colour[c] * m) >> 16;
        p.specular[c] = Saturate16(p.specular[c] + ((highlight * 4 * g[c]) >> 16));
    }
}

std::int64_t SpecularAt(const ShadeSetUp& s, const LightSSE& light, const PointState& p) {
    // A zero amount makes AddLight skip its highlight loop, so surfaces without specular avoid the
    // computation.
    return s.lights.highlight.specular > 0
               ? SpecularAmount(light.direction, *p.frame, s.lights.highlight)
               : 0;
}

void AddLights(const ShadeSetUp& s, PointState& p, const Y3DFloatVector4& position) {
    const RendererContext* context = s.context;
    // Serves as the shadow ray's length for directional lights, which have no distance of their
    // own, and as the upper limit for point lights.
    const float reach = context->Trace.ShadowDistance;
    for (std::int32_t k = 0; k < context->DirectionalCount; ++k) {
        const DirectionalLight& light = context->DirectionalLights[k];
        const std::int64_t dot = DirectionalDot(light, *p.frame);
        // The same test as in AddLight, made early on the bare dot product to save building the
        // term and its highlight.
        if (!LightReachesSide(s.lights.oneSided, double(dot), p.eyeSide))
            continue;
        const LightSSE term = DirectionalTerm(light, DirectionOf(light), dot, s.lights.diffusion);
        AddLight(s, p, term, reach, SpecularAt(s, term, p));
    }
    for (std::int32_t k = 0; k < context->PointCount; ++k) {
        double distance;
        const LightSSE light =
            PointTerm(context->PointLights[k], position, *p.frame, s.lights.diffusion, &distance);
        // The ray ends at the light, so objects behind it cast no shadow: with a reach of 100, a
        // light 30 away gets length 30 and one 300 away gets 100.
        AddLight(s, p, light, std::min(float(distance), reach), SpecularAt(s, light, p));
    }
}

// The fourth channel is not seen through: the full form makes its multiplier 256.
void Fade(const ShadeSetUp& s, double cosine, Lanes& a, Lanes& b) {
    // With no amount to fade by, the pair stays as it is, fourth channel included.
    const std::int64_t amount = TransparencyAmount(s.surface, s.transparency, cosine);
    if (amount <= 0)
        return;
    // The weight left is 256 less the amount: 100 leaves 156, and 300 is held at 0 instead of
    // going negative.
    FadeLanes(s.transparency.formula, std::max<std::int64_t>(0, 256 - amount), a, b, 0,
              kColourChannels);
    FadeLanes(s.transparency.formula, 0, a, b, kColourChannels, kLanes);
}

// Refraction brings the reflection with it.
void TraceRays(const ShadeSetUp& s, const TraceSource& source, Y3DColor& colour) {
    if (s.depth <= 0 || !(s.flags & (SurfaceReflects | SurfaceRefracts)))
        return;
    const std::uint32_t flags = (s.flags & SurfaceRefracts) ? s.flags | SurfaceReflects : s.flags;
    const Y3DFloatVector4& eye = s.origin->Eye;
    const float from[3] = {eye.x, eye.y, eye.z};
    TraceSecondaryRays(s.context, source, from, s.surface, flags, &colour, s.depth);
}

void StartPoint(const ShadeSetUp& s, PointState& p, const VertexFrame& frame,
                const Y3DFloatVector4& position, const Y3DFloatVector4& view) {
    p.frame = &frame;
    const float* plane = s.origin->Plane;
    // The view runs from the eye to the point, so a plane normal facing the eye gives a negative
    // value: normal (0, 0, -1) and view (0, 0, 10) give -10. The plane's fourth number is not
    // needed.
    p.eyeSide = double(plane[0]) * view.x + double(plane[1]) * view.y + double(plane[2]) * view.z;
    const Unit& n = frame.normal;
    // Rays only compare the primitive with the ones they meet.
    p.source = {{position.x, position.y, position.z},
                {float(n.x), float(n.y), float(n.z), 0},
                const_cast<RenderPrimitive*>(s.origin->Primitive),
                s.origin->Polygon};
    for (int c = 0; c < kLanes; ++c) {
        p.diffuse[c] = s.lights.ambient[c];
        p.specular[c] = 0;
    }
}

Y3DFloatVector4 ViewOf(const ShadeSetUp& s, const Y3DFloatVector4& position) {
    const Y3DFloatVector4& eye = s.origin->Eye;
    return {position.x - eye.x, position.y - eye.y, position.z - eye.z, 0};
}

// The point's pair under its summed lights; `distance` is the view's length.
void FinishPoint(const ShadeSetUp& s, const Lanes& diffuse, const Lanes& specular, double cosine,
                 double distance, Y3DColor& colour, const std::uint32_t* texel) {
    // Shared by the traced and block paths, so both finish alike. The order matters: an early
    // texel is itself lit, while a late one is applied over the fogged and faded pair.
    Lanes a, b;
    for (int c = 0; c < kLanes; ++c)
        a[c] = Channel(colour.rgbMul, c), b[c] = Channel(colour.rgbAdd, c);
    if (s.texelFirst)
        CombineTexel(*texel, a, b);
    CombineLight(s.terms, diffuse, specular, a, b);
    ApplyFog(s.context, float(distance), a, b, kLanes);
    Fade(s, cosine, a, b);
    // CombineTexel replaces the multiplier, so the fade's effect on A survives only through the
    // texel term in B.
    if (s.texelLast)
        CombineTexel(*texel, a, b);
    colour = {Pack(a, kLanes, 0), Pack(b, kLanes, 0)};
}

void ShadePoint(const ShadeSetUp& s, const Y3DFloatVector4& normal, const Y3DFloatVector4& position,
                Y3DColor& colour, const std::uint32_t* texel) {
    const Y3DFloatVector4 view = ViewOf(s, position);
    const VertexFrame frame = FrameOf(normal, view);
    PointState p;
    StartPoint(s, p, frame, position, view);
    // Needs the frame, eye side and ray source that StartPoint has just set.
    AddLights(s, p, position);
    const double distance =
        std::sqrt(double(view.x) * view.x + double(view.y) * view.y + double(view.z) * view.z);
    FinishPoint(s, p.diffuse, p.specular, frame.cosine, distance, colour, texel);
    // Comes last because it works on the packed pair that FinishPoint writes.
    TraceRays(s, p.source, colour);
}

// Up to four untraced points, their lights summed four lanes at once.
void ShadeBlock(const ShadeSetUp& s, const Y3DFloatVector4* normals,
                const Y3DFloatVector4* positions, Y3DColor* colours, const std::uint32_t* texels,
                int count) {
    // The arrays hold kBlock entries, so count must not exceed that.
    Y3DFloatVector4 views[kBlock];
    for (int k = 0; k < count; ++k)
        views[k] = ViewOf(s, positions[k]);
    BlockSums sums;
    SumBlockLights(s.context, s.lights, normals, views, positions, s.origin->Plane, count, sums);
    for (int k = 0; k < count; ++k) {
        if (s.packsInWords) {
            // Skips FinishPoint altogether, which is right only under the conditions SetUp checks
            // for packsInWords.
            colours[k] = CombinePacked(s.terms, sums.diffuse[k], sums.specular[k], colours[k]);
            continue;
        }
        Lanes diffuse, specular;
        Widen(sums.diffuse[k], diffuse);
        Widen(sums.specular[k], specular);
        FinishPoint(s, diffuse, specular, sums.cosine[k], sums.length[k], colours[k],
                    texels ? &texels[k] : nullptr);
    }
}

// An unlit surface only takes its texels.
void TakeTexels(const Y3DSurfaceAttribute* surface, Y3DColor* colours, const std::uint32_t* texels,
                std::int32_t count) {
    // Without texels, or on an untextured surface, the colours are left untouched.
    if (!texels || !(surface->nShadingFlags & SurfaceTextured))
        return;
    for (std::int32_t k = 0; k < count; ++k) {
        Lanes a, b;
        for (int c = 0; c < kLanes; ++c)
            a[c] = Channel(colours[k].rgbMul, c), b[c] = Channel(colours[k].rgbAdd, c);
        CombineTexel(texels[k], a, b);
        colours[k] = {Pack(a, kLanes, 0), Pack(b, kLanes, 0)};
    }
}

} // namespace

namespace renderer_sse {

void ShadePoints(RendererContext* context, const Y3DSurfaceAttribute* surface,
                 const Y3DFloatVector4* normals, const Y3DFloatVector4* positions,
                 Y3DColor* colours, const std::uint32_t* texels, std::int32_t count,
                 const ShadeOrigin& origin, std::int32_t depth) {
    // A null surface leaves the colours as they came.
    if (!surface)
        return;
    // Looks at the surface's own flags, before SetUp applies the context's masks.
    if (!(surface->nShadingFlags & SurfaceLitMask)) {
        TakeTexels(surface, colours, texels, count);
        return;
    }
    const ShadeSetUp s = SetUp(context, surface, texels != nullptr, origin, depth);
    // Shadows, reflection and refraction all need a ray source for each point, which only
    // ShadePoint builds; ShadeBlock casts no rays. Any new ray effect must be added to this test.
    const bool traced = s.shadows != Shadows::None ||
                        (s.depth > 0 && (s.flags & (SurfaceReflects | SurfaceRefracts)));
    if (traced) {
        for (std::int32_t k = 0; k < count; ++k)
            ShadePoint(s, normals[k], positions[k], colours[k], texels ? &texels[k] : nullptr);
        return;
    }
    // The last block takes the remainder: 10 points go as 4, 4 and 2. A count of zero does
    // nothing.
    for (std::int32_t k = 0; k < count; k += kBlock)
        ShadeBlock(s, normals + k, positions + k, colours + k, texels ? texels + k : nullptr,
                   std::min<std::int32_t>(kBlock, count - k));
}

std::int32_t ShadePixels(RendererContext* context, const Y3DSurfaceAttribute* surface,
                         const Y3DFloatVector4* normals, const Y3DFloatVector4* positions,
                         Y3DColor* colours, std::int32_t count, const float* plane) {
    // The eye stays at (0, 0, 0), so positions must be given relative to it. With a zero plane the
    // eye side comes out as 0.
    ShadeOrigin origin{};
    if (plane)
        std::copy_n(plane, 4, origin.Plane);
    // Primitive and polygon are read from the context at the call, so both must already be
    // current; they mark where the rays start.
    origin.Primitive = context->Span.Primitive;
    origin.Polygon = context->Draw.PolygonIndex;
    ShadePoints(context, surface, normals, positions, colours, nullptr, count, origin,
                context->Trace.RecursionDepth);
    return 0;
}

} // namespace renderer_sse
