/*
 * Starts and closes the library by use count and keeps one record per thread in a TLS slot. The
 * first start allocates the slot, detects the processor, makes the heaps and sets up the calling
 * thread; the last close undoes the thread, the slot and the heaps in that order. Each thread's
 * record counts nested task starts and holds its render context, which is made on demand.
 * Starting, closing and making the image heap run under one recursive lock.
 */
#include "runtime/KMWLibrary.h"

#include "host/exceptions.h"
#include "host/kernel.h"
#include "runtime/ExceptionFilter.h"
#include "runtime/ProcessorSupport.h"
#include "runtime/RendererServices.h"

#include <mutex>

namespace {

struct TaskRecord {
    volatile LONG nesting;
    RendererContext* renderer;
};

volatile LONG g_libraryUseCount = 0;
std::atomic<DWORD> g_taskSlot{TLS_OUT_OF_INDEXES};
std::atomic<QORHEAP> g_imageHeap{nullptr};

// Serialises starting and closing: a thread that starts the library while another is
// still starting it waits until the heaps exist instead of running ahead of them.
std::recursive_mutex& StartLock() {
    // Never deleted, so the lock stays usable while static objects are being destroyed at exit.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

void AllocateTaskSlot() {
    // A failed TlsAlloc returns this same marker, so the next start tries again.
    if (g_taskSlot.load() == TLS_OUT_OF_INDEXES)
        g_taskSlot.store(TlsAlloc());
}

// The heaps' release at close, under the guard of kmwCloseLibrary.
void ReleaseHeaps(void* imageHeap) {
    qorFreeGlobalHeap();
    if (imageHeap) {
        // The dump lists up to 100 blocks still in use, so it has to come before the heap is
        // destroyed.
        qorHeapDump(static_cast<QORHEAP>(imageHeap), 100);
        qorHeapDestroy(static_cast<QORHEAP>(imageHeap));
    }
}

TaskRecord* CurrentTask() {
    DWORD slot = g_taskSlot.load();
    if (slot == TLS_OUT_OF_INDEXES)
        return nullptr;
    return static_cast<TaskRecord*>(TlsGetValue(slot));
}

TaskRecord* CreateTaskRecord() {
    DWORD slot = g_taskSlot.load();
    auto* task = static_cast<TaskRecord*>(qorHeapAllocate(nullptr, sizeof(TaskRecord), 0));
    if (!task)
        return nullptr;
    // The block is not requested zeroed, so both fields are set before the record is published in
    // the slot.
    task->nesting = 0;
    task->renderer = nullptr;
    TlsSetValue(slot, task);
    return task;
}

QORHEAP CreateImageHeap() {
    return qorHeapCreate(0, 0, QOR_HEAP_ZERO_FILL, nullptr);
}

} // namespace

extern "C" {

int kmwGetLibraryVersion() {
    return KMW_LIBRARY_VERSION;
}

// Returns 0 for the start that does the work, otherwise the new use count, so a second start
// returns 2. Later starts do not set up a record for their thread.
int kmwInitializeLibrary() {
    std::lock_guard guard(StartLock());
    AllocateTaskSlot();
    LONG count = InterlockedIncrement(&g_libraryUseCount);
    if (count != 1)
        return count;
    InitializeProcessorSupport();
    SelectVectorRoutines();
    qorGetGlobalHeap();
    if (!g_imageHeap.load())
        g_imageHeap.store(CreateImageHeap());
    kmwInitializeTask();
    timeBeginPeriod(1);
    return 0;
}

void kmwCloseLibrary() {
    std::lock_guard guard(StartLock());
    if (InterlockedDecrement(&g_libraryUseCount) != 0)
        return;
    // The record lives in the global heap and is found through the slot, so the task closes before
    // either goes away.
    kmwCloseTask();
    DWORD slot = g_taskSlot.exchange(TLS_OUT_OF_INDEXES);
    if (slot != TLS_OUT_OF_INDEXES)
        TlsFree(slot);
    // A damaged heap must not take the process down at close: the fault is reported and
    // what is left of the release is skipped.
    if (!HostCallGuarded(ReleaseHeaps, g_imageHeap.load(), nullptr))
        OutputDebugStringA("kmwCloseLibrary 内で例外エラーが発生しました。\n");
    g_imageHeap.store(nullptr);
}

void kmwInitializeTask() {
    if (g_taskSlot.load() == TLS_OUT_OF_INDEXES)
        return;
    TaskRecord* task = CurrentTask();
    if (!task && !(task = CreateTaskRecord()))
        return;
    // Only the outermost start prepares the thread; three starts need three closes before the
    // record goes.
    if (InterlockedIncrement(&task->nesting) == 1) {
        PrepareThreadProcessor();
        InstallExceptionFilter();
    }
}

void kmwCloseTask() {
    TaskRecord* task = CurrentTask();
    if (!task)
        return;
    if (InterlockedDecrement(&task->nesting) != 0)
        return;
    if (task->renderer)
        DestroyRendererContext(task->renderer);
    // The slot is cleared before the record is freed, so CurrentTask cannot return a dangling
    // pointer.
    TlsSetValue(g_taskSlot.load(), nullptr);
    qorHeapFree(nullptr, task, 0);
}

QORHEAP kmwGetImageGlobalHeap() {
    QORHEAP heap = g_imageHeap.load();
    if (heap)
        return heap;
    std::lock_guard guard(StartLock());
    // Tested again under the lock, since another thread may have made the heap meanwhile. A heap
    // made here before the library starts is kept by the start.
    if (!g_imageHeap.load())
        g_imageHeap.store(CreateImageHeap());
    return g_imageHeap.load();
}

void kmwEnableProcessorType(int type) {
    DetectProcessorType(type);
    SelectVectorRoutines();
}

void kmwDisableProcessorType(int mask) {
    // Clears the bits in the mask: 0x3A with mask 0x10 leaves 0x2A. The routines are then selected
    // again.
    DisableProcessorTypeBits(mask);
    SelectVectorRoutines();
}

int kmwGetEnabledProcessorType() {
    return GetEnabledProcessorBits();
}

} // extern "C"

RendererContext* GetTaskRenderContext() {
    if (g_taskSlot.load() == TLS_OUT_OF_INDEXES)
        kmwInitializeLibrary();
    TaskRecord* task = CurrentTask();
    // A thread that never called kmwInitializeTask gets a record with nesting 0, so a later call
    // still prepares the thread.
    if (!task && !(task = CreateTaskRecord()))
        return nullptr;
    if (!task->renderer)
        task->renderer = CreateRendererContext();
    return task->renderer;
}
