// Traced drawing: one primary ray per pixel over rows claimed from a band, consecutive
// pixels on one triangle shaded together. Several threads may trace one master's band;
// another thread may stop them or watch the count.
#include "render/RayTrace.h"
#include "render/RendererRoutines.h"
#include "render/SurfaceShading.h"

#include <atomic>
#include <cmath>

namespace {

// Every shaded pixel gets a full top byte, while a pixel whose ray finds nothing is stored as 0.
constexpr std::uint32_t kOpaquePixel = 0xFF000000;
// A share of the hit point's distance from the view origin: a hit 512 units away gives a nudge of
// 0.5.
constexpr float kPassNudge = 1.0f / 1024;

// The word is a plain integer in the context, so each access that may race with another thread has
// to go through an atomic view like this one.
std::atomic_ref<std::uint32_t> AbortWordOf(RendererContext* context) {
    return std::atomic_ref<std::uint32_t>(context->AbortWord);
}
std::atomic_ref<std::uint32_t> TracedPixelsOf(RendererContext* context) {
    return std::atomic_ref<std::uint32_t>(context->TracedPixels);
}

// The colour pairs of the batch, only ever accessed as pairs.
Y3DColor* BatchColours(RendererContext* context) {
    return reinterpret_cast<Y3DColor*>(context->TraceColours);
}

// Without a master, `context` and `owner` are the same object.
struct RowTracer {
    RendererContext* context; // whose buffers and destination
    RendererContext* owner;   // whose band, claims, abort word and count
    std::uint32_t* row;
    // The pending batch: pixels from `first` on, all on one triangle.
    std::int32_t first = 0;
    std::int32_t count = 0;
    RenderPrimitive* mesh = nullptr;
    std::int32_t triangle = -1;
    Y3DFloatVector4 plane{};
};

void ShadeBatch(RowTracer& t) {
    if (t.count == 0)
        return;
    RendererContext* context = t.context;
    Y3DColor* colours = BatchColours(context);
    // The origin is zero because primary rays start at the view origin.
    const ShadeOrigin origin{
        {0, 0, 0, 0}, {t.plane.x, t.plane.y, t.plane.z, t.plane.w}, t.mesh, t.triangle};
    renderer_sse::ShadePoints(context, t.mesh->Surface, context->TraceNormals,
                              context->TracePositions, colours, context->TraceTexels, t.count,
                              origin, context->Trace.RecursionDepth);
    for (std::int32_t k = 0; k < t.count; ++k)
        t.row[t.first + k] = colours[k].rgbAdd | kOpaquePixel;
    // Added to the owner, so the pixels of all threads on one band sum into a single count.
    TracedPixelsOf(t.owner).fetch_add(std::uint32_t(t.count), std::memory_order_relaxed);
    t.count = 0;
}

// The batch must be shaded before its triangle changes, since one mesh, triangle and plane serve
// all its pixels. It can grow to a full band row, so the trace arrays need that much room.
void AddToBatch(RowTracer& t, std::int32_t x, const TraceHit& hit, const SurfacePoint& point) {
    if (t.count > 0 && (hit.Mesh != t.mesh || hit.Triangle != t.triangle))
        ShadeBatch(t);
    if (t.count == 0) {
        t.first = x;
        t.mesh = hit.Mesh;
        t.triangle = hit.Triangle;
        t.plane = point.FaceNormal;
    }
    RendererContext* context = t.context;
    context->TracePositions[t.count] = {hit.Point[0], hit.Point[1], hit.Point[2], 0};
    context->TraceNormals[t.count] = point.Normal;
    BatchColours(context)[t.count] = point.Colour;
    context->TraceTexels[t.count] = point.Texel;
    ++t.count;
}

// The background is searched only when the targets give no hit, so it never competes with them by
// distance.
bool Nearest(RendererContext* context, RayQuery* query, const TraceRay& ray) {
    const TraceList& targets = context->RayTargets;
    IntersectGroupList(targets.GroupTable, targets.GroupTableLength, query, ray);
    if (query->HitCount == 0)
        IntersectGroups(context->BackgroundTargets.Groups, context->BackgroundTargets.Count, query,
                        ray);
    return query->HitCount > 0;
}

// A positive dot product means the normal points along the ray: normal (0, 0, 1) and direction (0,
// 0, 1) give 1, a rear view.
bool SeenFromBehind(const SurfacePoint& point, const TraceRay& ray) {
    return (point.Flags & SurfaceOneSided) && point.Normal.x * ray.Direction[0] +
                                                      point.Normal.y * ray.Direction[1] +
                                                      point.Normal.z * ray.Direction[2] >
                                                  0;
}

// The first surface the ray meets that faces it, passing one-sided faces seen from behind.
bool FirstFacingHit(RendererContext* context, TraceRay ray, TraceHit* hit, SurfacePoint* point) {
    RayQuery query = SingleHitQuery(hit, 0, FarDistance());
    if (!Nearest(context, &query, ray))
        return false;
    GetSurfacePoint(context, point, *hit);
    RenderPrimitive* passed = nullptr;
    for (std::int32_t pass = 0; SeenFromBehind(*point, ray); ++pass) {
        // Too many rear faces count as a miss.
        if (pass == kMaxPassedFaces)
            return false;
        // The first rear face only has its triangle ignored. If the next one is on the same mesh,
        // the whole mesh is named for skipping; if it is on another mesh, the ray restarts just
        // past the hit.
        if (passed == hit->Mesh) {
            query.SkippedMesh = hit->Mesh;
        } else if (passed) {
            const float* p = hit->Point;
            const float nudge = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) * kPassNudge;
            for (int k = 0; k < 3; ++k)
                ray.Origin[k] = p[k] + ray.Direction[k] * nudge;
        }
        passed = hit->Mesh;
        query.IgnoredMesh = hit->Mesh;
        query.IgnoredTriangle = hit->Triangle;
        // The search starts again at full range, because the next surface lies beyond the one just
        // passed.
        query.Maximum = FarDistance();
        if (!Nearest(context, &query, ray))
            return false;
        GetSurfacePoint(context, point, *hit);
    }
    return true;
}

// The ray runs through (x - CentreX, y - CentreY, Focal), scaled to length 1. With centre (320,
// 240) and focal 400, pixel (620, 240) gives (300, 0, 400) / 500 = (0.6, 0, 0.8).
TraceRay PrimaryRay(const RendererContext* context, std::int32_t x, std::int32_t y) {
    const ProjectionRecord& p = context->Projection;
    const float d[3] = {float(x) - p.CentreX, float(y) - p.CentreY, p.Focal};
    const float scale = 1.0f / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return TraceRay{{0, 0, 0}, {d[0] * scale, d[1] * scale, d[2] * scale}};
}

// False when stopped.
bool TraceRow(RowTracer& t, std::int32_t y, const RECT& band) {
    const DAVImageInfo* destination = t.context->Painter.Destination;
    t.row = reinterpret_cast<std::uint32_t*>(destination->Pixels +
                                             std::int64_t(y) * destination->Pitch);
    t.count = 0;
    // Both band edges are inclusive.
    for (std::int32_t x = band.left; x <= band.right; ++x) {
        TraceHit hit;
        SurfacePoint point;
        if (FirstFacingHit(t.context, PrimaryRay(t.context, x, y), &hit, &point)) {
            AddToBatch(t, x, hit, point);
        } else {
            // A batch is written to consecutive pixels from `first`, so a gap must end it;
            // otherwise later hits on the same triangle would land in the wrong columns.
            ShadeBatch(t);
            t.row[x] = 0;
            TracedPixelsOf(t.owner).fetch_add(1, std::memory_order_relaxed);
        }
        // On a stop the pending batch is dropped, neither written nor counted.
        if (AbortWordOf(t.owner).load(std::memory_order_acquire))
            return false;
    }
    // The last batch has to go out before `row` moves to another line.
    ShadeBatch(t);
    return true;
}

// The claims come from the owner, but the buffers and destination are the context's own. Pixels
// are stored as 32-bit words, hence the depth test.
bool CanTrace(const RendererContext* context, const RendererContext* owner) {
    const DAVImageInfo* destination = context->Painter.Destination;
    return owner->RowClaims && context->TracePositions && destination &&
           destination->BitsPerPixel == 32 && destination->Pixels;
}

} // namespace

namespace renderer_sse {

// Returns 0 when no unclaimed row is left, 1 when tracing is impossible and 2 when stopped. After
// 0, other threads may still be working on rows they claimed.
std::int32_t TraceRows(RendererContext* context, RendererContext* master) {
    RendererContext* owner = master ? master : context;
    ResetGroupTable(context->ShadowCasters);
    ResetGroupTable(context->RayTargets);
    if (!CanTrace(context, owner))
        return 1;
    const RECT band = owner->Band;
    RowTracer tracer{context, owner, nullptr};
    for (std::int32_t y = band.top; y <= band.bottom; ++y) {
        if (AbortWordOf(owner).load(std::memory_order_acquire))
            return 2;
        // The exchange returns the old value, so just one thread sees a row as unclaimed. Claims
        // are indexed by absolute y, not from the band's top, and a stopped row stays claimed.
        if (std::atomic_ref<std::uint32_t>(owner->RowClaims[y])
                .exchange(1, std::memory_order_acq_rel) == 1)
            continue;
        if (!TraceRow(tracer, y, band))
            return 2;
    }
    return 0;
}

std::int32_t AbortTrace(RendererContext* context) {
    // Tracers read the word of their owner, so a shared band is stopped through its master.
    AbortWordOf(context).store(1, std::memory_order_release);
    return 0;
}

// The count includes missed pixels. The relaxed load gives a progress figure only and does not
// order the pixel writes for the reader.
std::int32_t GetTraceProgress(RendererContext* context, std::uint32_t* count) {
    *count = TracedPixelsOf(context).load(std::memory_order_relaxed);
    return 0;
}

} // namespace renderer_sse

void ResetGroupTable(TraceList& list) {
    if (!list.GroupTable)
        return;
    // Four entries make a group, rounded up: 5 entries give (5 + 3) / 4 = 2 groups, and an empty
    // list gives 0.
    const std::int32_t groups = (list.Count + 3) / 4;
    for (std::int32_t g = 0; g < groups; ++g)
        list.GroupTable[g] = list.Groups + g;
    list.GroupTableLength = groups;
}
