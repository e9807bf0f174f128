/*
 * Compares class names for run-time type checks, places objects on the global heap, and lets the
 * owning pointer swap or give up its object.
 */
#include "runtime/QORObject.h"

#include "runtime/QORHeap.h"

#include <climits>
#include <cstring>

bool QORIsClassName(const char* name, const char* className) {
    return name ? std::strcmp(name, className) == 0 : className[0] == '\0';
}

const char* QORObject::GetClassName() const {
    return "QORObject";
}

int QORObject::IsKindOf(const char* name) const {
    return QORIsClassName(name, "QORObject") ? 1 : 0;
}

void* QORObject::DynamicCast(const char* name) {
    return QORIsClassName(name, "QORObject") ? this : nullptr;
}

void* QORObject::operator new(std::size_t size) noexcept {
    // The heap takes an unsigned size; casting a larger one would cut it down to a block too
    // small.
    if (size > UINT_MAX)
        return nullptr;
    return qorHeapAllocate(nullptr, static_cast<unsigned>(size), 0);
}

void QORObject::operator delete(void* block) noexcept {
    qorHeapFree(nullptr, block, 0);
}

void EObjPtr::Attach(QORObject* object) {
    // Without this, re-attaching the held object would delete it and keep its dangling address.
    if (object == object_)
        return;
    delete object_;
    object_ = object;
}

QORObject* EObjPtr::Detach() {
    QORObject* object = object_;
    object_ = nullptr;
    return object;
}
