// The object instructions that combine and convert values: the operators, comparisons,
#include "script/runtime/machine/ZUNHotCode.h"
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
    // The sum is taken on unsigned words because signed overflow is undefined in C++: 2147483647
    // plus 1 comes out as -2147483648.
    return std::int32_t(std::uint32_t(a) + std::uint32_t(b));
}

// A value copy of a reference's target to operate on: Integers in 64 bits, whatever the
// target's width.
ZUNObject* CopyValue(ZUNContext& c, ZUNObject* target) {
    // The three common value types come from the context's pools; other types make their own copy.
    // A null result means no copy could be made, and the caller must check for it.
    switch (target->typeCode) {
    case typeInteger:
        // The new Integer gets the value alone. DuplicateTarget differs here, since it also
        // carries the mask over.
        return ZUNObjectInstructions::NewInteger(c, static_cast<ZUNInteger*>(target)->value);
    case typeReal: {
        ZUNHeld<ZUNReal> real = ZUNRealPool::Allocate(&c);
        if (real)
            real->value = static_cast<ZUNReal*>(target)->value;
        return real.release();
    }
    case typeString: {
        ZUNHeld<ZUNString> string = ZUNStringPool::Allocate(&c);
        if (string)
            string->text = static_cast<ZUNString*>(target)->text;
        return string.release();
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
    // A pointer's copy is a pooled object given the same position, so this case is taken before
    // CopyValue, whose default would call Duplicate.
    if (target->typeCode == typePointer) {
        ZUNHeld<ZUNPointer> copy = c.AcquirePointerObject();
        if (copy)
            copy->CopyPosition(*static_cast<ZUNPointer*>(target));
        return copy.release();
    }
    return CopyValue(c, target);
}

// The operand as a Reference: a plain value is wrapped in a pooled Reference owning it.
ZUNHeld<ZUNReference> AsReference(ZUNContext& c, ZUNHeld<> operand) {
    // The type code is read at once, so the operand must not be empty. A reference passes through
    // as the same object; an empty result means that no wrapper could be allocated, and the
    // operand is then let go with its holder.
    if (operand->typeCode == typeReference)
        return c.Hold(static_cast<ZUNReference*>(operand.release()));
    ZUNHeld<ZUNReference> wrapper = ZUNReferencePool::Allocate(&c);
    if (wrapper)
        wrapper->TakeOver(operand.release());
    return wrapper;
}

// Points the reference at the target with the words; a target it already holds keeps its
// ownership (re-pointing would release the object first).
void Repoint(ZUNContext& c, ZUNReference* reference, ZUNObject* target, std::int32_t offset,
             std::int32_t length, std::int32_t base) {
    // A reference is not made to refer to itself: the call then changes nothing, and the three
    // words stay as they were too.
    if (target == reference)
        return;
    if (target != reference->referent)
        reference->SetReferent(target, &c);
    reference->offset = offset;
    reference->length = length;
    reference->functionBase = base;
}

// Pushes what an operation left: its promoted result in place of the object, if any.
const char* PushOperated(ZUNContext& c, ZUNHeld<> object) {
    // The field is cleared in the same step that reads it, so the promoted value is no longer
    // attached to the old object when the assignment below lets that object go.
    if (ZUNObject* promoted = std::exchange(object->promotedResult, nullptr))
        object = c.Hold(promoted);
    return ZUNObjectInstructions::Push(c, std::move(object));
}

ZUNHeld<ZUNPointerReference> AcquirePointerReference(ZUNContext& c) {
    return c.TakeFromPool<ZUNPointerReference>(c.pointerReferencePool);
}

} // namespace

// Pops the source from the top and the destination from beneath it, then lets the destination's
// own Operate do the work in place. The pushed result is that destination, or the promoted object
// it left behind.
ZUN_HOT_CODE("18") const char* ZUNObjectInstructions::Operate(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t code = Byte(in);
    ZUNHeld<> source = Pop(c);
    if (!source)
        return ZUNMachineText::OperateWithoutSource;
    ZUNHeld<> object = Pop(c);
    if (!object)
        return ZUNMachineText::OperateWithoutDestination;
    // The operation changes its destination, so a reference is first replaced by a copy; otherwise
    // the variable it refers to would be altered. The source is not copied and goes to Operate as
    // it was popped.
    if (object->typeCode == typeReference || object->typeCode == typePointerReference) {
        ZUNObject* target = ZUNReference::Follow(object.get());
        // A pointer reference is copied through its own Duplicate, because CopyValue sees the bare
        // target and would know nothing of the byte offset and element type. A reference to
        // nothing gives an empty holder and ends in the error below.
        object = c.Hold(!target                             ? nullptr
                        : object->typeCode == typeReference ? CopyValue(c, target)
                                                            : object->Duplicate());
        if (!object)
            return ZUNMachineText::OperandNotCopied;
    }
    // The source is lent here as a bare pointer. On an error its holder still owns it and lets it
    // go; ownership is given up below only after success.
    if (const char* error = object->Operate(&c, code, source.get()))
        return error;
    source.release(); // the operation took it
    return PushOperated(c, std::move(object));
}

const char* ZUNObjectInstructions::UnaryOperate(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t code = Byte(in);
    ZUNHeld<> operand = Pop(c);
    if (!operand)
        return ZUNMachineText::OperateWithoutDestination;
    // Only a plain reference is replaced by its Duplicate before the operation. A pointer
    // reference, like a plain value, receives UnaryOperate itself.
    if (operand->typeCode == typeReference) {
        operand = c.Hold(operand->Duplicate());
        if (!operand)
            return ZUNMachineText::OperandNotCopied;
    }
    if (const char* error = operand->UnaryOperate(&c, code))
        return error;
    return PushOperated(c, std::move(operand));
}

// Compares the lower object, the destination, with the top one, the source, and pushes an Integer.
// Ordered and equality codes up to compareGreaterOrEqual go to the destination's Compare; the two
// identity codes are decided here without looking at values.
const char* ZUNObjectInstructions::Compare(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t code = Byte(in);
    ZUNHeld<> source = Pop(c);
    ZUNHeld<> destination = Pop(c);
    if (!destination)
        return ZUNMachineText::CompareWithoutDestination;
    std::int32_t result = 0;
    if (code <= compareGreaterOrEqual) {
        // Only the source is followed to its target. The destination gets the call as it stands,
        // so a reference there must deal with its own target.
        ZUNObject* sourceTarget = ZUNReference::Follow(source.get());
        if (!sourceTarget)
            return ZUNMachineText::CompareWithoutSource;
        if (const char* error = destination->Compare(&c, &result, code, sourceTarget))
            return error;
    } else if (code == compareNotSameObject || code == compareSameObject) {
        // Identity is equality of the followed addresses, so two references to nothing count as
        // the same object.
        const bool same =
            ZUNReference::Follow(source.get()) == ZUNReference::Follow(destination.get());
        // Comparing the two truths covers both codes: for compareNotSameObject the left side is
        // false, so different objects give false == false and the result is ZUN_TRUE.
        result = (code == compareSameObject) == same ? ZUN_TRUE : ZUN_FALSE;
    } else {
        return ZUNMachineText::UndefinedComparison;
    }
    source.reset();
    destination.reset();
    return Push(c, NewInteger(c, result));
}

namespace {

using In = ZUNObjectInstructions;

// Reads a count and then that many sizes, outermost loop first in code order: a count of 2
// followed by 3 and 4 passes {3, 4} to SetDimensions. An early error may leave these words unread,
// because Operands has already moved the position past the whole instruction.
const char* DimensionArray(ZUNCodeReader& in, ZUNObject* owner, ZUNHeld<> source) {
    auto* array = owner ? static_cast<ZUNArray*>(owner->DynamicCast("ZUNArray")) : nullptr;
    if (!array)
        return owner ? ZUNMachineText::ArrayNotMade : ZUNMachineText::ArrayOwnerNotFound;
    const std::int32_t count = In::Int32(in);
    std::vector<std::uint32_t> sizes(std::size_t(count > 0 ? count : 0));
    for (std::uint32_t& size : sizes)
        size = std::uint32_t(In::Int32(in));
    // A zero or negative count leaves the array as it is and is no error; the prototype is let go
    // with its holder.
    if (sizes.empty())
        return nullptr;
    // The array takes the prototype whether or not it succeeds.
    return array->SetDimensions(sizes.data(), count, source.release())
               ? nullptr
               : ZUNMessage(ZUNMessageId::OutOfMemory);
}

const char* SetHashContainer(ZUNObject* owner, ZUNHeld<> source) {
    if (!owner || owner->typeCode != typeHash)
        return owner ? ZUNMachineText::HashContainerNotSet : ZUNMachineText::ArrayOwnerNotFound;
    static_cast<ZUNHash*>(owner)->SetDefaultElement(source.release());
    return nullptr;
}

// obj.move.ref.pop: binds the reference variable the destination refers to.
const char* MoveReference(ZUNContext& c, ZUNObject* destination, ZUNHeld<> source) {
    // Two levels are needed: the stack holds a reference, and its referent must itself be the
    // reference variable to bind. Anything else ends without an error and without a change, and
    // the source is dropped.
    auto* holder = destination && destination->typeCode == typeReference
                       ? static_cast<ZUNReference*>(destination)->referent
                       : nullptr;
    if (!holder || holder->typeCode != typeReference)
        return nullptr;
    auto* variable = static_cast<ZUNReference*>(holder);
    // A plain value becomes owned by the variable, with the words set back to offset 0 and length
    // -1 so that none from an earlier binding remain.
    if (source->typeCode != typeReference) {
        variable->TakeOver(source.release());
        variable->offset = 0;
        variable->length = -1;
        return nullptr;
    }
    auto* from = static_cast<ZUNReference*>(source.get());
    // A source that refers to another reference variable is followed one step. If it refers to a,
    // and a is bound to X, the variable is bound to X and not to a, so binding a to something else
    // later does not move it.
    if (from->referent && from->referent->typeCode == typeReference)
        from = static_cast<ZUNReference*>(from->referent);
    Repoint(c, variable, from->referent, from->offset, from->length, from->functionBase);
    return nullptr;
}

} // namespace

const char* ZUNObjectInstructions::ExOperator(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t code = Byte(in);
    ZUNHeld<> source = Pop(c);
    if (!source)
        return ZUNMachineText::SpecialWithoutOperand;
    // Read after the source was popped, so this is the object beneath it. It is only looked at and
    // stays on the stack as the instruction's result.
    ZUNObject* destination = Top(c);
    switch (code) {
    case exArrayDim:
        return DimensionArray(in, ZUNReference::Follow(destination), std::move(source));
    case exHashContainerPop:
        return SetHashContainer(ZUNReference::Follow(destination), std::move(source));
    case exMoveReferencePop:
        return MoveReference(c, destination, std::move(source));
    default:
        return ZUNMachineText::UndefinedSpecial;
    }
}

namespace {

const char* DynamicCastReference(ZUNContext& c, ZUNReference* reference, const char16_t* name) {
    if (!reference->referent)
        return nullptr;
    ZUNCastReference cast{};
    // A nonzero answer means the cast does not apply. That is not an error for the script: the
    // reference is emptied and pushed, so code can test it for null.
    if (reference->referent->GetCastReference(&cast, name)) {
        reference->SetReferent(nullptr, &c);
        return nullptr;
    }
    // When the cast stays on the same object, only the words change. Leaving the referent alone
    // keeps the reference's ownership as it was.
    if (cast.object == reference->referent) {
        reference->offset = cast.variableBase;
        reference->length = cast.variableCount;
        reference->functionBase = cast.functionBase;
        return nullptr;
    }
    // The old object lives on through a keeper while the reference moves, then goes to its
    // other referrers or back to the context.
    ZUNHeld<ZUNReference> keeper = c.Hold<ZUNReference>(nullptr);
    if (reference->ownedObject) {
        keeper = ZUNReferencePool::Allocate(&c);
        if (!keeper)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        keeper->TakeOver(reference->TakeOwned());
    }
    reference->SetReferent(cast.object, &c, cast.variableBase, cast.variableCount,
                           cast.functionBase);
    return nullptr;
}

// obj.delete: the object the pointer owns, else the owned object its target belongs to.
void DeletePointee(ZUNContext& c, ZUNObject* target) {
    if (!target || target->typeCode != typePointer)
        return;
    auto* pointer = static_cast<ZUNPointer*>(target);
    ZUNObject* victim = nullptr;
    {
        // The lock covers both finding the owner and taking the object from it, so the owner
        // cannot change between the two steps under that lock. The block ends before
        // ReleaseObject, which therefore runs without this guard.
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
const char* Deselect(ZUNContext& c, ZUNHeld<> operand) {
    auto* inner = operand->typeCode == typeReference
                      ? static_cast<ZUNReference*>(operand.get())->referent
                      : nullptr;
    ZUNObject* taken = nullptr;
    // The object is taken out of the variable before the operand is let go, so it outlives the
    // operand. When nothing is owned, an empty reference is pushed instead, which keeps one result
    // on the stack.
    if (inner && inner->typeCode == typeReference)
        taken = static_cast<ZUNReference*>(inner)->TakeOwned();
    operand.reset();
    return In::Push(c, taken ? c.Hold(taken) : ZUNHeld<>(ZUNReferencePool::Allocate(&c)));
}

// obj.boolean, obj.sizeof and obj.typeof: the operand's conversion as a new value.
const char* Convert(ZUNContext& c, std::uint8_t code, ZUNHeld<> operand) {
    if (code == exTypeOf) {
        ZUNHeld<ZUNString> string = ZUNStringPool::Allocate(&c);
        if (string)
            string->text = operand->TypeOf();
        operand.reset();
        return In::Push(c, std::move(string));
    }
    std::int64_t value = 0;
    int truth = 0;
    // The two conversions write to variables of different types, an int for the truth and 64 bits
    // for the size, and the push below picks the one that was filled. On an error the operand's
    // holder still lets it go.
    if (const char* error =
            code == exBoolean ? operand->ConvertToBoolean(&truth) : operand->SizeOf(&value))
        return error;
    operand.reset();
    return In::Push(c, In::NewInteger(c, code == exBoolean ? truth : value));
}

const char* Cast(ZUNContext& c, std::uint8_t code, ZUNCodeReader& in, ZUNHeld<> operand) {
    const char16_t* name = code == exDynamicCast ? In::Text(c, in) : nullptr;
    ZUNHeld<ZUNReference> reference = AsReference(c, std::move(operand));
    if (!reference)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    if (code == exStaticCast) {
        // The three words must be read in this order, since each read advances the reader. Offset
        // and function base are added to the present ones while the length replaces it: offset 4,
        // length 9 and base 10 with the words 2, 3 and 5 become 6, 3 and 15.
        reference->offset = Wrapped(reference->offset, In::Int32(in));
        reference->length = In::Int32(in);
        reference->functionBase = Wrapped(reference->functionBase, In::Int32(in));
    } else if (const char* error = DynamicCastReference(c, reference.get(), name)) {
        return error;
    }
    return In::Push(c, std::move(reference));
}

const char* DuplicateOperand(ZUNContext& c, ZUNHeld<> operand) {
    ZUNObject* target = ZUNReference::Follow(operand.get());
    // A reference to nothing has no value to copy, so it goes back onto the stack itself.
    if (operand->typeCode == typeReference && !target)
        return In::Push(c, std::move(operand));
    ZUNObject* copy =
        operand->typeCode == typeReference ? DuplicateTarget(c, target) : operand->Duplicate();
    // Let go only once the copy exists, because the operand may own the target that was copied.
    operand.reset();
    return In::Push(c, copy);
}

} // namespace

const char* ZUNObjectInstructions::ExOperate(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t code = Byte(in);
    ZUNHeld<> operand = Pop(c);
    if (!operand)
        return ZUNMachineText::SpecialWithoutOperand;
    switch (code) {
    case exDeselect:
        return Deselect(c, std::move(operand));
    case exBoolean:
    case exSizeOf:
    case exTypeOf:
        return Convert(c, code, std::move(operand));
    case exStaticCast:
    case exDynamicCast:
        return Cast(c, code, in, std::move(operand));
    case exDuplicate:
        return DuplicateOperand(c, std::move(operand));
    // The operand may be a pointer or a reference to one; any other target deletes nothing. In
    // each case a fresh pointer object is pushed, so the instruction leaves one result.
    case exDelete:
        DeletePointee(c, ZUNReference::Follow(operand.get()));
        operand.reset();
        return Push(c, c.AcquirePointerObject());
    default:
        return ZUNMachineText::UndefinedSpecial;
    }
}

const char* ZUNObjectInstructions::PointerOffset(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::int32_t word = Int32(in);
    // The pointer is acquired before the operand is popped, so when this fails the stack is still
    // as the instruction found it.
    ZUNHeld<ZUNPointer> pointer = c.AcquirePointerObject();
    if (!pointer)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    pointer->byteOffset = 0;
    ZUNHeld<> operand = Pop(c);
    // With no operand the result is a pointer to nothing at byte offset 0; the instruction's word
    // is not applied.
    if (!operand)
        return Push(c, std::move(pointer));
    // The pointer takes over the reference's target and words. A pointer reference also adds its
    // own byte offset: a word of 8 on an offset of 4 gives 12.
    if (operand->typeCode == typeReference || operand->typeCode == typePointerReference) {
        auto* from = static_cast<ZUNReference*>(operand.get());
        pointer->SetReferent(from->referent, &c, from->offset, from->length, from->functionBase);
        pointer->byteOffset = word;
        if (operand->typeCode == typePointerReference)
            pointer->byteOffset =
                Wrapped(word, static_cast<ZUNPointerReference*>(operand.get())->byteOffset);
        operand.reset();
    } else {
        // A plain value has no other owner once popped, so the pointer takes it over and keeps it
        // alive.
        pointer->TakeOver(operand.release());
        pointer->byteOffset = word;
    }
    return Push(c, std::move(pointer));
}

const char* ZUNObjectInstructions::PointerAddressPop(ZUNContext& c) {
    // The reader is not needed, but the call is: it moves the position past this instruction.
    Operands(c);
    ZUNHeld<> operand = Pop(c);
    std::int64_t address = 0;
    // ConvertToInteger answers nonzero when it fails; its own message is replaced by the one
    // returned here.
    if (!operand || operand->ConvertToInteger(&address))
        return ZUNMachineText::LinearAddressUnreadable;
    operand.reset();
    // The naked form: the handle in the high half, the offset in the low half.
    const ZUNResolvedAddress resolved = c.image->ResolveAddress(std::uint64_t(address));
    ZUNHeld<ZUNPointer> pointer = c.AcquirePointerObject();
    if (!pointer)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    pointer->SetReferent(resolved.object, &c);
    // The offset comes from the address itself, not from the resolved object, and is kept signed:
    // 0xFFFFFFFC becomes -4.
    pointer->byteOffset = std::int32_t(OffsetOfAddress(std::uint64_t(address)));
    return Push(c, std::move(pointer));
}

const char* ZUNObjectInstructions::Reference(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t elementType = Byte(in);
    ZUNHeld<> operand = Pop(c);
    ZUNObject* target = ZUNReference::Follow(operand.get());
    if (!target) {
        operand.reset();
        return Push(c, ZUNReferencePool::Allocate(&c));
    }
    // Only pointers are converted. An operand that leads to anything else is pushed back as the
    // same object.
    if (target->typeCode != typePointer)
        return Push(c, std::move(operand));
    auto* pointer = static_cast<ZUNPointer*>(target);
    ZUNHeld<ZUNReference> pushed = c.Hold<ZUNReference>(nullptr);
    // A plain reference can stand for the whole target only, so a byte offset or an element type
    // calls for a pointer reference: offset 4 with type 0 takes this branch, offset 0 with type 0
    // the other.
    if (pointer->byteOffset != 0 || elementType != 0) {
        ZUNHeld<ZUNPointerReference> element = AcquirePointerReference(c);
        if (element) {
            element->SetReferent(pointer->referent, &c);
            element->byteOffset = pointer->byteOffset;
            element->elementType = elementType;
        }
        pushed = std::move(element);
    } else {
        pushed = c.Hold(NewReference(c, pointer->referent));
    }
    // The operand may own the pointer read above, so it is kept until the new reference has been
    // filled.
    operand.reset();
    return Push(c, std::move(pushed));
}

const char* ZUNObjectInstructions::ReferenceObject(ZUNContext& c) {
    Operands(c);
    ZUNHeld<> operand = Pop(c);
    ZUNObject* target = ZUNReference::Follow(operand.get());
    if (!target) {
        operand.reset();
        return Push(c, ZUNReferencePool::Allocate(&c));
    }
    if (target->typeCode != typePointer)
        return Push(c, std::move(operand));
    auto* pointer = static_cast<ZUNPointer*>(target);
    ZUNHeld<ZUNReference> reference = ZUNReferencePool::Allocate(&c);
    // Unlike Reference, this carries the pointer's offset, length and function base over, and does
    // not look at its byte offset.
    if (reference)
        reference->SetReferent(pointer->referent, &c, pointer->offset, pointer->length,
                               pointer->functionBase);
    operand.reset();
    return Push(c, std::move(reference));
}
