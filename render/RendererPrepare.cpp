// PreparePrimitive: a model primitive (already in view space) becomes a RenderPrimitive in
// the caller's stack heap, or is rejected as invisible. A rejected record gives its space
// back; what it allocated after itself goes with it.
#include "render/RenderPrimitive.h"
#include "render/PrepareSteps.h"
#include "render/RendererRoutines.h"
#include "render/DoubleLanes.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <type_traits>
#include <utility>

namespace {

// The x87 edge-on limit: the eye within about 1.34 degrees of the polygon's plane.
constexpr double kEdgeOnX87 = 0.0234375;
constexpr double kTinySSE = 1e-13;
constexpr float kDegenerateX87 = 0x1p-24f;

} // namespace

namespace prepare {

RenderPrimitive* Reject(QORSTACKHEAP heap, RenderPrimitive* primitive) {
    qorStackHeapLeave(heap, primitive);
    return nullptr;
}

// Zeros stored one 16-byte vector after another, written out rather than looped (a loop
// is turned back into a string store).
template <std::size_t... I> void ClearVectors(__m128i* words, std::index_sequence<I...>) {
    const __m128i zero = _mm_setzero_si128();
    (_mm_storeu_si128(words + I, zero), ...);
}

// How far ahead of a new record the heap's next lines are asked for: records are taken one
// after another, and a run of them is more than the caches hold, so without the request
// every first store into a line of a record waits for the line to be read in.
constexpr std::uintptr_t kRecordPrefetchBytes = 2048;

// The record is cleared with plain 16-byte stores: a string store's start-up costs more than
// the 288 bytes it clears, once per primitive.
RenderPrimitive* NewRecord(QORSTACKHEAP heap, std::uint64_t vectorsAfter) {
    const std::uint64_t vectors = sizeof(RenderPrimitive) / 16 + vectorsAfter;
    void* block = TakeFromStack<Y3DFloatVector4>(heap, vectors);
    if (!block)
        return nullptr;
    // As many lines as this record takes, that far past it (a request never faults), two a
    // step.
    const char* ahead = static_cast<const char*>(block) + kRecordPrefetchBytes;
    for (const char *at = ahead, *end = ahead + vectors * 16; at < end; at += 128) {
        _mm_prefetch(at, _MM_HINT_T0);
        _mm_prefetch(at + 64, _MM_HINT_T0);
    }
    static_assert(sizeof(RenderPrimitive) % 16 == 0 &&
                  std::is_trivially_default_constructible_v<RenderPrimitive>);
    auto* record = new (block) RenderPrimitive;
    ClearVectors(reinterpret_cast<__m128i*>(record),
                 std::make_index_sequence<sizeof(RenderPrimitive) / 16>());
    return record;
}

std::uint32_t EffectiveSurfaceFlags(const RendererContext* context,
                                    const Y3DSurfaceAttribute* surface) {
    const std::uint32_t shading = surface ? surface->nShadingFlags : 0;
    std::uint32_t flags = (shading & context->SurfaceAndMask) | context->SurfaceOrMask;
    if (!(shading & SurfaceLitMask))
        flags &= ~SurfaceLitMask;
    return flags;
}

Y3DColor DefaultColour(const Y3DSurfaceAttribute* surface) {
    return {surface->rgbColorMul, surface->rgbColorAdd};
}

Y3DColor PairColour(const std::uint32_t* pair) {
    return {pair[0], pair[1]};
}

} // namespace prepare

namespace {

using namespace prepare;

// Kind, surface, count and flags of polygons and meshes; null when refused. Their colours,
// flags and lighting come from the surface, so one without a surface is refused too.
RenderPrimitive* StartRecord(const RendererContext* context, QORSTACKHEAP heap,
                             const Y3DPrimitive* model, std::uint64_t vectorsAfter = 0) {
    if (!model->Surface)
        return nullptr;
    RenderPrimitive* primitive = NewRecord(heap, vectorsAfter);
    if (!primitive)
        return nullptr;
    primitive->Kind = model->Kind;
    primitive->Surface = model->Surface;
    primitive->SurfaceFlags = EffectiveSurfaceFlags(context, model->Surface);
    return primitive;
}

TextureCoordinate PairCoordinate(const std::uint32_t* pair) {
    return {std::bit_cast<float>(pair[0]), std::bit_cast<float>(pair[1])};
}

void DropTexture(RenderPrimitive* primitive) {
    primitive->Kind &= ~Y3D_PRIMITIVE_TEXTURE;
    primitive->SurfaceFlags &= ~SurfaceTextured;
}

bool WantsTexture(const RenderPrimitive* primitive) {
    return (primitive->Kind & Y3D_PRIMITIVE_TEXTURE) && (primitive->SurfaceFlags & SurfaceTextured);
}

// ---- meshes ----

// The x87 routine compares floats through their sign-corrected bit patterns.
template <RenderPath P>
void WidenBox(Y3DFloatVector& low, Y3DFloatVector& high, const Y3DFloatVector4& v) {
    float* lows[3] = {&low.x, &low.y, &low.z};
    float* highs[3] = {&high.x, &high.y, &high.z};
    const float values[3] = {v.x, v.y, v.z};
    for (int i = 0; i < 3; ++i) {
        const float value = values[i];
        if constexpr (P == RenderPath::SSE) {
            *lows[i] = value < *lows[i] ? value : *lows[i];
            *highs[i] = value > *highs[i] ? value : *highs[i];
        } else {
            if (DepthKey(value) < DepthKey(*lows[i]))
                *lows[i] = value;
            if (DepthKey(value) > DepthKey(*highs[i]))
                *highs[i] = value;
        }
    }
}

} // namespace

namespace prepare {

template <RenderPath P> void MeshBoxAndCentre(RenderPrimitive* primitive) {
    const Y3DFloatVector4* v = primitive->Positions;
    Y3DFloatVector low{v[0].x, v[0].y, v[0].z}, high = low;
    double sum[3] = {0, 0, 0};
    for (std::int32_t k = 0; k < primitive->VertexCount; ++k) {
        WidenBox<P>(low, high, v[k]);
        sum[0] += v[k].x, sum[1] += v[k].y, sum[2] += v[k].z;
    }
    primitive->BoxMin = low;
    primitive->BoxMax = high;
    const double n = primitive->VertexCount;
    primitive->Centre =
        P == RenderPath::SSE
            ? Y3DFloatVector{(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2}
            : Y3DFloatVector{float(sum[0] / n), float(sum[1] / n), float(sum[2] / n)};
    const double dx = high.x - low.x, dy = high.y - low.y, dz = high.z - low.z;
    primitive->BoundingRadius = float(std::sqrt(dx * dx + dy * dy + dz * dz) / 2);
}
template void MeshBoxAndCentre<RenderPath::X87>(RenderPrimitive* primitive);
template void MeshBoxAndCentre<RenderPath::SSE>(RenderPrimitive* primitive);

// Depth range, then the box projected at its far side against the clip (all inclusive).
bool MeshMayShow(const RendererContext* context, const RenderPrimitive* primitive) {
    const Y3DFloatVector& low = primitive->BoxMin;
    const Y3DFloatVector& high = primitive->BoxMax;
    if (low.z >= context->FarDepth || high.z <= context->NearDepth)
        return false;
    const ProjectionRecord& projection = context->Projection;
    const RECT& clip = context->Painter.Clip;
    const float s = projection.Focal / high.z;
    return !(high.x * s + projection.CentreX < float(clip.left) ||
             high.y * s + projection.CentreY < float(clip.top) ||
             low.x * s + projection.CentreX > float(clip.right) ||
             low.y * s + projection.CentreY > float(clip.bottom));
}

} // namespace prepare

namespace {

bool CopyMeshArrays(RenderPrimitive* primitive, QORSTACKHEAP heap, Y3DMeshPrimitive* mesh) {
    const std::uint32_t n = mesh->VertexCount;
    if (mesh->Kind & Y3D_PRIMITIVE_NORMALS) {
        if (!(primitive->Normals = TakeFromStack<Y3DFloatVector4>(heap, n)))
            return false;
        std::memcpy(primitive->Normals, mesh->FirstNormal, std::size_t{n} * 16);
    }
    const std::uint32_t* pairs = MeshPairs(mesh);
    if (WantsTexture(primitive)) {
        if (!(primitive->TextureCoordinates =
                  TakeFromStack<std::uint32_t>(heap, 2 * std::uint64_t{n})))
            return false;
        std::memcpy(primitive->TextureCoordinates, pairs, std::size_t{n} * 8);
    } else {
        DropTexture(primitive);
    }
    const std::uint32_t* faces = MeshFaces(mesh);
    const std::uint64_t faceWords = (std::uint64_t{faces[0]} + 3) / 4;
    if (!(primitive->Faces = TakeFromStack<std::uint32_t>(heap, faceWords)))
        return false;
    std::memcpy(primitive->Faces, faces, faceWords * 4);
    if (!(primitive->Colours = TakeFromStack<Y3DColor>(heap, n)))
        return false;
    for (std::uint32_t k = 0; k < n; ++k)
        primitive->Colours[k] = (mesh->Kind & Y3D_PRIMITIVE_COLORS)
                                    ? PairColour(pairs + 2 * std::size_t{k})
                                    : DefaultColour(mesh->Surface);
    return true;
}

template <RenderPath P>
RenderPrimitive* PrepareMesh(const RendererContext* context, QORSTACKHEAP heap,
                             const Y3DPrimitive* model) {
    auto* mesh = static_cast<Y3DMeshPrimitive*>(const_cast<Y3DPrimitive*>(model));
    RenderPrimitive* primitive = StartRecord(context, heap, model);
    if (!primitive)
        return nullptr;
    const std::uint32_t n = mesh->VertexCount;
    if (n < 3 || n > INT32_MAX)
        return Reject(heap, primitive);
    primitive->VertexCount = std::int32_t(n);
    if (!(primitive->Positions = TakeFromStack<Y3DFloatVector4>(heap, n)))
        return Reject(heap, primitive);
    std::memcpy(primitive->Positions, mesh->FirstVertex, std::size_t{n} * 16);
    MeshBoxAndCentre<P>(primitive);
    if (!MeshMayShow(context, primitive) || !CopyMeshArrays(primitive, heap, mesh))
        return Reject(heap, primitive);
    return primitive;
}

// ---- sprites and planes ----

RenderPrimitive* PrepareSprite(const RendererContext* context, QORSTACKHEAP heap,
                               const Y3DPrimitive* model) {
    const auto* sprite = static_cast<const Y3DSpritePrimitive*>(model);
    RenderPrimitive* primitive = NewRecord(heap);
    if (!primitive)
        return nullptr;
    const Y3DFloatVector4& position = *sprite->Position;
    primitive->Kind = Y3D_PRIMITIVE_SPRITE;
    primitive->Centre = {position.x, position.y, position.z};
    const float s = context->Projection.Focal / position.z;
    primitive->ScreenScale[0] = sprite->Scale->x * s;
    primitive->ScreenScale[1] = sprite->Scale->y * s;
    if (!(context->NearDepth <= position.z && position.z < context->FarDepth))
        return Reject(heap, primitive);
    primitive->HotSpot[0] = sprite->HotSpot[0];
    primitive->HotSpot[1] = sprite->HotSpot[1];
    primitive->Transparency = sprite->Words[0];
    primitive->Rotation = std::bit_cast<float>(sprite->Words[1]);
    primitive->Textures[0] = sprite->Texture   ? sprite->Texture
                             : sprite->Surface ? sprite->Surface->Textures[0]
                                               : nullptr;
    primitive->Surface = sprite->Surface;
    return primitive;
}

RenderPrimitive* PreparePlane(QORSTACKHEAP heap, const Y3DPrimitive* model) {
    const auto* plane = static_cast<const Y3DPlanePrimitive*>(model);
    RenderPrimitive* primitive = NewRecord(heap);
    if (!primitive)
        return nullptr;
    const Y3DFloatVector4 &corner = *plane->Corner, &a = *plane->Axes[0], &b = *plane->Axes[1];
    primitive->Kind = Y3D_PRIMITIVE_PLANE;
    primitive->Surface = plane->Surface;
    primitive->Centre = {corner.x, corner.y, corner.z};
    primitive->Frame = {{corner.x, corner.y, corner.z, 0}, {a.x, a.y, a.z, 0}, {b.x, b.y, b.z, 0}};
    primitive->FogDensity = plane->Parameter;
    primitive->FogColour = plane->Word;
    primitive->Textures[0] = plane->Surface ? plane->Surface->Textures[0] : nullptr;
    const double nx = double(a.y) * b.z - double(a.z) * b.y;
    const double ny = double(a.z) * b.x - double(a.x) * b.z;
    const double nz = double(a.x) * b.y - double(a.y) * b.x;
    const double d = -(nx * corner.x + ny * corner.y + nz * corner.z);
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    primitive->Plane[0] = float(nx / length);
    primitive->Plane[1] = float(ny / length);
    primitive->Plane[2] = float(nz / length);
    primitive->Plane[3] = float(d / length);
    return primitive;
}

// ---- polygons ----

struct Corners {
    std::uint32_t i, j; // spread around the polygon with corner 0
};

Corners ReferenceCorners(std::uint64_t n) {
    return {std::uint32_t((5 * n + 8) >> 4), std::uint32_t((5 * n + 4) >> 3)};
}

// The mean of n corners from their sums in doubles.
Y3DFloatVector MeanOf(const double* sum, std::uint32_t n) {
    return {float(sum[0] / n), float(sum[1] / n), float(sum[2] / n)};
}

// The mean of a polygon's corners.
Y3DFloatVector CornerMean(const Y3DPolygonEntry* entries, std::uint32_t n) {
    double sum[3] = {0, 0, 0};
    for (std::uint32_t i = 0; i < n; ++i) {
        const Y3DFloatVector4& v = *entries[i].Vertex;
        sum[0] += v.x, sum[1] += v.y, sum[2] += v.z;
    }
    return MeanOf(sum, n);
}

} // namespace

namespace prepare {

using lighting::kBlock;

namespace {

// The corners up to four face planes go through, the kth plane through p0[k], pi[k] and
// pj[k]; `centres` (the x87 path's) are the corners' means, or null when every polygon is a
// triangle, whose mean is summed from the three corners on the way.
struct FaceCorners {
    const Y3DFloatVector4 *p0[kBlock], *pi[kBlock], *pj[kBlock];
    const Y3DFloatVector* centres[kBlock];
};

struct FloatLanes3 {
    __m128 x, y, z;
};

// The x, y and z of four vectors.
[[gnu::always_inline]] inline FloatLanes3 Transposed(__m128 (&r)[kBlock]) {
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    return {r[0], r[1], r[2]};
}
[[gnu::always_inline]] inline FloatLanes3 Transposed(const Y3DFloatVector4* const* v) {
    __m128 r[kBlock];
    for (int k = 0; k < kBlock; ++k)
        r[k] = _mm_loadu_ps(&v[k]->x);
    return Transposed(r);
}
[[gnu::always_inline]] inline FloatLanes3 Transposed(const Y3DFloatVector* const* v) {
    __m128 r[kBlock];
    for (int k = 0; k < kBlock; ++k)
        r[k] = _mm_setr_ps(v[k]->x, v[k]->y, v[k]->z, 0.0f);
    return Transposed(r);
}

// The face planes through the corners, lane by lane as one polygon's in doubles: not kept
// for a degenerate or edge-on polygon. The x87 path measures the distance to the centroid,
// the SSE path to p0. Lanes past `count` repeat the last polygon.
template <RenderPath P, class D>
[[gnu::always_inline]] inline void FaceLanes(const FaceCorners& c, int count, FacePlaneOf* faces) {
    constexpr bool sse = P == RenderPath::SSE;
    const FloatLanes3 a = Transposed(c.p0), b = Transposed(c.pi), e = Transposed(c.pj);
    // The edges in single precision, as one polygon's are.
    const D e1x = D::Widen(_mm_sub_ps(b.x, a.x)), e1y = D::Widen(_mm_sub_ps(b.y, a.y)),
            e1z = D::Widen(_mm_sub_ps(b.z, a.z));
    const D e2x = D::Widen(_mm_sub_ps(e.x, a.x)), e2y = D::Widen(_mm_sub_ps(e.y, a.y)),
            e2z = D::Widen(_mm_sub_ps(e.z, a.z));
    const D px = D::Widen(a.x), py = D::Widen(a.y), pz = D::Widen(a.z);
    const D nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
    const D d = D(-0.0) ^ (nx * px + ny * py + nz * pz);
    const D length = Sqrt(nx * nx + ny * ny + nz * nz);
    const D degenerate =
        sse ? Below(length * length, D(kTinySSE)) : Below(length, D(double(kDegenerateX87)));
    const D offset = d / length;
    __m128 plane[kBlock] = {
        AndNot(degenerate, nx / length).Narrow(), AndNot(degenerate, ny / length).Narrow(),
        AndNot(degenerate, nz / length).Narrow(), AndNot(degenerate, offset).Narrow()};
    D distance;
    if constexpr (sse) {
        distance = Sqrt(px * px + py * py + pz * pz);
    } else {
        FloatLanes3 centre;
        if (c.centres[0]) {
            centre = Transposed(c.centres);
        } else {
            const D three(3.0);
            centre = {((((D(0.0) + px) + D::Widen(b.x)) + D::Widen(e.x)) / three).Narrow(),
                      ((((D(0.0) + py) + D::Widen(b.y)) + D::Widen(e.y)) / three).Narrow(),
                      ((((D(0.0) + pz) + D::Widen(b.z)) + D::Widen(e.z)) / three).Narrow()};
        }
        const D cx = D::Widen(centre.x), cy = D::Widen(centre.y), cz = D::Widen(centre.z);
        distance = Sqrt(cx * cx + cy * cy + cz * cz);
        __m128 centres[kBlock] = {centre.x, centre.y, centre.z, _mm_setzero_ps()};
        _MM_TRANSPOSE4_PS(centres[0], centres[1], centres[2], centres[3]);
        for (int k = 0; k < count; ++k) {
            alignas(16) float xyz[4];
            _mm_store_ps(xyz, centres[k]);
            faces[k].centre = {xyz[0], xyz[1], xyz[2]};
        }
    }
    const D edgeOn = Below(Abs(offset) / distance, D(sse ? kTinySSE : kEdgeOnX87));
    const int dropped = MaskBits(degenerate | edgeOn);
    _MM_TRANSPOSE4_PS(plane[0], plane[1], plane[2], plane[3]);
    for (int k = 0; k < count; ++k) {
        faces[k].plane = plane[k];
        faces[k].kept = !(dropped >> k & 1);
        faces[k].known = true;
    }
}

template <RenderPath P>
[[gnu::flatten]] void FacesNarrow(const FaceCorners& c, int count, FacePlaneOf* faces) {
    FaceLanes<P, lighting::Double4>(c, count, faces);
}
template <RenderPath P>
[[gnu::flatten, KMW_WIDE_LANES]] void FacesWide(const FaceCorners& c, int count,
                                                FacePlaneOf* faces) {
    FaceLanes<P, lighting::Quad>(c, count, faces);
}

// Up to four face planes; `c` filled for `count` polygons.
template <RenderPath P> void Faces(FaceCorners& c, int count, FacePlaneOf* faces) {
    for (int k = count; k < kBlock; ++k) {
        c.p0[k] = c.p0[count - 1], c.pi[k] = c.pi[count - 1], c.pj[k] = c.pj[count - 1];
        c.centres[k] = c.centres[count - 1];
    }
    if (lighting::WideLanes())
        FacesWide<P>(c, count, faces);
    else
        FacesNarrow<P>(c, count, faces);
}

} // namespace

template <RenderPath P>
void FacesAhead(const Y3DPrimitive* const* models, std::int32_t count, FacePlaneOf* faces) {
    FaceCorners c;
    Y3DFloatVector means[kBlock];
    const Y3DPolygonEntry* polygons[kBlock];
    FacePlaneOf* group[kBlock];
    int held = 0;
    bool triangles = true;
    const auto flush = [&] {
        if (P == RenderPath::X87 && !triangles)
            for (int k = 0; k < held; ++k) {
                means[k] = CornerMean(polygons[k], models[group[k] - faces]->VertexCount);
                c.centres[k] = &means[k];
            }
        FacePlaneOf out[kBlock];
        Faces<P>(c, held, out);
        for (int k = 0; k < held; ++k)
            *group[k] = out[k];
        held = 0;
        triangles = true;
    };
    for (std::int32_t k = 0; k < count; ++k) {
        const Y3DPrimitive* model = models[k];
        faces[k].known = false;
        if (!IsPolygonKind(model->Kind) || model->VertexCount < 3 ||
            model->VertexCount > INT32_MAX)
            continue;
        const std::uint32_t n = model->VertexCount;
        const Y3DPolygonEntry* entries = PolygonEntries(const_cast<Y3DPrimitive*>(model));
        const Corners corners = ReferenceCorners(n);
        c.p0[held] = entries[0].Vertex;
        c.pi[held] = entries[corners.i].Vertex;
        c.pj[held] = entries[corners.j].Vertex;
        c.centres[held] = nullptr;
        polygons[held] = entries;
        triangles = triangles && n == 3;
        group[held++] = &faces[k];
        if (held == kBlock)
            flush();
    }
    if (held > 0)
        flush();
}
template void FacesAhead<RenderPath::X87>(const Y3DPrimitive* const*, std::int32_t,
                                          FacePlaneOf*);
template void FacesAhead<RenderPath::SSE>(const Y3DPrimitive* const*, std::int32_t,
                                          FacePlaneOf*);

} // namespace prepare

namespace {

template <RenderPath P> bool FacePlane(RenderPrimitive* primitive, Corners c) {
    const Y3DFloatVector4* p = primitive->Positions;
    FaceCorners corners{{&p[0]}, {&p[c.i]}, {&p[c.j]}, {&primitive->Centre}};
    FacePlaneOf face;
    Faces<P>(corners, 1, &face);
    // Stored whole: the normals' pass reads it back whole, which four single stores would
    // stall.
    _mm_storeu_ps(primitive->Plane, face.plane);
    return face.kept;
}

// The polygon's vertex normals as units, each part the float of its double over the double
// length, four at a time (a last block repeats its last normal); each stored whole.
template <class D>
[[gnu::always_inline]] inline void UnitNormals(const Y3DPolygonEntry* entries, std::int32_t n,
                                               Y3DFloatVector4* out) {
    for (std::int32_t k = 0; k < n; k += kBlock) {
        const std::int32_t count = std::min<std::int32_t>(kBlock, n - k);
        const Y3DPolygonEntry* e = entries + k;
        const Y3DFloatVector4* last = e[count - 1].Normal;
        const Y3DFloatVector4* from[kBlock] = {e[0].Normal, count > 1 ? e[1].Normal : last,
                                               count > 2 ? e[2].Normal : last, last};
        const FloatLanes3 v = Transposed(from);
        const D x = D::Widen(v.x), y = D::Widen(v.y), z = D::Widen(v.z);
        const D length = Sqrt(x * x + y * y + z * z);
        __m128 units[kBlock] = {(x / length).Narrow(), (y / length).Narrow(), (z / length).Narrow(),
                                _mm_setzero_ps()};
        _MM_TRANSPOSE4_PS(units[0], units[1], units[2], units[3]);
        // One store a vector (a loop of them is made a library copy).
        _mm_storeu_ps(&out[k].x, units[0]);
        if (count > 1)
            _mm_storeu_ps(&out[k + 1].x, units[1]);
        if (count > 2)
            _mm_storeu_ps(&out[k + 2].x, units[2]);
        if (count > 3)
            _mm_storeu_ps(&out[k + 3].x, units[3]);
    }
}
[[gnu::flatten]] void UnitNormalsNarrow(const Y3DPolygonEntry* entries, std::int32_t n,
                                        Y3DFloatVector4* out) {
    UnitNormals<lighting::Double4>(entries, n, out);
}
[[gnu::flatten, KMW_WIDE_LANES]] void UnitNormalsWide(const Y3DPolygonEntry* entries,
                                                      std::int32_t n, Y3DFloatVector4* out) {
    UnitNormals<lighting::Quad>(entries, n, out);
}

// False when a one-sided polygon turns its back to the eye as its vertex normals say.
bool PolygonNormals(RenderPrimitive* primitive, const Y3DPolygonEntry* entries) {
    float* plane = primitive->Plane;
    const std::int32_t n = primitive->VertexCount;
    if (!(primitive->Kind & Y3D_PRIMITIVE_NORMALS)) {
        const __m128 normal = _mm_and_ps(_mm_loadu_ps(plane),
                                         _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
        for (std::int32_t k = 0; k < n; ++k)
            _mm_storeu_ps(&primitive->Normals[k].x, normal);
        return true;
    }
    const Y3DFloatVector4& first = *entries[0].Normal;
    const float facing = plane[0] * first.x + plane[1] * first.y + plane[2] * first.z;
    if ((primitive->SurfaceFlags & SurfaceOneSided) &&
        std::signbit(facing) != std::signbit(plane[3]))
        return false;
    // Turned to face the way the normals do: its signs flipped when `facing` is negative,
    // without a branch (its sign is as likely one way as the other).
    const __m128 flip = _mm_and_ps(_mm_cmplt_ps(_mm_set1_ps(facing), _mm_setzero_ps()),
                                   _mm_set1_ps(-0.0f));
    _mm_storeu_ps(plane, _mm_xor_ps(_mm_loadu_ps(plane), flip));
    if (lighting::WideLanes())
        UnitNormalsWide(entries, n, primitive->Normals);
    else
        UnitNormalsNarrow(entries, n, primitive->Normals);
    return true;
}

template <RenderPath P>
void PolygonTexture(RenderPrimitive* primitive, const Y3DPolygonEntry* entries, Corners c) {
    if (!WantsTexture(primitive)) {
        DropTexture(primitive);
        return;
    }
    const Y3DFloatVector4* p = primitive->Positions;
    const auto frame = P == RenderPath::SSE ? &TextureFrameSSE : &TextureFrameX87;
    frame(&primitive->Frame, p[0], p[c.i], p[c.j], PairCoordinate(entries[0].Pair),
          PairCoordinate(entries[c.i].Pair), PairCoordinate(entries[c.j].Pair));
    const Y3DSurfaceAttribute* surface = primitive->Surface;
    const bool distant = primitive->Centre.z > surface->MipDepth;
    if (distant) {
        const float scale = std::ldexp(1.0f, std::int32_t(surface->MipLevel));
        for (Y3DFloatVector4* axis : {&primitive->Frame.UAxis, &primitive->Frame.VAxis})
            axis->x *= scale, axis->y *= scale, axis->z *= scale;
    }
    primitive->Textures[0] = distant ? surface->MipTextures[0] : surface->Textures[0];
    primitive->Textures[1] = distant ? surface->MipTextures[1] : surface->Textures[1];
    primitive->RenderWords[0] = surface->RenderWords[0];
    primitive->RenderWords[1] = surface->RenderWords[1];
    primitive->FogDensity = 0;
    if (surface->nDeepness == 0)
        primitive->Transparency = std::uint32_t(surface->nTransparency);
}

// The kind and the surface's colour are read once: the stores into the arrays would
// otherwise have them read again for every corner. A position is stored whole, as the
// lighting and the projection read it back whole (pieces would stall that read). With
// `kMean`, the centre is the corners' mean, summed on the way.
template <bool kMean> void CopyCorners(RenderPrimitive* primitive, const Y3DPolygonEntry* entries) {
    double sum[3] = {0, 0, 0};
    const std::int32_t n = primitive->VertexCount;
    const bool ownColours = primitive->Kind & Y3D_PRIMITIVE_COLORS;
    const Y3DColor surfaceColour = DefaultColour(primitive->Surface);
    Y3DFloatVector4* positions = primitive->Positions;
    Y3DColor* colours = primitive->Colours;
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    for (std::int32_t k = 0; k < n; ++k) {
        const Y3DFloatVector4& v = *entries[k].Vertex;
        _mm_storeu_ps(&positions[k].x, _mm_and_ps(_mm_loadu_ps(&v.x), xyz));
        if constexpr (kMean)
            sum[0] += v.x, sum[1] += v.y, sum[2] += v.z;
        colours[k] = ownColours ? PairColour(entries[k].Pair) : surfaceColour;
    }
    if constexpr (kMean)
        primitive->Centre = MeanOf(sum, std::uint32_t(n));
}

// With `screenRoom`, room for the corners' screen points follows the colours in the same
// piece of the heap, and *screenRoom is where it starts.
template <RenderPath P>
RenderPrimitive* PreparePolygon(const RendererContext* context, QORSTACKHEAP heap,
                                const Y3DPrimitive* model, const FacePlaneOf* face = nullptr,
                                float** screenRoom = nullptr) {
    const std::uint32_t n = model->VertexCount;
    if (n < 3 || n > INT32_MAX)
        return nullptr;
    // The record, then its corners' arrays, in one piece of the heap.
    RenderPrimitive* primitive =
        StartRecord(context, heap, model, CornerRoom::Vectors(n, screenRoom != nullptr));
    if (!primitive)
        return nullptr;
    primitive->VertexCount = std::int32_t(n);
    const CornerRoom room(reinterpret_cast<Y3DFloatVector4*>(primitive + 1), n);
    primitive->Positions = room.positions;
    primitive->Normals = room.normals;
    primitive->Colours = room.colours;
    if (screenRoom)
        *screenRoom = room.screen;
    const Y3DPolygonEntry* entries = PolygonEntries(const_cast<Y3DPrimitive*>(model));
    // The x87 face plane ahead has the mean already.
    if (P == RenderPath::X87 && face) {
        CopyCorners<false>(primitive, entries);
        primitive->Centre = face->centre;
    } else {
        CopyCorners<true>(primitive, entries);
    }
    const Corners corners = ReferenceCorners(n);
    if (face)
        _mm_storeu_ps(primitive->Plane, face->plane);
    if (!(face ? face->kept : FacePlane<P>(primitive, corners)) ||
        !PolygonNormals(primitive, entries))
        return Reject(heap, primitive);
    PolygonTexture<P>(primitive, entries, corners);
    return primitive;
}

template <RenderPath P>
RenderPrimitive* Prepare(const RendererContext* context, QORSTACKHEAP heap,
                         const Y3DPrimitive* model) {
    if (model->Kind == Y3D_PRIMITIVE_SPRITE)
        return PrepareSprite(context, heap, model);
    if (model->Kind == Y3D_PRIMITIVE_PLANE)
        return PreparePlane(heap, model);
    if (model->Kind & Y3D_PRIMITIVE_MESH)
        return PrepareMesh<P>(context, heap, model);
    return PreparePolygon<P>(context, heap, model);
}

} // namespace

namespace prepare {

bool IsPolygonKind(std::uint32_t kind) {
    return kind != Y3D_PRIMITIVE_SPRITE && kind != Y3D_PRIMITIVE_PLANE &&
           !(kind & Y3D_PRIMITIVE_MESH);
}

template <RenderPath P>
RenderPrimitive* PrepareWithFace(const RendererContext* context, QORSTACKHEAP heap,
                                 const Y3DPrimitive* model, const FacePlaneOf& face,
                                 float** screenRoom) {
    *screenRoom = nullptr;
    return face.known ? PreparePolygon<P>(context, heap, model, &face, screenRoom)
                      : Prepare<P>(context, heap, model);
}
template RenderPrimitive* PrepareWithFace<RenderPath::X87>(const RendererContext*, QORSTACKHEAP,
                                                           const Y3DPrimitive*,
                                                           const FacePlaneOf&, float**);
template RenderPrimitive* PrepareWithFace<RenderPath::SSE>(const RendererContext*, QORSTACKHEAP,
                                                           const Y3DPrimitive*,
                                                           const FacePlaneOf&, float**);

} // namespace prepare

namespace {

// ---- texture frames ----

struct Pair2 {
    double u, v;
};

// Origin and axes from the coordinate differences a and b (already made independent).
void SolveFrame(TextureFrame* out, const Y3DFloatVector4& p0, const Y3DFloatVector4& p1,
                const Y3DFloatVector4& p2, TextureCoordinate t0, Pair2 a, Pair2 b, double k) {
    const double e1[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const double e2[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    const double p[3] = {p0.x, p0.y, p0.z};
    double u[3], v[3], o[3];
    for (int i = 0; i < 3; ++i) {
        u[i] = k * (b.v * e1[i] - a.v * e2[i]);
        v[i] = -k * (b.u * e1[i] - a.u * e2[i]);
        o[i] = p[i] - (t0.u * u[i] + t0.v * v[i]);
    }
    out->Origin = {float(o[0]), float(o[1]), float(o[2]), 0};
    out->UAxis = {float(u[0]), float(u[1]), float(u[2]), 0};
    out->VAxis = {float(v[0]), float(v[1]), float(v[2]), 0};
}

bool BothAtMost(Pair2 p, double limit) {
    return std::fabs(p.u) <= limit && std::fabs(p.v) <= limit;
}

Pair2 Difference(TextureCoordinate a, TextureCoordinate b) {
    return {double(a.u) - b.u, double(a.v) - b.v};
}

Pair2 UnitPerpendicular(Pair2 p) {
    const double length = std::sqrt(p.u * p.u + p.v * p.v);
    return {-p.v / length, p.u / length};
}

} // namespace

void TextureFrameX87(TextureFrame* out, const Y3DFloatVector4& p0, const Y3DFloatVector4& p1,
                     const Y3DFloatVector4& p2, TextureCoordinate t0, TextureCoordinate t1,
                     TextureCoordinate t2) {
    constexpr double kZero = 0x1p-63, kSome = 0x1p-125;
    Pair2 a = Difference(t1, t0), b = Difference(t2, t0);
    if (BothAtMost(a, kZero)) {
        if (!BothAtMost(b, kSome))
            a = {-b.v / 8, b.u / 8};
        else
            a = {1.0 / 8, 0}, b = {0, 1.0 / 8};
    } else if (BothAtMost(b, kZero)) {
        b = {-a.v / 8, a.u / 8};
    }
    const double det = a.u * b.v - a.v * b.u;
    SolveFrame(out, p0, p1, p2, t0, a, b, std::fabs(det) > kSome ? 1 / det : 1);
}

void TextureFrameSSE(TextureFrame* out, const Y3DFloatVector4& p0, const Y3DFloatVector4& p1,
                     const Y3DFloatVector4& p2, TextureCoordinate t0, TextureCoordinate t1,
                     TextureCoordinate t2) {
    Pair2 a = Difference(t1, t0), b = Difference(t2, t0);
    const auto degenerate = [](Pair2 p) {
        return std::fabs(p.u) < kTinySSE && std::fabs(p.v) < kTinySSE;
    };
    if (degenerate(a) && !degenerate(b))
        a = UnitPerpendicular(b);
    else if (degenerate(b) && !degenerate(a))
        b = UnitPerpendicular(a);
    SolveFrame(out, p0, p1, p2, t0, a, b, 1 / (a.u * b.v - a.v * b.u));
}

namespace renderer_x87 {

RenderPrimitive* PreparePrimitive(RendererContext* context, QORSTACKHEAP heap,
                                  const Y3DPrimitive* model) {
    return Prepare<RenderPath::X87>(context, heap, model);
}

} // namespace renderer_x87

namespace renderer_sse {

RenderPrimitive* PreparePrimitive(RendererContext* context, QORSTACKHEAP heap,
                                  const Y3DPrimitive* model) {
    return Prepare<RenderPath::SSE>(context, heap, model);
}

} // namespace renderer_sse
