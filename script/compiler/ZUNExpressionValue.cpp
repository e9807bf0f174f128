// Expression values and the small helpers the expression layer shares: dereferencing a
// pointer, retyping a member access, naked values, adding to the value on top, the
// parenthesised-type probe and the creation of a variable. Code goes out through the emit
// helpers, which take the naked form in naked mode.
#include "script/compiler/ZUNExpressionValue.h"

#include "runtime/QORResult.h"
#include "script/compiler/ZUNCompiler.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReference.h"

namespace {

// The type byte of a class known by its index in the image's class table.
constexpr std::uint8_t kClassIndexType = 9;
// Loading through a reference picks the register itself.
constexpr int kAnyRegister = -1;

// The cast is unchecked, so the caller must already know the object is a reference or a pointer;
// both keep what they refer to in the same field.
ZUNObject* TargetOf(const ZUNObject* reference) {
    return static_cast<const ZUNReference*>(reference)->referent;
}

bool IsUnboundReference(const ZUNObject* object) {
    return IsType(object, typeReference) && !TargetOf(object);
}

// A pointer to `element`, keeping the value's location.
void BecomePointerTo(ZUNExpressionValue* value, ZUNObject* element, std::uint32_t typeFlags) {
    // The constructor takes the object it is given, so the element is cloned: it still belongs to
    // the array type it was read from.
    ZUNExpressionValue elementType(CloneObject(element), 0);
    ZUNExpressionValue located(*value);
    value->MakePointer(elementType);
    value->flags = typeFlags;
    value->CopyRegisterFrom(located);
    value->CopyAddressFrom(located);
}

// The reference form of the value's type, keeping the location.
void BecomeReferenceToItself(ZUNExpressionValue* value) {
    // MakeReference rewrites the value, so both the type to wrap and the location to restore come
    // from a copy made beforehand.
    const ZUNExpressionValue located(*value);
    value->MakeReference(located);
    value->CopyRegisterFrom(located);
    value->CopyAddressFrom(located);
}

} // namespace

ZUNExpressionValue::ZUNExpressionValue(ZUNObject* type, std::uint32_t typeFlags) {
    prototype = type;
    flags = typeFlags;
}

void ZUNExpressionValue::SetType(ZUNObject* type, std::uint32_t typeFlags) {
    SetPrototype(type);
    flags = typeFlags;
    ResetLocation();
}

// Only ever adds a register: when the other has none, this value keeps whatever it had.
// CopyAddressFrom works the same way, so an exact copy of the location needs a target that starts
// without one.
void ZUNExpressionValue::CopyRegisterFrom(const ZUNTypeInfo& other) {
    if (!other.inRegister)
        return;
    inRegister = 1;
    registerNumber = other.registerNumber;
}

void ZUNExpressionValue::MakeReferenceTaking(ZUNTypeInfo& other) {
    auto* reference = new ZUNReference;
    if (other.prototype)
        reference->TakeOver(other.prototype);
    // The object now belongs to the new reference; a pointer left here would give it a second
    // owner.
    other.prototype = nullptr;
    flags = other.flags;
    SetPrototype(reference);
    ResetLocation();
}

void ZUNExpressionValue::CopyAddressFrom(const ZUNTypeInfo& other) {
    if (!other.hasAddress)
        return;
    hasAddress = 1;
    baseRegister = other.baseRegister;
    indexRegister = other.indexRegister;
    scale = other.scale;
    displacement = other.displacement;
}

// The register fields stay as they are, so a value can drop its address and still be in a
// register.
void ZUNExpressionValue::ClearAddress() {
    hasAddress = 0;
    baseRegister = indexRegister = -1;
    scale = 0;
    displacement = 0;
}

// Looks through two levels at most: a reference to a reference without target counts, one nested a
// level deeper does not.
bool ZUNExpressionValue::IsUntypedReference() const {
    return IsUnboundReference(prototype) ||
           (IsType(prototype, typeReference) && IsUnboundReference(TargetOf(prototype)));
}

// ---- helpers of the compiler ----

const char* ZUNCompiler::WarnVoidArray() {
    OnCompileWarning(ZUNMessage(ZUNMessageId::VoidArrayDereference), fileName.GetBuffer(),
                     lineNumber);
    // Null means no error, so compilation goes on after the warning.
    return nullptr;
}

const char* ZUNCompiler::EmitAddToTop(std::int32_t n) {
    codegen.EmitPointerOffset(n);
    codegen.EmitReference(0);
    return nullptr;
}

const char* ZUNCompiler::EmitCreateVariable(ZUNStorageClass storage, const char16_t* name,
                                            const ZUNTypeInfo& type) {
    codegen.target->BeginInstruction(opNew);
    codegen.target->WriteByte(std::uint8_t(storage));
    WriteTypeOperand(type.prototype);
    codegen.target->WriteStringOperand(name ? name : u"");
    // Other storage classes need just the instruction; a stack array or hash gets its initializer
    // right behind it.
    if (storage != storageStack)
        return nullptr;
    if (IsType(type.prototype, typeArray))
        return EmitArrayInitializer(type.prototype);
    return IsType(type.prototype, typeHash) ? EmitHashInitializer(type.prototype) : nullptr;
}

// The type byte of obj.new and obj.load: a known class by index, another class by name.
void ZUNCompiler::WriteTypeOperand(ZUNObject* type) {
    if (!type || type->typeCode != typeObject) {
        const std::int32_t code = IsType(type, typeInteger) ? GetExactTypeCodeOf(type)
                                                            : (type ? type->typeCode : typeObject);
        codegen.target->WriteByte(std::uint8_t(code));
        return;
    }
    const char16_t* typeName = type->GetTypeName();
    // Index 0 is a valid class; -1, also used when there is no target image, selects the form by
    // name below.
    const int index = targetImage ? targetImage->FindClassInfoIndex(typeName) : -1;
    if (index >= 0) {
        codegen.target->WriteByte(kClassIndexType);
        codegen.target->WriteClassIndex(std::uint32_t(index));
        return;
    }
    codegen.target->WriteByte(std::uint8_t(typeObject));
    codegen.target->WriteStringOperand(typeName ? typeName : u"");
}

const char* ZUNCompiler::DereferencePointer(ZUNExpressionValue* result,
                                            const ZUNExpressionValue& pointer) {
    // Working on a copy lets result and pointer be the same value, and leaves result untouched
    // when an error is returned.
    ZUNExpressionValue copy(pointer);
    // Naked code has to load the pointer out of each bound reference around it first; object code
    // goes straight to the type checks.
    while (codegen.naked && IsBoundReference(copy.prototype))
        codegen.LoadPointerTarget(&copy, kAnyRegister);
    if (!IsType(copy.GetBaseType(), typePointer))
        return ZUNMessage(ZUNMessageId::NotPointerDereference);
    ZUNObject* pointee = TargetOf(copy.GetBaseType());
    if (!pointee)
        return ZUNMessage(ZUNMessageId::VoidPointerDereference);
    // An array pointer needs no load, only a new type: a pointer to an array of integers becomes a
    // pointer to integer at the same location, and no code is emitted.
    if (IsType(pointee, typeArray)) {
        ZUNObject* element = GetDefaultElementOf(pointee);
        if (!element)
            WarnVoidArray();
        *result = copy;
        BecomePointerTo(result, element, copy.flags & ~ZUNTypeFlag::Naked);
        return nullptr;
    }
    ZUNExpressionValue target(CloneObject(pointee), copy.flags);
    target.CopyRegisterFrom(copy);
    target.CopyAddressFrom(copy);
    *result = target;
    // A value that does not fit one slot is not left pending: without the Naked flag,
    // ResolveNakedValue later passes it by.
    if (!result->IsSingleSlot()) {
        codegen.EmitReference(0);
        result->flags &= ~ZUNTypeFlag::Naked;
        return nullptr;
    }
    codegen.EmitReference(std::uint8_t(result->GetExactTypeCode()));
    // Must be set before the call below, which returns at once for a value without it.
    result->flags |= ZUNTypeFlag::Naked;
    AdjustNakedValue(result);
    return nullptr;
}

void ZUNCompiler::MakeMemberValue(ZUNExpressionValue* result, const ZUNTypeInfo& member) {
    // Read now because CopyFrom overwrites the flags with the member's own; a member of a const
    // object has to come out const even if it was not declared so.
    const bool wasConst = result->flags & ZUNTypeFlag::Const;
    codegen.EmitReference(std::uint8_t(member.GetExactTypeCode()));
    result->CopyFrom(member);
    result->flags |= ZUNTypeFlag::Naked;
    AdjustNakedValue(result);
    // These bits describe the member's declaration. Constant in particular would make later code
    // take the prototype for the value itself.
    result->flags &= ~(ZUNTypeFlag::Constant | ZUNTypeFlag::AccessMask);
    if (wasConst)
        result->flags |= ZUNTypeFlag::Const;
}

void ZUNCompiler::AdjustNakedValue(ZUNExpressionValue* value) {
    if (!(value->flags & ZUNTypeFlag::Naked))
        return;
    ZUNObject* base = value->GetBaseType();
    // The reference test comes before the array test, so a reference to an array is wrapped like
    // any other reference and does not decay to an element pointer.
    if (IsBoundReference(value->prototype) || IsType(base, typePointer)) {
        BecomeReferenceToItself(value);
        return;
    }
    ZUNObject* element = IsType(base, typeArray) ? GetDefaultElementOf(base) : nullptr;
    if (!IsType(base, typeArray)) {
        BecomeReferenceToItself(value);
        return;
    }
    // Emitted before the element type is checked, so an array without one gets this code too and
    // then keeps its array type and Naked flag.
    if (!codegen.naked)
        codegen.EmitPointerOffset(0);
    if (!element) {
        WarnVoidArray();
        return;
    }
    // In object code the array is now an ordinary pointer, and a flag left on it would make
    // ResolveNakedValue pop an address once more. Naked code keeps the flag, since
    // ResolveNakedValue does nothing there.
    const std::uint32_t kept = codegen.naked ? value->flags : value->flags & ~ZUNTypeFlag::Naked;
    BecomePointerTo(value, element, kept);
}

void ZUNCompiler::ResolveNakedValue(ZUNExpressionValue* value) {
    if (codegen.naked || !(value->flags & ZUNTypeFlag::Naked))
        return;
    if (IsBoundReference(value->prototype))
        value->SetBaseTypeOf(ZUNExpressionValue(*value));
    // A value that is not a pointer leaves here with Naked still set and no code emitted.
    if (!IsType(value->GetBaseType(), typePointer))
        return;
    codegen.EmitPointerAddressPop();
    // Clearing the flag makes a second call harmless: it returns at the first test instead of
    // emitting another pop.
    value->flags &= ~ZUNTypeFlag::Naked;
}
