/*
 * Keeps the engine's shared state behind plain accessors: the heap and global context are atomic
 * pointers seen by all threads, the current context is separate for each thread. Setters free
 * nothing they replace.
 */
#include "script/runtime/object/ZUNScriptEngine.h"

#include <atomic>
#include <new>

namespace {

std::atomic<QORHEAP> g_scriptStringHeap{nullptr};
std::atomic<ZUNContext*> g_globalContext{nullptr};
thread_local ZUNContext* t_currentContext = nullptr;

} // namespace

QORHEAP GetScriptStringHeap() {
    return g_scriptStringHeap.load();
}

void SetScriptStringHeap(QORHEAP heap) {
    g_scriptStringHeap.store(heap);
}

QORCriticalSection& GetScriptEngineLock() {
    // Raw storage has no destructor to run; the static pointer's initialiser builds the lock once,
    // even when threads race here.
    alignas(QORCriticalSection) static unsigned char storage[sizeof(QORCriticalSection)];
    // Never destroyed, so that threads still running at exit may take it.
    static QORCriticalSection* lock = new (static_cast<void*>(storage)) QORCriticalSection;
    return *lock;
}

void SetGlobalContext(ZUNContext* context) {
    g_globalContext.store(context);
}

ZUNContext* GetGlobalContext() {
    return g_globalContext.load();
}

void SetCurrentContext(ZUNContext* context) {
    t_currentContext = context;
}

ZUNContext* GetCurrentContext() {
    return t_currentContext;
}
