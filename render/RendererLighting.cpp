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

namespace {

// All of the frame but the eye's words.
void FillFrame(VertexFrame& f, const Unit& normal, const Unit& position, const double* n,
               double cosine) {
    f.normal = normal;
    f.position = position;
    for (int i = 0; i < 3; ++i) {
        f.n[i] = n[i];
        // A zero vector normalises to NaN; its integers are kept in range all the same.
        f.ni[i] = std::clamp<std::int64_t>(RoundLane(n[i]), -256, 256);
    }
    f.cosine = cosine;
}

// The way from a point light to the point, its distance, which side it falls on and its
// unrounded diffuse amount.
template <class D>
struct PointLanes {
    UnitOfLanes<D> u;
    D distance, side, amount;
};
template <class D>
PointLanes<D> PointLanesOf(D dx, D dy, D dz, const D* n, D brightness, D diffusion) {
    PointLanes<D> p;
    p.distance = Sqrt(dx * dx + dy * dy + dz * dz);
    const D inverse = D(1.0) / p.distance;
    p.u = {dx * inverse, dy * inverse, dz * inverse};
    p.side = (n[0] * p.u.x + n[1] * p.u.y + n[2] * p.u.z) * (brightness * inverse);
    p.amount = p.side * diffusion;
    return p;
}

LightSSE PointTermWith(const PointLight& light, const Unit& u, double side, double amount) {
    // (k * 64 * m) >> 16 of a point light is the directional (k * m) >> 10.
    return {u,
            side,
            std::min(Magnitude(RoundLane(amount)) >> 6, kMaxAmountSSE),
            {light.Colour[0], light.Colour[1], light.Colour[2], light.Colour[3]}};
}

// 65536 times the cosine between the light reflected about the normal and the view.
template <class D>
D SpecularDot(const UnitOfLanes<D>& l, const UnitOfLanes<D>& n, const UnitOfLanes<D>& p) {
    const D twice = D(2.0) * Dot(l, n);
    const UnitOfLanes<D> r{l.x - twice * n.x, l.y - twice * n.y, l.z - twice * n.z};
    return D(65536.0) * Dot(r, p);
}

std::int64_t SpecularFromDot(double dot, const Highlight& highlight) {
    const std::int64_t h = std::clamp<std::int64_t>(RoundLane(dot), -65536, 65536);
    const std::int64_t reach = h + 256 * highlight.size;
    if (reach >= 0)
        return 0;
    return std::min((-reach * highlight.specular * highlight.divisor) >> 18, kMaxAmountSSE);
}

// The lanes' `member` of the points, lanes past `count` repeating the last point.
Double4 Gather(const Y3DFloatVector4* v, int count, float Y3DFloatVector4::*member) {
    const auto at = [&](int k) { return double(v[std::min(k, count - 1)].*member); };
    return Double4::Of(at(0), at(1), at(2), at(3));
}

} // namespace

VertexFrame FrameOf(const Y3DFloatVector4& normal, const Y3DFloatVector4& view) {
    const FrameLanes<double> f =
        FrameLanesOf<double>(normal.x, normal.y, normal.z, view.x, view.y, view.z);
    VertexFrame frame{};
    FillFrame(frame, f.normal, f.position, f.n, f.cosine);
    return frame;
}

void FramesOf(const Y3DFloatVector4* normals, const Y3DFloatVector4* views, int count,
              FrameBlock& block) {
    using V = Y3DFloatVector4;
    block.lanes = FrameLanesOf<Double4>(
        Gather(normals, count, &V::x), Gather(normals, count, &V::y), Gather(normals, count, &V::z),
        Gather(views, count, &V::x), Gather(views, count, &V::y), Gather(views, count, &V::z));
    const FrameLanes<Double4>& f = block.lanes;
    const Double4 parts[11] = {f.normal.x,   f.normal.y,   f.normal.z, f.position.x,
                               f.position.y, f.position.z, f.n[0],     f.n[1],
                               f.n[2],       f.cosine,     f.length};
    double lanes[11][kBlock];
    for (int i = 0; i < 11; ++i)
        parts[i].Store(lanes[i]);
    for (int k = 0; k < count; ++k) {
        const double n[3] = {lanes[6][k], lanes[7][k], lanes[8][k]};
        FillFrame(block.frames[k], {lanes[0][k], lanes[1][k], lanes[2][k]},
                  {lanes[3][k], lanes[4][k], lanes[5][k]}, n, lanes[9][k]);
        block.length[k] = lanes[10][k];
    }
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
    const PointLanes<double> l = PointLanesOf<double>(
        p.x - light.Position.x, p.y - light.Position.y, p.z - light.Position.z, f.n,
        light.Brightness, double(diffusion));
    *distance = l.distance;
    return PointTermWith(light, l.u, l.side, l.amount);
}

void PointTerms(const PointLight& light, const Y3DFloatVector4* positions, int count,
                const FrameBlock& frames, std::int64_t diffusion, PointBlock& block) {
    // The differences are taken in single precision, as one point's are.
    double d[3][kBlock];
    for (int k = 0; k < kBlock; ++k) {
        const Y3DFloatVector4& p = positions[std::min(k, count - 1)];
        d[0][k] = p.x - light.Position.x;
        d[1][k] = p.y - light.Position.y;
        d[2][k] = p.z - light.Position.z;
    }
    const PointLanes<Double4> l =
        PointLanesOf<Double4>(Double4::Load(d[0]), Double4::Load(d[1]), Double4::Load(d[2]),
                              frames.lanes.n, light.Brightness, double(diffusion));
    block.direction = l.u;
    double lanes[6][kBlock];
    const Double4 parts[6] = {l.u.x, l.u.y, l.u.z, l.side, l.amount, l.distance};
    for (int i = 0; i < 6; ++i)
        parts[i].Store(lanes[i]);
    for (int k = 0; k < count; ++k) {
        block.terms[k] = PointTermWith(light, {lanes[0][k], lanes[1][k], lanes[2][k]}, lanes[3][k],
                                       lanes[4][k]);
        block.distance[k] = lanes[5][k];
    }
}

std::int64_t SpecularAmount(const Unit& l, const VertexFrame& f, const Highlight& highlight) {
    return SpecularFromDot(SpecularDot(l, f.normal, f.position), highlight);
}

void SpecularAmounts(const UnitOfLanes<Double4>& direction, const FrameBlock& frames,
                     const Highlight& highlight, std::int64_t* amounts) {
    double dots[kBlock];
    SpecularDot(direction, frames.lanes.normal, frames.lanes.position).Store(dots);
    for (int k = 0; k < kBlock; ++k)
        amounts[k] = SpecularFromDot(dots[k], highlight);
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
    const VertexFrame* frame;
    double eyeSide; // < 0: the eye sees the side the normal points to
    Sums sums;
};

// `specular` is the light's highlight amount at the vertex.
void ApplyLightSSE(VertexSSE& v, bool oneSided, const LightSSE& light, std::int64_t specular) {
    if (!LightReachesSide(oneSided, light.side, v.eyeSide))
        return;
    for (int c = 0; c < kLanes; ++c)
        v.sums.diffuse[c] =
            Saturate16(v.sums.diffuse[c] + ((light.colour[c] * light.diffuse) >> 10));
    for (int c = 0; c < kLanes && specular > 0; ++c)
        v.sums.specular[c] =
            Saturate16(v.sums.specular[c] + ((4 * light.colour[c] * specular) >> 16));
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
    const double cl = Dot(DirectionOf(light), normal);
    return dist * (1 - light.DepthBias - light.SlopeBias * (1 - cl * cl)) >= z4;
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

// What every vertex of one call shares.
struct CallSSE {
    CallSSE(const RendererContext* c, const Y3DSurfaceAttribute* s, const float* p)
        : context(c), surface(s), plane(p), terms(TermsOf(c, s)),
          step(ChooseSSE(s->nShadingFlags, s)),
          environment(EnvironmentImage(c, s)), oneSided(s->nShadingFlags & SurfaceOneSided),
          diffusion(std::clamp<std::int64_t>(terms.diffusion, 0, kMaxFactorSSE)),
          highlight(HighlightOf(std::clamp<std::int64_t>(terms.specular, 0, kMaxFactorSSE),
                                s->nSpecularSize)) {
        for (int c = 0; c < kLanes; ++c)
            ambient[c] = Saturate16(terms.ambient[c]);
    }
    const RendererContext* context;
    const Y3DSurfaceAttribute* surface;
    const float* plane;
    SurfaceTerms terms;
    TransparencyStep step;
    const DAVImageInfo* environment;
    bool oneSided;
    std::int64_t diffusion;
    Highlight highlight;
    Lanes ambient;
};

void StartVertexSSE(VertexSSE& v, const CallSSE& call, const VertexFrame& frame,
                    const Y3DFloatVector4& normal, const Y3DFloatVector4& position) {
    v.position = &position;
    v.frame = &frame;
    const float* plane = call.plane;
    const double q[3] = {plane ? plane[0] : normal.x, plane ? plane[1] : normal.y,
                         plane ? plane[2] : normal.z};
    v.eyeSide = q[0] * position.x + q[1] * position.y + q[2] * position.z;
    for (int c = 0; c < kLanes; ++c) {
        v.sums.diffuse[c] = call.ambient[c];
        v.sums.specular[c] = 0;
    }
}

void FinishVertexSSE(const CallSSE& call, const VertexSSE& v, Y3DColor& colour) {
    Lanes a, b;
    for (int c = 0; c < kLanes; ++c)
        a[c] = Channel(colour.rgbMul, c), b[c] = Channel(colour.rgbAdd, c);
    if (call.environment)
        MapEnvironment(call.context, call.environment, *v.frame, a, b);
    CombineLight(call.terms, v.sums.diffuse, v.sums.specular, a, b);
    ApplyFog(call.context, v.position->z, a, b, kLanes);
    ApplyTransparency(call.surface, call.step, v.frame->cosine, a, b, kLanes);
    colour.rgbMul = Pack(a, kLanes, 0);
    colour.rgbAdd = Pack(b, kLanes, 0);
}

// Up to four vertexes: their frames, the lights' directions, distances and highlights are
// worked out four lanes at once, the sums per vertex.
void LightBlockSSE(const CallSSE& call, const Y3DFloatVector4* normals,
                   const Y3DFloatVector4* positions, Y3DColor* colours, int count) {
    const RendererContext* context = call.context;
    FrameBlock frames;
    FramesOf(normals, positions, count, frames);
    VertexSSE v[kBlock];
    for (int k = 0; k < count; ++k)
        StartVertexSSE(v[k], call, frames.frames[k], normals[k], positions[k]);
    const Highlight& highlight = call.highlight;
    std::int64_t specular[kBlock] = {};
    for (std::int32_t j = 0; j < context->DirectionalCount; ++j) {
        const DirectionalLight& light = context->DirectionalLights[j];
        const Unit d = DirectionOf(light);
        if (highlight.specular > 0)
            SpecularAmounts({d.x, d.y, d.z}, frames, highlight, specular);
        for (int k = 0; k < count; ++k) {
            if (light.ShadowImage && InShadow(light, positions[k], v[k].frame->normal))
                continue;
            const std::int64_t dot = DirectionalDot(light, *v[k].frame);
            ApplyLightSSE(v[k], call.oneSided, DirectionalTerm(light, d, dot, call.diffusion),
                          specular[k]);
        }
    }
    for (std::int32_t j = 0; j < context->PointCount; ++j) {
        PointBlock block;
        PointTerms(context->PointLights[j], positions, count, frames, call.diffusion, block);
        if (highlight.specular > 0)
            SpecularAmounts(block.direction, frames, highlight, specular);
        for (int k = 0; k < count; ++k)
            ApplyLightSSE(v[k], call.oneSided, block.terms[k], specular[k]);
    }
    for (int k = 0; k < count; ++k)
        FinishVertexSSE(call, v[k], colours[k]);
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
    const CallSSE call(context, surface, plane);
    for (std::int32_t k = 0; k < count; k += kBlock)
        LightBlockSSE(call, normals + k, positions + k, colours + k,
                      std::min<std::int32_t>(kBlock, count - k));
    return 0;
}

std::int32_t LightVertices(RendererContext* context, const Y3DSurfaceAttribute* surface,
                           const Y3DFloatVector4* normals, const Y3DFloatVector4* positions,
                           Y3DColor* colours, std::int32_t count) {
    return LightVerticesWithPlane(context, surface, normals, positions, colours, count, nullptr);
}

} // namespace renderer_sse
