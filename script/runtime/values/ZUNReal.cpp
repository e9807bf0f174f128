/*
 * Implements the floating-point script value, which computes and compares in double whatever its
 * declared type. Operands are first converted to a double through their own ConvertToReal, and the
 * result replaces the value in place. Move and Operate reach their operand through the context's
 * ApplyToReached, while Compare and ApplyOperator use the pointer directly and so need one that is
 * not null. Null stands for success and a message for failure.
 */
#include "script/runtime/values/ZUNReal.h"

#include "script/runtime/object/ZUNValueSlab.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <cmath>
#include <cstring>

namespace {

// 2^63: the first double past the 64-bit range.
constexpr double kTwo63 = 9223372036854775808.0;

// The lower bound is included because -2^63 is itself a 64-bit integer; 2^63 is not. NaN fails
// both comparisons.
bool FitsInteger(double value) {
    return value >= -kTwo63 && value < kTwo63;
}

// Callers of the interface hold only the table's address; GetInterface records the owning value
// beside that table.
ZUNReal* OwnerOf(ZUN_REAL_INTERFACE* table) {
    return static_cast<ZUNReal*>(GetValueInterfaceOwner(table));
}

double InterfaceGetValue(ZUN_REAL_INTERFACE* table) {
    return OwnerOf(table)->value;
}

void InterfaceSetValue(ZUN_REAL_INTERFACE* table, double value) {
    OwnerOf(table)->value = value;
}

} // namespace

// Because it is noexcept, a null result makes the new expression skip the constructor and yield
// null, which is why Duplicate tests its copy.
void* ZUNReal::operator new(std::size_t size) noexcept {
    return ZUNSlabPlaces<ZUNReal>::New(size);
}

void ZUNReal::operator delete(void* block, std::size_t size) noexcept {
    ZUNSlabPlaces<ZUNReal>::Delete(block, size);
}

ZUNReal::ZUNReal(double initialValue) : value(initialValue) {
    typeCode = typeReal;
}

std::int64_t ZUNReal::RoundToInteger(double number) {
    if (!FitsInteger(number))
        return INT64_MIN;
    // Exact: the distance to the floor of a double is itself a double.
    const double below = std::floor(number);
    const double fraction = number - below;
    double nearest = below;
    // Ties go to the even neighbour: 2.5 has the even floor 2 and stays there, 3.5 has the odd
    // floor 3 and becomes 4. For -2.5 the floor is -3 and fmod gives -1, which is not zero, so the
    // result is -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0))
        nearest = below + 1;
    return FitsInteger(nearest) ? static_cast<std::int64_t>(nearest) : INT64_MIN;
}

std::int64_t ZUNReal::FloorToInteger(double number) {
    // Rounds downwards and not towards zero, so -0.5 gives -1. The range is tested first because
    // the cast is undefined outside it.
    return FitsInteger(number) ? static_cast<std::int64_t>(std::floor(number)) : INT64_MIN;
}

const char16_t* ZUNReal::GetTypeName() const {
    return u"Real";
}

ZUNObject* ZUNReal::Duplicate() {
    // The constructor sets typeReal, so the sub-code has to be carried over, or the copy of a
    // float would report 8 bytes instead of 4.
    auto* copy = new ZUNReal(value);
    if (copy)
        copy->subCode = subCode;
    return copy;
}

const char* ZUNReal::Move(ZUNContextCore* context, ZUNObject* source) {
    return context->ApplyToReached(source, ZUNMessage(ZUNMessageId::NoTheSourceObject),
                                   [this](ZUNObject* reached) {
                                       // Converted into a local first, so a source that cannot be
                                       // converted leaves the value unchanged. The sub-code stays
                                       // that of the target.
                                       double x = 0;
                                       const char* error = reached->ConvertToReal(&x);
                                       if (!error)
                                           value = x;
                                       return error;
                                   });
}

const char* ZUNReal::UnaryOperate(ZUNContextCore*, int code) {
    switch (code) {
    case unaryPlus:
        return nullptr;
    case unaryNegate:
        value = -value;
        return nullptr;
    default:
        return ZUNMessage(ZUNMessageId::UndefinedRealUnary);
    }
}

const char* ZUNReal::Operate(ZUNContextCore* context, int code, ZUNObject* operand) {
    return context->ApplyToReached(
        operand, ZUNMessage(ZUNMessageId::NoTheSourceObject),
        [&](ZUNObject* reached) { return ApplyOperator(context, code, reached); });
}

const char* ZUNReal::ApplyOperator(ZUNContextCore*, int code, ZUNObject* operand) {
    // `x` is a copy taken before the value changes, so the operand may be this same object: adding
    // 3.0 to itself gives 6.0.
    double x = 0;
    if (const char* error = operand->ConvertToReal(&x))
        return error;
    switch (code) {
    case binaryAdd:
        value += x;
        return nullptr;
    case binarySubtract:
        value -= x;
        return nullptr;
    case binaryMultiply:
        value *= x;
        return nullptr;
    case binaryDivide:
        // Zero is not an error here: with IEEE doubles 1.0 / 0.0 gives infinity and 0.0 / 0.0
        // gives NaN.
        value /= x;
        return nullptr;
    default:
        return ZUNMessage(ZUNMessageId::UndefinedRealOperation);
    }
}

const char* ZUNReal::Compare(ZUNContextCore*, int* result, int code, ZUNObject* operand) {
    double x = 0;
    if (const char* error = operand->ConvertToReal(&x))
        return error;
    bool known = false;
    // An unknown code leaves `known` false, and `result` then keeps what the caller put there.
    const bool truth = CompareValues(code, value, x, &known);
    if (known)
        *result = truth ? ZUN_TRUE : ZUN_FALSE;
    return nullptr;
}

const char* ZUNReal::SizeOf(std::int64_t* out) {
    *out = subCode == typeFloat ? sizeof(float) : sizeof(double);
    return nullptr;
}

const char16_t* ZUNReal::TypeOf() const {
    switch (subCode) {
    case typeFloat:
        return u"float";
    case typeDouble:
        return u"double";
    default:
        return u"Real";
    }
}

const char* ZUNReal::ConvertToInteger(std::int64_t* out) {
    *out = RoundToInteger(value);
    return nullptr;
}

const char* ZUNReal::ConvertToReal(double* out) {
    *out = value;
    return nullptr;
}

const char* ZUNReal::ConvertToString(EWideString* out) {
    *out = EWideString::FromReal(value);
    return nullptr;
}

void* ZUNReal::LockMemory(std::int32_t address, std::uint32_t size, int) {
    return ValueBytes(&value, sizeof value, address, size);
}

ZUNMemoryBlock* ZUNReal::GetMemoryBlock(ZUNMemoryBlock* out) {
    // DescribeValueBytes is given only an address and no size, so the assertion pins the width of
    // the value at eight bytes.
    static_assert(sizeof value == 8);
    return DescribeValueBytes(out, &value);
}

const char* ZUNReal::Save(QORFileObject* file, ZUNContextCore*) {
    // Saved as its bit pattern, so negative zero, NaN and every digit come back exactly. The
    // sub-code is not part of the record.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return WriteWord64(file, bits) ? nullptr : ZUNMessage(ZUNMessageId::RealWriteFailed);
}

const char* ZUNReal::Load(QORFileObject* file, ZUNContextCore*) {
    std::uint64_t bits = 0;
    if (!ReadWord64(file, &bits))
        return ZUNMessage(ZUNMessageId::RealLoadFailed);
    std::memcpy(&value, &bits, sizeof value);
    return nullptr;
}

const char* ZUNReal::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    const EString text = EString::FromReal(value);
    out->Write(text.GetBuffer(), text.GetLength());
    return nullptr;
}

void* ZUNReal::GetInterface(const char16_t* name) {
    if (WideStringCompare(name, u"ZUN_REAL_INTERFACE") != 0)
        return ZUNObject::GetInterface(name);
    // Filled in again with the same contents on each request. The returned table lies inside this
    // object, so it must not be used after the value is gone.
    realInterface.owner = this;
    realInterface.table = {&InterfaceGetValue, &InterfaceSetValue};
    return &realInterface.table;
}

bool IsRealValue(ZUNObject* object) {
    // For a pointer reference the element type decides, without loading the element. A ZUNReal
    // declared as float or double counts too, because its typeCode remains typeReal and only
    // subCode differs.
    ZUNObject* reached = ZUNReference::Follow(object);
    if (reached && reached->typeCode == typePointerReference)
        return GetPointerElementClass(static_cast<ZUNPointerReference*>(reached)->elementType) ==
               ZUNElementClass::real;
    return reached && reached->typeCode == typeReal;
}

ZUNReal* DynamicCastToReal(ZUNObject* object) {
    return DynamicCastObject<ZUNReal>(object, "ZUNReal");
}
