// Process-wide state of the script engine that every part of it reaches: the string heap,
// the engine lock and the global and current contexts. The library environment
// (environment/LibraryEnvironment.h) chooses the heap once per process.
#pragma once

#include "runtime/QORCriticalSection.h"
#include "runtime/QORHeap.h"

class ZUNContext;

// Null until the environment chose a heap, and when it chose the global heap.
QORHEAP GetScriptStringHeap();
void SetScriptStringHeap(QORHEAP heap);
// Script threads' lists, the image handle tables and the script windows: process-wide,
// re-entrant, usable from the start of the process.
QORCriticalSection& GetScriptEngineLock();

void SetGlobalContext(ZUNContext* context);
ZUNContext* GetGlobalContext();
// The calling thread's current script context, null until the thread sets one.
void SetCurrentContext(ZUNContext* context);
ZUNContext* GetCurrentContext();
