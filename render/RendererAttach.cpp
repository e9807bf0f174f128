// Attaching a destination and copying a context for a worker thread: the buffers are
// sized here, once per attach, so that drawing allocates nothing per row.
#include "render/RendererRoutines.h"

#include <algorithm>

using renderer::AllocateAligned;
using renderer::FreeBlock;

namespace {

// Larger buffers are refused instead of wrapping the heap's 32-bit sizes.
constexpr std::uint64_t kMaxBufferBytes = 0x7FFFFFFF;

// Bytes of each per-column entry of the span pixel buffer and of the trace buffers.
constexpr std::uint64_t kSpanPixelBytes = 12;
// One position, one normal, one 64-bit colour and one 32-bit texel, 44 bytes a column.
// AllocateBuffers lays the four arrays out in this order, so its offsets of 16, 32 and 40 must
// change with this sum.
constexpr std::uint64_t kTraceEntryBytes = 16 + 16 + 8 + 4;
constexpr std::int32_t kSlack = 16;

// The pointers are cleared apart from the blocks because they may refer to another context's
// lights, set by ShareSceneState. Only this context's own blocks are freed.
void ReleaseLights(RendererContext* context) {
    context->DirectionalCount = 0;
    context->PointCount = 0;
    context->DirectionalLights = nullptr;
    context->PointLights = nullptr;
    FreeBlock(context, context->DirectionalBlock);
    FreeBlock(context, context->PointBlock);
}

void ReleaseTraceLists(RendererContext* context) {
    for (TraceList* list :
         {&context->ShadowCasters, &context->RayTargets, &context->BackgroundTargets}) {
        // The table in use is dropped before its memory goes; one that this context does not own
        // is left for its owner to free.
        if (list->OwnGroupTable)
            list->GroupTable = nullptr;
        FreeBlock(context, list->OwnGroupTable);
        list->Count = 0;
        list->GroupTableLength = 0;
    }
}

// Expects the painter's heap to be the one the buffers came from. It also cleans up after an
// AllocateBuffers that failed half way, since a null block is skipped.
void ReleaseBuffers(RendererContext* context) {
    FreeBlock(context, context->OwnDepthRowBlock);
    FreeBlock(context, context->SpanPixelBlock);
    FreeBlock(context, context->TraceBlock);
    context->OwnDepthRow = nullptr;
    context->SpanPixels = nullptr;
    // These four point into TraceBlock, so they are only reset here and never freed themselves.
    context->TracePositions = context->TraceNormals = nullptr;
    context->TraceColours = nullptr;
    context->TraceTexels = nullptr;
    if (context->RowClaims)
        qorHeapFree(context->Painter.Heap, context->RowClaims, 0);
    context->RowClaims = nullptr;
    context->RowClaimCount = 0;
    context->NextRow = 0;
    // A band of the old destination would reach past the new claim words.
    context->Band = RECT{0, 0, -1, -1};
}

// Each block is recorded in the context as it is obtained, so on false the caller must run
// ReleaseBuffers to give back whatever succeeded. RowClaims must be null on entry: an oversized
// claim array leaves it untouched, and the test below then reports the failure.
bool AllocateBuffers(RendererContext* context, std::int32_t width, std::int32_t height) {
    const std::uint64_t columns = std::uint64_t(width) + kSlack;
    void* depth =
        AllocateAligned(context, std::uint64_t(width) * 4 + 64, context->OwnDepthRowBlock);
    void* span = AllocateAligned(context, columns * kSpanPixelBytes, context->SpanPixelBlock);
    auto* trace = static_cast<std::uint8_t*>(
        AllocateAligned(context, columns * kTraceEntryBytes, context->TraceBlock));
    const std::uint64_t claimBytes = (std::uint64_t(height) + kSlack) * 4;
    if (claimBytes <= kMaxBufferBytes)
        context->RowClaims = static_cast<std::uint32_t*>(
            qorHeapAllocate(context->Painter.Heap, static_cast<unsigned>(claimBytes), 0));
    if (!depth || !span || !trace || !context->RowClaims)
        return false;
    context->OwnDepthRow = static_cast<std::uint32_t*>(depth);
    context->SpanPixels = static_cast<std::uint8_t*>(span);
    context->TracePositions = reinterpret_cast<Y3DFloatVector4*>(trace);
    // For a width of 640 there are 656 columns: normals start at byte 10496, colours at 20992 and
    // texels at 26240, ending at 28864 = 656 * 44. With the widest entries first, each array stays
    // aligned for its type whatever the column count.
    context->TraceNormals = reinterpret_cast<Y3DFloatVector4*>(trace + columns * 16);
    context->TraceColours = reinterpret_cast<std::uint64_t*>(trace + columns * 32);
    context->TraceTexels = reinterpret_cast<std::uint32_t*>(trace + columns * 40);
    context->RowClaimCount = height + kSlack;
    return true;
}

// Without a record the projection comes from the destination itself, and is kept as the
// record, so that a re-origin and a worker's copy see the same projection.
void SetProjection(RendererContext* context, const DAVImageInfo* destination,
                   const ProjectionRecord* projection) {
    // A 640 by 480 destination without a record gets 320, 240 and 640.
    if (projection)
        context->StoredProjection = *projection;
    else
        context->StoredProjection = {static_cast<float>(destination->Width) * 0.5f,
                                     static_cast<float>(destination->Height) * 0.5f,
                                     static_cast<float>(destination->Width)};
    // StoredProjection stays free of the painter origin; only the working copy has it added.
    // Adding it to the stored one would count the origin again at each later use.
    context->Projection = context->StoredProjection;
    context->Projection.CentreX += static_cast<float>(context->Painter.Origin.x);
    context->Projection.CentreY += static_cast<float>(context->Painter.Origin.y);
}

bool Is32Bit(const DAVImageInfo* image) {
    return image && image->BitsPerPixel == 32;
}

} // namespace

namespace renderer {

// Takes the pointer by reference and nulls it, so releasing the same block twice does nothing the
// second time.
void FreeBlock(RendererContext* context, void*& block) {
    if (block)
        qorHeapFree(context->Painter.Heap, block, 0);
    block = nullptr;
}

// The result is for use and `block` is for freeing: the heap knows only the unrounded address. A
// block at 0x1008 gives 0x1017 after adding 15, and masking makes it 0x1010; the 15 extra bytes
// cover the largest shift.
void* AllocateAligned(RendererContext* context, std::uint64_t bytes, void*& block) {
    block = nullptr;
    if (bytes + 15 > kMaxBufferBytes)
        return nullptr;
    block = qorHeapAllocate(context->Painter.Heap, static_cast<unsigned>(bytes + 15), 0);
    if (!block)
        return nullptr;
    return reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(block) + 15) &
                                   ~std::uintptr_t{15});
}

// A null rectangle leaves the clip as it is. Rectangles that don't meet give left > right or top >
// bottom, which the caller has to handle, as CopyContext does.
RECT ClipTo(RECT clip, const RECT* rectangle) {
    if (rectangle) {
        clip.left = std::max(clip.left, rectangle->left);
        clip.top = std::max(clip.top, rectangle->top);
        clip.right = std::min(clip.right, rectangle->right);
        clip.bottom = std::min(clip.bottom, rectangle->bottom);
    }
    return clip;
}

// Returns 0 on success and 1 on failure. A successful attach also resets the view, environment,
// lights and trace lists, so scene state has to be set after it, not before.
std::int32_t AttachDestination(RendererContext* context, DAVImageInfo* destination,
                               const RECT* clip, DAVImageInfo* depthImage,
                               const ProjectionRecord* projection) {
    // Both flags drop first, so that every early return leaves the context marked as unattached.
    context->Attached = false;
    context->Draws3D = false;
    ReleaseBuffers(context);
    PickPathRoutines(context);
    // A refused attach leaves nothing to draw with until an attach succeeds.
    if (PainterAttachDestination(&context->Painter, destination, clip, depthImage) != 0)
        return 1;
    SetProjection(context, destination, projection);
    context->AreaTop = context->Painter.Clip.top;
    context->InverseView.SetIdentity();
    context->Environment = EnvironmentRecord{};
    ReleaseLights(context);
    ReleaseTraceLists(context);
    if (!AllocateBuffers(context, destination->Width, destination->Height)) {
        ReleaseBuffers(context);
        return 1;
    }
    context->Attached = true;
    // Other depths still attach successfully, but without 3D drawing. A missing depth image is
    // allowed; one that is present must have 32 bits.
    context->Draws3D = Is32Bit(destination) && (!depthImage || Is32Bit(depthImage));
    return 0;
}

} // namespace renderer

void ShareSceneState(RendererContext* context, const RendererContext* other) {
    context->NearDepth = other->NearDepth;
    context->FarDepth = other->FarDepth;
    std::copy_n(other->AmbientSums, 4, context->AmbientSums);
    // A copy lights as its master does: without the factors it would light with 0.
    std::copy_n(other->AmbientFactors, 4, context->AmbientFactors);
    // Shared read-only: the blocks the context frees at its next attach stay its own.
    context->DirectionalCount = other->DirectionalCount;
    // Only the pointer is copied. The other context still owns the lights and frees them at its
    // next attach, so this one must not light with them after that.
    context->DirectionalLights = other->DirectionalLights;
    context->PointCount = other->PointCount;
    context->PointLights = other->PointLights;
    std::copy_n(other->FogColour, 4, context->FogColour);
    context->FogScale = other->FogScale;
    context->FogStart = other->FogStart;
    context->InverseView = other->InverseView;
    context->Environment.Image = other->Environment.Image;
    context->Environment.Words[0] = other->Environment.Words[0];
    context->Environment.Words[1] = other->Environment.Words[1];
}

namespace {

// Has to follow AttachDestination, which would otherwise reset the view, environment and lights
// taken over here.
void TakeOverState(RendererContext* context, const RendererContext* other) {
    context->RenderFlags = other->RenderFlags;
    context->SurfaceAndMask = other->SurfaceAndMask;
    context->SurfaceOrMask = other->SurfaceOrMask;
    ShareSceneState(context, other);
}

// Four meshes share a group, rounded up: 4 meshes make 1 group and 5 make 2. Zero or negative
// counts make none.
std::int32_t GroupCount(std::int32_t meshes) {
    return meshes > 0 ? (meshes + 3) / 4 : 0;
}

// The groups themselves stay shared; with `ownTable` the table of pointers to them is duplicated,
// so its entries can be changed in one context without touching the other's. For 9 meshes, 3
// pointers are copied. When no table is wanted, none exists or memory runs out, only Groups and
// Count are taken over.
void ShareTraceList(RendererContext* context, TraceList& list, const TraceList& other,
                    bool ownTable) {
    list.Groups = other.Groups;
    list.Count = other.Count;
    const std::int32_t groups = GroupCount(other.Count);
    if (!ownTable || !other.GroupTable || groups == 0)
        return;
    auto* table = static_cast<TraceGroup**>(qorHeapAllocate(
        context->Painter.Heap, static_cast<unsigned>(groups * sizeof(TraceGroup*)), 0));
    if (!table)
        return;
    std::copy_n(other.GroupTable, groups, table);
    list.OwnGroupTable = table;
    list.GroupTable = table;
    list.GroupTableLength = other.GroupTableLength;
}

void ShareTraceScene(RendererContext* context, const RendererContext* other) {
    context->Trace = other->Trace;
    ShareTraceList(context, context->ShadowCasters, other->ShadowCasters, true);
    ShareTraceList(context, context->RayTargets, other->RayTargets, true);
    ShareTraceList(context, context->BackgroundTargets, other->BackgroundTargets, false);
}

} // namespace

namespace renderer {

// Returns 1 when the clipped area is inverted or the attach fails, yet still takes over the state
// in both cases.
std::int32_t CopyContext(RendererContext* context, RendererContext* other, const RECT* rectangle) {
    std::int32_t result = 0;
    RECT clip = ClipTo(other->Painter.Clip, rectangle);
    // An inverted clip is collapsed to an empty one before attaching: left 100 and right 80 become
    // 100 and 100. Edges that merely coincide are not reported as a failure.
    if (clip.left > clip.right) {
        clip.right = clip.left;
        result = 1;
    }
    if (clip.top > clip.bottom) {
        clip.bottom = clip.top;
        result = 1;
    }
    // Must precede the attach, because SetProjection adds this origin to the projection centre.
    context->Painter.Origin = other->Painter.Origin;
    context->Painter.Flags = other->Painter.Flags;
    // StoredProjection is passed rather than Projection so the origin is added once: a stored
    // centre of 320 under an origin of 10 gives 330, where the other's working value would lead to
    // 340.
    const std::int32_t attached =
        AttachDestination(context, other->Painter.Destination, &clip, other->Painter.DepthBuffer,
                          &other->StoredProjection);
    if (result == 0)
        result = attached;
    // The attach set AreaTop to the top of this context's own, possibly narrower clip; the copy
    // keeps the top of the whole area instead.
    if (attached == 0)
        context->AreaTop = other->AreaTop;
    TakeOverState(context, other);
    // On the other path the trace lists stay as the attach left them.
    if (context->Path == RenderPath::SSE)
        ShareTraceScene(context, other);
    return result;
}

} // namespace renderer
