// Base of every library object: type identification by class name, placed on the
// global library heap.
#pragma once

#include "runtime/QORHeap.h"

#include <cstddef>

int StringCompare(const char* a, const char* b);

class QORObject {
public:
    virtual ~QORObject() = default;
    virtual const char* GetClassName() { return "QORObject"; }
    virtual int IsKindOf(const char* name) { return StringCompare(name, "QORObject") == 0; }
    virtual void* DynamicCast(const char* name) {
        return StringCompare(name, "QORObject") == 0 ? this : nullptr;
    }

    // Null when the heap is exhausted; the constructor then does not run.
    static void* operator new(std::size_t size) noexcept {
        return size > 0xFFFFFFFFu ? nullptr : qorHeapAllocate(nullptr, unsigned(size), 0);
    }
    static void operator delete(void* block) { qorHeapFree(nullptr, block, 0); }
};
