// ClipAndProject and ProjectVertices: polygons are clipped against the near depth, lit and
// projected; a plane becomes the screen quadrilateral where it is seen; a sprite's centre
// is projected; a mesh is only lit (its faces are clipped as they are drawn).
#include "render/PrepareSteps.h"
#include "render/RenderPrimitive.h"
#include "render/RendererRoutines.h"
#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace {

constexpr float kAxisTiny = 0x1p-16f;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// The lighting and projection routines of a path.
template <RenderPath P> struct PathRoutines {
    static constexpr auto light = &renderer_x87::LightVertices;
    static constexpr auto project = &renderer_x87::ProjectVertices;
};
template <> struct PathRoutines<RenderPath::SSE> {
    static constexpr auto light = &renderer_sse::LightVertices;
    static constexpr auto project = &renderer_sse::ProjectVertices;
};

// ---- near clipping ----

std::int32_t ClippedCount(const RenderPrimitive* p, float nearDepth) {
    std::int32_t count = 0;
    bool before = p->Positions[p->VertexCount - 1].z < nearDepth;
    for (std::int32_t k = 0; k < p->VertexCount; ++k) {
        const bool behind = p->Positions[k].z < nearDepth;
        count += (behind ? 0 : 1) + (behind != before ? 1 : 0);
        before = behind;
    }
    return count;
}

std::uint32_t MixColour(std::uint32_t from, std::uint32_t to, std::int32_t ti, int channels) {
    std::uint32_t out = from;
    for (int c = 0; c < channels; ++c) {
        const std::int32_t p = (from >> (8 * c)) & 0xFF, q = (to >> (8 * c)) & 0xFF;
        const auto value = std::uint32_t(p + (((q - p) * ti) >> 8)) & 0xFF;
        out = (out & ~(0xFFu << (8 * c))) | (value << (8 * c));
    }
    return out;
}

// The point where edge (from, to) meets the near depth; z is the near depth exactly.
void EmitCrossing(const RenderPrimitive* p, std::int32_t from, std::int32_t to, float nearDepth,
                  int channels, const prepare::CornerRoom& out, std::int32_t at) {
    const Y3DFloatVector4 &a = p->Positions[from], &b = p->Positions[to];
    const float t = (nearDepth - a.z) / (b.z - a.z);
    out.positions[at] = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, nearDepth, 0};
    const Y3DFloatVector4 &na = p->Normals[from], &nb = p->Normals[to];
    const double n[3] = {na.x + (double(nb.x) - na.x) * t, na.y + (double(nb.y) - na.y) * t,
                         na.z + (double(nb.z) - na.z) * t};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    out.normals[at] = {float(n[0] / length), float(n[1] / length), float(n[2] / length), 0};
    // Only a crossing of infinite depths can leave 0..1 (as NaN).
    const std::int32_t ti = std::clamp(RoundToInt(t * 256.0f), 0, 256);
    const Y3DColor &ca = p->Colours[from], &cb = p->Colours[to];
    out.colours[at] = {MixColour(ca.rgbMul, cb.rgbMul, ti, channels),
                       MixColour(ca.rgbAdd, cb.rgbAdd, ti, channels)};
}

// The clipped positions, normals and colours, and room for the screen points after them
// (*screenRoom), come from one piece of the heap.
template <RenderPath P>
bool ClipPolygon(RenderPrimitive* p, QORSTACKHEAP heap, float nearDepth, float** screenRoom) {
    constexpr int channels = P == RenderPath::SSE ? 4 : 3;
    const std::int32_t count = ClippedCount(p, nearDepth);
    if (count < 3)
        return false;
    const std::uint64_t vectorCount = prepare::CornerRoom::Vectors(std::uint64_t(count), true);
    Y3DFloatVector4* vectors = TakeFromStack<Y3DFloatVector4>(heap, vectorCount);
    if (!vectors)
        return false;
    const prepare::CornerRoom out(vectors, std::uint64_t(count));
    *screenRoom = out.screen;
    std::int32_t at = 0;
    std::int32_t from = p->VertexCount - 1;
    for (std::int32_t to = 0; to < p->VertexCount; from = to++) {
        const bool fromBehind = p->Positions[from].z < nearDepth;
        const bool toBehind = p->Positions[to].z < nearDepth;
        if (fromBehind != toBehind)
            EmitCrossing(p, from, to, nearDepth, channels, out, at++);
        if (!toBehind) {
            out.positions[at] = p->Positions[to];
            out.normals[at] = p->Normals[to];
            out.colours[at++] = p->Colours[to];
        }
    }
    p->VertexCount = count;
    p->Positions = out.positions;
    p->Normals = out.normals;
    p->Colours = out.colours;
    return true;
}

// A point's x and y in the low two lanes.
__m128 ScreenPoint(const float* point) {
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(point)));
}

bool OutsideClip(const RendererContext* context, const RenderPrimitive* p) {
    // x and y side by side, each point taken in as std::min and std::max take it (NaN too):
    // min(low, v) is v < low ? v : low, as _mm_min_ps(v, low) gives.
    __m128 low = ScreenPoint(p->ScreenPoints), high = low;
    for (std::int32_t k = 1; k < p->ScreenCount; ++k) {
        const __m128 v = ScreenPoint(p->ScreenPoints + 2 * k);
        low = _mm_min_ps(v, low);
        high = _mm_max_ps(v, high);
    }
    const float lowX = _mm_cvtss_f32(low), highX = _mm_cvtss_f32(high);
    const float lowY = _mm_cvtss_f32(_mm_shuffle_ps(low, low, 1));
    const float highY = _mm_cvtss_f32(_mm_shuffle_ps(high, high, 1));
    const RECT& clip = context->Painter.Clip;
    return highX <= float(clip.left) || highY <= float(clip.top) || lowX > float(clip.right) ||
           lowY > float(clip.bottom);
}

// Into `screenRoom` when given (room for the vertex count's points), else into new room.
template <RenderPath P>
bool Project(RendererContext* context, QORSTACKHEAP heap, RenderPrimitive* p, float* screenRoom) {
    p->ScreenCount = p->VertexCount;
    if (!(p->ScreenPoints = screenRoom
                                ? screenRoom
                                : TakeFromStack<float>(heap, 2 * std::uint64_t(p->VertexCount))))
        return false;
    PathRoutines<P>::project(context, p->ScreenPoints, p->Positions, p->VertexCount);
    return true;
}

template <RenderPath P> void Light(RendererContext* context, RenderPrimitive* p) {
    PathRoutines<P>::light(context, p->Surface, p->Normals, p->Positions, p->Colours,
                           p->VertexCount);
}

// With `lightLater`, a polygon still to be lit is flagged there instead of lit (the lighting
// reads nothing the projection writes, nor the other way round). `screenRoom`, when given,
// holds the screen points of the polygon as it comes (PrepareWithFace's).
template <RenderPath P>
RenderPrimitive* ClipPolygonAndProject(RendererContext* context, QORSTACKHEAP heap,
                                       RenderPrimitive* p, bool* lightLater, float* screenRoom) {
    const float nearDepth = context->NearDepth;
    if (p->Centre.z > context->FarDepth || p->VertexCount < 3)
        return nullptr;
    const bool anyBehind = std::any_of(p->Positions, p->Positions + p->VertexCount,
                                       [=](const Y3DFloatVector4& v) { return v.z < nearDepth; });
    if (anyBehind && !ClipPolygon<P>(p, heap, nearDepth, &screenRoom))
        return nullptr;
    // The x87 path keeps whatever falls outside the clip and lights per-pixel surfaces too.
    if (!Project<P>(context, heap, p, screenRoom) ||
        (P == RenderPath::SSE && OutsideClip(context, p)))
        return nullptr;
    if (P == RenderPath::X87 || !(p->SurfaceFlags & SurfaceLitPerPixel)) {
        if (lightLater)
            *lightLater = true;
        else
            Light<P>(context, p);
    }
    return p;
}

// ---- planes ----

struct Quad {
    float x[4], y[4];
};

Quad Rectangle(float left, float top, float right, float bottom) {
    return {{left, right, right, left}, {top, top, bottom, bottom}};
}

bool SignsDiffer(float a, float b) {
    return std::signbit(a) != std::signbit(b);
}

// The screen quadrilateral where the plane lies in front of the eye; false when nowhere.
bool PlaneRegion(const RendererContext* context, const RenderPrimitive* p, Quad& quad) {
    const float nx = p->Plane[0], ny = p->Plane[1], nz = p->Plane[2], d = p->Plane[3];
    const ProjectionRecord& pr = context->Projection;
    const float f = pr.Focal;
    const RECT& clip = context->Painter.Clip;
    const float l = float(clip.left), t = float(clip.top), r = float(clip.right),
                b = float(clip.bottom);
    quad = Rectangle(l, t, r, b);
    if (std::fabs(ny) < kAxisTiny && std::fabs(nx) < kAxisTiny)
        return SignsDiffer(d, nz);
    if (std::fabs(ny) < kAxisTiny) {
        const std::int32_t xh = RoundToInt(pr.CentreX - (nz / nx) * f);
        const bool right = SignsDiffer(d, nx); // the columns from the horizon rightwards
        if (right ? float(xh) > r : float(xh) < l)
            return false;
        quad = right ? Rectangle(std::max(float(xh), l), t, r, b)
                     : Rectangle(l, t, std::min(float(xh), r), b);
        return true;
    }
    const float yl = pr.CentreY - ((l - pr.CentreX) * nx + f * nz) / ny;
    const float yr = pr.CentreY - ((r - pr.CentreX) * nx + f * nz) / ny;
    const float rl = float(RoundToInt(yl)), rr = float(RoundToInt(yr));
    if (SignsDiffer(d, ny)) { // seen below its horizon
        if (rl > b && rr > b)
            return false;
        if (rl > t || rr > t)
            quad = {{l, r, r, l}, {yl, yr, b, b}};
        return true;
    }
    if (rl < t && rr < t)
        return false;
    if (rl < b || rr < b)
        quad = {{l, r, r, l}, {t, t, yr, yl}};
    return true;
}

RenderPrimitive* PlaneAndProject(const RendererContext* context, QORSTACKHEAP heap,
                                 RenderPrimitive* p) {
    constexpr int kCorners = 4;
    if (!(p->Colours = TakeFromStack<Y3DColor>(heap, kCorners)))
        return nullptr;
    const Y3DSurfaceAttribute* s = p->Surface;
    std::fill_n(p->Colours, kCorners,
                s ? Y3DColor{s->rgbColorMul, s->rgbColorAdd} : Y3DColor{kWhite, 0});
    Quad quad;
    if (!PlaneRegion(context, p, quad) ||
        !(p->ScreenPoints = TakeFromStack<float>(heap, 2 * kCorners)))
        return nullptr;
    for (int k = 0; k < kCorners; ++k) {
        p->ScreenPoints[2 * k] = quad.x[k];
        p->ScreenPoints[2 * k + 1] = quad.y[k];
    }
    p->ScreenCount = kCorners;
    return p;
}

template <RenderPath P>
RenderPrimitive* ClipAndProjectOn(RendererContext* context, QORSTACKHEAP heap, RenderPrimitive* p,
                                  bool* lightLater = nullptr, float* screenRoom = nullptr) {
    if (p->Kind == Y3D_PRIMITIVE_SPRITE) {
        const float z = p->Centre.z;
        if (!(context->NearDepth <= z && z <= context->FarDepth))
            return nullptr;
        const Y3DFloatVector4 centre{p->Centre.x, p->Centre.y, z, 0};
        PathRoutines<P>::project(context, p->ScreenCentre, &centre, 1);
        return p;
    }
    // Flat kinds keep their screen points; a set-up under another origin moves them.
    p->ScreenOrigin = context->Painter.Origin;
    if (p->Kind == Y3D_PRIMITIVE_PLANE)
        return PlaneAndProject(context, heap, p);
    if (p->Kind & Y3D_PRIMITIVE_MESH) {
        p->ScreenCount = p->VertexCount;
        if (p->Normals && !(P == RenderPath::SSE && (p->SurfaceFlags & SurfaceLitPerPixel)))
            Light<P>(context, p);
        return p;
    }
    return ClipPolygonAndProject<P>(context, heap, p, lightLater, screenRoom);
}

// Polygons owed their vertex lighting, lit together while they share a surface: their
// vertexes fill the lighting's four-vertex blocks across polygons (a triangle alone leaves a
// quarter of its block empty) and the surface's set-up is made once. Every vertex is lit as
// it would be alone.
template <RenderPath P> class LightGather {
public:
    explicit LightGather(RendererContext* context) : context_(context) {}
    LightGather(const LightGather&) = delete;
    LightGather& operator=(const LightGather&) = delete;

    void Add(RenderPrimitive* p) {
        const std::int32_t n = p->VertexCount;
        if (held_ > 0 && (p->Surface != primitives_[0]->Surface || vertexes_ + n > kRoom))
            Flush();
        primitives_[held_++] = p;
        vertexes_ += n;
    }

    void Flush() {
        if (held_ == 1) {
            Light<P>(context_, primitives_[0]);
        } else if (held_ > 1) {
            // The arrays are read into locals first: the copies' stores could otherwise be
            // taken to change them, and they would be read again for every vertex.
            const int held = held_;
            std::int32_t at = 0;
            for (int k = 0; k < held; ++k) {
                const RenderPrimitive* p = primitives_[k];
                const Y3DFloatVector4 *normals = p->Normals, *positions = p->Positions;
                const Y3DColor* colours = p->Colours;
                const std::int32_t n = p->VertexCount;
                for (std::int32_t i = 0; i < n; ++i, ++at) {
                    CopyVector(&normals_[at], &normals[i]);
                    CopyVector(&positions_[at], &positions[i]);
                    CopyColour(&colours_[at], &colours[i]);
                }
            }
            PathRoutines<P>::light(context_, primitives_[0]->Surface, normals_, positions_,
                                   colours_, at);
            at = 0;
            for (int k = 0; k < held; ++k) {
                Y3DColor* colours = primitives_[k]->Colours;
                const std::int32_t n = primitives_[k]->VertexCount;
                for (std::int32_t i = 0; i < n; ++i, ++at)
                    CopyColour(&colours[i], &colours_[at]);
            }
        }
        held_ = 0;
        vertexes_ = 0;
    }

private:
    // A vector or a colour at a time: the few of a polygon cost less than a library copy.
    static void CopyVector(Y3DFloatVector4* to, const Y3DFloatVector4* from) {
        _mm_storeu_ps(&to->x, _mm_loadu_ps(&from->x));
    }
    static void CopyColour(Y3DColor* to, const Y3DColor* from) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)));
    }

    static constexpr std::int32_t kRoom = 48; // vertexes; a larger polygon is lit alone
    RendererContext* context_;
    RenderPrimitive* primitives_[kRoom / 3 + 1];
    int held_ = 0;
    std::int32_t vertexes_ = 0;
    Y3DFloatVector4 normals_[kRoom], positions_[kRoom];
    Y3DColor colours_[kRoom];
};

template <RenderPath P>
void PrepareAndProjectOn(RendererContext* context, QORSTACKHEAP heap,
                         const Y3DPrimitive* const* models, std::int32_t count,
                         RenderPrimitive** out) {
    constexpr std::int32_t kAhead = 16;
    LightGather<P> gather(context);
    prepare::FacePlaneOf faces[kAhead];
    for (std::int32_t k = 0; k < count; ++k) {
        if (k % kAhead == 0)
            prepare::FacesAhead<P>(models + k, std::min(kAhead, count - k), faces);
        bool lightLater = false;
        float* screenRoom;
        RenderPrimitive* p =
            prepare::PrepareWithFace<P>(context, heap, models[k], faces[k % kAhead], &screenRoom);
        if (p)
            p = ClipAndProjectOn<P>(context, heap, p, &lightLater, screenRoom);
        out[k] = p;
        if (p && lightLater)
            gather.Add(p);
    }
    gather.Flush();
}

} // namespace

namespace rc {

void PrepareAndProject(RendererContext* context, QORSTACKHEAP heap,
                       const Y3DPrimitive* const* models, std::int32_t count,
                       RenderPrimitive** out) {
    // Slots replaced by a caller are honoured one primitive at a time.
    const bool sse = context->Path == RenderPath::SSE;
    const RendererPathRoutines& own = sse ? SSERendererRoutines : X87RendererRoutines;
    if (context->PreparePrimitive != own.PreparePrimitive ||
        context->ClipAndProject != own.ClipAndProject) {
        for (std::int32_t k = 0; k < count; ++k) {
            RenderPrimitive* p = rc::PreparePrimitive(context, heap, models[k]);
            out[k] = p ? rc::ClipAndProject(context, heap, p) : nullptr;
        }
        return;
    }
    if (sse)
        PrepareAndProjectOn<RenderPath::SSE>(context, heap, models, count, out);
    else
        PrepareAndProjectOn<RenderPath::X87>(context, heap, models, count, out);
}

} // namespace rc

namespace renderer_x87 {

RenderPrimitive* ClipAndProject(RendererContext* context, QORSTACKHEAP heap,
                                RenderPrimitive* primitive) {
    return ClipAndProjectOn<RenderPath::X87>(context, heap, primitive);
}

// focal / z once per vertex, in extended precision.
std::int32_t ProjectVertices(RendererContext* context, float* screen,
                             const Y3DFloatVector4* positions, std::int32_t count) {
    const ProjectionRecord& pr = context->Projection;
    for (std::int32_t k = 0; k < count; ++k) {
        const long double s = (long double)pr.Focal / positions[k].z;
        screen[2 * k] = float(pr.CentreX + positions[k].x * s);
        screen[2 * k + 1] = float(pr.CentreY + positions[k].y * s);
    }
    return 0;
}

} // namespace renderer_x87

namespace renderer_sse {

RenderPrimitive* ClipAndProject(RendererContext* context, QORSTACKHEAP heap,
                                RenderPrimitive* primitive) {
    return ClipAndProjectOn<RenderPath::SSE>(context, heap, primitive);
}

// centre + focal·(x, y) / z, two vertexes a step.
std::int32_t ProjectVertices(RendererContext* context, float* screen,
                             const Y3DFloatVector4* positions, std::int32_t count) {
    const ProjectionRecord& pr = context->Projection;
    const __m128 centre = _mm_setr_ps(pr.CentreX, pr.CentreY, pr.CentreX, pr.CentreY);
    const __m128 focal = _mm_set1_ps(pr.Focal);
    std::int32_t k = 0;
    for (; k + 1 < count; k += 2) {
        const __m128 a = _mm_loadu_ps(&positions[k].x), b = _mm_loadu_ps(&positions[k + 1].x);
        const __m128 xy = _mm_movelh_ps(a, b);
        const __m128 zz = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 2, 2, 2));
        _mm_storeu_ps(screen + 2 * k, _mm_add_ps(centre, _mm_div_ps(_mm_mul_ps(xy, focal), zz)));
    }
    if (k < count) { // the last alone: the same steps in the low lanes
        const __m128 a = _mm_loadu_ps(&positions[k].x);
        const __m128 zz = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 2, 2));
        _mm_storel_pi(reinterpret_cast<__m64*>(screen + 2 * k),
                      _mm_add_ps(centre, _mm_div_ps(_mm_mul_ps(a, focal), zz)));
    }
    return 0;
}

} // namespace renderer_sse
