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
#include <atomic>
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

namespace {

bool HasAVX2() {
    __builtin_cpu_init(); // it may be asked before the processor's model is filled in
    return __builtin_cpu_supports("avx2") != 0;
}

} // namespace

// Read on every call of the lanes' routines: a plain flag, set before main. A routine run by
// another file's set-up before then finds it off and takes the narrow lanes, to the same
// results.
std::atomic<bool> detail::wideLanes{HasAVX2()};

void SetWideLanes(bool on) {
    detail::wideLanes.store(on && HasAVX2(), std::memory_order_relaxed);
}

SurfaceTerms TermsOf(const RendererContext* context, const Y3DSurfaceAttribute* surface) {
    SurfaceTerms terms; // every field set here
    for (int c = 0; c < kLanes; ++c) {
        const std::int64_t factor = context->AmbientFactors[c];
        terms.ambient[c] = context->AmbientSums[c] + ((surface->nAmbient * factor) >> 8);
        terms.shadeMul[c] = (Channel(surface->rgbShadeMul, c) * factor) >> 8;
        terms.shadeOffset[c] = (Channel(surface->rgbShadeAdd, c) * factor) >> 8;
    }
    terms.diffusion = surface->nDiffusion;
    terms.specular = surface->nSpecular;
    const Lanes &m = terms.shadeMul, &o = terms.shadeOffset;
    terms.shadeWords = _mm_setr_epi16(std::int16_t(m[0]), std::int16_t(m[1]), std::int16_t(m[2]),
                                      std::int16_t(m[3]), std::int16_t(o[0]), std::int16_t(o[1]),
                                      std::int16_t(o[2]), std::int16_t(o[3]));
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

bool CombinesInWords(const SurfaceTerms& t) {
    for (int c = 0; c < kLanes; ++c)
        if (t.shadeMul[c] < 0 || t.shadeMul[c] > 255 || t.shadeOffset[c] < 0 ||
            t.shadeOffset[c] > 255)
            return false;
    return true;
}

// The products (x - shade) x d >> 8 of four channels: x and the shade are bytes, d is 16-bit.
inline __m128i ScaledAround(__m128i x, __m128i shade, __m128i d) {
    const __m128i lo = _mm_mullo_epi16(_mm_sub_epi16(x, shade), d);
    const __m128i hi = _mm_mulhi_epi16(_mm_sub_epi16(x, shade), d);
    return _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 8);
}

// The lit multiplier mul + ((a - mul) d >> 8) and the offset s + off + ((b - off) d >> 8)
// of four channels in 32-bit lanes: the pair's bytes a and b, d in words 0-3, s in lanes.
struct LitLanes {
    __m128i lit, added;
};
inline LitLanes CombineLanes(const SurfaceTerms& t, __m128i d, __m128i s, Y3DColor colour) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pair =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<__m128i*>(&colour)), zero);
    const __m128i a = pair, b = _mm_unpackhi_epi64(pair, pair);
    // Only words 0-3 of each are used.
    const __m128i mul = t.shadeWords, offset = _mm_srli_si128(t.shadeWords, 8);
    return {_mm_add_epi32(_mm_unpacklo_epi16(mul, zero), ScaledAround(a, mul, d)),
            _mm_add_epi32(s, _mm_add_epi32(_mm_unpacklo_epi16(offset, zero),
                                           ScaledAround(b, offset, d)))};
}

// max(0, x - limit) in 32-bit lanes.
inline __m128i Beyond(__m128i x, int limit) {
    const __m128i excess = _mm_sub_epi32(x, _mm_set1_epi32(limit));
    return _mm_andnot_si128(_mm_srai_epi32(excess, 31), excess);
}

// Both halves of the pair saturated to bytes.
inline Y3DColor PackLanes(__m128i lit, __m128i added) {
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lit, added), _mm_setzero_si128());
    Y3DColor out;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&out), bytes);
    return out;
}

Y3DColor CombinePacked(const SurfaceTerms& t, const std::int16_t* diffuse,
                       const std::int16_t* specular, Y3DColor colour) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(diffuse));
    const __m128i s = _mm_srai_epi32(
        _mm_unpacklo_epi16(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(specular))), 16);
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(zero, d), 16);
    const LitLanes l = CombineLanes(t, d, s, colour);
    return PackLanes(l.lit, _mm_add_epi32(l.added, Beyond(wide, 256)));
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
[[gnu::always_inline]] inline PointLanes<D> PointLanesOf(const D& dx, const D& dy, const D& dz,
                                                         const D* n, const D& brightness,
                                                         const D& diffusion) {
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
[[gnu::always_inline]] inline D SpecularDot(const UnitOfLanes<D>& l, const UnitOfLanes<D>& n,
                                            const UnitOfLanes<D>& p) {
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

} // namespace

VertexFrame FrameOf(const Y3DFloatVector4& normal, const Y3DFloatVector4& view) {
    const FrameLanes<double> f =
        FrameLanesOf<double>(normal.x, normal.y, normal.z, view.x, view.y, view.z);
    VertexFrame frame{};
    FillFrame(frame, f.normal, f.position, f.n, f.cosine);
    return frame;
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

std::int64_t SpecularAmount(const Unit& l, const VertexFrame& f, const Highlight& highlight) {
    return SpecularFromDot(SpecularDot(l, f.normal, f.position), highlight);
}

} // namespace lighting

namespace {

// ---- SSE routine ----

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
void MapEnvironment(const RendererContext* context, const DAVImageInfo* image, const Unit& n,
                    const Unit& p, Lanes& a, Lanes& b) {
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

} // namespace

namespace lighting {

namespace {

struct FloatLanes {
    __m128 x, y, z;
};

// The x, y and z of four vectors; lanes past `count` repeat the last vector.
FloatLanes LoadLanes(const Y3DFloatVector4* v, int count) {
    __m128 r[kBlock];
    for (int k = 0; k < kBlock; ++k)
        r[k] = _mm_loadu_ps(&v[std::min(k, count - 1)].x);
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    return {r[0], r[1], r[2]};
}

// SpecularFromDot in lanes: the highlight amounts of a light coming along `direction`, whole
// once truncated.
template <class D>
[[gnu::always_inline]] inline D HighlightLanes(const UnitOfLanes<D>& direction,
                                               const FrameLanes<D>& f, const Highlight& h) {
    // A NaN dot is held to the lowest, as its conversion is.
    const D dot = Min(Max(SpecularDot(direction, f.normal, f.position), D(-65536.0)), D(65536.0));
    const D reach = RoundLanes(dot) + D(double(256 * h.size));
    const D amount =
        (D(0.0) - reach) * D(double(h.specular * h.divisor)) * D(1.0 / (1 << 18));
    return Below(reach, D(0.0)) & Min(amount, D(double(kMaxAmountSSE)));
}

// Where a directional light's shadow map does not hide the points.
template <class D>
[[gnu::always_inline]] inline D Unshadowed(const DirectionalLight& light,
                                           const Y3DFloatVector4* positions, int count,
                                           const BlockSums& sums) {
    std::int64_t lit[kBlock] = {};
    for (int k = 0; k < count; ++k) {
        const Unit normal{sums.normal[0][k], sums.normal[1][k], sums.normal[2][k]};
        lit[k] = InShadow(light, positions[k], normal) ? 0 : -1;
    }
    return D::FromMasks(lit);
}

// The sums of two points, their four 16-bit channels side by side: a mask of a pair of
// double lanes is already all of its point's channels.
using PointPair = __m128i;

// Each of two points' amounts (0..16384, truncated) in all four of its channels.
PointPair SpreadAmounts(__m128d amounts) {
    const __m128i words = _mm_shuffle_epi32(_mm_cvttpd_epi32(amounts), _MM_SHUFFLE(1, 1, 0, 0));
    return _mm_or_si128(words, _mm_slli_epi32(words, 16));
}

// sum + ((colour x amount) >> shift), saturated to 16 bits, in the channels `mask` holds:
// the products of 16-bit words in 32 bits, the colour words taken as unsigned.
template <int kShift>
PointPair AddProducts(PointPair sum, PointPair colour, PointPair amount, __m128d mask) {
    const __m128i lo = _mm_mullo_epi16(colour, amount), hi = _mm_mulhi_epu16(colour, amount);
    const __m128i p0 = _mm_srli_epi32(_mm_unpacklo_epi16(lo, hi), kShift);
    const __m128i p1 = _mm_srli_epi32(_mm_unpackhi_epi16(lo, hi), kShift);
    const __m128i s0 = _mm_srai_epi32(_mm_unpacklo_epi16(sum, sum), 16);
    const __m128i s1 = _mm_srai_epi32(_mm_unpackhi_epi16(sum, sum), 16);
    const __m128i added = _mm_packs_epi32(_mm_add_epi32(s0, p0), _mm_add_epi32(s1, p1));
    const __m128i m = _mm_castpd_si128(mask);
    return _mm_or_si128(_mm_and_si128(m, added), _mm_andnot_si128(m, sum));
}

template <int N>
struct SumPairs {
    PointPair diffuse[N], specular[N]; // points 0 and 1, 2 and 3
};

// A light's diffuse amounts `m` and highlight amounts `s` (16384 is 1) added where
// `reaches` is set: (colour x m) >> 10 and (4 colour x s) >> 16 per channel.
template <class D, class Word>
[[gnu::always_inline]] inline void AddLightLanes(const Word* colour, const D& reaches, const D& m,
                                                 const D& s, bool highlights,
                                                 SumPairs<D::kPairs>& sums) {
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(colour));
    const PointPair k = _mm_unpacklo_epi64(words, words);
    for (int i = 0; i < D::kPairs; ++i) {
        sums.diffuse[i] =
            AddProducts<10>(sums.diffuse[i], k, SpreadAmounts(m.Pair(i)), reaches.Pair(i));
        if (highlights)
            sums.specular[i] =
                AddProducts<14>(sums.specular[i], k, SpreadAmounts(s.Pair(i)), reaches.Pair(i));
    }
}

// Every integer on the way fits a double exactly (the largest, a highlight's product, has
// 45 bits), so the lanes round where one point's integers do and agree with them bit for bit.
// Lanes rounded to integers held to -256..256 (a NaN to the lowest). Helpers of the lanes'
// routines take lanes by reference and are always inlined (no lambdas): a wide routine's lanes
// are never passed by value to code built without its instructions.
template <class D> [[gnu::always_inline]] inline D WordsOf(const D& x) {
    return Min(Max(RoundLanes(x), D(-256.0)), D(256.0));
}

// LightReachesSide in lanes, for the sides the eye sees.
template <class D> struct EyeSides {
    bool oneSided;
    D front, back;
    [[gnu::always_inline]] D Reached(const D& side) const {
        const D lightFront = AtLeast(side, D(0.0));
        return oneSided ? lightFront : (lightFront & front) | AndNot(lightFront, back);
    }
};

// D::kCount points at most. Everything it calls is inlined: the lanes stay in registers.
template <class D>
[[gnu::always_inline]] inline void
SumLanes(const RendererContext* context, const LightsOfCall& call, const Y3DFloatVector4* normals,
         const Y3DFloatVector4* views, const Y3DFloatVector4* positions, const float* plane,
         int count, BlockSums& sums) {
    constexpr int N = D::kPairs;
    const FloatLanes n = LoadLanes(normals, count), v = LoadLanes(views, count);
    const D nx = D::Widen(n.x), ny = D::Widen(n.y), nz = D::Widen(n.z);
    const D vx = D::Widen(v.x), vy = D::Widen(v.y), vz = D::Widen(v.z);
    const FrameLanes<D> f = FrameLanesOf<D>(nx, ny, nz, vx, vy, vz);
    const UnitOfLanes<D>* units[2] = {&f.normal, &f.position};
    double(*out[2])[kBlock] = {sums.normal, sums.view};
    for (int u = 0; u < 2; ++u) {
        units[u]->x.Store(out[u][0]);
        units[u]->y.Store(out[u][1]);
        units[u]->z.Store(out[u][2]);
    }
    f.cosine.Store(sums.cosine);
    f.length.Store(sums.length);

    const D eyeSide = plane ? D(double(plane[0])) * vx + D(double(plane[1])) * vy +
                                  D(double(plane[2])) * vz
                            : nx * vx + ny * vy + nz * vz;
    const D zero(0.0);
    const D eyeFront = Below(eyeSide, zero), eyeBack = AtLeast(eyeSide, zero);
    const EyeSides<D> eye{call.oneSided, eyeFront, eyeBack};
    SumPairs<N> lanes;
    const Lanes& a = call.ambient;
    for (int i = 0; i < N; ++i) {
        lanes.diffuse[i] = _mm_setr_epi16(
            std::int16_t(a[0]), std::int16_t(a[1]), std::int16_t(a[2]), std::int16_t(a[3]),
            std::int16_t(a[0]), std::int16_t(a[1]), std::int16_t(a[2]), std::int16_t(a[3]));
        lanes.specular[i] = _mm_setzero_si128();
    }
    const bool highlights = call.highlight.specular > 0;

    // The normal's words as DirectionalDot reads them (a NaN held to the lowest).
    D words[3];
    for (int i = 0; i < 3; ++i)
        words[i] = WordsOf(f.n[i]);
    const D perDiffusion(double(call.diffusion) / 16384);
    for (std::int32_t j = 0; j < context->DirectionalCount; ++j) {
        const DirectionalLight& light = context->DirectionalLights[j];
        const D dot = D(double(light.Direction[0])) * words[0] +
                      D(double(light.Direction[1])) * words[1] +
                      D(double(light.Direction[2])) * words[2];
        D lit = eye.Reached(dot);
        if (call.shadowMaps && light.ShadowImage)
            lit = lit & Unshadowed<D>(light, positions, count, sums);
        if (None(lit))
            continue;
        const D m = Min(Abs(dot) * perDiffusion, D(double(kMaxAmountSSE)));
        const UnitOfLanes<D> d{D(light.UnitVector[0]), D(light.UnitVector[1]),
                               D(light.UnitVector[2])};
        const D s = highlights ? HighlightLanes(d, f, call.highlight) : zero;
        AddLightLanes(light.Colour, lit, m, s, highlights, lanes);
    }

    const FloatLanes p = LoadLanes(positions, count);
    for (std::int32_t j = 0; j < context->PointCount; ++j) {
        const PointLight& light = context->PointLights[j];
        // The differences in single precision, as one point's are.
        const PointLanes<D> l =
            PointLanesOf<D>(D::Widen(_mm_sub_ps(p.x, _mm_set1_ps(light.Position.x))),
                            D::Widen(_mm_sub_ps(p.y, _mm_set1_ps(light.Position.y))),
                            D::Widen(_mm_sub_ps(p.z, _mm_set1_ps(light.Position.z))), f.n,
                            D(double(light.Brightness)), D(double(call.diffusion)));
        // Beyond 2^22 (and NaN) the amount is the most there is, as in PointTermWith.
        const D lit = eye.Reached(l.side);
        if (None(lit))
            continue;
        const D rounded = RoundLanes(Min(Abs(l.amount), D(4194304.0)));
        const D m = Min(rounded * D(1.0 / 64), D(double(kMaxAmountSSE)));
        const D s = highlights ? HighlightLanes(l.u, f, call.highlight) : zero;
        AddLightLanes(light.Colour, lit, m, s, highlights, lanes);
    }

    for (int i = 0; i < N; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.diffuse[2 * i]), lanes.diffuse[i]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.specular[2 * i]), lanes.specular[i]);
    }
}

// The lanes' routine as it stands and with the wide instructions: everything it calls is
// inlined into each, the wide one's lane operations as well.
template <int N>
[[gnu::flatten]] void SumNarrow(const RendererContext* context, const LightsOfCall& call,
                                const Y3DFloatVector4* normals, const Y3DFloatVector4* views,
                                const Y3DFloatVector4* positions, const float* plane, int count,
                                BlockSums& sums) {
    SumLanes<DoubleLanes<N>>(context, call, normals, views, positions, plane, count, sums);
}
[[gnu::flatten, KMW_WIDE_LANES]] void
SumWide(const RendererContext* context, const LightsOfCall& call, const Y3DFloatVector4* normals,
        const Y3DFloatVector4* views, const Y3DFloatVector4* positions, const float* plane,
        int count, BlockSums& sums) {
    SumLanes<Quad>(context, call, normals, views, positions, plane, count, sums);
}

} // namespace

void SumBlockLights(const RendererContext* context, const LightsOfCall& call,
                    const Y3DFloatVector4* normals, const Y3DFloatVector4* views,
                    const Y3DFloatVector4* positions, const float* plane, int count,
                    BlockSums& sums) {
    if (WideLanes())
        SumWide(context, call, normals, views, positions, plane, count, sums);
    else if (count > 2)
        SumNarrow<2>(context, call, normals, views, positions, plane, count, sums);
    else
        SumNarrow<1>(context, call, normals, views, positions, plane, count, sums);
}

} // namespace lighting

namespace {

// ---- x87 routine ----

// What the x87 lighting reads of up to four vertexes after the directional lights, a row
// for each part: the cosine, and n = -256 N^ and e = 256 V^ as doubles (point lights only).
struct FramesX87 {
    double cosine[kBlock];
    double n[3][kBlock], e[3][kBlock];
};

// How much of a diffuse amount `v` the eye sees, by the side the cosine says it looks at.
std::int64_t SeenAmountX87(std::int64_t v, double cosine, bool twoSided) {
    const bool front = v > 0 && std::signbit(cosine);
    const bool back = twoSided && v < 0 && !std::signbit(cosine);
    return front || back ? std::min(Magnitude(v), kMaxDiffuseX87) : 0;
}

// The highlight amount of a reflected dot `h` (0 unless negative).
std::int64_t SpecularX87(std::int64_t h, std::int64_t specular) {
    h = std::clamp<std::int64_t>(h, -kSpecularDotLimit, 0); // a NaN converted; real ones near 256
    return std::min((h * h * specular) >> 8, kMaxSpecularX87);
}

// What one call's vertexes share.
struct CallX87 {
    const RendererContext* context;
    const Y3DSurfaceAttribute* surface;
    SurfaceTerms terms;
    TransparencyStep step;
    bool twoSided, highlights;
    bool packsInWords; // nothing between the light and the packing, and sums within words
    bool wide;         // the directional lights in four-lane registers
};

// floor(q) of lanes whose q has at most k bits after the point and lies within 50 bits: q
// less just under a half (1/2 - 2^-(k+1)) rounds to it, and 1.5 x 2^52 added and taken away
// again rounds it to a whole number.
template <int k, class D> [[gnu::always_inline]] inline D FloorLanes(const D& q) {
    const D whole(0x1.8p52);
    return ((q - D(0.5 - 1.0 / double(std::uint64_t{2} << k))) + whole) - whole;
}

// A block's vertexes as the directional lights read them: the words of n and e, and where a
// diffuse amount of each sign is seen (by the side the cosine says the eye looks at).
template <class D> struct WordsX87 {
    D n[3], e[3];
    D front, back;
};

// A directional light over the block, in lanes of doubles holding the integers of
//   raw = L.n, w = seen amount of (raw x diffusion) >> 8, diffuse += (k w) >> 16,
//   h = sum of (L - ((n raw) >> 15)) e, s = min((h' h' specular) >> 8, 2^16) with
//   h' = h >> 8 held to -1024..0, specular += (k s) >> 16,
// every product exact and every shift a floor, so each lane is its vertex's 64-bit sum. The
// one product that can pass 53 bits, raw x diffusion (below 2^57), is exact up to 2^53 and
// rounds monotonically beyond, where the amount is the most there is all the same.
template <class D>
[[gnu::always_inline]] inline void DirectionalLanesX87(const CallX87& call,
                                                       const DirectionalLight& light,
                                                       const WordsX87<D>& f, D* diffuse,
                                                       D* specular) {
    const D zero(0.0);
    const D l[3] = {D(double(light.Direction[0])), D(double(light.Direction[1])),
                    D(double(light.Direction[2]))};
    const D raw = l[0] * f.n[0] + l[1] * f.n[1] + l[2] * f.n[2];
    const D v = FloorLanes<8>(raw * D(double(call.terms.diffusion) / 256));
    const D seen = (Below(zero, v) & f.front) | (Below(v, zero) & f.back);
    const D w = (Min(Abs(v), D(double(kMaxDiffuseX87))) & seen) * D(0x1p-16);
    for (int c = 0; c < 3; ++c)
        diffuse[c] = diffuse[c] + FloorLanes<16>(D(double(light.Colour[c])) * w);
    if (!call.highlights)
        return;
    const D reflected = raw * D(0x1p-15);
    D h = zero;
    for (int i = 0; i < 3; ++i)
        h = h + (l[i] - FloorLanes<15>(f.n[i] * reflected)) * f.e[i];
    const D dot = Min(Max(FloorLanes<8>(h * D(0x1p-8)), D(double(-kSpecularDotLimit))), zero);
    const D amount = FloorLanes<8>(
        Min(dot * dot * D(double(call.terms.specular) / 256), D(double(kMaxSpecularX87))));
    const D s = amount * D(0x1p-16);
    for (int c = 0; c < 3; ++c)
        specular[c] = specular[c] + FloorLanes<16>(D(double(light.Colour[c])) * s);
}

// The frames of a block and the sums of its directional lights, from the ambient on, in
// lanes.
template <class D>
[[gnu::always_inline]] inline void DirectionalLanesOfBlockX87(const CallX87& call,
                                                              const Y3DFloatVector4* normals,
                                                              const Y3DFloatVector4* views,
                                                              int count, FramesX87& frames,
                                                              D* diffuse, D* specular) {
    const RendererContext* context = call.context;
    const FloatLanes n = LoadLanes(normals, count), v = LoadLanes(views, count);
    const FrameLanes<D> f = FrameLanesOf<D>(D::Widen(n.x), D::Widen(n.y), D::Widen(n.z),
                                            D::Widen(v.x), D::Widen(v.y), D::Widen(v.z));
    // e = 256 V^; the words of n and e held to -256..256 (a NaN to the lowest).
    const D high(256.0);
    const D e[3] = {high * f.position.x, high * f.position.y, high * f.position.z};
    f.cosine.Store(frames.cosine);
    if (context->PointCount > 0)
        for (int i = 0; i < 3; ++i) {
            f.n[i].Store(frames.n[i]);
            e[i].Store(frames.e[i]);
        }
    WordsX87<D> words;
    for (int i = 0; i < 3; ++i) {
        words.n[i] = WordsOf(f.n[i]);
        words.e[i] = WordsOf(e[i]);
    }
    const D zero(0.0), everyBit = AtLeast(zero, zero);
    words.front = SignMask(f.cosine);
    words.back = call.twoSided ? AndNot(words.front, everyBit) : zero;
    for (int c = 0; c < 3; ++c) {
        diffuse[c] = D(double(call.terms.ambient[c]));
        specular[c] = D(0.0);
    }
    for (std::int32_t j = 0; j < context->DirectionalCount; ++j)
        DirectionalLanesX87(call, context->DirectionalLights[j], words, diffuse, specular);
}

// The same, the sums stored as rows.
template <class D>
[[gnu::always_inline]] inline void DirectionalBlockX87(const CallX87& call,
                                                       const Y3DFloatVector4* normals,
                                                       const Y3DFloatVector4* views, int count,
                                                       FramesX87& frames, SumsX87& sums) {
    D diffuse[3], specular[3];
    DirectionalLanesOfBlockX87<D>(call, normals, views, count, frames, diffuse, specular);
    for (int c = 0; c < 3; ++c) {
        diffuse[c].Store(sums.diffuse[c]);
        specular[c].Store(sums.specular[c]);
    }
}

void PointX87(const CallX87& call, const PointLight& light, const Y3DFloatVector4* positions,
              const FramesX87& f, int count, SumsX87& sums) {
    const std::int64_t k[3] = {light.Colour[0], light.Colour[1], light.Colour[2]};
    for (int v = 0; v < count; ++v) {
        const Y3DFloatVector4& p = positions[v];
        const double dx = p.x - light.Position.x, dy = p.y - light.Position.y,
                     dz = p.z - light.Position.z;
        const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double u[3] = {dx / distance, dy / distance, dz / distance};
        const double g = light.Brightness / distance;
        const double n[3] = {f.n[0][v], f.n[1][v], f.n[2][v]};
        const double fdot = n[0] * u[0] + n[1] * u[1] + n[2] * u[2];
        const std::int64_t w = SeenAmountX87(
            RoundToInt64(fdot * g * double(call.terms.diffusion)), f.cosine[v], call.twoSided);
        for (int c = 0; c < 3; ++c)
            sums.diffuse[c][v] += double((k[c] * w) >> 16);
        if (!call.highlights)
            continue;
        double h = 0;
        for (int i = 0; i < 3; ++i)
            h += (u[i] - (fdot / 32768) * n[i]) * f.e[i][v];
        const std::int64_t s = SpecularX87(RoundToInt64(h), call.terms.specular);
        for (int c = 0; c < 3; ++c)
            sums.specular[c][v] += double((k[c] * s) >> 16);
    }
}

void FinishVertexX87(const CallX87& call, const std::int64_t* diffuse,
                     const std::int64_t* specular, double cosine,
                     const Y3DFloatVector4& position, Y3DColor& colour) {
    const SurfaceTerms& t = call.terms;
    Lanes a{}, b{};
    for (int c = 0; c < 3; ++c) {
        const std::int64_t d = diffuse[c];
        a[c] = t.shadeMul[c] + (((Channel(colour.rgbMul, c) - t.shadeMul[c]) * d) >> 8);
        b[c] = specular[c] + t.shadeOffset[c] +
               (((Channel(colour.rgbAdd, c) - t.shadeOffset[c]) * d) >> 8);
    }
    ApplyFog(call.context, position.z, a, b, 3);
    ApplyTransparency(call.surface, call.step, cosine, a, b, 3);
    for (int c = 0; c < 3; ++c)
        b[c] += std::max<std::int64_t>(0, a[c] - 255);
    colour.rgbMul = Pack(a, 3, colour.rgbMul);
    colour.rgbAdd = Pack(b, 3, colour.rgbAdd);
}

// FinishVertexX87 for a call that packsInWords: the same integers in 32-bit lanes, the
// multiplier beyond 255 added to the offset, the fourth bytes kept. `diffuse` holds the
// three sums in words 0-2, `specular` in 32-bit lanes 0-2.
Y3DColor CombinePackedX87(const SurfaceTerms& t, __m128i diffuse, __m128i specular,
                          Y3DColor colour) {
    const LitLanes l = CombineLanes(t, diffuse, specular, colour);
    const Y3DColor lit = PackLanes(l.lit, _mm_add_epi32(l.added, Beyond(l.lit, 255)));
    constexpr std::uint32_t kKept = 0xFF000000;
    return {(lit.rgbMul & ~kKept) | (colour.rgbMul & kKept),
            (lit.rgbAdd & ~kKept) | (colour.rgbAdd & kKept)};
}

// CombineLanes of two vertexes, one to each half of a 256-bit register: each half holds a
// vertex's bytes a in words 0-3 and b in 4-7 (`pair`), its diffuse in words 0-3 and again in
// 4-7 (`d`) and its specular in 32-bit lanes (`s`).
struct LitPairs {
    __m256i lit, added;
};
[[KMW_WIDE_LANES, gnu::always_inline]] inline LitPairs
CombinePairLanes(const SurfaceTerms& t, __m256i pair, __m256i d, __m256i s) {
    const __m256i zero = _mm256_setzero_si256();
    // Each half: the multiplier's shade in words 0-3 and the offset's in 4-7, and each of
    // them in 32-bit lanes.
    const __m256i shade = _mm256_broadcastsi128_si256(t.shadeWords);
    const __m256i mul = _mm256_unpacklo_epi16(shade, zero);
    const __m256i offset = _mm256_unpackhi_epi16(shade, zero);
    const __m256i around = _mm256_sub_epi16(pair, shade);
    const __m256i lo = _mm256_mullo_epi16(around, d), hi = _mm256_mulhi_epi16(around, d);
    return {_mm256_add_epi32(mul, _mm256_srai_epi32(_mm256_unpacklo_epi16(lo, hi), 8)),
            _mm256_add_epi32(
                s, _mm256_add_epi32(offset, _mm256_srai_epi32(_mm256_unpackhi_epi16(lo, hi), 8)))};
}

// max(0, x - limit) in 32-bit lanes.
[[KMW_WIDE_LANES, gnu::always_inline]] inline __m256i Beyond(__m256i x, int limit) {
    const __m256i excess = _mm256_sub_epi32(x, _mm256_set1_epi32(limit));
    return _mm256_andnot_si256(_mm256_srai_epi32(excess, 31), excess);
}

// Both halves' pairs saturated to bytes, side by side.
[[KMW_WIDE_LANES, gnu::always_inline]] inline __m128i PackPairs(__m256i lit, __m256i added) {
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(lit, added), _mm256_setzero_si256());
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
}

// CombinePackedX87 of vertexes two at a time, the same integers lane for lane; `diffuse` and
// `specular` are the vertexes' columns.
[[KMW_WIDE_LANES]] void CombinePairsX87(const SurfaceTerms& t, const __m128i* diffuse,
                                        const __m128i* specular, Y3DColor* colours, int pairs) {
    const __m128i kept = _mm_set1_epi32(std::int32_t(0xFF000000u));
    for (int k = 0; k < 2 * pairs; k += 2) {
        const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + k));
        const __m256i d = _mm256_set_m128i(_mm_packs_epi32(diffuse[k + 1], diffuse[k + 1]),
                                           _mm_packs_epi32(diffuse[k], diffuse[k]));
        const LitPairs l = CombinePairLanes(t, _mm256_cvtepu8_epi16(two), d,
                                            _mm256_set_m128i(specular[k + 1], specular[k]));
        const __m128i both = PackPairs(l.lit, _mm256_add_epi32(l.added, Beyond(l.lit, 255)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + k),
                         _mm_or_si128(_mm_andnot_si128(kept, both), _mm_and_si128(kept, two)));
    }
}

// Rows of sums as 32-bit integers, a channel each, as each vertex's three channels (and a 0).
[[gnu::always_inline]] inline void ColumnsOfWords(const __m128i (&rows)[3], __m128i* columns) {
    __m128 r[4];
    for (int c = 0; c < 3; ++c)
        r[c] = _mm_castsi128_ps(rows[c]);
    r[3] = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    for (int v = 0; v < kBlock; ++v)
        columns[v] = _mm_castps_si128(r[v]);
}

// Rows of sums within 32 bits as each vertex's three channels in 32-bit lanes (and a 0).
void ColumnsOf(const double (&rows)[3][kBlock], __m128i* columns) {
    __m128i words[3];
    for (int c = 0; c < 3; ++c)
        words[c] = _mm_unpacklo_epi64(_mm_cvtpd_epi32(_mm_loadu_pd(rows[c])),
                                      _mm_cvtpd_epi32(_mm_loadu_pd(rows[c] + 2)));
    ColumnsOfWords(words, columns);
}

// A block's vertexes combined for a call that packsInWords, each vertex a pair of columns.
[[gnu::always_inline]] inline void CombineColumnsX87(const CallX87& call, const __m128i* diffuse,
                                                     const __m128i* specular, Y3DColor* colours,
                                                     int count) {
    int v = 0;
    if (call.wide) {
        CombinePairsX87(call.terms, diffuse, specular, colours, count / 2);
        v = count & ~1;
    }
    for (; v < count; ++v)
        colours[v] = CombinePackedX87(call.terms, _mm_packs_epi32(diffuse[v], diffuse[v]),
                                      specular[v], colours[v]);
}

// Whether every diffuse and specular sum of the call's lights stays within 16 bits: each
// light adds 0 to 16 times its colour to the diffuse and 0 to its colour to the specular.
template <class Light>
void WidenBounds(const Light* lights, std::int32_t count, int c, std::int64_t* low,
                 std::int64_t* high) {
    for (std::int32_t j = 0; j < count; ++j) {
        const std::int64_t k = lights[j].Colour[c];
        low[0] += std::min<std::int64_t>(0, 16 * k), high[0] += std::max<std::int64_t>(0, 16 * k);
        low[1] += std::min<std::int64_t>(0, k), high[1] += std::max<std::int64_t>(0, k);
    }
}
bool SumsFitWords(const RendererContext* context, const SurfaceTerms& t) {
    for (int c = 0; c < 3; ++c) {
        std::int64_t low[2] = {t.ambient[c], 0}, high[2] = {t.ambient[c], 0};
        WidenBounds(context->DirectionalLights, context->DirectionalCount, c, low, high);
        WidenBounds(context->PointLights, context->PointCount, c, low, high);
        for (int i = 0; i < 2; ++i)
            if (low[i] < INT16_MIN || high[i] > INT16_MAX)
                return false;
    }
    return true;
}

CallX87 CallOfX87(const RendererContext* context, const Y3DSurfaceAttribute* surface) {
    CallX87 call{context, surface, TermsOf(context, surface), ChooseX87(surface),
                 !(surface->nShadingFlags & SurfaceOneSided), false, false, WideLanes()};
    call.highlights = call.terms.specular > 0;
    call.packsInWords = context->FogScale == 0.0f && call.step.formula == Transparency::None &&
                        CombinesInWords(call.terms) && SumsFitWords(context, call.terms);
    return call;
}

// DirectionalBlockX87 in two-lane registers and in four-lane ones: everything it calls is
// inlined into each.
[[gnu::flatten]] void DirectionalNarrowX87(const CallX87& call, const Y3DFloatVector4* normals,
                                           const Y3DFloatVector4* views, int count,
                                           FramesX87& frames, SumsX87& sums) {
    DirectionalBlockX87<Double4>(call, normals, views, count, frames, sums);
}
[[gnu::flatten, KMW_WIDE_LANES]] void
DirectionalWideX87(const CallX87& call, const Y3DFloatVector4* normals,
                   const Y3DFloatVector4* views, int count, FramesX87& frames, SumsX87& sums) {
    DirectionalBlockX87<Quad>(call, normals, views, count, frames, sums);
}
// A block of a wide call that packsInWords, with directional lights only: its sums go from
// the lanes to the columns, never stored as doubles.
[[KMW_WIDE_LANES, gnu::always_inline]] inline void
LitBlockWideX87(const CallX87& call, const Y3DFloatVector4* normals, const Y3DFloatVector4* views,
                Y3DColor* colours, int count) {
    FramesX87 frames;
    Quad diffuse[3], specular[3];
    DirectionalLanesOfBlockX87<Quad>(call, normals, views, count, frames, diffuse, specular);
    __m128i rows[2][3], columns[2][kBlock];
    for (int c = 0; c < 3; ++c) {
        rows[0][c] = _mm256_cvtpd_epi32(diffuse[c].v);
        rows[1][c] = _mm256_cvtpd_epi32(specular[c].v);
    }
    ColumnsOfWords(rows[0], columns[0]);
    ColumnsOfWords(rows[1], columns[1]);
    CombineColumnsX87(call, columns[0], columns[1], colours, count);
}
// Every block of such a call in one routine.
[[gnu::flatten, KMW_WIDE_LANES]] void LitWideX87(const CallX87& call,
                                                 const Y3DFloatVector4* normals,
                                                 const Y3DFloatVector4* positions,
                                                 Y3DColor* colours, std::int32_t count) {
    for (std::int32_t k = 0; k < count; k += kBlock)
        LitBlockWideX87(call, normals + k, positions + k, colours + k,
                        std::min<std::int32_t>(kBlock, count - k));
}
void DirectionalX87(const CallX87& call, const Y3DFloatVector4* normals,
                    const Y3DFloatVector4* views, int count, FramesX87& frames, SumsX87& sums) {
    if (call.wide)
        DirectionalWideX87(call, normals, views, count, frames, sums);
    else
        DirectionalNarrowX87(call, normals, views, count, frames, sums);
}

// Up to four vertexes, light by light.
void LightBlockX87(const CallX87& call, const Y3DFloatVector4* normals,
                   const Y3DFloatVector4* positions, Y3DColor* colours, int count) {
    const RendererContext* context = call.context;
    FramesX87 frames;
    SumsX87 sums;
    DirectionalX87(call, normals, positions, count, frames, sums);
    for (std::int32_t j = 0; j < context->PointCount; ++j)
        PointX87(call, context->PointLights[j], positions, frames, count, sums);
    if (call.packsInWords) {
        __m128i diffuse[kBlock], specular[kBlock];
        ColumnsOf(sums.diffuse, diffuse);
        ColumnsOf(sums.specular, specular);
        CombineColumnsX87(call, diffuse, specular, colours, count);
        return;
    }
    for (int v = 0; v < count; ++v) {
        std::int64_t diffuse[3], specular[3];
        for (int c = 0; c < 3; ++c) {
            diffuse[c] = std::int64_t(sums.diffuse[c][v]);
            specular[c] = std::int64_t(sums.specular[c][v]);
        }
        FinishVertexX87(call, diffuse, specular, frames.cosine[v], positions[v], colours[v]);
    }
}

} // namespace

namespace lighting {

void DirectionalSumsX87(const RendererContext* context, const Y3DSurfaceAttribute* surface,
                        const Y3DFloatVector4* normals, const Y3DFloatVector4* views, int count,
                        SumsX87& sums) {
    FramesX87 frames;
    DirectionalX87(CallOfX87(context, surface), normals, views, count, frames, sums);
}

} // namespace lighting

namespace {

// What every vertex of one call shares.
struct CallSSE {
    CallSSE(const RendererContext* c, const Y3DSurfaceAttribute* s, const float* p)
        : context(c), surface(s), plane(p), terms(TermsOf(c, s)),
          step(ChooseSSE(s->nShadingFlags, s)), environment(EnvironmentImage(c, s)) {
        lights.oneSided = s->nShadingFlags & SurfaceOneSided;
        lights.diffusion = std::clamp<std::int64_t>(terms.diffusion, 0, kMaxFactorSSE);
        lights.highlight = HighlightOf(std::clamp<std::int64_t>(terms.specular, 0, kMaxFactorSSE),
                                       s->nSpecularSize);
        for (int c = 0; c < kLanes; ++c)
            lights.ambient[c] = Saturate16(terms.ambient[c]);
        lights.shadowMaps = true;
        packsInWords = !environment && c->FogScale == 0.0f &&
                       step.formula == Transparency::None && CombinesInWords(terms);
        wide = WideLanes();
    }
    const RendererContext* context;
    const Y3DSurfaceAttribute* surface;
    const float* plane;
    SurfaceTerms terms;
    TransparencyStep step;
    const DAVImageInfo* environment;
    LightsOfCall lights;
    bool packsInWords; // nothing between the light and the packing
    bool wide;         // vertexes combined two to a 256-bit register
};

void FinishVertexSSE(const CallSSE& call, const BlockSums& sums, int k,
                     const Y3DFloatVector4& position, Y3DColor& colour) {
    if (call.packsInWords) {
        colour = CombinePacked(call.terms, sums.diffuse[k], sums.specular[k], colour);
        return;
    }
    Lanes a, b, diffuse, specular;
    Widen(sums.diffuse[k], diffuse);
    Widen(sums.specular[k], specular);
    for (int c = 0; c < kLanes; ++c)
        a[c] = Channel(colour.rgbMul, c), b[c] = Channel(colour.rgbAdd, c);
    if (call.environment)
        MapEnvironment(call.context, call.environment,
                       {sums.normal[0][k], sums.normal[1][k], sums.normal[2][k]},
                       {sums.view[0][k], sums.view[1][k], sums.view[2][k]}, a, b);
    CombineLight(call.terms, diffuse, specular, a, b);
    ApplyFog(call.context, position.z, a, b, kLanes);
    ApplyTransparency(call.surface, call.step, sums.cosine[k], a, b, kLanes);
    colour.rgbMul = Pack(a, kLanes, 0);
    colour.rgbAdd = Pack(b, kLanes, 0);
}

// CombinePacked of a block's vertexes two at a time, the same integers lane for lane.
[[KMW_WIDE_LANES]] void CombinePairsSSE(const SurfaceTerms& t, const BlockSums& sums,
                                        Y3DColor* colours, int pairs) {
    for (int k = 0; k < 2 * pairs; k += 2) {
        const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + k));
        // The two vertexes' diffuse sums, each in words 0-3 of its own.
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.diffuse[k]));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.specular[k]));
        const LitPairs l =
            CombinePairLanes(t, _mm256_cvtepu8_epi16(two),
                             _mm256_set_m128i(_mm_unpackhi_epi64(d, d), _mm_unpacklo_epi64(d, d)),
                             _mm256_cvtepi16_epi32(s));
        const __m256i beyond = Beyond(_mm256_cvtepi16_epi32(d), 256);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + k),
                         PackPairs(l.lit, _mm256_add_epi32(l.added, beyond)));
    }
}

// Every block of a wide call that packs in words, each summed and combined in one routine:
// no call between the sums and the combining, nor from one block to the next.
[[gnu::flatten, KMW_WIDE_LANES]] void LightPackedWide(const CallSSE& call,
                                                      const Y3DFloatVector4* normals,
                                                      const Y3DFloatVector4* positions,
                                                      Y3DColor* colours, std::int32_t count) {
    for (std::int32_t k = 0; k < count; k += kBlock) {
        const int n = std::min<std::int32_t>(kBlock, count - k);
        BlockSums sums;
        lighting::SumLanes<Quad>(call.context, call.lights, normals + k, positions + k,
                                 positions + k, call.plane, n, sums);
        CombinePairsSSE(call.terms, sums, colours + k, n / 2);
        for (int v = n & ~1; v < n; ++v)
            colours[k + v] =
                CombinePacked(call.terms, sums.diffuse[v], sums.specular[v], colours[k + v]);
    }
}

// Up to four vertexes, their lights summed four lanes at once (a wide call that packs in
// words goes through LightPackedWide).
void LightBlockSSE(const CallSSE& call, const Y3DFloatVector4* normals,
                   const Y3DFloatVector4* positions, Y3DColor* colours, int count) {
    BlockSums sums;
    SumBlockLights(call.context, call.lights, normals, positions, positions, call.plane, count,
                   sums);
    for (int k = 0; k < count; ++k)
        FinishVertexSSE(call, sums, k, positions[k], colours[k]);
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
    const CallX87 call = CallOfX87(context, surface);
    if (call.packsInWords && call.wide && context->PointCount == 0) {
        LitWideX87(call, normals, positions, colours, count);
        return 0;
    }
    for (std::int32_t k = 0; k < count; k += kBlock)
        LightBlockX87(call, normals + k, positions + k, colours + k,
                      std::min<std::int32_t>(kBlock, count - k));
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
    if (call.packsInWords && call.wide) {
        LightPackedWide(call, normals, positions, colours, count);
        return 0;
    }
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
