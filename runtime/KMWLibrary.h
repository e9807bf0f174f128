// The library's exported entry points and the per-thread task record.
#pragma once

#include "runtime/QORHeap.h"

struct RendererContext;

constexpr int KMW_LIBRARY_VERSION = 200864;

extern "C" {
int kmwGetLibraryVersion();
int kmwInitializeLibrary();
void kmwCloseLibrary();
void kmwInitializeTask();
void kmwCloseTask();
QORHEAP kmwGetImageGlobalHeap();
void kmwEnableProcessorType(int type);
void kmwDisableProcessorType(int mask);
int kmwGetEnabledProcessorType();
}

// The calling thread's render context, made on first use; null when the thread has
// no task record or the renderer could not make one. Starts the library if needed.
RendererContext* GetTaskRenderContext();
