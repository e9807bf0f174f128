// The render context's record, its creation and destruction, and the slots that read and
// set its plain state.
#include "render/RendererRoutines.h"

#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "runtime/RendererServices.h"

#include <new>

// Destroy must stay the first word and keep this exact type, since a context is destroyed through
// its slot 0; reordering the slot list breaks this check at compile time.
static_assert(offsetof(RendererContext, Destroy) == 0);
static_assert(std::is_same_v<decltype(RendererContext::Destroy), RendererContextDestroyRoutine>);
// 30 slots, 3 span stages and 3 mesh words come to 36 pointer-sized words before the painter.
// Adding a slot or a word moves the painter and must be matched here.
static_assert(offsetof(RendererContext, Painter) == 36 * sizeof(void*));

namespace {

constexpr unsigned kPrivateHeapSize = 8192;

// Adds 15 and clears the low four bits: 0x1008 becomes 0x1010, while 0x1010 stays as it is. The
// result can lie up to 15 bytes into the block, so the allocation must have that much to spare.
void* AlignUp16(void* block) {
    return reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(block) + 15) &
                                   ~std::uintptr_t{15});
}

// Sets by hand the slots marked Shared in RENDERER_CONTEXT_SLOTS; the Path ones are left to
// PickPathRoutines. A Shared slot added to the list but not here stays null.
void FillSharedSlots(RendererContext* context) {
    context->Destroy = &renderer::Destroy;
    context->AttachDestination = &renderer::AttachDestination;
    context->CopyContext = &renderer::CopyContext;
    context->GetProjection = &renderer::GetProjection;
    context->GetPainter = &renderer::GetPainter;
    context->GetRenderFlags = &renderer::GetRenderFlags;
    context->SetRenderFlags = &renderer::SetRenderFlags;
    context->SetDepthRange = &renderer::SetDepthRange;
    context->SetMatrix = &renderer::SetMatrix;
    context->SetRenderStates = &renderer::SetRenderStates;
    context->SortPrimitives = &renderer::SortPrimitives;
    context->SetUpPolygon = &renderer::SetUpPolygon;
    // Nothing is set up to draw yet.
    context->DrawPrimitive = RC_REFUSE(DrawPrimitive);
    context->ClaimRows = &renderer::ClaimRows;
}

void FillPainterSlots(RendererContext* context) {
    PainterContext* painter = &context->Painter;
    // Comes first, because the assignments below replace some of the routines it installs.
    InitializePainterRoutines(painter);
    // The context owns the heap and the attachment: the painter's own destroy and attach
    // would free the record or size tables the context does not know of.
    painter->Destroy = &renderer::PainterDoNothing;
    painter->AttachDestination = &renderer::PainterAttachNothing;
    // Replaced so that moving the painter's origin moves the 3-D projection centre with it.
    painter->SetOrigin = &renderer::SetOrigin;
}

} // namespace

// Designated initialisers must follow the order of the slot list. A Path slot left out would be a
// null pointer, so those this path does not offer are filled with RC_REFUSE.
const RendererPathRoutines X87RendererRoutines = {
    .SetModelTransform = &renderer_x87::SetModelTransform,
    .TransformVertices = &renderer_x87::TransformVertices,
    .PreparePrimitive = &renderer_x87::PreparePrimitive,
    .ClipAndProject = &renderer_x87::ClipAndProject,
    .ModulatePrimitive = &renderer_x87::ModulatePrimitive,
    .GetPrimitivesBounds = &renderer_x87::GetPrimitivesBounds,
    .LightVertices = &renderer_x87::LightVertices,
    .ProjectVertices = &renderer_x87::ProjectVertices,
    .SetUpPrimitive = &renderer_x87::SetUpPrimitive,
    // The x87 path does not trace.
    .SetTraceParameters = RC_REFUSE(SetTraceParameters),
    .SetTraceGroups = RC_REFUSE(SetTraceGroups),
    .PrepareTracePrimitive = &renderer_x87::PrepareTracePrimitive,
    .BeginRows = RC_REFUSE(BeginRows),
    .TraceRows = RC_REFUSE(TraceRows),
    .AbortTrace = RC_REFUSE(AbortTrace),
    .GetTraceProgress = RC_REFUSE(GetTraceProgress),
};

const RendererPathRoutines SSERendererRoutines = {
    .SetModelTransform = &renderer_sse::SetModelTransform,
    .TransformVertices = &renderer_sse::TransformVertices,
    .PreparePrimitive = &renderer_sse::PreparePrimitive,
    .ClipAndProject = &renderer_sse::ClipAndProject,
    .ModulatePrimitive = &renderer_sse::ModulatePrimitive,
    .GetPrimitivesBounds = &renderer_sse::GetPrimitivesBounds,
    .LightVertices = &renderer_sse::LightVertices,
    .ProjectVertices = &renderer_sse::ProjectVertices,
    .SetUpPrimitive = &renderer_sse::SetUpPrimitive,
    .SetTraceParameters = &renderer_sse::SetTraceParameters,
    .SetTraceGroups = &renderer_sse::SetTraceGroups,
    .PrepareTracePrimitive = &renderer_sse::PrepareTracePrimitive,
    .BeginRows = &renderer_sse::BeginRows,
    .TraceRows = &renderer_sse::TraceRows,
    .AbortTrace = &renderer_sse::AbortTrace,
    .GetTraceProgress = &renderer_sse::GetTraceProgress,
};

// Gives each context a heap of its own and places the record inside it, so a failure after the
// first step has only that heap to undo.
RendererContext* CreateRendererContext() {
    QORHEAP heap = qorHeapCreate(kPrivateHeapSize, 0, QOR_HEAP_NO_LOCK, kmwGetImageGlobalHeap());
    if (!heap)
        return nullptr;
    void* block = qorHeapAllocate(heap, sizeof(RendererContext) + 15, QOR_HEAP_ZERO_FILL);
    if (!block) {
        qorHeapDestroy(heap);
        return nullptr;
    }
    // The empty braces start the fields without an initialiser at zero or null, which later tests
    // such as the one of OwnStackHeap in Destroy rely on.
    auto* context = new (AlignUp16(block)) RendererContext{};
    context->RecordBlock = block;
    FillSharedSlots(context);
    FillPainterSlots(context);
    renderer::PickPathRoutines(context);
    context->Painter.Heap = heap;
    // Clears 0x10, 0x20 and 0x40, the three traced surface effects, as no trace flag is set yet.
    // SurfaceSingleSided is kept, whereas SetRenderFlags with flags 0 would clear it too.
    context->SurfaceAndMask = InitialSurfaceAndMask;
    context->NearDepth = 1.0f;
    context->FarDepth = 4294967296.0f;
    return context;
}

namespace renderer {

// Records the path along with its routines, so that Path always tells which set the slots came
// from.
void PickPathRoutines(RendererContext* context) {
    context->Path = EnabledRenderPath();
    const RendererPathRoutines& set =
        context->Path == RenderPath::SSE ? SSERendererRoutines : X87RendererRoutines;
// The kind column is pasted onto RC_PICK_: a Shared slot expands to nothing and keeps its routine,
// a Path slot is copied from the chosen set.
#define RC_PICK_Shared(name)
#define RC_PICK_Path(name) context->name = set.name;
#define RC_PICK(name, kind, result, params, args) RC_PICK_##kind(name)
    RENDERER_CONTEXT_SLOTS(RC_PICK)
#undef RC_PICK
#undef RC_PICK_Path
#undef RC_PICK_Shared
}

// The heap holds the record and every buffer: destroying it frees them all.
std::int32_t Destroy(RendererContext* context) {
    // Must go before the main heap, because the handle is read from the record that the next call
    // frees.
    if (context->OwnStackHeap)
        qorStackHeapDestroy(context->OwnStackHeap);
    qorHeapDestroy(context->Painter.Heap);
    return 0;
}

// Hands out the projection as attached, without the painter's origin; the pointer leads into the
// record and dies with it.
ProjectionRecord* GetProjection(RendererContext* context) {
    return &context->StoredProjection;
}

PainterContext* GetPainter(RendererContext* context) {
    return &context->Painter;
}

std::uint32_t GetRenderFlags(RendererContext* context) {
    return context->RenderFlags;
}

// Turns the render flags into the OR and AND masks for surface flags, using the trace flags as
// they stand at this call. With flags 0x72 and only TraceShadows set, the OR mask goes from 0x70
// to 0x10 and the AND mask from all ones to 0xFFFFFF9F.
std::int32_t SetRenderFlags(RendererContext* context, std::uint32_t flags) {
    // Without SSE2 the bit is dropped before storing, so GetRenderFlags may return less than was
    // set.
    if (!(GetEnabledProcessorBits() & KMW_PROCESSOR_SSE2))
        flags &= ~RenderNeedsSSE2;
    context->RenderFlags = flags;
    std::uint32_t orMask = flags & RenderSurfaceOrBits;
    std::uint32_t andMask = (flags & RenderDoubleSided) ? ~0u : ~SurfaceSingleSided;
    // Surface effects that the tracer is not set to trace are masked out.
    const std::uint32_t trace = context->Trace.Flags;
    // Trace bits and surface bits are numbered differently: 0x10 is reflections in the first
    // column but received shadows in the second.
    const std::uint32_t gates[][2] = {{TraceShadows, SurfaceReceivesShadow},
                                      {TraceReflections, SurfaceReflects},
                                      {TraceRefractions, SurfaceRefracts}};
    for (const auto& [traceBit, surfaceBit] : gates) {
        if (!(trace & traceBit)) {
            // Cleared from both masks, so the effect is neither forced on by the render flags nor
            // kept from the surface's own flags.
            orMask &= ~surfaceBit;
            andMask &= ~surfaceBit;
        }
    }
    context->SurfaceOrMask = orMask;
    context->SurfaceAndMask = andMask;
    return 0;
}

std::int32_t SetDepthRange(RendererContext* context, float nearDepth, float farDepth) {
    context->NearDepth = nearDepth;
    context->FarDepth = farDepth;
    return 0;
}

// Answers 0, as SetOrigin does when it succeeds, so a call through the painter's slot does not
// look refused.
std::int32_t PainterDoNothing(PainterContext*) {
    return 0;
}

std::int32_t PainterAttachNothing(PainterContext*, DAVImageInfo*, const RECT*, DAVImageInfo*) {
    return 0;
}

// Works only on a painter embedded in a render context, since the context is found by subtracting
// the painter's offset. A null origin answers 1 and changes nothing.
std::int32_t SetOrigin(PainterContext* painter, const POINT* origin) {
    if (!origin)
        return 1;
    RendererContext* context = RendererOfPainter(painter);
    painter->Origin = *origin;
    // Starts from the stored centre each time, so repeated calls do not add up: a stored 320 with
    // origin -20 gives 300, however often it is set.
    context->Projection.CentreX = context->StoredProjection.CentreX + static_cast<float>(origin->x);
    context->Projection.CentreY = context->StoredProjection.CentreY + static_cast<float>(origin->y);
    return 0;
}

} // namespace renderer

namespace renderer_x87 {

// Traced primitives are not drawn on this path, and none is put in a scene list.
RenderPrimitive* PrepareTracePrimitive(RendererContext* context, QORSTACKHEAP heap,
                                       const Y3DPrimitive* model, std::uint32_t* flags) {
    // Calls the x87 routine directly instead of through the context's slot; the flags are written
    // whatever it returns.
    RenderPrimitive* primitive = X87RendererRoutines.PreparePrimitive(context, heap, model);
    *flags = 6;
    return primitive;
}

} // namespace renderer_x87
