/*
 * Sets up process-wide state once, behind a lock and an atomic flag, and hands out the sound list.
 * Member names come from registry rows, each pointing at the cell that keeps its table.
 */
#include "script/runtime/environment/LibraryEnvironment.h"

#include "image/GdiplusStartup.h"
#include "script/runtime/machine/Vintre2Processor.h"
#include "script/runtime/object/ZUNStrTagArray.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {

std::mutex g_initializeLock;
std::atomic<bool> g_initialized{false};
std::atomic<EPtrArray*> g_soundResources{nullptr};

} // namespace

void InitializeLibraryEnvironment(int heapFlags, QORHEAP heap) {
    if (g_initialized.load())
        return;
    std::lock_guard guard(g_initializeLock);
    // A thread that waited for the lock may find the work done.
    if (g_initialized.load())
        return;
    StartGdiplus();
    InitializeVintre2Globals();
    GetScriptEngineLock();
    // QOR_HEAP_NO_LOCK alone still counts as nonzero and creates a heap, with flags 0.
    if (heapFlags != 0 && !heap)
        heap = qorHeapCreate(0, 0, heapFlags & ~QOR_HEAP_NO_LOCK, nullptr);
    SetScriptStringHeap(heap);
    g_soundResources.store(new EPtrArray);
    BuildMemberNameTables(g_MemberNameRegistry);
    // Set last: the first check takes no lock and would let callers in early.
    g_initialized.store(true);
}

bool IsLibraryEnvironmentInitialized() {
    return g_initialized.load();
}

int BuildMemberNameTables(const ZUNMemberNameRow* rows) {
    int result = 0;
    for (const ZUNMemberNameRow* row = rows; row->cell; ++row) {
        ZUNStrTagArray* table = *row->cell;
        if (!table && !(table = new ZUNStrTagArray)) {
            // The remaining rows are still built.
            result = 1;
            continue;
        }
        *row->cell = table;
        table->RemoveAll();
        for (const char16_t* const* name = row->names; name && *name; ++name) {
            if (table->AddTag(*name) < 0)
                result = 1;
        }
    }
    return result;
}

EPtrArray* GetSoundResourceList() {
    return g_soundResources.load();
}
