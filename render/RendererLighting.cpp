// Vertex lighting: each vertex's colour pair becomes a lit multiplier and offset from the
// surface, the context's ambient, directional and point lights, fog and the surface's
// transparency. Fixed point with 256 for 1.0 once the vectors are normalised. The x87
// routine keeps three channels in wide integers; the SSE routine works on four 16-bit
// lanes with saturating sums and adds shadow maps, specular size and environment maps.
// Both normalise with exact square roots, so a picture is the same on every processor.
#include "render/LightingTerms.h"
#include "render/RenderPrimitive.h"
#include "render/RendererRoutines.h"
#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using namespace lighting;

constexpr std::int64_t kMaxDiffuseX87 = 0x100000;
constexpr std::int64_t kMaxSpecularX87 = 0x10000;
constexpr std::int64_t kSpecularDotLimit = 1024;
constexpr std::uint32_t kShadingTextureMask = 0x06; // with SurfaceLitPerPixel

// The lowest integer stands for a NaN or an overflow in a conversion: it has no negation.
std::int64_t Magnitude(std::int64_t v) {
    return v >= 0 ? v : v == INT64_MIN ? INT64_MAX : -v;
}

TransparencyStep ChooseX87(const Y3DSurfaceAttribute* s) {
    const bool textured = s->nShadingFlags & SurfaceTextured;
    if (s->nDeepness != 0)
        return {textured ? Transparency::Textured : Transparency::Untextured, true};
    if (s->nTransparency > 0 && !textured)
        return {Transparency::Untextured, false};
    return {};
}

} // namespace

namespace lighting {

SurfaceTerms TermsOf(const RendererContext* context, const Y3DSurfaceAttribute* surface) {
    SurfaceTerms terms{};
    for (int c = 0; c < kLanes; ++c) {
        const std::int64_t factor = context->AmbientFactors[c];
        terms.ambient[c] = context->AmbientSums[c] + ((surface->nAmbient * factor) >> 8);
        terms.shadeMul[c] = (Channel(surface->rgbShadeMul, c) * factor) >> 8;
        terms.shadeOffset[c] = (Channel(surface->rgbShadeAdd, c) * factor) >> 8;
    }
    terms.diffusion = surface->nDiffusion;
    terms.specular = surface->nSpecular;
    return terms;
}

TransparencyStep ChooseSSE(std::uint32_t flags, const Y3DSurfaceAttribute* s) {
    const bool textured = flags & SurfaceTextured;
    const bool perPixelUntextured = (flags & kShadingTextureMask) == SurfaceLitPerPixel;
    if (s->nDeepness != 0)
        return {textured && !perPixelUntextured ? Transparency::Textured : Transparency::Untextured,
                true};
    if (s->nTransparency > 0 && (!textured || perPixelUntextured))
        return {Transparency::Untextured, false};
    return {};
}

void ApplyFog(const RendererContext* context, float distance, Lanes& a, Lanes& b, int lanes) {
    if (context->FogScale == 0.0f)
        return;
    const std::int64_t t = RoundToInt((distance - context->FogStart) * context->FogScale);
    if (t <= 0)
        return;
    for (int c = 0; c < lanes; ++c) {
        const std::int64_t fog = context->FogColour[c];
        if (t >= 256) {
            b[c] = fog;
            a[c] = 0;
        } else {
            b[c] += ((fog - b[c]) * t) >> 8;
            a[c] = (a[c] * (256 - t)) >> 8;
        }
    }
}

std::int64_t TransparencyAmount(const Y3DSurfaceAttribute* s, TransparencyStep step,
                                double cosine) {
    if (step.formula == Transparency::None)
        return 0;
    std::int64_t amount = s->nTransparency;
    if (step.deepness)
        amount += RoundToInt(float(cosine * cosine * s->nDeepness));
    return amount;
}

void FadeLanes(Transparency formula, std::int64_t keep, Lanes& a, Lanes& b, int first, int last) {
    for (int c = first; c < last; ++c) {
        a[c] = formula == Transparency::Untextured ? 256 + (((a[c] - 256) * keep) >> 8)
                                                   : (a[c] * keep) >> 8;
        b[c] = (b[c] * keep) >> 8;
    }
}

void ApplyTransparency(const Y3DSurfaceAttribute* s, TransparencyStep step, double cosine, Lanes& a,
                       Lanes& b, int lanes) {
    const std::int64_t amount = TransparencyAmount(s, step, cosine);
    if (amount > 0)
        FadeLanes(step.formula, std::max<std::int64_t>(0, 256 - amount), a, b, 0, lanes);
}

void CombineLight(const SurfaceTerms& t, const Lanes& diffuse, const Lanes& specular, Lanes& a,
                  Lanes& b) {
    for (int c = 0; c < kLanes; ++c) {
        const std::int64_t d = diffuse[c];
        a[c] = t.shadeMul[c] + (((a[c] - t.shadeMul[c]) * d) >> 8);
        b[c] = specular[c] + std::max<std::int64_t>(0, d - 256) + t.shadeOffset[c] +
               (((b[c] - t.shadeOffset[c]) * d) >> 8);
    }
}

VertexFrame FrameOf(const Y3DFloatVector4& normal, const Y3DFloatVector4& view) {
    VertexFrame f{};
    f.normal = UnitOf(normal.x, normal.y, normal.z);
    f.position = UnitOf(view.x, view.y, view.z);
    const double nu[3] = {f.normal.x, f.normal.y, f.normal.z};
    for (int i = 0; i < 3; ++i) {
        f.n[i] = -256 * nu[i];
        // A zero vector normalises to NaN; its integers are kept in range all the same.
        f.ni[i] = std::clamp<std::int64_t>(RoundToInt64(f.n[i]), -256, 256);
    }
    f.cosine = Dot(f.normal, f.position);
    return f;
}

LightSSE DirectionalTerm(const DirectionalLight& light, const Unit& direction, std::int64_t dot,
                         std::int64_t diffusion) {
    return {direction,
            double(dot),
            std::min((Magnitude(dot) * diffusion) >> 14, kMaxAmountSSE),
            {light.Colour[0], light.Colour[1], light.Colour[2], light.Colour[3]}};
}

LightSSE PointTerm(const PointLight& light, const Y3DFloatVector4& p, const VertexFrame& f,
                   std::int64_t diffusion, double* distance) {
    const double dx = p.x - light.Position.x, dy = p.y - light.Position.y,
                 dz = p.z - light.Position.z;
    *distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double inverse = 1 / *distance;
    const Unit u{dx * inverse, dy * inverse, dz * inverse};
    const double* n = f.n;
    const double side = (n[0] * u.x + n[1] * u.y + n[2] * u.z) * (light.Brightness * inverse);
    const std::int64_t amount = RoundToInt64(side * double(diffusion));
    // (k * 64 * m) >> 16 of a point light is the directional (k * m) >> 10.
    return {u,
            side,
            std::min(Magnitude(amount) >> 6, kMaxAmountSSE),
            {light.Colour[0], light.Colour[1], light.Colour[2], light.Colour[3]}};
}

std::int64_t SpecularAmount(const Unit& l, const VertexFrame& f, const Highlight& highlight) {
    const Unit& n = f.normal;
    const double twice = 2 * Dot(l, n);
    const Unit r{l.x - twice * n.x, l.y - twice * n.y, l.z - twice * n.z};
    const std::int64_t h =
        std::clamp<std::int64_t>(RoundToInt64(65536 * Dot(r, f.position)), -65536, 65536);
    const std::int64_t reach = h + 256 * highlight.size;
    if (reach >= 0)
        return 0;
    return std::min((-reach * highlight.specular * highlight.divisor) >> 18, kMaxAmountSSE);
}

} // namespace lighting

namespace {

// ---- x87 routine ----

// The frame with the eye's words, which only the x87 specular reads.
VertexFrame FrameWithEyeWords(const Y3DFloatVector4& normal, const Y3DFloatVector4& position) {
    VertexFrame f = FrameOf(normal, position);
    const double pu[3] = {f.position.x, f.position.y, f.position.z};
    for (int i = 0; i < 3; ++i) {
        f.e[i] = 256 * pu[i];
        f.ei[i] = std::clamp<std::int64_t>(RoundToInt64(f.e[i]), -256, 256);
    }
    return f;
}

struct Sums {
    Lanes diffuse, specular;
};

std::int64_t SeenAmountX87(std::int64_t v, double cosine, bool twoSided) {
    const bool front = v > 0 && std::signbit(cosine);
    const bool back = twoSided && v < 0 && !std::signbit(cosine);
    return front || back ? std::min(Magnitude(v), kMaxDiffuseX87) : 0;
}

void AddSpecularX87(Sums& sums, std::int64_t h, std::int64_t specular, const std::int64_t* k) {
    if (h >= 0)
        return;
    h = std::max<std::int64_t>(h, -kSpecularDotLimit); // a NaN converted; real ones stay near 256
    const std::int64_t s = std::min((h * h * specular) >> 8, kMaxSpecularX87);
    for (int c = 0; c < 3; ++c)
        sums.specular[c] += (k[c] * s) >> 16;
}

void DirectionalX87(const DirectionalLight& light, const VertexFrame& f, const SurfaceTerms& t,
                    bool twoSided, Sums& sums) {
    const std::int64_t* n = f.ni;
    const std::int64_t l[3] = {light.Direction[0], light.Direction[1], light.Direction[2]};
    const std::int64_t k[3] = {light.Colour[0], light.Colour[1], light.Colour[2]};
    const std::int64_t raw = l[0] * n[0] + l[1] * n[1] + l[2] * n[2];
    const std::int64_t w = SeenAmountX87((raw * t.diffusion) >> 8, f.cosine, twoSided);
    for (int c = 0; c < 3; ++c)
        sums.diffuse[c] += (k[c] * w) >> 16;
    if (t.specular <= 0)
        return;
    std::int64_t h = 0;
    for (int i = 0; i < 3; ++i)
        h += (l[i] - ((n[i] * raw) >> 15)) * f.ei[i];
    AddSpecularX87(sums, h >> 8, t.specular, k);
}

void PointX87(const PointLight& light, const Y3DFloatVector4& p, const VertexFrame& f,
              const SurfaceTerms& t, bool twoSided, Sums& sums) {
    const double dx = p.x - light.Position.x, dy = p.y - light.Position.y,
                 dz = p.z - light.Position.z;
    const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double u[3] = {dx / distance, dy / distance, dz / distance};
    const double g = light.Brightness / distance;
    const double fdot = f.n[0] * u[0] + f.n[1] * u[1] + f.n[2] * u[2];
    const std::int64_t k[3] = {light.Colour[0], light.Colour[1], light.Colour[2]};
    const std::int64_t w =
        SeenAmountX87(RoundToInt64(fdot * g * double(t.diffusion)), f.cosine, twoSided);
    for (int c = 0; c < 3; ++c)
        sums.diffuse[c] += (k[c] * w) >> 16;
    if (t.specular <= 0)
        return;
    double h = 0;
    for (int i = 0; i < 3; ++i)
        h += (u[i] - (fdot / 32768) * f.n[i]) * f.e[i];
    AddSpecularX87(sums, RoundToInt64(h), t.specular, k);
}

void LightVertexX87(const RendererContext* context, const Y3DSurfaceAttribute* surface,
                    const SurfaceTerms& t, TransparencyStep step, const Y3DFloatVector4& normal,
                    const Y3DFloatVector4& position, Y3DColor& colour) {
    const VertexFrame f = FrameWithEyeWords(normal, position);
    const bool twoSided = !(surface->nShadingFlags & SurfaceOneSided);
    Sums sums{};
    for (int c = 0; c < 3; ++c)
        sums.diffuse[c] = t.ambient[c];
    for (std::int32_t k = 0; k < context->DirectionalCount; ++k)
        DirectionalX87(context->DirectionalLights[k], f, t, twoSided, sums);
    for (std::int32_t k = 0; k < context->PointCount; ++k)
        PointX87(context->PointLights[k], position, f, t, twoSided, sums);
    Lanes a{}, b{};
    for (int c = 0; c < 3; ++c) {
        const std::int64_t d = sums.diffuse[c];
        a[c] = t.shadeMul[c] + (((Channel(colour.rgbMul, c) - t.shadeMul[c]) * d) >> 8);
        b[c] = sums.specular[c] + t.shadeOffset[c] +
               (((Channel(colour.rgbAdd, c) - t.shadeOffset[c]) * d) >> 8);
    }
    ApplyFog(context, position.z, a, b, 3);
    ApplyTransparency(surface, step, f.cosine, a, b, 3);
    for (int c = 0; c < 3; ++c)
        b[c] += std::max<std::int64_t>(0, a[c] - 255);
    colour.rgbMul = Pack(a, 3, colour.rgbMul);
    colour.rgbAdd = Pack(b, 3, colour.rgbAdd);
}

// ---- SSE routine ----

struct VertexSSE {
    const Y3DFloatVector4* position;
    VertexFrame frame;
    bool oneSided;
    double eyeSide; // < 0: the eye sees the side the normal points to
    std::int64_t diffusion;
    Highlight highlight;
    Sums sums;
};

void AddSpecularSSE(VertexSSE& v, const LightSSE& light) {
    const std::int64_t m = SpecularAmount(light.direction, v.frame, v.highlight);
    for (int c = 0; c < kLanes && m > 0; ++c)
        v.sums.specular[c] = Saturate16(v.sums.specular[c] + ((4 * light.colour[c] * m) >> 16));
}

void ApplyLightSSE(VertexSSE& v, const LightSSE& light) {
    if (!LightReachesSide(v.oneSided, light.side, v.eyeSide))
        return;
    for (int c = 0; c < kLanes; ++c)
        v.sums.diffuse[c] =
            Saturate16(v.sums.diffuse[c] + ((light.colour[c] * light.diffuse) >> 10));
    if (v.highlight.specular > 0)
        AddSpecularSSE(v, light);
}

// Truncated toward zero; out of range and NaN give the lowest integer, as the processor's
// conversion does.
std::int32_t TruncateToInt(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

float ShadowTexel(const DAVImageInfo* image, std::int32_t u, std::int32_t v) {
    const std::uint8_t* row = image->Pixels + std::int64_t{v} * image->Pitch;
    return reinterpret_cast<const float*>(row)[u];
}

// True when the light's shadow map hides the vertex from it.
bool InShadow(const DirectionalLight& light, const Y3DFloatVector4& p, const Unit& normal) {
    const DAVImageInfo* image = light.ShadowImage;
    const Y3DFloatVector &o = light.LightOrigin, &x = light.LightAxis, &m = light.MapOrigin;
    const double d[3] = {p.x - o.x, p.y - o.y, p.z - o.z};
    const double dist = x.x * d[0] + x.y * d[1] + x.z * d[2];
    const double along = light.MapDistance / dist;
    const double h[3] = {o.x + d[0] * along - m.x, o.y + d[1] * along - m.y,
                         o.z + d[2] * along - m.z};
    const Y3DFloatVector &ua = light.MapXAxis, &va = light.MapYAxis;
    const std::int32_t u = TruncateToInt(ua.x * h[0] + ua.y * h[1] + ua.z * h[2]);
    const std::int32_t v = TruncateToInt(va.x * h[0] + va.y * h[1] + va.z * h[2]);
    if (std::uint32_t(u) >= std::uint32_t(image->Width) ||
        std::uint32_t(v) >= std::uint32_t(image->Height))
        return false;
    const std::int32_t u1 = u + 1 < image->Width ? u + 1 : u;
    const std::int32_t v1 = v + 1 < image->Height ? v + 1 : v;
    const float z4 = std::max({ShadowTexel(image, u, v), ShadowTexel(image, u1, v),
                               ShadowTexel(image, u, v1), ShadowTexel(image, u1, v1)});
    const Unit l = UnitOf(light.Vector.x, light.Vector.y, light.Vector.z);
    const double cl = Dot(l, normal);
    return dist * (1 - light.DepthBias - light.SlopeBias * (1 - cl * cl)) >= z4;
}

Unit DirectionOf(const DirectionalLight& light) {
    return UnitOf(light.Vector.x, light.Vector.y, light.Vector.z);
}

void DirectionalSSE(VertexSSE& v, const DirectionalLight& light, const Unit& direction) {
    if (light.ShadowImage && InShadow(light, *v.position, v.frame.normal))
        return;
    ApplyLightSSE(v,
                  DirectionalTerm(light, direction, DirectionalDot(light, v.frame), v.diffusion));
}

void PointSSE(VertexSSE& v, const PointLight& light) {
    double distance;
    ApplyLightSSE(v, PointTerm(light, *v.position, v.frame, v.diffusion, &distance));
}

const DAVImageInfo* EnvironmentImage(const RendererContext* context,
                                     const Y3DSurfaceAttribute* surface) {
    const DAVImageInfo* image = nullptr;
    if (surface->nShadingFlags & SurfaceEnvironmentImage)
        image = context->Environment.Image;
    else if (surface->nShadingFlags & SurfaceEnvironmentTexture)
        image = surface->Textures[0];
    // Only 32-bit images hold the four-byte texels the mapping reads.
    return image && image->Pixels && image->BitsPerPixel == 32 && image->Width > 0 &&
                   image->Height > 0
               ? image
               : nullptr;
}

std::int32_t TexelIndex(double coordinate, std::int32_t size) {
    const double half = (size - 1) / 2.0;
    const std::int64_t index = RoundToInt64(coordinate * half + half);
    return std::int32_t(std::clamp<std::int64_t>(index, 0, size - 1));
}

// The position reflected about the normal, in world space, picks the texel; its colour
// joins the offset, scaled by the multiplier, which is used up.
void MapEnvironment(const RendererContext* context, const DAVImageInfo* image, const VertexFrame& f,
                    Lanes& a, Lanes& b) {
    const Unit &p = f.position, &n = f.normal;
    const double twice = 2 * Dot(n, p);
    const double r[3] = {p.x - twice * n.x, p.y - twice * n.y, p.z - twice * n.z};
    const auto& m = context->InverseView.m;
    const double x = m[0][0] * r[0] + m[0][1] * r[1] + m[0][2] * r[2];
    const double y = m[1][0] * r[0] + m[1][1] * r[1] + m[1][2] * r[2];
    const std::int32_t u = TexelIndex(x, image->Width);
    const std::int32_t v = TexelIndex(y, image->Height);
    const std::uint8_t* texel = image->Pixels + std::int64_t{v} * image->Pitch + 4 * u;
    for (int c = 0; c < kLanes; ++c) {
        b[c] = std::clamp<std::int64_t>(b[c] + ((texel[c] * (a[c] + 1)) >> 8), 0, 255);
        a[c] = 0;
    }
}

VertexSSE StartVertexSSE(const RendererContext* context, const Y3DSurfaceAttribute* surface,
                         const SurfaceTerms& t, const Y3DFloatVector4& normal,
                         const Y3DFloatVector4& position, const float* plane) {
    VertexSSE v{};
    v.position = &position;
    v.frame = FrameOf(normal, position);
    v.oneSided = surface->nShadingFlags & SurfaceOneSided;
    const double q[3] = {plane ? plane[0] : normal.x, plane ? plane[1] : normal.y,
                         plane ? plane[2] : normal.z};
    v.eyeSide = q[0] * position.x + q[1] * position.y + q[2] * position.z;
    v.diffusion = std::clamp<std::int64_t>(t.diffusion, 0, kMaxFactorSSE);
    v.highlight =
        HighlightOf(std::clamp<std::int64_t>(t.specular, 0, kMaxFactorSSE), surface->nSpecularSize);
    for (int c = 0; c < kLanes; ++c)
        v.sums.diffuse[c] = Saturate16(t.ambient[c]);
    return v;
}

// The unit directions of the first directional lights, worked out once a call.
struct LightDirections {
    static constexpr std::int32_t kKept = 8;
    explicit LightDirections(const RendererContext* context) {
        for (std::int32_t k = 0; k < std::min(context->DirectionalCount, kKept); ++k)
            units[k] = DirectionOf(context->DirectionalLights[k]);
    }
    Unit Of(const RendererContext* context, std::int32_t k) const {
        return k < kKept ? units[k] : DirectionOf(context->DirectionalLights[k]);
    }
    Unit units[kKept];
};

void LightVertexSSE(const RendererContext* context, const Y3DSurfaceAttribute* surface,
                    const SurfaceTerms& t, TransparencyStep step, const LightDirections& directions,
                    const Y3DFloatVector4& normal, const Y3DFloatVector4& position,
                    Y3DColor& colour, const float* plane) {
    VertexSSE v = StartVertexSSE(context, surface, t, normal, position, plane);
    for (std::int32_t k = 0; k < context->DirectionalCount; ++k)
        DirectionalSSE(v, context->DirectionalLights[k], directions.Of(context, k));
    for (std::int32_t k = 0; k < context->PointCount; ++k)
        PointSSE(v, context->PointLights[k]);
    Lanes a, b;
    for (int c = 0; c < kLanes; ++c)
        a[c] = Channel(colour.rgbMul, c), b[c] = Channel(colour.rgbAdd, c);
    if (const DAVImageInfo* image = EnvironmentImage(context, surface))
        MapEnvironment(context, image, v.frame, a, b);
    CombineLight(t, v.sums.diffuse, v.sums.specular, a, b);
    ApplyFog(context, position.z, a, b, kLanes);
    ApplyTransparency(surface, step, v.frame.cosine, a, b, kLanes);
    colour.rgbMul = Pack(a, kLanes, 0);
    colour.rgbAdd = Pack(b, kLanes, 0);
}

bool IsLit(const Y3DSurfaceAttribute* surface) {
    return surface->nShadingFlags & SurfaceLitMask;
}

} // namespace

namespace renderer_x87 {

std::int32_t LightVertices(RendererContext* context, const Y3DSurfaceAttribute* surface,
                           const Y3DFloatVector4* normals, const Y3DFloatVector4* positions,
                           Y3DColor* colours, std::int32_t count) {
    if (!IsLit(surface))
        return 0;
    const SurfaceTerms terms = TermsOf(context, surface);
    const TransparencyStep step = ChooseX87(surface);
    for (std::int32_t k = 0; k < count; ++k)
        LightVertexX87(context, surface, terms, step, normals[k], positions[k], colours[k]);
    return 0;
}

} // namespace renderer_x87

namespace renderer_sse {

std::int32_t LightVerticesWithPlane(RendererContext* context, const Y3DSurfaceAttribute* surface,
                                    const Y3DFloatVector4* normals,
                                    const Y3DFloatVector4* positions, Y3DColor* colours,
                                    std::int32_t count, const float* plane) {
    if (!IsLit(surface))
        return 0;
    const SurfaceTerms terms = TermsOf(context, surface);
    const TransparencyStep step = ChooseSSE(surface->nShadingFlags, surface);
    const LightDirections directions(context);
    for (std::int32_t k = 0; k < count; ++k)
        LightVertexSSE(context, surface, terms, step, directions, normals[k], positions[k],
                       colours[k], plane);
    return 0;
}

std::int32_t LightVertices(RendererContext* context, const Y3DSurfaceAttribute* surface,
                           const Y3DFloatVector4* normals, const Y3DFloatVector4* positions,
                           Y3DColor* colours, std::int32_t count) {
    return LightVerticesWithPlane(context, surface, normals, positions, colours, count, nullptr);
}

} // namespace renderer_sse
