/*
 * Implements pointer values as a referent plus a byte offset. The referent alone decides whether a
 * pointer is null; arithmetic changes only the offset, in place and in bytes. Truth results and
 * the old value of a post-increment go out through Promote. Move and Operate release their operand
 * only on success, so after an error it has not been released here.
 */
#include "script/runtime/values/ZUNPointer.h"

#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"

namespace {

// Unsigned addition wraps where signed overflow would be undefined, and only the low 32 bits of by
// count. Offset 4 moved by -8 becomes -4. The step is not scaled by the element size.
std::int32_t Moved(std::int32_t offset, std::int64_t by) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(offset) +
                                     static_cast<std::uint32_t>(by));
}

// A truth as a new Integer for the virtual machine; false when memory runs out.
bool PromoteTruth(ZUNObject* self, ZUNContextCore* context, bool truth) {
    ZUNHeld<ZUNInteger> result = ZUNIntegerPool::Allocate(context, truth ? ZUN_TRUE : ZUN_FALSE);
    if (!result)
        return false;
    self->Promote(context, result.release());
    return true;
}

} // namespace

ZUNPointer::ZUNPointer(std::int32_t offset, std::int32_t type, bool toConst)
    : ZUNPointerReference(offset, type, toConst) {
    // Move and Compare recognise a Pointer by this code before they cast to it.
    typeCode = typePointer;
}

const char16_t* ZUNPointer::GetTypeName() const {
    return u"Pointer";
}

// Leaves pointsToConst alone, so each caller decides: Duplicate and the post operators carry it
// over, while Move keeps the destination's own.
void ZUNPointer::CopyPosition(const ZUNPointer& other) {
    SetReferent(other.referent, nullptr, other.offset, other.length, other.functionBase);
    byteOffset = other.byteOffset;
    elementType = other.elementType;
}

ZUNObject* ZUNPointer::Duplicate() {
    auto* copy = new ZUNPointer(byteOffset, elementType, pointsToConst);
    if (copy)
        copy->CopyPosition(*this);
    return copy;
}

ZUNObject* ZUNPointer::ObjectAtAddress(ZUNContextCore* context, std::uint64_t address) {
    return context ? context->ResolveImageAddress(address) : nullptr;
}

const char* ZUNPointer::Move(ZUNContextCore* context, ZUNObject* source) {
    ZUNObject* reached = ZUNReference::Follow(source);
    if (!reached) {
        SetReferent(nullptr, context);
        byteOffset = 0;
    } else if (reached->typeCode == typePointer) {
        // Assigning a pointer to itself changes nothing, but source is still released below.
        if (reached != this) {
            const bool toConst = pointsToConst;
            CopyPosition(*static_cast<ZUNPointer*>(reached));
            pointsToConst = toConst;
        }
    } else {
        std::int64_t address = 0;
        if (reached->ConvertToInteger(&address))
            return ZUNMessage(ZUNMessageId::InvalidPointerAssignment);
        // The whole address selects the object, while its low 32 bits become the offset:
        // 0x100000010 gives offset 0x10. If no object is found the pointer is null, even with a
        // nonzero offset. The element type stays as it was.
        SetReferent(ObjectAtAddress(context, static_cast<std::uint64_t>(address)), context);
        byteOffset = static_cast<std::int32_t>(static_cast<std::uint32_t>(address));
    }
    context->ReleaseObject(source);
    return nullptr;
}

const char* ZUNPointer::UnaryOperate(ZUNContextCore* context, int code) {
    switch (code) {
    case unaryLogicalNot:
        return PromoteTruth(this, context, !referent) ? nullptr
                                                      : ZUNMessage(ZUNMessageId::OutOfMemory);
    case unaryPreIncrement:
    case unaryPreDecrement:
        byteOffset = Moved(byteOffset, code == unaryPreIncrement ? 1 : -1);
        return nullptr;
    case unaryPostIncrement:
    case unaryPostDecrement: {
        // Acquired before anything changes, so running out of memory leaves the pointer unmoved.
        ZUNHeld<ZUNPointer> old = context->AcquirePointerObject();
        if (!old)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        // The position must be copied before byteOffset moves, since the promoted object stands
        // for the old value.
        old->CopyPosition(*this);
        old->pointsToConst = pointsToConst;
        Promote(context, old.release());
        byteOffset = Moved(byteOffset, code == unaryPostIncrement ? 1 : -1);
        return nullptr;
    }
    default:
        return ZUNMessage(ZUNMessageId::PointerUnary);
    }
}

const char* ZUNPointer::Operate(ZUNContextCore* context, int code, ZUNObject* operand) {
    if (!operand)
        return ZUNMessage(ZUNMessageId::NoSourceObject);
    switch (code) {
    case binaryAdd:
    case binarySubtract: {
        std::int64_t by = 0;
        if (const char* error = operand->ConvertToInteger(&by))
            return error;
        // Negating as unsigned avoids overflow for the smallest 64-bit value. Subtracting 4 at
        // offset 16 gives 12.
        byteOffset = Moved(byteOffset, code == binaryAdd ? by : 0 - static_cast<std::uint64_t>(by));
        break;
    }
    case binaryLogicalAnd:
    case binaryLogicalOr: {
        int truth = 0;
        // The operand is converted even when the referent already decides the result, so a failed
        // conversion is an error in either case.
        if (const char* error = operand->ConvertToBoolean(&truth))
            return error;
        const bool result = code == binaryLogicalAnd ? referent && truth : referent || truth;
        if (!PromoteTruth(this, context, result))
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        break;
    }
    default:
        return ZUNMessage(ZUNMessageId::PointerOperator);
    }
    context->ReleaseObject(operand);
    return nullptr;
}

// A missing operand compares as a null pointer; anything that is no Pointer is unequal.
const char* ZUNPointer::Compare(ZUNContextCore*, int* result, int code, ZUNObject* operand) {
    if (code != compareEqual && code != compareNotEqual)
        return ZUNMessage(ZUNMessageId::PointerComparison);
    ZUNObject* reached = ZUNReference::Follow(operand);
    // Stays false for an operand that is no Pointer, which makes compareNotEqual answer true.
    bool equal = false;
    if (!reached) {
        equal = !referent;
    } else if (reached->typeCode == typePointer) {
        const auto* other = static_cast<ZUNPointer*>(reached);
        // Two null pointers are equal whatever their offsets. Element type and constness are not
        // compared.
        equal = referent == other->referent && (!referent || byteOffset == other->byteOffset);
    }
    *result = (code == compareEqual) == equal ? ZUN_TRUE : ZUN_FALSE;
    return nullptr;
}

const char* ZUNPointer::ConvertToBoolean(int* out) {
    *out = referent ? ZUN_TRUE : ZUN_FALSE;
    return nullptr;
}

const char* ZUNPointer::SizeOf(std::int64_t* out) {
    *out = 8;
    return nullptr;
}

ZUNPointer* DynamicCastToPointer(ZUNObject* object) {
    return DynamicCastObject<ZUNPointer>(object, "ZUNPointer");
}
