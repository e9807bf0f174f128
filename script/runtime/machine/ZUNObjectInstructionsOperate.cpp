// The object instructions that combine and convert values: the operators, comparisons,
// the special operators, and the pointer and reference conversions.
#include "runtime/EnvironmentLock.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/machine/ZUNObjectInstructions.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include <utility>
#include <vector>

namespace {

// Offsets from code wrap as 32-bit words.
std::int32_t Wrapped(std::int32_t a, std::int32_t b) {
    return std::int32_t(std::uint32_t(a) + std::uint32_t(b));
}

// A value copy of a reference's target to operate on: Integers in 64 bits, whatever the
// target's width.
ZUNObject* CopyValue(ZUNContext& c, ZUNObject* target) {
    switch (target->typeCode) {
    case typeInteger:
        return ZUNObjectInstructions::NewInteger(c, static_cast<ZUNInteger*>(target)->value);
    case typeReal: {
        ZUNReal* real = ZUNRealPool::Allocate(&c.realPool);
        if (real)
            real->value = static_cast<ZUNReal*>(target)->value;
        return real;
    }
    case typeString: {
        ZUNString* string = ZUNStringPool::Allocate(&c.stringPool);
        if (string)
            string->text = static_cast<ZUNString*>(target)->text;
        return string;
    }
    default:
        return target->Duplicate();
    }
}

// The copy obj.duplicate pushes of a reference's target: Integers keep their mask.
ZUNObject* DuplicateTarget(ZUNContext& c, ZUNObject* target) {
    if (target->typeCode == typeInteger) {
        auto* from = static_cast<ZUNInteger*>(target);
        ZUNInteger* copy = ZUNObjectInstructions::NewInteger(c, from->value);
        if (copy)
            copy->mask = from->mask;
        return copy;
    }
    if (target->typeCode == typePointer) {
        ZUNPointer* copy = c.AcquirePointerObject();
        if (copy)
            copy->CopyPosition(*static_cast<ZUNPointer*>(target));
        return copy;
    }
    return CopyValue(c, target);
}

// The operand as a Reference: a plain value is wrapped in a pooled Reference owning it.
ZUNReference* AsReference(ZUNContext& c, ZUNObject* operand) {
    if (operand->typeCode == typeReference)
        return static_cast<ZUNReference*>(operand);
    ZUNReference* wrapper = ZUNReferencePool::Allocate(&c.referencePool);
    if (!wrapper) {
        delete operand;
        return nullptr;
    }
    wrapper->TakeOver(operand);
    return wrapper;
}

// Points the reference at the target with the words; a target it already holds keeps its
// ownership (re-pointing would release the object first).
void Repoint(ZUNContext& c, ZUNReference* reference, ZUNObject* target, std::int32_t offset,
             std::int32_t length, std::int32_t base) {
    if (target == reference)
        return;
    if (target != reference->referent)
        reference->SetReferent(target, &c);
    reference->offset = offset;
    reference->length = length;
    reference->functionBase = base;
}

// Pushes what an operation left: its promoted result in place of the object, if any.
const char* PushOperated(ZUNContext& c, ZUNObject* object) {
    if (ZUNObject* promoted = std::exchange(object->promotedResult, nullptr)) {
        c.ReleaseObject(object);
        object = promoted;
    }
    return ZUNObjectInstructions::Push(c, object);
}

ZUNPointerReference* AcquirePointerReference(ZUNContext& c) {
    if (void* pooled = c.pointerReferencePool.PopLast())
        return static_cast<ZUNPointerReference*>(pooled);
    return new ZUNPointerReference;
}

} // namespace

const char* ZUNObjectInstructions::Operate(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t code = Byte(in);
    ZUNObject* source = Pop(c);
    if (!source)
        return ZUNMachineText::OperateWithoutSource;
    ZUNObject* destination = Pop(c);
    if (!destination) {
        delete source;
        return ZUNMachineText::OperateWithoutDestination;
    }
    ZUNObject* object = destination;
    if (destination->typeCode == typeReference || destination->typeCode == typePointerReference) {
        ZUNObject* target = ZUNReference::Follow(destination);
        object = !target                                  ? nullptr
                 : destination->typeCode == typeReference ? CopyValue(c, target)
                                                          : destination->Duplicate();
        c.ReleaseObject(destination);
        if (!object) {
            c.ReleaseObject(source);
            return ZUNMachineText::OperandNotCopied;
        }
    }
    if (const char* error = object->Operate(&c, code, source)) {
        delete source;
        delete object;
        return error;
    }
    return PushOperated(c, object);
}

const char* ZUNObjectInstructions::UnaryOperate(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t code = Byte(in);
    ZUNObject* operand = Pop(c);
    if (!operand)
        return ZUNMachineText::OperateWithoutDestination;
    if (operand->typeCode == typeReference) {
        ZUNObject* copy = operand->Duplicate();
        c.ReleaseObject(operand);
        if (!copy)
            return ZUNMachineText::OperandNotCopied;
        operand = copy;
    }
    if (const char* error = operand->UnaryOperate(&c, code)) {
        delete operand;
        return error;
    }
    return PushOperated(c, operand);
}

const char* ZUNObjectInstructions::Compare(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t code = Byte(in);
    ZUNObject* source = Pop(c);
    ZUNObject* destination = Pop(c);
    const auto releaseBoth = [&] {
        c.ReleaseObject(source);
        c.ReleaseObject(destination);
    };
    if (!destination) {
        c.ReleaseObject(source);
        return ZUNMachineText::CompareWithoutDestination;
    }
    std::int32_t result = 0;
    if (code <= compareGreaterOrEqual) {
        ZUNObject* sourceTarget = ZUNReference::Follow(source);
        if (!sourceTarget) {
            releaseBoth();
            return ZUNMachineText::CompareWithoutSource;
        }
        const char* error = destination->Compare(&c, &result, code, sourceTarget);
        releaseBoth();
        if (error)
            return error;
    } else if (code == compareNotSameObject || code == compareSameObject) {
        const bool same = ZUNReference::Follow(source) == ZUNReference::Follow(destination);
        result = (code == compareSameObject) == same ? ZUN_TRUE : ZUN_FALSE;
        releaseBoth();
    } else {
        releaseBoth();
        return ZUNMachineText::UndefinedComparison;
    }
    return Push(c, NewInteger(c, result));
}

namespace {

using In = ZUNObjectInstructions;

const char* DimensionArray(ZUNContext& c, ZUNCodeReader& in, ZUNObject* owner, ZUNObject* source) {
    auto* array = owner ? static_cast<ZUNArray*>(owner->DynamicCast("ZUNArray")) : nullptr;
    if (!array) {
        c.ReleaseObject(source);
        return owner ? ZUNMachineText::ArrayNotMade : ZUNMachineText::ArrayOwnerNotFound;
    }
    const std::int32_t count = In::Int32(in);
    std::vector<std::uint32_t> sizes(std::size_t(count > 0 ? count : 0));
    for (std::uint32_t& size : sizes)
        size = std::uint32_t(In::Int32(in));
    if (sizes.empty()) {
        c.ReleaseObject(source);
        return nullptr;
    }
    // On failure the prototype may already have been taken: it is not released again.
    return array->SetDimensions(sizes.data(), count, source)
               ? nullptr
               : ZUNMessage(ZUNMessageId::OutOfMemory);
}

const char* SetHashContainer(ZUNContext& c, ZUNObject* owner, ZUNObject* source) {
    if (!owner || owner->typeCode != typeHash) {
        c.ReleaseObject(source);
        return owner ? ZUNMachineText::HashContainerNotSet : ZUNMachineText::ArrayOwnerNotFound;
    }
    static_cast<ZUNHash*>(owner)->SetDefaultElement(source);
    return nullptr;
}

// obj.move.ref.pop: binds the reference variable the destination refers to.
const char* MoveReference(ZUNContext& c, ZUNObject* destination, ZUNObject* source) {
    auto* holder = destination && destination->typeCode == typeReference
                       ? static_cast<ZUNReference*>(destination)->referent
                       : nullptr;
    if (!holder || holder->typeCode != typeReference) {
        c.ReleaseObject(source);
        return nullptr;
    }
    auto* variable = static_cast<ZUNReference*>(holder);
    if (source->typeCode != typeReference) {
        variable->TakeOver(source);
        variable->offset = 0;
        variable->length = -1;
        return nullptr;
    }
    auto* from = static_cast<ZUNReference*>(source);
    if (from->referent && from->referent->typeCode == typeReference)
        from = static_cast<ZUNReference*>(from->referent);
    Repoint(c, variable, from->referent, from->offset, from->length, from->functionBase);
    c.ReleaseObject(source);
    return nullptr;
}

} // namespace

const char* ZUNObjectInstructions::ExOperator(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t code = Byte(in);
    ZUNObject* source = Pop(c);
    if (!source)
        return ZUNMachineText::SpecialWithoutOperand;
    ZUNObject* destination = Top(c);
    switch (code) {
    case exArrayDim:
        return DimensionArray(c, in, ZUNReference::Follow(destination), source);
    case exHashContainerPop:
        return SetHashContainer(c, ZUNReference::Follow(destination), source);
    case exMoveReferencePop:
        return MoveReference(c, destination, source);
    default:
        c.ReleaseObject(source);
        return ZUNMachineText::UndefinedSpecial;
    }
}

namespace {

const char* DynamicCastReference(ZUNContext& c, ZUNReference* reference, const char16_t* name) {
    if (!reference->referent)
        return nullptr;
    ZUNCastReference cast{};
    if (reference->referent->GetCastReference(&cast, name)) {
        reference->SetReferent(nullptr, &c);
        return nullptr;
    }
    if (cast.object == reference->referent) {
        reference->offset = cast.variableBase;
        reference->length = cast.variableCount;
        reference->functionBase = cast.functionBase;
        return nullptr;
    }
    // The old object lives on through a keeper while the reference moves, then goes to its
    // other referrers or back to the context.
    ZUNReference* keeper = nullptr;
    if (reference->ownedObject) {
        keeper = ZUNReferencePool::Allocate(&c.referencePool);
        if (!keeper)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        keeper->TakeOver(reference->TakeOwned());
    }
    reference->SetReferent(cast.object, &c, cast.variableBase, cast.variableCount,
                           cast.functionBase);
    c.ReleaseObject(keeper);
    return nullptr;
}

// obj.delete: the object the pointer owns, else the owned object its target belongs to.
void DeletePointee(ZUNContext& c, ZUNObject* target) {
    if (!target || target->typeCode != typePointer)
        return;
    auto* pointer = static_cast<ZUNPointer*>(target);
    ZUNObject* victim = nullptr;
    {
        EnvironmentLockGuard guard;
        if (pointer->ownedObject)
            victim = pointer->TakeOwned();
        else if (ZUNReference* owner = FindOwningReference(pointer->referent))
            victim = owner->TakeOwned();
    }
    c.ReleaseObject(victim);
}

} // namespace

namespace {

// obj.deselect: the object a reference variable owns comes out of it.
const char* Deselect(ZUNContext& c, ZUNObject* operand) {
    auto* inner = operand->typeCode == typeReference ? static_cast<ZUNReference*>(operand)->referent
                                                     : nullptr;
    ZUNObject* taken = nullptr;
    if (inner && inner->typeCode == typeReference)
        taken = static_cast<ZUNReference*>(inner)->TakeOwned();
    c.ReleaseObject(operand);
    return In::Push(c, taken ? taken : ZUNReferencePool::Allocate(&c.referencePool));
}

// obj.boolean, obj.sizeof and obj.typeof: the operand's conversion as a new value.
const char* Convert(ZUNContext& c, std::uint8_t code, ZUNObject* operand) {
    if (code == exTypeOf) {
        ZUNString* string = ZUNStringPool::Allocate(&c.stringPool);
        if (string)
            string->text = operand->TypeOf();
        c.ReleaseObject(operand);
        return In::Push(c, string);
    }
    std::int64_t value = 0;
    int truth = 0;
    const char* error =
        code == exBoolean ? operand->ConvertToBoolean(&truth) : operand->SizeOf(&value);
    c.ReleaseObject(operand);
    if (error)
        return error;
    return In::Push(c, In::NewInteger(c, code == exBoolean ? truth : value));
}

const char* Cast(ZUNContext& c, std::uint8_t code, ZUNCodeReader& in, ZUNObject* operand) {
    const char16_t* name = code == exDynamicCast ? In::Text(c, in) : nullptr;
    ZUNReference* reference = AsReference(c, operand);
    if (!reference)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    if (code == exStaticCast) {
        reference->offset = Wrapped(reference->offset, In::Int32(in));
        reference->length = In::Int32(in);
        reference->functionBase = Wrapped(reference->functionBase, In::Int32(in));
    } else if (const char* error = DynamicCastReference(c, reference, name)) {
        c.ReleaseObject(reference);
        return error;
    }
    return In::Push(c, reference);
}

const char* DuplicateOperand(ZUNContext& c, ZUNObject* operand) {
    ZUNObject* target = ZUNReference::Follow(operand);
    if (operand->typeCode == typeReference && !target)
        return In::Push(c, operand);
    ZUNObject* copy =
        operand->typeCode == typeReference ? DuplicateTarget(c, target) : operand->Duplicate();
    c.ReleaseObject(operand);
    return In::Push(c, copy);
}

} // namespace

const char* ZUNObjectInstructions::ExOperate(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t code = Byte(in);
    ZUNObject* operand = Pop(c);
    if (!operand)
        return ZUNMachineText::SpecialWithoutOperand;
    switch (code) {
    case exDeselect:
        return Deselect(c, operand);
    case exBoolean:
    case exSizeOf:
    case exTypeOf:
        return Convert(c, code, operand);
    case exStaticCast:
    case exDynamicCast:
        return Cast(c, code, in, operand);
    case exDuplicate:
        return DuplicateOperand(c, operand);
    case exDelete:
        DeletePointee(c, ZUNReference::Follow(operand));
        c.ReleaseObject(operand);
        return Push(c, c.AcquirePointerObject());
    default:
        c.ReleaseObject(operand);
        return ZUNMachineText::UndefinedSpecial;
    }
}

const char* ZUNObjectInstructions::PointerOffset(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::int32_t word = Int32(in);
    ZUNPointer* pointer = c.AcquirePointerObject();
    if (!pointer)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    pointer->byteOffset = 0;
    ZUNObject* operand = Pop(c);
    if (!operand)
        return Push(c, pointer);
    if (operand->typeCode == typeReference || operand->typeCode == typePointerReference) {
        auto* from = static_cast<ZUNReference*>(operand);
        pointer->SetReferent(from->referent, &c, from->offset, from->length, from->functionBase);
        pointer->byteOffset = word;
        if (operand->typeCode == typePointerReference)
            pointer->byteOffset =
                Wrapped(word, static_cast<ZUNPointerReference*>(operand)->byteOffset);
        c.ReleaseObject(operand);
    } else {
        pointer->TakeOver(operand);
        pointer->byteOffset = word;
    }
    return Push(c, pointer);
}

const char* ZUNObjectInstructions::PointerAddressPop(ZUNContext& c) {
    Operands(c);
    ZUNObject* operand = Pop(c);
    std::int64_t address = 0;
    if (!operand || operand->ConvertToInteger(&address)) {
        c.ReleaseObject(operand);
        return ZUNMachineText::LinearAddressUnreadable;
    }
    c.ReleaseObject(operand);
    // The naked form: the handle in the high half, the offset in the low half.
    const ZUNResolvedAddress resolved = c.image->ResolveAddress(std::uint64_t(address));
    ZUNPointer* pointer = c.AcquirePointerObject();
    if (!pointer)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    pointer->SetReferent(resolved.object, &c);
    pointer->byteOffset = std::int32_t(OffsetOfAddress(std::uint64_t(address)));
    return Push(c, pointer);
}

const char* ZUNObjectInstructions::Reference(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t elementType = Byte(in);
    ZUNObject* operand = Pop(c);
    ZUNObject* target = ZUNReference::Follow(operand);
    if (!target) {
        c.ReleaseObject(operand);
        return Push(c, ZUNReferencePool::Allocate(&c.referencePool));
    }
    if (target->typeCode != typePointer)
        return Push(c, operand);
    auto* pointer = static_cast<ZUNPointer*>(target);
    ZUNReference* pushed = nullptr;
    if (pointer->byteOffset != 0 || elementType != 0) {
        ZUNPointerReference* element = AcquirePointerReference(c);
        if (element) {
            element->SetReferent(pointer->referent, &c);
            element->byteOffset = pointer->byteOffset;
            element->elementType = elementType;
        }
        pushed = element;
    } else {
        pushed = NewReference(c, pointer->referent);
    }
    c.ReleaseObject(operand);
    return Push(c, pushed);
}

const char* ZUNObjectInstructions::ReferenceObject(ZUNContext& c) {
    Operands(c);
    ZUNObject* operand = Pop(c);
    ZUNObject* target = ZUNReference::Follow(operand);
    if (!target) {
        c.ReleaseObject(operand);
        return Push(c, ZUNReferencePool::Allocate(&c.referencePool));
    }
    if (target->typeCode != typePointer)
        return Push(c, operand);
    auto* pointer = static_cast<ZUNPointer*>(target);
    ZUNReference* reference = ZUNReferencePool::Allocate(&c.referencePool);
    if (reference)
        reference->SetReferent(pointer->referent, &c, pointer->offset, pointer->length,
                               pointer->functionBase);
    c.ReleaseObject(operand);
    return Push(c, reference);
}
