// The renderer's set-up and release, its workers and their threads.
#include "render/Y3DRenderPolygon.h"

#include "runtime/DebugTrace.h"
#include "runtime/ProcessorSupport.h"

#include <algorithm>

namespace {

// BeginRendering tests its threaded flag through this mask, so 0x100 counts as no and 0x101 as
// yes.
constexpr unsigned kLowByte = 0xFF;

} // namespace

// ---- entry lists

bool PolygonEntryList::Append(QORHEAP heap, RenderPrimitive* entry) {
    if (Count >= Capacity) {
        // An empty list grows to 16 places, then to 16 + 8 + 16 = 40, then to 40 + 20 + 16 = 76.
        // The sum is 64-bit because the heap takes a 32-bit byte count, and a larger request must
        // be refused rather than wrapped.
        const std::uint64_t grown = std::uint64_t(Count) + Capacity / 2 + 16;
        if (grown * sizeof(RenderPrimitive*) > 0xFFFFFFFFu)
            return false;
        // The result is held apart from Items until it is known to be good, so a failed growth
        // leaves the list as it was.
        void* items = qorHeapReallocate(heap, Items, unsigned(grown * sizeof(RenderPrimitive*)), 0);
        if (!items)
            return false;
        Items = static_cast<RenderPrimitive**>(items);
        Capacity = std::uint32_t(grown);
        DebugTrace("Y3DRenderPolygon : polygon entry list size was expanded in %d\n",
                   int(Capacity));
    }
    Items[Count++] = entry;
    return true;
}

// ---- workers

RenderWorker::RenderWorker(unsigned stackHeapSize) {
    // A constructor cannot report failure, so StartWorkers tests Context and StackHeap afterwards.
    // A size of 0, as worker 0 gets, makes no stack heap.
    Context = CreateRendererContext();
    if (stackHeapSize)
        StackHeap = qorStackHeapCreate(stackHeapSize, stackHeapSize, 0);
    Done.CreateManualReset(false);
    FirstPass.CreateManualReset(false);
}

RenderWorker::~RenderWorker() {
    // Worker 0 has a ThreadId but no Thread, so no quit message goes to the calling thread.
    if (Thread) {
        PostThreadMessage(ThreadId, WM_QUIT, 0, 0);
        // The thread may still be inside a request that uses the context and stack heap, so both
        // are freed only after it has ended.
        WaitForSingleObject(Thread, INFINITE);
        CloseHandle(Thread);
    }
    if (StackHeap)
        qorStackHeapDestroy(StackHeap);
    if (Context)
        rc::Destroy(Context);
}

DWORD RenderWorkerThread(LPVOID parameter) {
    auto* worker = static_cast<RenderWorker*>(parameter);
    PrepareThreadProcessor();
    MSG message;
    // The queue exists before anyone is told that the thread is ready for requests.
    PeekMessage(&message, nullptr, 0, 0, PM_NOREMOVE);
    // Here Done means ready, not finished: it releases StartWorkerThread, which waits for it
    // before anything is posted.
    worker->Done.Set();
    while (GetMessage(&message, nullptr, 0, 0) > 0)
        worker->Renderer->HandleRequest(*worker, message.message, message.wParam, message.lParam);
    return 0;
}

// Runs on the worker's own thread. FirstPass tells a waiter that the drawing part is over, Done
// that the whole request is. Each request sets the events its waiter needs.
void Y3DRenderPolygon::HandleRequest(RenderWorker& worker, UINT message, WPARAM wParam,
                                     LPARAM lParam) {
    const auto index = static_cast<std::int32_t>(wParam);
    switch (message) {
    case Y3D_DRAW_BAND:
        DrawBand(worker.Context, index);
        // Set between the two steps, so a waiter on FirstPass can go on while this band is still
        // being finished.
        worker.FirstPass.Set();
        FinishBand(worker.Context, index);
        worker.Done.Set();
        break;
    case Y3D_DRAW_CLAIMED_BANDS:
        while (ClaimBand(worker))
            DrawBand(worker.Context, index);
        worker.FirstPass.Set();
        worker.Done.Set();
        break;
    case Y3D_FINISH_CLAIMED_BANDS:
        while (ClaimBand(worker))
            FinishBand(worker.Context, index);
        worker.Done.Set();
        break;
    case Y3D_TRACE_ROWS:
        // lParam carries a pointer across threads, so the context it names must stay alive until
        // Done is set.
        rc::TraceRows(worker.Context, reinterpret_cast<RendererContext*>(lParam));
        worker.FirstPass.Set();
        worker.Done.Set();
        break;
    case Y3D_RUN_JOBS:
        RunJobs(worker);
        // Only FirstPass is set, because that is the event EndRendering waits on for job workers.
        worker.FirstPass.Set();
        break;
    default:
        break;
    }
}

// A request that cannot reach its thread is reported finished, so that no wait hangs.
void Y3DRenderPolygon::Post(RenderWorker& worker, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!PostThreadMessage(worker.ThreadId, message, wParam, lParam)) {
        worker.FirstPass.Set();
        worker.Done.Set();
    }
}

// Waits for workers first to end - 1 one after another. The order does not matter, since the
// manual-reset Done stays set for those that finished earlier.
void Y3DRenderPolygon::WaitDone(unsigned first, unsigned end) {
    for (unsigned i = first; i < end; ++i)
        if (RenderWorker* worker = workers_.GetAt(i))
            worker->Done.Wait(INFINITE);
}

// ---- set-up and release

Y3DRenderPolygon::Y3DRenderPolygon() = default;

Y3DRenderPolygon::~Y3DRenderPolygon() {
    // Ends an open pass and its threads before the jobs they may be working on are deleted.
    Y3DRenderPolygon::RemoveAllModels();
    jobs_.DeleteAll();
}

bool Y3DRenderPolygon::EnsureContext() {
    if (!context_)
        context_ = CreateRendererContext();
    return context_ != nullptr;
}

void Y3DRenderPolygon::FreeLists() {
    if (listHeap_)
        qorHeapDestroy(listHeap_);
    if (stackHeap_)
        qorStackHeapDestroy(stackHeap_);
    listHeap_ = nullptr;
    stackHeap_ = nullptr;
    // The item arrays lived in the list heap destroyed above, so pointers and capacities must be
    // cleared with it.
    for (PolygonEntryList& list : lists_)
        list = PolygonEntryList{};
}

bool Y3DRenderPolygon::SetUpLists(unsigned size, unsigned capacity) {
    FreeLists();
    listHeap_ = qorHeapCreate(0, 0, QOR_HEAP_NO_LOCK, nullptr);
    stackHeap_ = qorStackHeapCreate(size, size, 0);
    // StartWorkers reads this size for the workers' own stack heaps, so the lists must be set up
    // first.
    stackHeapSize_ = size;
    if (!listHeap_ || !stackHeap_)
        return false;
    const std::uint64_t bytes = std::uint64_t(capacity) * sizeof(RenderPrimitive*);
    for (PolygonEntryList& list : lists_) {
        // A capacity the heap cannot give starts the list empty; it grows on demand.
        void* items =
            bytes && bytes <= 0x7FFFFFFF ? qorHeapAllocate(listHeap_, unsigned(bytes), 0) : nullptr;
        list.Items = static_cast<RenderPrimitive**>(items);
        list.Capacity = items ? capacity : 0;
    }
    return true;
}

bool Y3DRenderPolygon::StartWorkerThread(RenderWorker* worker, std::int32_t index, int processors) {
    worker->Thread = CreateThread(nullptr, 0, &RenderWorkerThread, worker, 0, &worker->ThreadId);
    if (!worker->Thread)
        return false;
    worker->Done.Wait(INFINITE);
    // Threads beyond the processor count get the lowest priority: with one processor, worker 1
    // already does.
    SetThreadPriority(worker->Thread,
                      index < processors ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_LOWEST);
    return true;
}

// Worker 0 stands for the calling thread. A thread that cannot be started ends the
// start-up with the workers made so far; there is always at least worker 0.
void Y3DRenderPolygon::StartWorkers(std::uint32_t mode) {
    const int processors = GetProcessorCount();
    threadMode_ = mode;
    DestroyWorkers();
    // These two modes serve as the worker count themselves; any other mode gives one worker per
    // processor, and at least one.
    const int wanted = (mode == Y3D_THREADS_CALLING_ONLY || mode == Y3D_THREADS_TWO)
                           ? int(mode)
                           : std::max(processors, 1);
    for (int j = 0; j < wanted; ++j) {
        auto* worker = new RenderWorker(j == 0 ? 0 : stackHeapSize_);
        if (!worker)
            return;
        // Must be set before the thread starts, as its message loop calls through this pointer.
        worker->Renderer = this;
        const bool ready = worker->Context && (j == 0 || worker->StackHeap) &&
                           (j == 0 ? (worker->ThreadId = GetCurrentThreadId(), true)
                                   : StartWorkerThread(worker, j, processors));
        if (!ready || workers_.Add(worker) < 0) {
            // If only the Add failed, the thread is already running, and the destructor ends it.
            delete worker;
            return;
        }
    }
}

void Y3DRenderPolygon::DestroyWorkers() {
    workers_.DeleteAll();
}

std::int32_t Y3DRenderPolygon::AttachTarget(DAVImageInfo* target, const RECT* clip,
                                            DAVImageInfo* depthImage,
                                            const ProjectionRecord* projection) {
    target_ = target;
    depthImage_ = depthImage;
    if (clip)
        clip_ = *clip;
    else if (target)
        clip_ = RECT{0, 0, target->Width - 1, target->Height - 1};
    if ((!clip && !target) || !projection || !depthImage)
        return Y3D_RENDER_INVALID;
    return rc::AttachDestination(context_, target, clip, depthImage, projection);
}

std::int32_t Y3DRenderPolygon::Initialize(DAVImageInfo* target, const RECT* clip,
                                          DAVImageInfo* depthImage,
                                          const ProjectionRecord* projection,
                                          unsigned stackHeapSize, unsigned listCapacity,
                                          std::uint32_t threadMode) {
    // The job workers' contexts are copies of the one about to change.
    if (passOpen_)
        EndRendering();
    // While a context exists, the sizes and thread mode passed in are ignored and only the target
    // is attached. RemoveAllModels makes the next call set everything up anew.
    if (!context_) {
        if (!EnsureContext())
            return Y3D_RENDER_FAILED;
        if (!SetUpLists(stackHeapSize, listCapacity)) {
            RemoveAllModels();
            return Y3D_RENDER_FAILED;
        }
        StartWorkers(threadMode);
        if (workers_.GetCount() == 0) {
            RemoveAllModels();
            return Y3D_RENDER_FAILED;
        }
    }
    return AttachTarget(target, clip, depthImage, projection);
}

std::int32_t Y3DRenderPolygon::RemoveAllModels() {
    // Job threads of an open pass wait on the pass's events, not for messages.
    if (passOpen_)
        EndRendering();
    // Workers go first, since their threads could still be using the lists and the context
    // released below.
    DestroyWorkers();
    threadMode_ = Y3D_THREADS_CALLING_ONLY;
    FreeLists();
    if (context_)
        rc::Destroy(context_);
    context_ = nullptr;
    FreeLightArrays();
    lightCount_ = 0;
    return 0;
}

std::int32_t Y3DRenderPolygon::SetCurrentList(std::uint32_t index) {
    // Jobs still waiting are finished before the list changes under them.
    if (passOpen_)
        EndRendering();
    currentList_ = index;
    return 0;
}

std::int32_t Y3DRenderPolygon::BeginRendering(std::uint32_t threaded, std::uint32_t mask) {
    if (passOpen_)
        return 0;
    passMask_ = mask;
    for (QOREventObject* event : {&jobsEvent_, &endEvent_}) {
        // Both events are cleared before any worker is posted to; endEvent_ is still set from the
        // previous pass.
        if (event->GetHandle())
            event->Reset();
        else
            event->CreateManualReset(false);
    }
    const unsigned processors = unsigned(std::max(GetProcessorCount(), 0));
    activeWorkers_ = 0;
    threadedPass_ = false;
    if ((threaded & kLowByte) && workers_.GetCount() > 1 && context_) {
        // Worker 0 is the calling thread and gets no request. With four processors and four
        // workers, 1 to 3 are started and activeWorkers_ becomes 4, an end index rather than a
        // thread count.
        for (unsigned i = 1; i < processors && i < workers_.GetCount(); ++i) {
            RenderWorker& worker = *workers_.GetAt(i);
            // Jobs prepare, clip and light with the worker's own copy.
            rc::CopyContext(worker.Context, context_, nullptr);
            // Reset must come before Post, which sets the event itself when the message cannot be
            // delivered.
            worker.FirstPass.Reset();
            Post(worker, Y3D_RUN_JOBS, 0, 0);
            activeWorkers_ = i + 1;
            threadedPass_ = true;
        }
    }
    passOpen_ = true;
    return 0;
}

std::int32_t Y3DRenderPolygon::EndRendering() {
    if (!passOpen_)
        return 0;
    // The calling thread helps with the jobs before it signals the end. Once the wait below is
    // over, no worker is still in the pass, and its state can be cleared.
    ProcessJobs(context_, stackHeap_);
    endEvent_.Set();
    for (unsigned i = 1; i < activeWorkers_; ++i)
        if (RenderWorker* worker = workers_.GetAt(i))
            worker->FirstPass.Wait(INFINITE);
    activeWorkers_ = 0;
    passOpen_ = false;
    threadedPass_ = false;
    passMask_ = 0;
    return 0;
}
