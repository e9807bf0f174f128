// Temporary base of the library objects in this folder: the four operations of the
// library object (virtual destructor, class name, kind test, cast by class name) and
// allocation from the global library heap. QORObject takes its place.
#pragma once

#include "runtime/QORHeap.h"

#include <cstddef>
#include <cstring>

class LibraryObjectStandIn {
public:
    virtual ~LibraryObjectStandIn() = default;
    virtual const char* GetClassName() { return "QORObject"; }
    virtual int IsKindOf(const char* name) { return IsClassName(name, "QORObject"); }
    virtual void* DynamicCast(const char* name) {
        return IsClassName(name, "QORObject") ? this : nullptr;
    }

    // Null when the heap has no memory: the new-expression then yields null.
    static void* operator new(std::size_t size) noexcept {
        return size > 0xFFFFFFF0u ? nullptr
                                  : qorHeapAllocate(nullptr, static_cast<unsigned>(size), 0);
    }
    static void operator delete(void* block) { qorHeapFree(nullptr, block, 0); }

protected:
    static int IsClassName(const char* name, const char* own) {
        return name && std::strcmp(name, own) == 0 ? 1 : 0;
    }
};

// The three class-name operations of a library class with one base.
#define KMW_OBJECT_CLASS(Class, Base)                                                              \
    const char* GetClassName() override {                                                          \
        return #Class;                                                                             \
    }                                                                                              \
    int IsKindOf(const char* name) override {                                                      \
        return IsClassName(name, #Class) ? 1 : Base::IsKindOf(name);                               \
    }                                                                                              \
    void* DynamicCast(const char* name) override {                                                 \
        return IsClassName(name, #Class) ? static_cast<Class*>(this) : Base::DynamicCast(name);    \
    }
