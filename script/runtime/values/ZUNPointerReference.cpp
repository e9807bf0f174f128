/*
 * Lets script code use one typed element inside another object's memory as if it were a value.
 * Loads and stores go through AccessElement, which locks the element's bytes on the referent, runs
 * a pointer accessor on them and unlocks. The operators load the element, compute in 64-bit
 * integers or in doubles according to the element's class, and store the result back. Requests for
 * raw memory are shifted by byteOffset and handed on to the referent. Failures come back as
 * message strings and success as null; Move and Operate release their operand only on success.
 */
#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <limits>

namespace {

const char* Message(ZUNMessageId id) {
    return ZUNMessage(id);
}

// The element's place moved by `address`, or false when it leaves the 32-bit addresses.
bool ShiftedAddress(std::int32_t address, std::int32_t offset, std::int32_t* out) {
    // Added in 64 bits so that the overflow can be seen before narrowing: 2147483647 + 1 is
    // refused instead of wrapping to a negative address. `out` is written only on success.
    const std::int64_t sum = std::int64_t{address} + offset;
    if (sum < std::numeric_limits<std::int32_t>::min() ||
        sum > std::numeric_limits<std::int32_t>::max())
        return false;
    *out = static_cast<std::int32_t>(sum);
    return true;
}

const char* DumpNameOf(std::int32_t elementType) {
    switch (elementType) {
    case typeInteger:
    case typeInt64:
        return "int64 ";
    case typeReal:
        return "real64 ";
    case typeBoolean:
        return "bool ";
    case typeInt8:
        return "int8 ";
    case typeUint8:
        return "uint8 ";
    case typeInt16:
        return "int16 ";
    case typeUint16:
        return "uint16 ";
    case typeInt32:
        return "int32 ";
    case typeUint32:
        return "uint32 ";
    default:
        return "";
    }
}

} // namespace

ZUNPointerReference::ZUNPointerReference(std::int32_t offset, std::int32_t type, bool toConst)
    : byteOffset(offset), elementType(type), pointsToConst(toConst) {
    // IsRealValue tests this code before it casts an object to ZUNPointerReference, so the two
    // must stay in step.
    typeCode = typePointerReference;
}

const char16_t* ZUNPointerReference::GetTypeName() const {
    return u"PointerReference";
}

// Runs `access` on the element's bytes under the target's lock; false when there are none
// or the access refuses.
template <class Value, class Access>
bool ZUNPointerReference::AccessElement(int write, Value value, Access access) {
    // An element type without a known size gives 0 here. The load accessors then yield zero and
    // the store accessors refuse, without touching the bytes.
    const auto size = static_cast<std::uint32_t>(GetPointerElementSize(elementType));
    if (!referent)
        return false;
    void* p = referent->LockMemory(byteOffset, size, write);
    if (!p)
        return false;
    // The outcome is kept until after the unlock, so a refused store still gives back its lock.
    // UnlockMemory receives the same offset, size and write flag as LockMemory did.
    const bool done = access(p, value);
    referent->UnlockMemory(byteOffset, size, p, write);
    return done;
}

bool ZUNPointerReference::LoadInteger(std::int64_t* out) {
    // The load accessors cannot fail, so false means that there is no referent or that it gave no
    // memory. The element's class is not checked: a real element is truncated to an integer.
    return AccessElement(0, out, [this](void* p, std::int64_t* to) {
        *to = PointerLoadInteger(elementType, p);
        return true;
    });
}

bool ZUNPointerReference::LoadReal(double* out) {
    return AccessElement(0, out, [this](void* p, double* to) {
        *to = PointerLoadReal(elementType, p);
        return true;
    });
}

bool ZUNPointerReference::StoreInteger(std::int64_t value) {
    // The accessor returns 0 for success, hence the comparison; an unknown element type turns into
    // false here.
    return AccessElement(1, value, [this](void* p, std::int64_t v) {
        return PointerStoreInteger(elementType, p, v) == 0;
    });
}

bool ZUNPointerReference::StoreReal(double value) {
    return AccessElement(
        1, value, [this](void* p, double v) { return PointerStoreReal(elementType, p, v) == 0; });
}

// Copies the element's present value, not the reference: the result is a separate ZUNInteger or
// ZUNReal that no longer follows the memory. Every integer width, Boolean included, becomes a
// ZUNInteger. Null means that the class is none, the load failed or no object could be allocated.
ZUNObject* ZUNPointerReference::Duplicate() {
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

const char* ZUNPointerReference::Move(ZUNContextCore* context, ZUNObject* source) {
    const ZUNElementClass kind = GetPointerElementClass(elementType);
    if (kind == ZUNElementClass::none)
        return Message(ZUNMessageId::InvalidPointerType);
    if (!source)
        return Message(ZUNMessageId::NoSourceObject);
    // The element's class decides which conversion the source is asked for, and the source does
    // the rounding. A ZUNReal of 2.7 therefore reaches an integer element as 3, through
    // RoundToInteger, and not as the 2 that the truncation in PointerStoreReal would give.
    if (kind == ZUNElementClass::integer) {
        std::int64_t value = 0;
        if (const char* error = source->ConvertToInteger(&value))
            return error;
        if (!StoreInteger(value))
            return Message(ZUNMessageId::IntegerStorePointer);
    } else {
        double value = 0.0;
        if (const char* error = source->ConvertToReal(&value))
            return error;
        if (!StoreReal(value))
            return Message(ZUNMessageId::RealStorePointer);
    }
    // Reached only once the value is stored; every error return above leaves the source
    // unreleased.
    context->ReleaseObject(source);
    return nullptr;
}

namespace {

// The integer unary operators on an element's value; false for a code they do not know.
bool UnaryInteger(int code, std::int64_t value, std::int64_t* result) {
    // The arithmetic runs on unsigned bits because signed overflow is undefined. Here it wraps:
    // the largest value plus 1 becomes INT64_MIN, and negating INT64_MIN gives INT64_MIN again.
    const auto bits = static_cast<std::uint64_t>(value);
    switch (code) {
    case unaryPlus:
        *result = value;
        return true;
    case unaryNegate:
        *result = static_cast<std::int64_t>(0 - bits);
        return true;
    case unaryNot:
        *result = static_cast<std::int64_t>(~bits);
        return true;
    case unaryLogicalNot:
        *result = value == 0 ? ZUN_TRUE : ZUN_FALSE;
        return true;
    // Prefix and postfix forms compute the same new value; UnaryOperate deals with the old one.
    case unaryPreIncrement:
    case unaryPostIncrement:
        *result = static_cast<std::int64_t>(bits + 1);
        return true;
    case unaryPreDecrement:
    case unaryPostDecrement:
        *result = static_cast<std::int64_t>(bits - 1);
        return true;
    default:
        return false;
    }
}

} // namespace

const char* ZUNPointerReference::UnaryOperate(ZUNContextCore* context, int code) {
    switch (GetPointerElementClass(elementType)) {
    case ZUNElementClass::integer: {
        std::int64_t value = 0, result = 0;
        if (!LoadInteger(&value))
            return Message(ZUNMessageId::IntegerLoadPointer);
        if (!UnaryInteger(code, value, &result))
            return Message(ZUNMessageId::IntegerElementUnary);
        // Postfix forms promote a new integer holding the value from before the change, while the
        // element still receives the new one below: with 5 in the element, a post-increment
        // promotes 5 and stores 6. If the allocation fails, the element keeps its old value.
        if (code == unaryPostIncrement || code == unaryPostDecrement) {
            ZUNHeld<ZUNInteger> old = ZUNIntegerPool::Allocate(context, value);
            if (!old)
                return Message(ZUNMessageId::OutOfMemory);
            Promote(context, old.release());
        }
        return StoreInteger(result) ? nullptr : Message(ZUNMessageId::IntegerStorePointer);
    }
    case ZUNElementClass::real: {
        double value = 0.0;
        if (!LoadReal(&value))
            return Message(ZUNMessageId::RealLoadPointer);
        // Real elements know only plus and negate. Increments and the bit and logical operators
        // are refused before anything is written.
        if (code != unaryPlus && code != unaryNegate)
            return Message(ZUNMessageId::RealElementUnary);
        // Plus changes nothing but still stores the value, so it too needs memory that can be
        // locked for writing.
        return StoreReal(code == unaryNegate ? -value : value)
                   ? nullptr
                   : Message(ZUNMessageId::RealStorePointer);
    }
    default:
        return Message(ZUNMessageId::InvalidPointerType);
    }
}

const char* ZUNPointerReference::OperateInteger(ZUNContextCore* context, int code,
                                                ZUNObject* operand) {
    // Operate has already checked that the operand is not null and that the element is of integer
    // class. Both values are 64 bits wide here whatever the element's width.
    std::int64_t x = 0, value = 0, result = 0;
    if (const char* error = operand->ConvertToInteger(&x))
        return error;
    if (!LoadInteger(&value))
        return Message(ZUNMessageId::IntegerLoadPointer);
    // Tested before ApplyCode gets to divide. The error return leaves both the element and the
    // operand as they were.
    if ((code == binaryDivide || code == binaryModulo) && x == 0)
        return Message(ZUNMessageId::ElementDivisionByZero);
    // The logical operators test each side for nonzero instead of combining bits: 2 and 1 give
    // ZUN_TRUE, although their bitwise and is 0. Both sides have been loaded by now, so nothing is
    // short-circuited.
    if (code == binaryLogicalAnd)
        result = value != 0 && x != 0 ? ZUN_TRUE : ZUN_FALSE;
    else if (code == binaryLogicalOr)
        result = value != 0 || x != 0 ? ZUN_TRUE : ZUN_FALSE;
    else if (!ZUNInteger::ApplyCode(code, value, x, &result))
        return Message(ZUNMessageId::IntegerElementOperator);
    // The store keeps only the bits that fit: 250 + 10 in a typeUint8 element gives 260, which is
    // stored as 4.
    if (!StoreInteger(result))
        return Message(ZUNMessageId::IntegerStorePointer);
    context->ReleaseObject(operand);
    return nullptr;
}

const char* ZUNPointerReference::OperateReal(ZUNContextCore* context, int code,
                                             ZUNObject* operand) {
    // The sum or product is formed in double even for a typeFloat element; precision is lost only
    // when StoreReal narrows the result.
    double x = 0.0, value = 0.0;
    if (const char* error = operand->ConvertToReal(&x))
        return error;
    if (!LoadReal(&value))
        return Message(ZUNMessageId::RealLoadPointer);
    switch (code) {
    case binaryAdd:
        value += x;
        break;
    case binarySubtract:
        value -= x;
        break;
    case binaryMultiply:
        value *= x;
        break;
    case binaryDivide:
        // Negative zero compares equal to 0.0 and is refused as well. The return comes before the
        // store, so the element is unchanged.
        if (x == 0.0)
            return Message(ZUNMessageId::RealDivisionByZero);
        value /= x;
        break;
    default:
        return Message(ZUNMessageId::RealElementOperator);
    }
    if (!StoreReal(value))
        return Message(ZUNMessageId::RealStorePointer);
    context->ReleaseObject(operand);
    return nullptr;
}

const char* ZUNPointerReference::Operate(ZUNContextCore* context, int code, ZUNObject* operand) {
    const ZUNElementClass kind = GetPointerElementClass(elementType);
    if (kind == ZUNElementClass::none)
        return Message(ZUNMessageId::InvalidPointerType);
    if (!operand)
        return Message(ZUNMessageId::NoSourceObject);
    // The element alone chooses the arithmetic; the operand is converted to suit it. An integer
    // element of 10 multiplied by a ZUNReal of 0.5 gives 0 and not 5, because 0.5 is rounded to
    // the integer 0 first.
    return kind == ZUNElementClass::integer ? OperateInteger(context, code, operand)
                                            : OperateReal(context, code, operand);
}

const char* ZUNPointerReference::Compare(ZUNContextCore*, int* result, int code,
                                         ZUNObject* operand) {
    if (!operand)
        return Message(ZUNMessageId::NoCompareSource);
    bool known = false, truth = false;
    // Unlike Operate, a comparison also looks at the operand's kind: one real side is enough to
    // compare as doubles. An integer element of 2 against a Real of 2.5 is compared as 2.0 and
    // 2.5; converting the operand to an integer would round it to 2 and make them equal.
    if (GetPointerElementClass(elementType) != ZUNElementClass::integer || IsRealValue(operand)) {
        double x = 0.0, value = 0.0;
        if (const char* error = operand->ConvertToReal(&x))
            return error;
        if (!LoadReal(&value))
            return Message(ZUNMessageId::RealLoadPointer);
        truth = CompareValues(code, value, x, &known);
    } else {
        std::int64_t value = 0, x = 0;
        if (!LoadInteger(&value))
            return Message(ZUNMessageId::IntegerLoadPointer);
        if (const char* error = operand->ConvertToInteger(&x))
            return error;
        truth = CompareValues(code, value, x, &known);
    }
    // A code that CompareValues does not know leaves `result` as the caller set it, and the call
    // still returns null. The operand is not released here, unlike in Move and Operate.
    if (known)
        *result = truth ? ZUN_TRUE : ZUN_FALSE;
    return nullptr;
}

const char* ZUNPointerReference::GetElementIndexByName(int*, const char16_t*) {
    return Message(ZUNMessageId::UndefinedElement);
}

const char* ZUNPointerReference::GetElementIndex(int*, int) {
    return Message(ZUNMessageId::UndefinedElement);
}

ZUNObject* ZUNPointerReference::GetElementAt(int) {
    return nullptr;
}

ZUNObject* ZUNPointerReference::SetElementAt(int, ZUNObject* object) {
    // The object is consumed although nothing is stored, so the caller must not use or delete it
    // afterwards.
    delete object;
    return nullptr;
}

const char* ZUNPointerReference::ConvertToBoolean(int* out) {
    std::int64_t value = 0;
    if (!LoadInteger(&value))
        return Message(ZUNMessageId::IntegerLoadPointer);
    *out = value ? ZUN_TRUE : ZUN_FALSE;
    return nullptr;
}

const char* ZUNPointerReference::SizeOf(std::int64_t* out) {
    // Reports the element's own width, for example 2 for typeInt16. Size 0 marks an unknown type,
    // which is left to the base class.
    if (const std::int32_t size = GetPointerElementSize(elementType)) {
        *out = size;
        return nullptr;
    }
    return ZUNReference::SizeOf(out);
}

const char* ZUNPointerReference::ConvertToInteger(std::int64_t* out) {
    // A real element loses its fraction here, so 2.7 gives 2, whereas ZUNReal::ConvertToInteger
    // rounds the same value to 3.
    return LoadInteger(out) ? nullptr : Message(ZUNMessageId::IntegerLoadPointer);
}

const char* ZUNPointerReference::ConvertToReal(double* out) {
    return LoadReal(out) ? nullptr : Message(ZUNMessageId::RealLoadPointer);
}

const char* ZUNPointerReference::ConvertToString(EWideString* out) {
    // Choosing by class keeps the fraction of a real element, which the integer path would drop. A
    // Boolean element is formatted from its loaded value, -1 or 0.
    switch (GetPointerElementClass(elementType)) {
    case ZUNElementClass::integer: {
        std::int64_t value = 0;
        if (const char* error = ConvertToInteger(&value))
            return error;
        ZUNInteger::FormatValue(out, value, 0, 0);
        return nullptr;
    }
    case ZUNElementClass::real: {
        double value = 0.0;
        if (const char* error = ConvertToReal(&value))
            return error;
        *out = EWideString::FromReal(value);
        return nullptr;
    }
    default:
        return ZUNReference::ConvertToString(out);
    }
}

void* ZUNPointerReference::LockMemory(std::int32_t address, std::uint32_t size, int write) {
    std::int32_t at = 0;
    // `address` counts from the element and not from the start of the target: with a byteOffset of
    // 16, address 4 asks the referent for 20. This lets one pointer reference lie on top of
    // another, each adding its own offset.
    if (!referent || !ShiftedAddress(address, byteOffset, &at))
        return nullptr;
    return referent->LockMemory(at, size, write);
}

void ZUNPointerReference::UnlockMemory(std::int32_t address, std::uint32_t size, void* pointer,
                                       int write) {
    // Repeats the shift of LockMemory so that the referent sees the address it locked; byteOffset
    // must therefore not change between the two calls. A shift that fails here also failed there,
    // so there is no lock to give back.
    std::int32_t at = 0;
    if (referent && ShiftedAddress(address, byteOffset, &at))
        referent->UnlockMemory(at, size, pointer, write);
}

// The target's memory from the element on. A place before the memory's start, or past
// its end, leaves nothing to read.
ZUNMemoryBlock* ZUNPointerReference::GetMemoryBlock(ZUNMemoryBlock* out) {
    if (!referent)
        return nullptr;
    // The steps below read and change `out`, so they count on the referent having filled it
    // whenever it returns a block.
    ZUNMemoryBlock* block = referent->GetMemoryBlock(out);
    if (!block)
        return nullptr;
    // The target's window may start at an address above 0 (the naked stack block does): the
    // element lies byteOffset - that address into its bytes, as LockMemory reaches it.
    const std::int64_t into = std::int64_t(byteOffset) - out->baseAddress;
    // A distance equal to the size is allowed and leaves an empty window at the end. The
    // comparison is made in 64 bits, so neither the subtraction nor a large unsigned size can
    // wrap.
    if (into < 0 || into > std::int64_t(out->size)) {
        out->size = 0;
        return block;
    }
    // With a baseAddress of 100, a size of 32 and a byteOffset of 108, the data moves on by 8
    // bytes and 24 remain.
    out->data = static_cast<unsigned char*>(out->data) + into;
    out->size -= static_cast<std::uint32_t>(into);
    // The window now starts at the element, so address 0 means the same place here as in
    // LockMemory.
    out->baseAddress = 0;
    return block;
}

const char* ZUNPointerReference::Save(QORFileObject* file, ZUNContextCore* context) {
    if (const char* error = ZUNReference::Save(file, context))
        return error;
    // Load reads these fields in the same order and widths, after the base class's part. The casts
    // to unsigned keep the bits, so a negative offset survives the round trip.
    if (!WriteWord32(file, static_cast<std::uint32_t>(byteOffset)) ||
        !WriteWord32(file, static_cast<std::uint32_t>(elementType)) ||
        !WriteWord(file, static_cast<std::uint8_t>(pointsToConst ? 1 : 0)))
        return Message(ZUNMessageId::ObjectSaveFailed);
    return nullptr;
}

const char* ZUNPointerReference::Load(QORFileObject* file, ZUNContextCore* context) {
    if (const char* error = ZUNReference::Load(file, context))
        return error;
    // Read into locals first: if any of the three reads fails, the offset, type and const flag
    // keep their old values.
    std::uint32_t offset = 0, type = 0;
    std::uint8_t toConst = 0;
    if (!ReadWord32(file, &offset) || !ReadWord32(file, &type) || !ReadWord(file, &toConst))
        return Message(ZUNMessageId::DataLoadFailed);
    byteOffset = static_cast<std::int32_t>(offset);
    elementType = static_cast<std::int32_t>(type);
    pointsToConst = toConst != 0;
    return nullptr;
}

const char* ZUNPointerReference::DumpObject(EStreamBuffer* out, int depth,
                                            ZUNContextCore* context) {
    EString line;
    // The reference's own description comes first, then the place and type, as in " : buffer[16]
    // int32 ".
    DumpReference(&line, context);
    line += " : buffer[";
    line += EString::FromInteger(byteOffset).GetBuffer();
    line += "] ";
    line += DumpNameOf(elementType);
    out->Write(line.GetBuffer(), line.GetLength());
    // An owned object is dumped straight after this line at the same depth, and its error becomes
    // the result.
    return ownedObject ? ownedObject->DumpObject(out, depth, context) : nullptr;
}

void ZUNPointerReference::ClearContents(ZUNContextCore* context) {
    ZUNReference::ClearContents(context);
    elementType = 0;
    pointsToConst = false;
}

ZUNPointerReference* DynamicCastToPointerReference(ZUNObject* object) {
    return DynamicCastObject<ZUNPointerReference>(object, "ZUNPointerReference");
}
