// Secondary rays from a shaded point: shadow rays toward a light (opaque or coloured
// through what they cross), and one refraction and one reflection ray whose hits are
// shaded again with one level less.
#include "render/RayTrace.h"
#include "render/RendererRoutines.h"
#include "render/SurfaceShading.h"
#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr std::uint32_t kShadowStartShift = 10;   // |z| / 1024
constexpr std::uint32_t kSecondaryStartShift = 9; // |z| / 512
constexpr std::uint32_t kMantissaBits = 23;
// Shadow factors are fixed point with 16384 as 1.0; the coloured ones end at most one step below
// it.
constexpr std::int32_t kFactorOne = 16384;
constexpr std::int32_t kFactorMost = 16383;
constexpr std::int32_t kChannels = 3;
constexpr std::uint32_t SurfaceTextureDeepnessOff = 0x02;
constexpr std::int32_t kFullWeight = 65535;
constexpr std::int32_t kFullReflection = 256;

// |z| / 2^shift by lowering the exponent; 0 when that would underflow.
float StartDistance(float z, std::uint32_t shift) {
    // Dropping the sign bit gives |z|. For z = -2048 and shift 10 the exponent falls by ten and
    // the result is 2.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(z) & 0x7FFFFFFF;
    const std::uint32_t step = shift << kMantissaBits;
    return bits > step ? std::bit_cast<float>(bits - step) : 0.0f;
}

float Dot3(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

std::int32_t Channel(std::uint32_t word, int c) {
    return std::int32_t((word >> (8 * c)) & 0xFF);
}

// The query's ray, started off the surface on the side it leaves.
TraceRay StartRay(const TraceSource& source, const float* direction, float eps) {
    // The normal's x, y and z are read as an array of three, here and in the functions below.
    const float* n = &source.Normal.x;
    // The start moves along the normal to the side the ray heads for, so a ray going into the
    // surface starts behind it. The direction is copied unchanged and must already have unit
    // length.
    const float side = Dot3(n, direction) < 0 ? -eps : eps;
    TraceRay ray{};
    for (int k = 0; k < 3; ++k) {
        ray.Origin[k] = source.Position[k] + n[k] * side;
        ray.Direction[k] = direction[k];
    }
    return ray;
}

RayQuery ShadowQuery(const TraceSource& source, TraceHit* hits, std::int32_t capacity,
                     float length) {
    // The source triangle is ignored by index, and the rest of its mesh is tested only from the
    // start distance on.
    RayQuery query{StartDistance(source.Position[2], kShadowStartShift),
                   length,
                   source.Mesh,
                   source.Triangle,
                   nullptr,
                   0,
                   capacity,
                   hits};
    // Skipping the whole mesh, not just the one triangle, keeps it from casting any shadow on
    // itself.
    if (source.Mesh && (source.Mesh->SurfaceFlags & SurfaceNoSelfShadow))
        query.SkippedMesh = source.Mesh;
    return query;
}

bool CanCastShadows(const RendererContext* context, std::int32_t depth) {
    // The depth check also ends the recursion: points shaded at level 0 send no shadow rays.
    return depth > 0 && context->ShadowCasters.GroupTableLength > 0;
}

// What one crossed surface lets through, 0..256 per channel.
void Transmission(RendererContext* context, const TraceHit& hit, const float* direction,
                  std::int32_t* out) {
    SurfacePoint point;
    GetSurfacePoint(context, &point, hit);
    const bool textured =
        (point.Flags & SurfaceTextured) && point.Surface && point.Surface->Textures[0];
    // A textured surface lets through the inverse of its texel's alpha, the same for all three
    // channels; otherwise each channel of the multiplying colour is used.
    for (int c = 0; c < kChannels; ++c)
        out[c] = textured ? 255 - std::int32_t(point.Texel >> 24) : Channel(point.Colour.rgbMul, c);
    const float cosine = Dot3(&point.Normal.x, direction);
    // Wide, as a model file may give any transparency and deepness.
    std::int64_t through = point.Transparency;
    // The square makes the sign of the cosine irrelevant, so it does not matter from which side
    // the ray crosses. Deepness counts most for a ray along the normal and not at all edge-on.
    if (!(textured && (point.Flags & SurfaceTextureDeepnessOff)))
        through += RoundToInt64(double(float(point.Deepness) * cosine * cosine));
    // With nothing to add, the values set above stand.
    if (through <= 0)
        return;
    const auto keep = std::int32_t(std::max<std::int64_t>(256 - through, 0));
    // Each channel moves toward 256 as `through` grows. From 0 with through = 64, keep is 192 and
    // the result is 256 - 192 = 64; from 256 upward, keep is 0 and everything passes.
    for (int c = 0; c < kChannels; ++c)
        out[c] = 256 + (((out[c] - 256) * keep) >> 8);
}

} // namespace

bool FindShadowOccluder(RendererContext* context, const TraceSource& source, const float* toLight,
                        float length, std::int32_t depth, float* distance) {
    if (!CanCastShadows(context, depth))
        return false;
    TraceHit hit;
    // Room for one hit makes the query keep just the nearest, and its limit tightens with each
    // find. `length` stops the search at the light, so nothing behind it casts a shadow.
    RayQuery query = ShadowQuery(source, &hit, 1, length);
    const TraceList& casters = context->ShadowCasters;
    IntersectGroupList(casters.GroupTable, casters.GroupTableLength, &query,
                       StartRay(source, toLight, query.Minimum));
    // `distance` is written only when the result is true.
    if (query.HitCount == 0)
        return false;
    *distance = hit.Distance;
    return true;
}

ShadowScale OpaqueShadowScale(const RendererContext* context, float distance) {
    // Beyond the shadow distance an occluder no longer darkens.
    const float kept = std::min(context->Trace.ShadowFade * distance, 1.0f);
    return {kept, std::int32_t(std::nearbyint(float(kFactorOne) * kept))};
}

bool ColouredShadow(RendererContext* context, const TraceSource& source, const float* toLight,
                    float length, std::int32_t depth, std::int32_t* factors) {
    if (!CanCastShadows(context, depth))
        return false;
    TraceHit hits[kMaxTraceHits];
    // Deeper levels may look through more surfaces, within the size of the local array. If more
    // are crossed, the nearest ones are kept.
    const std::int32_t capacity =
        std::clamp(depth + context->Trace.ExtraHits, std::int32_t{1}, kMaxTraceHits);
    RayQuery query = ShadowQuery(source, hits, capacity, length);
    const TraceList& casters = context->ShadowCasters;
    IntersectGroupList(casters.GroupTable, casters.GroupTableLength, &query,
                       StartRay(source, toLight, query.Minimum));
    // The factors are set only past the check above; on that early return the caller's values stay
    // untouched.
    std::fill_n(factors, kChannels, kFactorOne);
    const float fade = context->Trace.ShadowFade, reach = context->Trace.ShadowDistance;
    for (std::int32_t h = 0; h < query.HitCount; ++h) {
        std::int32_t through[kChannels];
        Transmission(context, hits[h], toLight, through);
        const float t = hits[h].Distance;
        // Each crossed surface multiplies the running factor. With fade 0.01, reach 100 and t =
        // 50, an opaque surface gives 0.5 and turns 16384 into 8192, while one with through = 256
        // gives 1 and changes nothing.
        for (int c = 0; c < kChannels; ++c)
            factors[c] = std::int32_t(std::nearbyint(
                fade * (t + float(through[c]) * (reach - t) / 256) * float(factors[c])));
    }
    // An opaque hit beyond the reach can give a multiplier above 1, so the product is bounded only
    // here, after all hits.
    for (int c = 0; c < kChannels; ++c)
        factors[c] = std::clamp(factors[c], 0, kFactorMost);
    return query.HitCount > 0;
}

namespace {

bool FacesAway(const SurfacePoint& point, const TraceRay& ray) {
    // A face seen exactly edge-on counts as facing away too. The interpolated normal decides, not
    // the face normal.
    return (point.Flags & SurfaceOneSided) && Dot3(&point.Normal.x, ray.Direction) >= 0;
}

// The first surface along the ray within the secondary distance (then the background at
// any distance), passing one-sided faces seen from behind; false when none.
bool SearchSecondary(RendererContext* context, const TraceSource& source, const float* direction,
                     std::int32_t depth, TraceHit* hit, SurfacePoint* point) {
    // `depth` limits the attempts as well as the recursion, so a ray through many one-sided faces
    // seen from behind may end with false. `hit` and `point` may have been written even then.
    const float eps = StartDistance(source.Position[2], kSecondaryStartShift);
    TraceRay ray = StartRay(source, direction, eps);
    RayQuery query{eps, 0, source.Mesh, source.Triangle, nullptr, 0, 1, hit};
    const TraceList& targets = context->RayTargets;
    const TraceList& background = context->BackgroundTargets;
    for (std::int32_t attempt = 0; attempt < depth; ++attempt) {
        // Set on every attempt, because the background search raises it. It is measured from the
        // current origin, so a moved ray gets the full distance again.
        query.Maximum = context->Trace.SecondaryDistance;
        IntersectGroupList(targets.GroupTable, targets.GroupTableLength, &query, ray);
        // The background is searched only when no target was hit, so it never covers a nearer
        // surface.
        if (query.HitCount == 0) {
            query.Maximum = FarDistance();
            IntersectGroups(background.Groups, background.Count, &query, ray);
        }
        if (query.HitCount == 0)
            return false;
        GetSurfacePoint(context, point, *hit);
        if (!FacesAway(*point, ray))
            return true;
        // The ray goes on from the hit itself. The minimum can be 0 because the triangle just
        // passed is ignored by index, which lets a face of the same mesh close behind it still be
        // found.
        std::copy_n(hit->Point, 3, ray.Origin);
        query.Minimum = 0;
        query.IgnoredMesh = hit->Mesh;
        query.IgnoredTriangle = hit->Triangle;
    }
    return false;
}

// The hit's own colour pair, lit and traced again with one level less.
Y3DColor ShadeHit(RendererContext* context, const TraceHit& hit, const SurfacePoint& point,
                  const float* eye, std::int32_t depth) {
    // A copy is shaded, so the caller's surface point keeps its unlit colour.
    Y3DColor colour = point.Colour;
    const Y3DFloatVector4 position{hit.Point[0], hit.Point[1], hit.Point[2], 0};
    const Y3DFloatVector4& face = point.FaceNormal;
    // The hit triangle travels with the origin, as rays sent from this point need to know which
    // triangle to ignore.
    const ShadeOrigin origin{
        {eye[0], eye[1], eye[2], 0}, {face.x, face.y, face.z, face.w}, hit.Mesh, hit.Triangle};
    renderer_sse::ShadePoints(context, point.Surface, &point.Normal, &position, &colour,
                              &point.Texel, 1, origin, depth);
    return colour;
}

std::uint32_t Pack(const std::int32_t* channels) {
    std::uint32_t word = 0;
    // Clamping before the shift keeps a channel above 255 from spilling into its neighbour.
    for (int c = 0; c < 4; ++c)
        word |= std::uint32_t(std::clamp(channels[c], 0, 255)) << (8 * c);
    return word;
}

void Refract(RendererContext* context, const TraceSource& source,
             const Y3DSurfaceAttribute* surface, const float* view, Y3DColor* colour,
             std::int32_t depth) {
    // The shading leaves the fourth channel 0 on surfaces that are not seen through: only
    // the colour channels decide, so a refracting surface needs no transparency.
    for (int c = 0; c < kChannels; ++c)
        if (Channel(colour->rgbMul, c) < 1)
            return;
    const float* n = &source.Normal.x;
    const float index = surface->nRefraction, cosine = Dot3(n, view);
    // The view direction is bent by adding a multiple of the normal, not by Snell's law; an index
    // of 0 leaves it straight.
    float t[3] = {view[0] - index * n[0], view[1] - index * n[1], view[2] - index * n[2]};
    const float length = std::sqrt(Dot3(t, t));
    const float bent = -index * Dot3(t, n);
    // Equal signs mean the bend has turned the ray back to the side it came from: index 0.5 and
    // cosine 0.25 give t·n = -0.25 and bent = 0.125. signbit tells -0 from +0, so an index of 0
    // still passes. The negated comparison also catches a NaN length.
    if (!(length > 0) || std::signbit(bent) == std::signbit(cosine))
        return;
    for (float& v : t)
        v /= length;
    TraceHit hit;
    SurfacePoint point;
    if (SearchSecondary(context, source, t, depth, &hit, &point)) {
        const Y3DColor seen = ShadeHit(context, hit, point, source.Position, depth - 1);
        std::int32_t b[4];
        // What is seen through the surface is scaled by its multiplying colour and added: 10 +
        // (128 * 200 >> 8) = 110.
        for (int c = 0; c < 4; ++c)
            b[c] = Channel(colour->rgbAdd, c) +
                   ((Channel(colour->rgbMul, c) * Channel(seen.rgbAdd, c)) >> 8);
        colour->rgbAdd = Pack(b);
    }
    // What lies behind is now part of the added colour, so the multiplier must go or it would be
    // let through twice. It is cleared even when the ray found nothing.
    colour->rgbMul = 0;
}

void Reflect(RendererContext* context, const TraceSource& source,
             const Y3DSurfaceAttribute* surface, const float* view, Y3DColor* colour,
             std::int32_t depth) {
    const float* n = &source.Normal.x;
    const float twice = 2 * Dot3(n, view);
    // The part of the view along the normal is reversed; with a unit normal the result has unit
    // length, as the queries need.
    const float r[3] = {view[0] - twice * n[0], view[1] - twice * n[1], view[2] - twice * n[2]};
    TraceHit hit;
    SurfacePoint point;
    if (!SearchSecondary(context, source, r, depth, &hit, &point))
        return;
    const Y3DColor seen = ShadeHit(context, hit, point, source.Position, depth - 1);
    // A model file may give any reflectivity; beyond 256 the products would overflow.
    const std::int32_t reflectivity = std::clamp(surface->nReflection, 0, kFullReflection);
    std::int32_t b[4];
    for (int c = 0; c < 4; ++c) {
        // The fourth channel gets weight 0, so it takes nothing from the reflection.
        const std::int32_t weight = c < kChannels ? reflectivity : 0;
        // The less the reflected surface lets through, the more it replaces the own colour. At
        // weight 256 the product is at most 65280, so `kept` cannot go negative. With reflectivity
        // 128, own 200, reflected 100 and a multiplier of 0, kept is 16447 and the sum 100 + 50 =
        // 150.
        const std::int32_t kept = (kFullWeight - (255 - Channel(seen.rgbMul, c)) * weight) >> 1;
        b[c] = ((2 * Channel(colour->rgbAdd, c) * kept) >> 16) +
               ((Channel(seen.rgbAdd, c) * weight) >> 8);
    }
    colour->rgbAdd = Pack(b);
}

} // namespace

void TraceSecondaryRays(RendererContext* context, const TraceSource& source, const float* eye,
                        const Y3DSurfaceAttribute* surface, std::uint32_t flags, Y3DColor* colour,
                        std::int32_t depth) {
    // Level 0 ends the chain of secondary rays; shading a hit passes one level less each time.
    if (depth <= 0 || !surface)
        return;
    float view[3] = {source.Position[0] - eye[0], source.Position[1] - eye[1],
                     source.Position[2] - eye[2]};
    const float length = std::sqrt(Dot3(view, view));
    // A point at the eye has no view direction, and a NaN length fails the test as well.
    if (!(length > 0))
        return;
    for (float& v : view)
        v /= length;
    // Refraction goes first because reflection weakens the added colour, which by then includes
    // what was seen through the surface.
    if (flags & SurfaceRefracts)
        Refract(context, source, surface, view, colour, depth);
    if ((flags & SurfaceReflects) && surface->nReflection > 0)
        Reflect(context, source, surface, view, colour, depth);
}
