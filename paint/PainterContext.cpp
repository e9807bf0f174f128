// The paint context's record, its creation and attachment, and the routines of slots 0 to
// 6. The context belongs to one thread at a time: nothing here is locked.
#include "paint/PainterContext.h"

#include "runtime/KMWLibrary.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

constexpr unsigned kPrivateHeapSize = 8192;

// Tables larger than this are refused instead of wrapping the heap's 32-bit sizes.
constexpr std::uint64_t kMaxTableBytes = 0x7FFFFFFF;

void* AlignUp16(void* block) {
    return reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(block) + 15) &
                                   ~std::uintptr_t{15});
}

void FreeBlock(PainterContext* context, void* block) {
    if (block)
        qorHeapFree(context->Heap, block, 0);
}

void ReleaseTables(PainterContext* context) {
    FreeBlock(context, context->Rows);
    FreeBlock(context, context->LineBufferBlock);
    context->Rows = nullptr;
    context->LineBufferBlock = nullptr;
    context->LineBuffer = nullptr;
}

// The block when it holds bytes already, else a new one in its place (null when memory runs
// out). A server attaches once for every rectangle it redraws: giving the tables back and
// taking them again each time would cost more than the drawing.
void* KeepOrAllocate(PainterContext* context, void* block, std::uint64_t bytes) {
    if (block && qorHeapGetLength(context->Heap, block) >= bytes)
        return block;
    FreeBlock(context, block);
    return qorHeapAllocate(context->Heap, static_cast<unsigned>(bytes), 0);
}

// Each edge clamped on its own into [0, size - 1].
std::int32_t ClampToSize(std::int32_t value, std::int32_t size) {
    if (value < 0)
        return 0;
    return value >= size ? size - 1 : value;
}

} // namespace

PainterContext* CreatePainterContext() {
    QORHEAP heap = qorHeapCreate(kPrivateHeapSize, 0, QOR_HEAP_NO_LOCK, kmwGetImageGlobalHeap());
    if (!heap)
        return nullptr;
    void* block = qorHeapAllocate(heap, sizeof(PainterContext) + 15, QOR_HEAP_ZERO_FILL);
    if (!block) {
        qorHeapDestroy(heap);
        return nullptr;
    }
    auto* context = new (AlignUp16(block)) PainterContext{};
    InitializePainterRoutines(context);
    context->Heap = heap;
    context->RecordBlock = block;
    return context;
}

void InitializePainterRoutines(PainterContext* context) {
    context->Destroy = &PainterDestroy;
    context->AttachDestination = &PainterAttachDestination;
    context->GetAttachment = &PainterGetAttachment;
    context->GetFlags = &PainterGetFlags;
    context->SetFlags = &PainterSetFlags;
    context->GetOrigin = &PainterGetOrigin;
    context->SetOrigin = &PainterSetOrigin;
    context->PrepareDraw = &PainterPrepareDraw;
    context->Draw = &DrawNotPrepared;
    context->PrepareLine = &PainterPrepareLine;
    context->PrepareRectangle = &PainterPrepareRectangle;
    context->PrepareEllipse = &PainterPrepareEllipse;
    context->PreparePolygon = &PainterPreparePolygon;
    context->FillShape = &ShapeNotPrepared;
    context->OutlineShape = &ShapeNotPrepared;
}

// Frees the context's blocks one by one before the heap goes, so that nothing depends on
// the heap releasing what it still holds.
std::int32_t PainterDestroy(PainterContext* context) {
    if (!context)
        return 0;
    ReleaseTables(context);
    FreeBlock(context, context->OwnSourceRows);
    QORHEAP heap = std::exchange(context->Heap, nullptr);
    qorHeapFree(heap, context->RecordBlock, 0);
    qorHeapDestroy(heap);
    return 0;
}

std::int32_t PainterAttachDestination(PainterContext* context, DAVImageInfo* destination,
                                      const RECT* clip, DAVImageInfo* depthBuffer) {
    context->Destination = destination;
    context->DepthBuffer = depthBuffer;
    const std::int32_t width = destination ? destination->Width : 0;
    const std::int32_t height = destination ? destination->Height : 0;
    const bool sameSize =
        !depthBuffer || (depthBuffer->Width == width && depthBuffer->Height == height);
    const std::uint64_t rowBytes = RowSpanTableBytes(std::uint64_t(std::max(height, 0)) + 1);
    const std::uint64_t lineBytes = std::uint64_t(std::max(width, 0)) * 4 + 32;
    // An empty destination has no clip rectangle inside it.
    if (!destination || !sameSize || width < 1 || height < 1 || rowBytes > kMaxTableBytes ||
        lineBytes > kMaxTableBytes) {
        ReleaseTables(context);
        return 1;
    }
    context->Rows = static_cast<RowSpanTable*>(KeepOrAllocate(context, context->Rows, rowBytes));
    context->LineBufferBlock = KeepOrAllocate(context, context->LineBufferBlock, lineBytes);
    if (!context->Rows || !context->LineBufferBlock) {
        ReleaseTables(context);
        return 1;
    }
    context->LineBuffer = static_cast<std::uint32_t*>(AlignUp16(context->LineBufferBlock));

    RECT edges{0, 0, width - 1, height - 1};
    if (clip) {
        edges = *clip;
        if (edges.right < edges.left)
            std::swap(edges.left, edges.right);
        if (edges.bottom < edges.top)
            std::swap(edges.top, edges.bottom);
        edges.left = ClampToSize(edges.left, width);
        edges.right = ClampToSize(edges.right, width);
        edges.top = ClampToSize(edges.top, height);
        edges.bottom = ClampToSize(edges.bottom, height);
    }
    context->Clip = edges;
    return 0;
}

std::int32_t PainterGetAttachment(PainterContext* context, PainterAttachment* out) {
    if (!out)
        return 1;
    *out = PainterAttachment{context->Destination, context->Clip, context->DepthBuffer};
    return 0;
}

std::int32_t PainterGetFlags(PainterContext* context) {
    return static_cast<std::int32_t>(context->Flags);
}

std::int32_t PainterSetFlags(PainterContext* context, std::uint32_t flags) {
    context->Flags = flags & PainterContextFlagMask;
    return static_cast<std::int32_t>(context->Flags);
}

std::int32_t PainterGetOrigin(PainterContext* context, POINT* out) {
    if (!out)
        return 1;
    *out = context->Origin;
    return 0;
}

std::int32_t PainterSetOrigin(PainterContext* context, const POINT* origin) {
    if (!origin)
        return 1;
    context->Origin = *origin;
    return 0;
}

float* MoveVertices(QORHEAP heap, const float* vertices, std::uint32_t count, float dx, float dy) {
    const std::uint64_t bytes = std::uint64_t{count} * 2 * sizeof(float);
    if (bytes > kMaxTableBytes)
        return nullptr;
    auto* moved = static_cast<float*>(qorHeapAllocate(heap, static_cast<unsigned>(bytes), 0));
    if (!moved)
        return nullptr;
    for (std::uint32_t i = 0; i < count; ++i) {
        moved[2 * i] = vertices[2 * i] + dx;
        moved[2 * i + 1] = vertices[2 * i + 1] + dy;
    }
    return moved;
}

std::int32_t DrawNotPrepared(PainterContext*) {
    return -1;
}

std::int32_t DrawNothing(PainterContext*) {
    return 0;
}

std::int32_t ShapeNotPrepared(PainterContext*) {
    return 1;
}
