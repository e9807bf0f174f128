/*
 * Reads typed elements out of memory that another object holds. A type code is mapped to a size
 * and an element class; LoadElement locks that many bytes at byteOffset in the referent, lets a
 * reader turn them into a value and unlocks them. Duplicate of a ZUNPointerReference picks the
 * integer or real path by element class and so yields the element's value. Duplicate of a
 * ZUNPointer yields another pointer, linked to the same referent.
 */
#include "script/runtime/ZUNPointer.h"

#include "runtime/EnvironmentLock.h"
#include "script/runtime/ZUNInteger.h"
#include "script/runtime/ZUNReal.h"

#include <cmath>
#include <cstring>

namespace {

struct ElementKind {
    std::int32_t size;
    ZUNElementClass kind;
};

// Codes run from 0 to 21; the two public lookups answer size 0 and class none for a code outside
// that range, such as -1 or 22.
constexpr std::int32_t kElementCodes = 22;

ElementKind KindOf(std::int32_t code) {
    switch (code) {
    case typeInteger:
    case typeInt64:
        return {8, ZUNElementClass::integer};
    case typeReal:
    case typeDouble:
        return {8, ZUNElementClass::real};
    case typeFloat:
        return {4, ZUNElementClass::real};
    case typeBoolean:
    case typeInt8:
    case typeUint8:
        return {1, ZUNElementClass::integer};
    case typeInt16:
    case typeUint16:
        return {2, ZUNElementClass::integer};
    case typeInt32:
    case typeUint32:
        return {4, ZUNElementClass::integer};
    default:
        return {0, ZUNElementClass::none};
    }
}

// Copies the bytes instead of dereferencing a cast pointer, because a byte offset need not be
// aligned for T: a double may start at offset 3.
template <class T> T ReadAs(const void* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Toward zero; NaN and values outside the 64-bit range give the smallest one.
std::int64_t Truncate(double value) {
    // Written as a negated range test so that NaN, which fails both comparisons, also lands here.
    // The upper bound is excluded because 2^63 itself does not fit. Inside the range 2.9 gives 2
    // and -2.9 gives -2.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

std::int64_t LoadIntegerAt(std::int32_t code, const void* p) {
    switch (code) {
    case typeInteger:
    case typeInt64:
        return ReadAs<std::int64_t>(p);
    case typeReal:
    case typeDouble:
        return Truncate(ReadAs<double>(p));
    case typeFloat:
        return Truncate(ReadAs<float>(p));
    case typeBoolean:
        // A nonzero byte reads as -1, so a stored 1 does not come back as 1.
        return ReadAs<std::uint8_t>(p) ? -1 : 0;
    // Signedness decides how the bytes widen: 0xFF is -1 as typeInt8 and 255 as typeUint8.
    case typeInt8:
        return ReadAs<std::int8_t>(p);
    case typeUint8:
        return ReadAs<std::uint8_t>(p);
    case typeInt16:
        return ReadAs<std::int16_t>(p);
    case typeUint16:
        return ReadAs<std::uint16_t>(p);
    case typeInt32:
        return ReadAs<std::int32_t>(p);
    case typeUint32:
        return ReadAs<std::uint32_t>(p);
    default:
        return 0;
    }
}

double LoadRealAt(std::int32_t code, const void* p) {
    switch (code) {
    case typeReal:
    case typeDouble:
        return ReadAs<double>(p);
    case typeFloat:
        return ReadAs<float>(p);
    case typeBoolean:
        return 0.0;
    case typeInteger:
    case typeInt64:
    case typeInt8:
    case typeUint8:
    case typeInt16:
    case typeUint16:
    case typeInt32:
    case typeUint32:
        // A double holds 53 significant bits, so large 64-bit values are rounded: 9007199254740993
        // becomes 9007199254740992.
        return static_cast<double>(LoadIntegerAt(code, p));
    default:
        return 0.0;
    }
}

} // namespace

std::int32_t GetPointerElementSize(std::int32_t elementType) {
    return elementType >= 0 && elementType < kElementCodes ? KindOf(elementType).size : 0;
}

ZUNElementClass GetPointerElementClass(std::int32_t elementType) {
    return elementType >= 0 && elementType < kElementCodes ? KindOf(elementType).kind
                                                           : ZUNElementClass::none;
}

ZUNPointerReference::ZUNPointerReference(std::int32_t offset, std::int32_t type, bool toConst)
    : byteOffset(offset), elementType(type), pointsToConst(toConst) {
    typeCode = typePointerReference;
}

const char16_t* ZUNPointerReference::GetTypeName() const {
    return u"PointerReference";
}

// Reads the element through the target's lock; false when there is nothing to read.
template <class Value, class Reader>
bool ZUNPointerReference::LoadElement(Value* out, Reader read) {
    const auto size = static_cast<std::uint32_t>(GetPointerElementSize(elementType));
    if (!referent)
        return false;
    // The final 0 asks for reading, not writing. The unlock below repeats the same offset, size
    // and flag along with the pointer received. When the lock gives null there is nothing to
    // unlock and the output keeps its old value.
    void* p = referent->LockMemory(byteOffset, size, 0);
    if (!p)
        return false;
    *out = read(elementType, p);
    referent->UnlockMemory(byteOffset, size, p, 0);
    return true;
}

bool ZUNPointerReference::LoadInteger(std::int64_t* out) {
    return LoadElement(out, LoadIntegerAt);
}

bool ZUNPointerReference::LoadReal(double* out) {
    return LoadElement(out, LoadRealAt);
}

ZUNObject* ZUNPointerReference::Duplicate() {
    // The copy is a plain value with no link to the memory. A class of none, or a failed read,
    // gives null and creates no object.
    switch (GetPointerElementClass(elementType)) {
    case ZUNElementClass::integer: {
        std::int64_t value = 0;
        return LoadInteger(&value) ? new ZUNInteger(value) : nullptr;
    }
    case ZUNElementClass::real: {
        double value = 0.0;
        return LoadReal(&value) ? new ZUNReal(value) : nullptr;
    }
    default:
        return nullptr;
    }
}

void ZUNPointerReference::ClearContents(ZUNContext* context) {
    ZUNReference::ClearContents(context);
    elementType = 0;
    pointsToConst = false;
}

ZUNPointer::ZUNPointer(std::int32_t offset, std::int32_t type, bool toConst)
    : ZUNPointerReference(offset, type, toConst) {
    // The base constructor has already stored typePointerReference, so this assignment replaces
    // it.
    typeCode = typePointer;
}

const char16_t* ZUNPointer::GetTypeName() const {
    return u"Pointer";
}

ZUNObject* ZUNPointer::Duplicate() {
    auto* copy = new ZUNPointer(byteOffset, elementType, pointsToConst);
    if (!copy)
        return nullptr;
    if (referent) {
        // Attaching changes the referent's list of referrers, which calls for the environment
        // lock. The referent is set before AttachToReferent, which works on the copy's own fields.
        // ownedObject stays null, so the copy refers to the target without owning it.
        EnvironmentLockGuard guard;
        copy->referent = referent;
        copy->offset = offset;
        copy->length = length;
        copy->functionBase = functionBase;
        copy->AttachToReferent();
    }
    return copy;
}

ZUNPointerReference* DynamicCastToPointerReference(ZUNObject* object) {
    return DynamicCastObject<ZUNPointerReference>(object, "ZUNPointerReference");
}

ZUNPointer* DynamicCastToPointer(ZUNObject* object) {
    return DynamicCastObject<ZUNPointer>(object, "ZUNPointer");
}
