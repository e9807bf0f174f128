/*
 * Creates script objects along two paths. A type code is first tried as an integer code, which
 * yields a mask for a pooled integer; other codes take an object from one of the context's pools
 * or a new container. A class info instead yields raw bytes for a naked class, or a structure
 * filled with clones of its member prototypes. Both paths answer null when nothing can be made, so
 * callers must test the result.
 */
#include "script/runtime/ZUNTypeCodeObjects.h"

#include <algorithm>

#include "script/runtime/ZUNBufferStructure.h"
#include "script/runtime/ZUNClassInfo.h"
#include "script/runtime/ZUNContext.h"
#include "script/runtime/ZUNHash.h"
#include "script/runtime/ZUNInteger.h"
#include "script/runtime/ZUNPointer.h"
#include "script/runtime/ZUNReal.h"
#include "script/runtime/ZUNString.h"
#include "script/runtime/ZUNStructure.h"

namespace {

// The mask of an exact integer type code; 0 for other codes.
std::uint64_t MaskOfTypeCode(int typeCode) {
    switch (typeCode) {
    case typeInteger:
    case typeInt64:
        return ZUNIntegerMask::Integer;
    case typeBoolean:
        return ZUNIntegerMask::Boolean;
    case typeInt8:
        return ZUNIntegerMask::Int8;
    case typeUint8:
        return ZUNIntegerMask::Uint8;
    case typeInt16:
        return ZUNIntegerMask::Int16;
    case typeUint16:
        return ZUNIntegerMask::Uint16;
    case typeInt32:
        return ZUNIntegerMask::Int32;
    case typeUint32:
        return ZUNIntegerMask::Uint32;
    default:
        return 0;
    }
}

// A pooled object may still hold its last user's contents, so both fields are set on each call.
ZUNObject* PooledInteger(ZUNContext* context, std::uint64_t mask) {
    ZUNInteger* integer = ZUNIntegerPool::Allocate(&context->integerPool);
    if (integer) {
        integer->mask = mask;
        integer->value = 0;
    }
    return integer;
}

ZUNObject* PooledReal(ZUNContext* context) {
    ZUNReal* real = ZUNRealPool::Allocate(&context->realPool);
    if (real)
        real->value = 0;
    return real;
}

// An object popped from the pool is reset here; with none to pop, a new one is made.
ZUNObject* PooledPointerReference(ZUNContext* context) {
    auto* pointer = static_cast<ZUNPointerReference*>(context->pointerReferencePool.PopLast());
    if (!pointer)
        return new ZUNPointerReference;
    pointer->byteOffset = 0;
    pointer->elementType = 0;
    return pointer;
}

ZUNObject* StructureOfClass(ZUNClassInfo* info) {
    auto* structure = new ZUNStructure(info);
    if (!structure)
        return nullptr;
    for (unsigned i = 0; i < info->memberTypes.GetCount(); ++i) {
        const ZUNTypeInfo* type = info->memberTypes.GetAt(i);
        ZUNObject* member = type ? CloneObject(type->prototype) : nullptr;
        // A member that was not added does not belong to the structure yet and is deleted on its
        // own. A null type ends here too, so no partly filled structure gets out.
        if (!member || structure->elements.Add(member) < 0) {
            delete member;
            delete structure;
            return nullptr;
        }
    }
    // Members went straight into the element array, so they are linked once all are in place.
    structure->RelinkChildren();
    return structure;
}

} // namespace

ZUNObject* CreateObjectOfTypeCode(ZUNContext* context, int typeCode) {
    if (const std::uint64_t mask = MaskOfTypeCode(typeCode))
        return PooledInteger(context, mask);
    switch (typeCode) {
    case typeReference:
        return ZUNReferencePool::Allocate(&context->referencePool);
    case typeArray:
        return new ZUNArray;
    case typeHash:
        return new ZUNHash;
    case typeReal:
    case typeFloat:
    case typeDouble:
        return PooledReal(context);
    case typeString:
        return ZUNStringPool::Allocate(&context->stringPool);
    case typePointer: {
        ZUNPointer* pointer = context->AcquirePointerObject();
        if (pointer)
            pointer->byteOffset = 0;
        return pointer;
    }
    case typePointerReference:
        return PooledPointerReference(context);
    default:
        return nullptr;
    }
}

ZUNObject* CreateClassInstance(ZUNContext*, ZUNClassInfo* info) {
    if (!info || info->IsNative())
        return nullptr;
    if (info->IsNaked()) {
        auto* bytes = new ZUNBufferStructure(info);
        // The size tells whether the bytes were obtained: a nakedSize of 16 needs size 16, while
        // -4 counts as 0.
        if (bytes && bytes->size != std::max(info->nakedSize, 0)) {
            delete bytes;
            return nullptr;
        }
        return bytes;
    }
    return StructureOfClass(info);
}
