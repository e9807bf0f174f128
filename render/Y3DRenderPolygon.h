// The threaded polygon renderer: trees of model joints become prepared primitives in entry
// lists, are put in drawing order and drawn into a destination split into horizontal bands,
// one worker thread a band. The calling thread is worker 0; the others wait for thread
// messages. Every worker draws and prepares with its own render context, so only the job
// queue, the lists of a threaded pass and the row claims need the renderer's lock.
#pragma once

#include "host/messages.h"
#include "render/RendererContext.h"
#include "render/Y3DColor.h"
#include "render/Y3DModelJoint.h"
#include "runtime/EObjArray.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QOREventObject.h"
#include "runtime/QORHeap.h"
#include "runtime/QORResult.h"

#include <cstdint>

class Y3DPolygonModel;
class Y3DRenderPolygon;
struct RenderPrimitive;

// Thread modes: everything on the calling thread, two workers; any other value gives one
// worker per processor of the process.
constexpr std::uint32_t Y3D_THREADS_CALLING_ONLY = 1;
constexpr std::uint32_t Y3D_THREADS_TWO = 2;

// The worker threads' requests (wParam: the worker's index).
constexpr UINT Y3D_DRAW_BAND = WM_USER + 1;
constexpr UINT Y3D_DRAW_CLAIMED_BANDS = WM_USER + 2;
constexpr UINT Y3D_FINISH_CLAIMED_BANDS = WM_USER + 3;
constexpr UINT Y3D_TRACE_ROWS = WM_USER + 4; // lParam: worker 0's context
constexpr UINT Y3D_RUN_JOBS = WM_USER + 5;

// Results of the operations.
constexpr std::int32_t Y3D_RENDER_FAILED = std::int32_t(QOR_FAILURE);
constexpr std::int32_t Y3D_RENDER_INVALID = std::int32_t(QOR_INVALID_PARAMETER);
constexpr std::int32_t Y3D_RENDER_TIMEOUT = std::int32_t(QOR_TIMEOUT);

// What the owners pass by default.
constexpr unsigned Y3D_DEFAULT_STACK_HEAP_SIZE = 1048576;
constexpr unsigned Y3D_DEFAULT_LIST_CAPACITY = 32768;

// Bit of a traced primitive's surface flags that sends it to the third trace list.
constexpr std::uint32_t Y3D_TRACE_BACKGROUND = 0x8000000;

// Prepared primitives: count, capacity and items on the renderer's list heap.
struct PolygonEntryList {
    std::uint32_t Count = 0;
    std::uint32_t Capacity = 0;
    RenderPrimitive** Items = nullptr;

    // Grows by half plus 16 entries when full. False, nothing appended, when the heap
    // has no room.
    bool Append(QORHEAP heap, RenderPrimitive* entry);
};

// The four lists of each of the two list indexes.
enum class PolygonListKind : unsigned { Drawable, Trace1, Trace2, Trace3 };
constexpr unsigned Y3D_LIST_KINDS = 4;

class RenderWorker : public QORObject {
public:
    // A stack heap of that size, none for 0.
    explicit RenderWorker(unsigned stackHeapSize);
    // Ends the thread (WM_QUIT, then its end) before anything it uses goes.
    ~RenderWorker() override;
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;
    QOR_DECLARE_CLASS(RenderWorker, QORObject)

    Y3DRenderPolygon* Renderer = nullptr;
    RendererContext* Context = nullptr;
    QORSTACKHEAP StackHeap = nullptr;
    HANDLE Thread = nullptr;
    DWORD ThreadId = 0;
    QOREventObject Done;      // its last request is finished
    QOREventObject FirstPass; // the first stage of its request is finished
};

// A model to transform and collect on a worker thread, with a copy of its joint's
// transform, so that the joint may change meanwhile.
class RenderJob : public QORObject {
public:
    QOR_DECLARE_CLASS(RenderJob, QORObject)

    Y3DFloatMatrix Matrix{};
    Y3DFloatVector Translation{};
    Y3DPolygonModel* Model = nullptr;
    const Y3DColor* Colour = nullptr; // ColourCopy, or null
    std::int32_t Transparency = 0;
    std::uint32_t Mask = 0;
    Y3DColor ColourCopy{};
};

class Y3DRenderPolygon : public QORObject {
public:
    Y3DRenderPolygon();
    ~Y3DRenderPolygon() override;
    Y3DRenderPolygon(const Y3DRenderPolygon&) = delete;
    Y3DRenderPolygon& operator=(const Y3DRenderPolygon&) = delete;
    QOR_DECLARE_CLASS(Y3DRenderPolygon, QORObject)

    // The first call makes the context, lists, heaps and workers; every call attaches the
    // target. 3 without a projection, without a depth image, or without both a target
    // and a rectangle; else the attach's result.
    virtual std::int32_t Initialize(DAVImageInfo* target, const RECT* clip,
                                    DAVImageInfo* depthImage, const ProjectionRecord* projection,
                                    unsigned stackHeapSize, unsigned listCapacity,
                                    std::uint32_t threadMode);
    // Releases what Initialize made.
    virtual std::int32_t RemoveAllModels();
    virtual std::int32_t SetCurrentList(std::uint32_t index);
    // Low byte of `threaded`: hand the models to the worker threads.
    virtual std::int32_t BeginRendering(std::uint32_t threaded, std::uint32_t mask);
    virtual std::int32_t EndRendering();
    // Primitives whose surface shares a bit with mask (or the pass mask) are left out.
    virtual std::int32_t AddModel(Y3DModelJoint* joint, const Y3DColor* colour,
                                  std::int32_t transparency, std::uint32_t recurse,
                                  std::uint32_t mask);
    virtual std::int32_t AddPrimitive(const Y3DPrimitive* primitive, const Y3DColor* colour,
                                      std::int32_t transparency);
    virtual std::int32_t Render();
    // Null context: the renderer's own. 1 when there is none, or the area is empty.
    virtual std::int32_t DrawPolygons(RendererContext* context, std::uint32_t traced,
                                      std::int32_t rowsPerClaim);
    virtual std::int32_t ClearPolygons();
    // The per-band steps; the band index is not needed, the context's clip is the band.
    virtual std::int32_t DrawBand(RendererContext* context, std::int32_t band);
    virtual std::int32_t FinishBand(RendererContext* context, std::int32_t band);

    // Lights in world space, turned into the view space of the view point's committed
    // transform; the result of the context's SetRenderStates.
    std::int32_t SetLightEntries(std::int32_t count, const RenderLightEntry* entries);
    // 0, or 4 when a worker's first stage did not end in time (-1: no limit).
    std::int32_t WaitWorkers(std::int32_t milliseconds);

    RendererContext* GetContext() const { return context_; }
    unsigned GetWorkerCount() const { return workers_.GetCount(); }
    const RenderWorker* GetWorker(unsigned index) const { return workers_.GetAt(index); }
    std::uint32_t GetThreadMode() const { return threadMode_; }
    std::uint32_t GetCurrentList() const { return currentList_; }
    const PolygonEntryList& GetList(PolygonListKind kind, std::uint32_t index) const {
        return lists_[unsigned(kind) * 2 + (index & 1)];
    }
    const RenderLightEntry* GetLightCopies() const { return lightCopies_; }
    std::int32_t GetLightCount() const { return lightCount_; }

    std::uint32_t SortingFlags = 3;
    std::uint32_t TracingSwitch = 0;
    Y3DViewPointJoint ViewPoint;
    std::uint8_t EnvironmentFlag = 0;
    EnvironmentRecord Environment{};

private:
    friend DWORD RenderWorkerThread(LPVOID parameter);

    PolygonEntryList& List(PolygonListKind kind) {
        return lists_[unsigned(kind) * 2 + (currentList_ & 1)];
    }
    bool EnsureContext();
    bool SetUpLists(unsigned size, unsigned capacity);
    void FreeLists();
    void StartWorkers(std::uint32_t mode);
    bool StartWorkerThread(RenderWorker* worker, std::int32_t index, int processors);
    void DestroyWorkers();
    std::int32_t AttachTarget(DAVImageInfo* target, const RECT* clip, DAVImageInfo* depthImage,
                              const ProjectionRecord* projection);
    void FreeLightArrays();
    bool ReserveLightArrays(std::int32_t count);
    void TurnLight(std::int32_t index);

    void HandleRequest(RenderWorker& worker, UINT message, WPARAM wParam, LPARAM lParam);
    void Post(RenderWorker& worker, UINT message, WPARAM wParam, LPARAM lParam);
    void WaitDone(unsigned first, unsigned end);

    void QueueModelJob(const Y3DModelJoint* joint, Y3DPolygonModel* model, const Y3DColor* colour,
                       std::int32_t transparency, std::uint32_t mask);
    RenderJob* TakeJob();
    void ProcessJob(const RenderJob& job, RendererContext* context, QORSTACKHEAP stackHeap);
    void ProcessJobs(RendererContext* context, QORSTACKHEAP stackHeap);
    void RunJobs(RenderWorker& worker);
    void EmitPrimitives(RendererContext* context, QORSTACKHEAP stackHeap, Y3DPolygonModel* model,
                        const Y3DColor* colour, std::int32_t transparency, std::uint32_t mask);
    RenderPrimitive* PrepareOne(RendererContext* context, QORSTACKHEAP stackHeap,
                                const Y3DPrimitive* primitive, bool traced);
    void EmitTraced(RenderPrimitive* primitive, std::uint32_t flags);
    void Append(PolygonListKind kind, RenderPrimitive* primitive);

    std::int32_t DrawTraced(RendererContext* context);
    std::int32_t DrawStaticBands(RendererContext* context, const PainterAttachment& area,
                                 std::int32_t bands);
    std::int32_t DrawClaimedRows(RendererContext* context, const PainterAttachment& area,
                                 std::int32_t rowsPerClaim);
    bool ClaimBand(RenderWorker& worker);

    RendererContext* context_ = nullptr;
    QORHEAP listHeap_ = nullptr;
    QORSTACKHEAP stackHeap_ = nullptr;
    unsigned stackHeapSize_ = 0;
    std::uint32_t currentList_ = 0;
    PolygonEntryList lists_[Y3D_LIST_KINDS * 2];
    DAVImageInfo* target_ = nullptr;
    DAVImageInfo* depthImage_ = nullptr;
    RECT clip_{0, 0, -1, -1};
    std::uint32_t threadMode_ = Y3D_THREADS_CALLING_ONLY;
    std::uint32_t activeWorkers_ = 0;
    EObjArray<RenderWorker> workers_;
    RenderLightEntry* lightCopies_ = nullptr;
    ShadowMapBlock* shadowBlocks_ = nullptr;
    std::int32_t lightCount_ = 0;
    bool passOpen_ = false;
    bool threadedPass_ = false;
    std::uint32_t passMask_ = 0;
    EObjArray<RenderJob> jobs_;
    QOREventObject jobsEvent_;
    QOREventObject endEvent_;
    QORCriticalSection lock_;
    RendererContext* claimSource_ = nullptr;
    PainterAttachment claimArea_{};
    std::int32_t nextClaimRow_ = 0;
    std::int32_t rowsPerClaim_ = 0;
};

// A worker thread's loop: its requests until WM_QUIT.
DWORD RenderWorkerThread(LPVOID parameter);
