// The ray tracer's scene set-up: trace parameters, polygons and meshes prepared as
// triangle meshes, and the three scene lists packed into groups of four.
#include "render/PrepareSteps.h"
#include "render/RayTrace.h"
#include "render/RendererRoutines.h"

#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

using prepare::Reject;

namespace {

// Turns model primitives into triangle meshes for ray tracing and hands the finished lists to the
// context. PrepareTracePrimitive sends polygons and meshes through PrepareTraceMesh, which copies
// the vertex arrays, computes the box, fans the faces into triangles and works out which lists the
// result can join. SetTraceGroups then packs the caller's lists into groups. The trace parameters
// feed the list flags, so SetTraceParameters has to run before primitives are prepared. The arrays
// and tables allocated here come from the caller's stack heap, so they must not be used after its
// memory is released.
constexpr std::uint32_t kPolygonKinds = 0x07;
constexpr std::uint32_t kTriangleCorners = 3;
constexpr std::uint64_t kTriangleBytes = 16;
constexpr std::uint64_t kSectionHeaderBytes = 8;

// True when no bit lies outside the mask: kind 5 passes, kind 9 does not.
bool IsPolygon(std::uint32_t kind) {
    return (kind & ~kPolygonKinds) == 0;
}

// Unit length through the approximate reciprocal square root.
Y3DFloatVector4 UnitApproximate(const Y3DFloatVector4& v) {
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(v.x * v.x + v.y * v.y + v.z * v.z)));
    return {v.x * r, v.y * r, v.z * r, 0};
}

// Needs both the kind bit and the effective surface flag, so SurfaceFlags must be set before this
// is asked.
bool WantsTexture(const RenderPrimitive* p) {
    return (p->Kind & Y3D_PRIMITIVE_TEXTURE) && (p->SurfaceFlags & SurfaceTextured);
}

// Takes only the arrays the kind calls for. On failure those already taken stay attached to the
// record, and PrepareTraceMesh rejects it as a whole.
bool AllocateArrays(RenderPrimitive* p, QORSTACKHEAP heap, bool texture) {
    const std::int32_t n = p->VertexCount;
    if (!(p->Positions = TakeFromStack<Y3DFloatVector4>(heap, n)) ||
        !(p->Colours = TakeFromStack<Y3DColor>(heap, n)))
        return false;
    if ((p->Kind & Y3D_PRIMITIVE_NORMALS) &&
        !(p->Normals = TakeFromStack<Y3DFloatVector4>(heap, n)))
        return false;
    // Two words per vertex, the same eight bytes as a source pair.
    if (texture)
        p->TextureCoordinates = TakeFromStack<std::uint32_t>(heap, 2 * n);
    return !texture || p->TextureCoordinates;
}

// Positions, normals, texture coordinates and colour pairs of a polygon's entries.
bool CopyPolygonArrays(RenderPrimitive* p, QORSTACKHEAP heap, const Y3DPrimitive* model) {
    const auto* entries = PolygonEntries(const_cast<Y3DPrimitive*>(model));
    const std::int32_t n = p->VertexCount;
    const bool texture = WantsTexture(p);
    if (!AllocateArrays(p, heap, texture))
        return false;
    for (std::int32_t k = 0; k < n; ++k) {
        p->Positions[k] = *entries[k].Vertex;
        if (p->Normals)
            p->Normals[k] = UnitApproximate(*entries[k].Normal);
        if (texture)
            std::memcpy(p->TextureCoordinates + 2 * k, entries[k].Pair, 8);
        // The same pair field holds either texture coordinates or colours, depending on the kind;
        // without the colour bit the surface supplies the colour.
        p->Colours[k] = (p->Kind & Y3D_PRIMITIVE_COLORS) ? prepare::PairColour(entries[k].Pair)
                                                         : prepare::DefaultColour(p->Surface);
    }
    return true;
}

// Mesh counterpart of the polygon copy: positions and pairs already lie in consecutive arrays, so
// they can be copied as blocks.
bool CopyMeshArrays(RenderPrimitive* p, QORSTACKHEAP heap, Y3DMeshPrimitive* mesh) {
    const std::int32_t n = p->VertexCount;
    const std::uint32_t* pairs = MeshPairs(mesh);
    const bool texture = WantsTexture(p);
    if (!AllocateArrays(p, heap, texture))
        return false;
    std::memcpy(p->Positions, mesh->FirstVertex, std::size_t(n) * 16);
    for (std::int32_t k = 0; k < n; ++k) {
        if (p->Normals)
            p->Normals[k] = UnitApproximate(mesh->FirstNormal[k]);
        p->Colours[k] = (p->Kind & Y3D_PRIMITIVE_COLORS) ? prepare::PairColour(pairs + 2 * k)
                                                         : prepare::DefaultColour(p->Surface);
    }
    if (texture)
        std::memcpy(p->TextureCoordinates, pairs, std::size_t(n) * 8);
    return true;
}

// Takes a section of four words per triangle after a two-word header, and fills in only the
// header. Two triangles give 40 bytes, or 10 words.
std::uint32_t* NewSection(QORSTACKHEAP heap, std::uint64_t triangles) {
    const std::uint64_t words = (kSectionHeaderBytes + kTriangleBytes * triangles) / 4;
    auto* section = TakeFromStack<std::uint32_t>(heap, words);
    if (section) {
        section[0] = static_cast<std::uint32_t>(words * 4);
        section[1] = static_cast<std::uint32_t>(triangles);
    }
    return section;
}

// Needs at least three vertices, otherwise the subtraction wraps; PrepareTraceMesh checks this.
// Five vertices give the triangles 0 1 2, 0 2 3 and 0 3 4.
bool PolygonFan(RenderPrimitive* p, QORSTACKHEAP heap) {
    const std::uint32_t triangles = std::uint32_t(p->VertexCount) - 2;
    if (!(p->Faces = NewSection(heap, triangles)))
        return false;
    for (std::uint32_t k = 1; k <= triangles; ++k) {
        std::uint32_t* t = p->Faces + 2 + 4 * (k - 1);
        t[0] = kTriangleCorners, t[1] = 0, t[2] = k, t[3] = k + 1;
    }
    return true;
}

// Fans of every face of the mesh's section into a triangle-only section; false when a
// face runs past the section, names a vertex the mesh lacks or the fans do not fit.
bool MeshFans(RenderPrimitive* p, QORSTACKHEAP heap, const std::uint32_t* faces) {
    const std::uint64_t length = faces[0], count = faces[1];
    const std::uint64_t triangleBytes = kTriangleBytes * count + kSectionHeaderBytes;
    // Even if each face were a triangle the section would have to be this long. Rejecting shorter
    // ones also keeps the subtraction below from wrapping.
    if (triangleBytes > length)
        return false;
    // Upper bound on the triangles: each corner beyond three takes 4 bytes in the source and adds
    // one 16-byte triangle. A single quad has length 28, so 24 + 4 * 4 - 8 = 32 bytes, room for
    // two.
    const std::uint64_t room = (triangleBytes + 4 * (length - triangleBytes) - 8) / 16;
    std::uint32_t* out = NewSection(heap, room);
    if (!out)
        return false;
    const std::uint64_t words = length / 4;
    std::uint64_t at = 2, written = 0;
    const auto vertexCount = std::uint32_t(p->VertexCount);
    for (std::uint64_t f = 0; f < count; ++f) {
        // One face with fewer than three corners, or one running past the end, rejects the entire
        // mesh rather than just that face.
        if (at >= words || faces[at] < kTriangleCorners || faces[at] > words - at - 1)
            return false;
        const std::uint32_t corners = faces[at];
        const std::uint32_t* v = faces + at + 1;
        for (std::uint32_t k = 1; k + 1 < corners; ++k) {
            if (written == room || v[0] >= vertexCount || v[k] >= vertexCount ||
                v[k + 1] >= vertexCount)
                return false;
            std::uint32_t* t = out + 2 + 4 * written++;
            t[0] = kTriangleCorners, t[1] = v[0], t[2] = v[k], t[3] = v[k + 1];
        }
        at += corners + 1;
    }
    // The header was written for the full room; unused space in the source can make that too
    // large, so it is cut to what was written. Faces is set only now, so a failed attempt never
    // leaves a partial section on the record.
    out[0] = static_cast<std::uint32_t>(kSectionHeaderBytes + kTriangleBytes * written);
    out[1] = static_cast<std::uint32_t>(written);
    p->Faces = out;
    return true;
}

// Works on a copy of the surface flags, so the background-only setting affects list membership
// without altering the record.
std::uint32_t ListFlags(const RendererContext* context, const RenderPrimitive* p, bool visible) {
    const std::uint32_t trace = context->Trace.Flags;
    std::uint32_t s = p->SurfaceFlags;
    if ((trace & TraceBackgroundOnly) && !(s & SurfaceBackground))
        s |= SurfaceUnseenByRays;
    std::uint32_t f = visible ? TraceVisible : 0;
    if ((s & SurfaceCastsNoShadow) || !(trace & TraceShadows))
        f |= TraceNotCaster;
    // Rays have no use for a target when neither reflections nor refractions are enabled, whatever
    // the surface allows.
    if ((s & SurfaceUnseenByRays) || !(trace & (TraceReflections | TraceRefractions)))
        f |= TraceNotTarget;
    return f;
}

// The output flags stay 0 whenever null is returned. Steps build on each other: surface flags
// decide which arrays are copied, and the box needs the positions.
RenderPrimitive* PrepareTraceMesh(RendererContext* context, QORSTACKHEAP heap,
                                  const Y3DPrimitive* model, std::uint32_t* flags) {
    *flags = 0;
    RenderPrimitive* p = prepare::NewRecord(heap);
    if (!p)
        return nullptr;
    // The record is marked as a mesh even for a polygon, so later tests for a polygon must use the
    // model's kind.
    p->Kind = model->Kind | Y3D_PRIMITIVE_MESH;
    p->Surface = model->Surface;
    p->SurfaceFlags = prepare::EffectiveSurfaceFlags(context, model->Surface);
    // A fan needs three corners, and the count must fit the record's signed field.
    if (model->VertexCount < kTriangleCorners || model->VertexCount > INT32_MAX || !p->Surface)
        return Reject(heap, p);
    p->VertexCount = std::int32_t(model->VertexCount);
    const bool polygon = IsPolygon(model->Kind);
    auto* mesh = static_cast<Y3DMeshPrimitive*>(const_cast<Y3DPrimitive*>(model));
    if (!(polygon ? CopyPolygonArrays(p, heap, model) : CopyMeshArrays(p, heap, mesh)))
        return Reject(heap, p);
    // Kind bit and flag are cleared together, so that neither promises coordinates that were not
    // copied.
    if (!WantsTexture(p)) {
        p->Kind &= ~Y3D_PRIMITIVE_TEXTURE;
        p->SurfaceFlags &= ~SurfaceTextured;
    }
    prepare::MeshBoxAndCentre<RenderPath::SSE>(p);
    if (!(polygon ? PolygonFan(p, heap) : MeshFans(p, heap, MeshFaces(mesh))))
        return Reject(heap, p);
    const std::uint32_t f = ListFlags(context, p, prepare::MeshMayShow(context, p));
    // Equality means the visible bit is missing too. A hidden mesh that still casts a shadow or
    // can be hit by rays is kept.
    if (f == (TraceNotCaster | TraceNotTarget))
        return Reject(heap, p);
    *flags = f;
    return p;
}

} // namespace

namespace renderer_sse {

std::int32_t SetTraceParameters(RendererContext* context, const TraceParameters* parameters) {
    TraceParameters& trace = context->Trace;
    // The stored flag is always set, because ExtraHits below then holds a usable value: the
    // caller's clamped one, or 0 if the caller had not marked it valid.
    trace.Flags = parameters->Flags | TraceExtraHitsValid;
    trace.ShadowDistance = parameters->ShadowDistance;
    trace.SecondaryDistance = parameters->SecondaryDistance;
    trace.RecursionDepth = std::clamp(parameters->RecursionDepth, 0, kMaxTraceDepth);
    trace.ExtraHits = (parameters->Flags & TraceExtraHitsValid)
                          ? std::clamp(parameters->ExtraHits, 0, kMaxExtraHits)
                          : 0;
    // Stored as a reciprocal; a shadow distance of 50 gives 0.02.
    trace.ShadowFade = 1.0f / parameters->ShadowDistance;
    // Sets the current render flags again once the trace fields are in place, so that call runs
    // with the new parameters.
    renderer::SetRenderFlags(context, context->RenderFlags);
    return 0;
}

RenderPrimitive* PrepareTracePrimitive(RendererContext* context, QORSTACKHEAP heap,
                                       const Y3DPrimitive* model, std::uint32_t* flags) {
    // Other kinds take the ordinary preparation and are marked as neither caster nor target, so
    // rays and shadows pass them by.
    if (!IsPolygon(model->Kind) && !(model->Kind & Y3D_PRIMITIVE_MESH)) {
        *flags = TraceNotCaster | TraceNotTarget;
        return PreparePrimitive(context, heap, model);
    }
    return PrepareTraceMesh(context, heap, model, flags);
}

// Replaces all three lists on the context. Each is handled separately, so one that is empty or
// fails does not stop the next.
std::int32_t SetTraceGroups(RendererContext* context, QORSTACKHEAP heap, RenderPrimitive** casters,
                            std::int32_t casterCount, RenderPrimitive** targets,
                            std::int32_t targetCount, RenderPrimitive** background,
                            std::int32_t backgroundCount) {
    const struct {
        TraceList* list;
        RenderPrimitive** meshes;
        std::int32_t count;
        bool table;
    } lists[] = {{&context->ShadowCasters, casters, casterCount, true},
                 {&context->RayTargets, targets, targetCount, true},
                 {&context->BackgroundTargets, background, backgroundCount, false}};
    for (const auto& [list, meshes, count, table] : lists) {
        // Clearing first means a skipped list comes out empty instead of keeping pointers from an
        // earlier call.
        list->Groups = nullptr;
        list->Count = 0;
        list->GroupTable = nullptr;
        list->GroupTableLength = 0;
        if (count <= 0 || !meshes)
            continue;
        list->Groups = BuildTraceGroups(heap, meshes, count, &list->Count);
        // Rounds up to whole groups of four, so five meshes need two. The count is the one
        // BuildTraceGroups reports, not the one passed in.
        const std::int32_t groups = (list->Count + 3) / 4;
        if (!table || !list->Groups || groups == 0)
            continue;
        list->GroupTable = TakeFromStack<TraceGroup*>(heap, groups);
        if (!list->GroupTable) {
            // Without its table the list is made to look empty, and the function still returns 0.
            list->Count = 0;
            continue;
        }
        for (std::int32_t g = 0; g < groups; ++g)
            list->GroupTable[g] = list->Groups + g;
        list->GroupTableLength = groups;
    }
    return 0;
}

} // namespace renderer_sse
