/*
 * Takes down a program's objects in two passes, first dropping their references under an
 * installable lock, then deleting them once the lock is given back.
 */
#include "script/runtime/program/ZUNObjectRelease.h"

#include "script/runtime/program/ZUNExecutionImage.h"

#include <atomic>

namespace {

std::atomic<void* (*)()> g_lock{nullptr};
std::atomic<void (*)(void*)> g_unlock{nullptr};

} // namespace

void SetObjectReleaseLock(ZUNObjectReleaseLock lock) {
    // The unlock first: whoever sees the lock also sees its unlock.
    g_unlock.store(lock.unlock);
    g_lock.store(lock.lock);
}

void ReleaseProgramObjects(ZUNExecutionImage& image, ZUNContextCore* context) {
    void* (*const lock)() = g_lock.load();
    void (*const unlock)(void*) = g_unlock.load();
    void* const held = lock ? lock() : nullptr;
    // Both spaces drop their references before either is deleted, so no release here meets objects
    // of the other space already gone.
    for (ZUNGlobal* space : {&image.globals, &image.data})
        space->ReleaseAllReference(context);
    if (lock && unlock)
        unlock(held);
    for (ZUNGlobal* space : {&image.globals, &image.data})
        space->DeleteAll();
}
