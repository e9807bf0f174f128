// Ordering, emptying and drawing the collected lists: the destination is split into
// horizontal bands (static, or claimed a few rows at a time) that the workers draw, each
// through its own copy of the context clipped to its band.
#include "render/Y3DRenderPolygon.h"

#include "render/RenderPrimitive.h"

#include <algorithm>

namespace {

constexpr unsigned kLowByte = 0xFF;
// A band gets at least this many pixels where the height allows.
constexpr std::int64_t kBandPixels = 4096;
// Records are drawn in depth order, not in the order they were made, so each is a fresh
// cache miss: the one this many places ahead is fetched while the current one draws.
constexpr std::uint32_t kFetchAhead = 4;

} // namespace

std::int32_t Y3DRenderPolygon::Render() {
    if (!context_)
        return 0;
    if (passOpen_)
        EndRendering();
    Y3DFloatMatrix view;
    view.AssignDouble(ViewPoint.Matrix);
    rc::SetMatrix(context_, &view, EnvironmentFlag ? &Environment : nullptr);
    PolygonEntryList& drawable = List(PolygonListKind::Drawable);
    const std::int32_t result =
        rc::SortPrimitives(context_, drawable.Items, std::int32_t(drawable.Count), SortingFlags);
    if (TracingSwitch) {
        PolygonEntryList& casters = List(PolygonListKind::Trace1);
        PolygonEntryList& targets = List(PolygonListKind::Trace2);
        PolygonEntryList& background = List(PolygonListKind::Trace3);
        rc::SetTraceGroups(context_, stackHeap_, casters.Items, std::int32_t(casters.Count),
                           targets.Items, std::int32_t(targets.Count), background.Items,
                           std::int32_t(background.Count));
    }
    return result;
}

// Both list indexes draw their records from the same stack heaps, which are released here:
// both are emptied, so that no entry points at released memory.
std::int32_t Y3DRenderPolygon::ClearPolygons() {
    // Job threads of an open pass still allocate from their stack heaps.
    if (passOpen_)
        EndRendering();
    bool traced = false;
    for (PolygonListKind kind :
         {PolygonListKind::Trace1, PolygonListKind::Trace2, PolygonListKind::Trace3})
        traced = traced || GetList(kind, 0).Count || GetList(kind, 1).Count;
    if (context_ && traced)
        rc::SetTraceGroups(context_, stackHeap_, nullptr, 0, nullptr, 0, nullptr, 0);
    if (stackHeap_)
        qorStackHeapFree(stackHeap_);
    for (PolygonEntryList& list : lists_)
        list.Count = 0;
    for (unsigned i = 0; i < workers_.GetCount(); ++i)
        if (RenderWorker* worker = workers_.GetAt(i); worker && worker->StackHeap)
            qorStackHeapFree(worker->StackHeap);
    return 0;
}

std::int32_t Y3DRenderPolygon::DrawBand(RendererContext* context, std::int32_t) {
    const PolygonEntryList& drawable = List(PolygonListKind::Drawable);
    for (std::uint32_t i = 0; i < drawable.Count; ++i) {
        if (i + kFetchAhead < drawable.Count)
            if (const auto* ahead = reinterpret_cast<const char*>(drawable.Items[i + kFetchAhead]))
                for (std::size_t at = 0; at < sizeof(RenderPrimitive); at += 64)
                    __builtin_prefetch(ahead + at);
        if (RenderPrimitive* primitive = drawable.Items[i];
            primitive && rc::SetUpPrimitive(context, primitive) == 0)
            rc::DrawPrimitive(context);
    }
    return 0;
}

std::int32_t Y3DRenderPolygon::FinishBand(RendererContext*, std::int32_t) {
    return 0;
}

std::int32_t Y3DRenderPolygon::DrawPolygons(RendererContext* context, std::uint32_t traced,
                                            std::int32_t rowsPerClaim) {
    if (!context)
        context = context_;
    if (!context)
        return Y3D_RENDER_FAILED;
    // Job threads of an open pass take no drawing requests until the pass ends.
    if (passOpen_)
        EndRendering();
    if (threadMode_ == Y3D_THREADS_CALLING_ONLY || workers_.GetCount() == 0) {
        if (traced & kLowByte) {
            rc::BeginRows(context, nullptr);
            rc::TraceRows(context, nullptr);
        } else {
            DrawBand(context, 0);
        }
        FinishBand(context, 0);
        return 0;
    }
    if (traced & kLowByte)
        return DrawTraced(context);
    PainterAttachment area{};
    context->Painter.GetAttachment(&context->Painter, &area);
    const std::int64_t width = std::int64_t(area.Clip.right) - area.Clip.left + 1;
    const std::int64_t height = std::int64_t(area.Clip.bottom) - area.Clip.top + 1;
    if (width <= 0 || height <= 0)
        return Y3D_RENDER_FAILED;
    const std::int64_t rowsPerBand = std::max<std::int64_t>(kBandPixels / width, 1);
    const std::int64_t bands =
        std::clamp<std::int64_t>(height / rowsPerBand, 1, workers_.GetCount());
    if (rowsPerClaim > 0 && height / bands > rowsPerClaim)
        return DrawClaimedRows(context, area, rowsPerClaim);
    return DrawStaticBands(context, area, std::int32_t(bands));
}

std::int32_t Y3DRenderPolygon::DrawTraced(RendererContext* context) {
    const unsigned workers = workers_.GetCount();
    RenderWorker& first = *workers_.GetAt(0);
    first.ThreadId = GetCurrentThreadId();
    rc::CopyContext(first.Context, context, nullptr);
    rc::BeginRows(first.Context, nullptr);
    activeWorkers_ = workers;
    for (unsigned i = 0; i < workers; ++i)
        workers_.GetAt(i)->FirstPass.Reset();
    for (unsigned i = 1; i < workers; ++i) {
        RenderWorker& worker = *workers_.GetAt(i);
        rc::CopyContext(worker.Context, context, nullptr);
        worker.Done.Reset();
        Post(worker, Y3D_TRACE_ROWS, i, reinterpret_cast<LPARAM>(first.Context));
    }
    // Every thread claims rows from worker 0's context, the calling thread too.
    rc::TraceRows(first.Context, nullptr);
    first.FirstPass.Set();
    WaitDone(1, workers);
    FinishBand(first.Context, 0);
    activeWorkers_ = 0;
    return 0;
}

std::int32_t Y3DRenderPolygon::DrawStaticBands(RendererContext* context,
                                               const PainterAttachment& area, std::int32_t bands) {
    const RECT& clip = area.Clip;
    const std::int64_t height = std::int64_t(clip.bottom) - clip.top + 1;
    RenderWorker& first = *workers_.GetAt(0);
    activeWorkers_ = unsigned(bands);
    first.ThreadId = GetCurrentThreadId();
    for (std::int32_t i = 0; i < bands; ++i)
        workers_.GetAt(i)->FirstPass.Reset();
    for (std::int32_t i = 0; i < bands; ++i) {
        RenderWorker& worker = *workers_.GetAt(i);
        const RECT band{clip.left, LONG(clip.top + i * height / bands), clip.right,
                        LONG(clip.top + (i + 1) * height / bands - 1)};
        rc::CopyContext(worker.Context, context, &band);
        worker.Done.Reset();
        if (i > 0)
            Post(worker, Y3D_DRAW_BAND, i, 0);
    }
    DrawBand(first.Context, 0);
    first.FirstPass.Set();
    FinishBand(first.Context, 0);
    WaitDone(1, unsigned(bands));
    activeWorkers_ = 0;
    return 0;
}

// Every band is drawn before any is finished. The workers' done events are awaited, not
// only their first-pass events: a worker sets done just after first-pass, and a done that
// came after the reset for the second stage would end its wait early.
std::int32_t Y3DRenderPolygon::DrawClaimedRows(RendererContext* context,
                                               const PainterAttachment& area,
                                               std::int32_t rowsPerClaim) {
    const unsigned workers = workers_.GetCount();
    RenderWorker& first = *workers_.GetAt(0);
    {
        QORScopedLock hold(lock_);
        claimSource_ = context;
        claimArea_ = area;
        nextClaimRow_ = area.Clip.top;
        rowsPerClaim_ = rowsPerClaim;
    }
    activeWorkers_ = workers;
    for (unsigned i = 0; i < workers; ++i)
        workers_.GetAt(i)->FirstPass.Reset();
    for (unsigned i = 1; i < workers; ++i) {
        workers_.GetAt(i)->Done.Reset();
        Post(*workers_.GetAt(i), Y3D_DRAW_CLAIMED_BANDS, i, 0);
    }
    first.ThreadId = GetCurrentThreadId();
    while (ClaimBand(first))
        DrawBand(first.Context, 0);
    first.FirstPass.Set();
    WaitWorkers(-1);
    WaitDone(1, workers);
    {
        QORScopedLock hold(lock_);
        nextClaimRow_ = area.Clip.top;
    }
    for (unsigned i = 1; i < workers; ++i) {
        workers_.GetAt(i)->Done.Reset();
        Post(*workers_.GetAt(i), Y3D_FINISH_CLAIMED_BANDS, i, 0);
    }
    while (ClaimBand(first))
        FinishBand(first.Context, 0);
    WaitDone(1, workers);
    activeWorkers_ = 0;
    return 0;
}

bool Y3DRenderPolygon::ClaimBand(RenderWorker& worker) {
    QORScopedLock hold(lock_);
    const RECT& clip = claimArea_.Clip;
    if (nextClaimRow_ > clip.bottom)
        return false;
    const std::int64_t last =
        std::min<std::int64_t>(std::int64_t(nextClaimRow_) + rowsPerClaim_ - 1, clip.bottom);
    const RECT band{clip.left, nextClaimRow_, clip.right, LONG(last)};
    nextClaimRow_ = std::int32_t(last + 1);
    rc::CopyContext(worker.Context, claimSource_, &band);
    return true;
}

std::int32_t Y3DRenderPolygon::WaitWorkers(std::int32_t milliseconds) {
    if (threadMode_ == Y3D_THREADS_CALLING_ONLY)
        return 0;
    const DWORD start = GetTickCount();
    const DWORD self = GetCurrentThreadId();
    for (unsigned i = 0; i < activeWorkers_; ++i) {
        RenderWorker* worker = workers_.GetAt(i);
        if (!worker || worker->ThreadId == self)
            continue;
        DWORD left = INFINITE;
        if (milliseconds >= 0) {
            const DWORD elapsed = GetTickCount() - start;
            left = elapsed >= DWORD(milliseconds) ? 0 : DWORD(milliseconds) - elapsed;
        }
        if (worker->FirstPass.Wait(left) == QOR_WAIT_TIMEOUT)
            return Y3D_RENDER_TIMEOUT;
    }
    return 0;
}
