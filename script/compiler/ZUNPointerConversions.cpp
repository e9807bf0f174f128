// Pointer conversions along the class hierarchy, casts of a class value to one of its bases,
// and conversions through a class's "operator <type>" member functions. Naked classes hold a
// base at a byte offset; object classes reach it through the cast entry's index words.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/program/ZUNStructure.h"

#include <string>

using namespace compilertext;

namespace {

constexpr int kAnyRegister = -1;
// The binary operator code of "+", which AddPointerOffset passes to EmitOperate.
constexpr std::uint8_t kAdd = 0;
// The trailing space is part of the member name: the type name is appended to it directly.
constexpr char16_t kOperatorPrefix[] = u"operator ";

bool IsPointerType(ZUNObject* type) {
    return type && type->typeCode == typePointer;
}

ZUNClassInfo* ClassOfInstance(ZUNObject* type) {
    return type && type->typeCode == typeObject ? type->classInfo : nullptr;
}

// Looks the base up by its type name and accepts null on either side. The argument order gives the
// direction: ConvertPointerToPointer calls it once for each way through the hierarchy.
ZUNCastEntry* CastEntryFor(ZUNClassInfo* derived, ZUNObject* baseType) {
    const char16_t* name = derived && baseType ? baseType->TypeOf() : nullptr;
    return name ? derived->FindCastEntry(name) : nullptr;
}

// Access arrives mixed with other flag bits; masking leaves values that can be compared by size.
std::uint32_t AccessOf(std::int32_t access) {
    return std::uint32_t(access) & ZUNTypeFlag::AccessMask;
}

} // namespace

// Only pointer targets may be reached implicitly. Boolean and integer targets need
// conversionExplicit, and without it they end at kFromPointer like any other type.
const char* ZUNCompiler::ConvertPointer(ZUNExpressionValue* result, const ZUNTypeInfo& target,
                                        ZUNExpressionValue* value, int flags, int access) {
    const bool cast = flags & conversionExplicit;
    if (IsPointerType(target.GetBaseType()))
        return ConvertPointerToPointer(result, target, value, cast, access);
    if (IsBooleanPrototype(target.GetBaseType()) && cast)
        return ConvertPointerToBoolean(result, target, value);
    if (target.GetBaseType() && target.GetBaseType()->typeCode == typeInteger && cast) {
        // A pointer becomes an integer only if the code being compiled or the value itself is
        // naked.
        if (!codegen.naked && !(value->flags & ZUNTypeFlag::Naked))
            return kPointerToAddress;
        codegen.LoadPointerTarget(value, kAnyRegister);
        // The address is reused as it stands: the result takes the target's type and the value's
        // register.
        result->CopyFrom(target);
        result->CopyRegisterFrom(*value);
        return nullptr;
    }
    return kFromPointer;
}

const char* ZUNCompiler::ConvertPointerToBoolean(ZUNExpressionValue* result,
                                                 const ZUNTypeInfo& target,
                                                 ZUNExpressionValue* value) {
    // Stack code leaves the test to a single exBoolean operation; naked code below has to load the
    // pointer into a register and compare it with zero itself.
    if (!codegen.naked) {
        ResolveNakedValue(value);
        EmitSpecialOperation(exBoolean);
        result->CopyFrom(target);
        return nullptr;
    }
    codegen.LoadPointerTarget(value, kAnyRegister);
    codegen.LoadValueToRegister(value);
    // The value may still not be recorded as being in a register after the load; stack register 0
    // is used then.
    const int reg = value->inRegister ? value->registerNumber : codegen.GetStackRegister(0);
    codegen.ReportEncoder(codegen.target->EmitCompareNotEqual(reg, v2ConstantZero));
    result->SetType(CloneObject(target.GetBaseType()), 0);
    // The comparison is given just this one register, and the result is then read from it, so the
    // pointer it held must not be expected there afterwards.
    result->SetRegister(reg);
    return nullptr;
}

// Pointer to pointer: void pointers and equal pointees pass; class pointers move along the
// hierarchy; anything else needs a cast and is then taken as it is.
const char* ZUNCompiler::ConvertPointerToPointer(ZUNExpressionValue* result,
                                                 const ZUNTypeInfo& target,
                                                 ZUNExpressionValue* value, bool cast, int access) {
    // A target without the Naked flag gets the value resolved first. For a naked target, stack
    // code refuses a value that is not naked itself.
    if (!(target.flags & ZUNTypeFlag::Naked))
        ResolveNakedValue(value);
    else if (!codegen.naked && !(value->flags & ZUNTypeFlag::Naked))
        return kPointerToAddress;
    codegen.LoadPointerTarget(value, kAnyRegister);
    // The result is completed before the pointees are compared, so the branches that need no
    // adjustment can simply return, and AddPointerOffset finds the register or address to change
    // already in place.
    result->CopyFrom(target);
    result->CopyRegisterFrom(*value);
    result->CopyAddressFrom(*value);
    ZUNObject* targetPointee = target.GetPointeeType();
    ZUNObject* valuePointee = value->GetPointeeType();
    if (!targetPointee || !valuePointee || IsPrototypeOrElementOf(targetPointee, valuePointee))
        return nullptr;
    // Derived to base is tried first, with the value's class as the derived one. The second lookup
    // swaps the roles to find a step down.
    ZUNClassInfo* derived = ClassOfInstance(valuePointee);
    if (ZUNCastEntry* entry = CastEntryFor(derived, targetPointee))
        return UpCastPointer(result, entry, derived, value, access);
    ZUNClassInfo* targetClass = ClassOfInstance(targetPointee);
    if (ZUNCastEntry* entry = CastEntryFor(targetClass, valuePointee)) {
        const bool derivedNaked = targetClass->IsNaked();
        const bool baseNaked = entry->classInfo && entry->classInfo->IsNaked();
        // Going down undoes the step up: with the base 8 bytes into the derived object,
        // UpCastPointer adds 8 and this adds -8. Object classes have no such offset to reverse and
        // are refused.
        if (derivedNaked && baseNaked)
            return AddPointerOffset(result, *value, -entry->nakedOffset);
        return derivedNaked != baseNaked ? kNakedObjectMix : kObjectDownCast;
    }
    return cast ? nullptr : kPointerMismatch;
}

const char* ZUNCompiler::UpCastPointer(ZUNExpressionValue* result, ZUNCastEntry* entry,
                                       ZUNClassInfo* derived, ZUNExpressionValue* value,
                                       int access) {
    const bool derivedNaked = derived->IsNaked();
    // A cast entry without class info counts as not naked.
    const bool baseNaked = entry->classInfo && entry->classInfo->IsNaked();
    if (derivedNaked && baseNaked)
        return AddPointerOffset(result, *value, entry->nakedOffset);
    if (derivedNaked || baseNaked)
        return kNakedObjectMix;
    // For object classes the pointer is opened into a reference to its pointee, CastToBaseClass
    // moves that reference to the base, and the outcome is made a pointer again.
    ZUNExpressionValue object;
    object.SetPointeeTypeOf(*value);
    ZUNExpressionValue reference;
    reference.MakeReference(object);
    // Set after MakeReference, so that the reference ends up with the pointer's own flags.
    reference.flags = value->flags;
    // Naked code has no stack instruction for opening the pointer, so the reference just takes
    // over its register and address.
    if (codegen.naked) {
        reference.CopyRegisterFrom(*value);
        reference.CopyAddressFrom(*value);
    } else {
        codegen.target->BeginInstruction(opReferenceObject);
    }
    ZUNExpressionValue cast;
    if (const char* message = CastToBaseClass(&cast, entry, derived, &reference, access))
        return message;
    // Closes what opReferenceObject opened, and so must follow the instructions that
    // CastToBaseClass writes.
    if (!codegen.naked)
        codegen.EmitPointerOffset(0);
    // The caller filled the result with the original pointer's register and address. They are
    // cleared first so that only the place of the cast value remains; the target type stays.
    result->ClearAddress();
    result->inRegister = 0;
    result->CopyRegisterFrom(cast);
    result->CopyAddressFrom(cast);
    return nullptr;
}

// A naked base part lies `offset` bytes into the derived object.
const char* ZUNCompiler::AddPointerOffset(ZUNExpressionValue* result,
                                          const ZUNExpressionValue& value, std::int32_t offset) {
    // Stack code adds the offset to the pointer with ordinary instructions, and the result needs
    // no change because it already has the target type.
    if (!codegen.naked) {
        codegen.EmitLoadInteger(offset);
        codegen.EmitOperate(kAdd);
        return nullptr;
    }
    // With -1 the choice falls to AddToNakedAddress, which tries the result's own register before
    // allocating one.
    AddToNakedAddress(result, value.inRegister ? value.registerNumber : -1, offset);
    return nullptr;
}

// Naked: the offset joins a pending address's displacement, else is added to the register
// holding the address (a new temporary when there is none).
void ZUNCompiler::AddToNakedAddress(ZUNExpressionValue* result, int reg, std::int32_t offset) {
    // No instruction is emitted here: a displacement of 4 and an offset of 8 simply become 12. The
    // return matters, because adding to the register as well would apply the offset twice.
    if (result->hasAddress) {
        result->displacement += offset;
        return;
    }
    if (reg < 0)
        reg = result->inRegister ? result->registerNumber : codegen.AllocateRegister();
    // Source and destination are the same register, so the unadjusted address in it is lost.
    codegen.ReportEncoder(codegen.target->EmitAddImmediate(reg, reg, offset));
    result->SetRegister(reg);
}

// Returns null on success, else a message. The order of the tests counts: native derived class,
// native base, naked class, and only then the index words of object classes.
const char* ZUNCompiler::CastToBaseClass(ZUNExpressionValue* result, ZUNCastEntry* entry,
                                         ZUNClassInfo* derived, ZUNExpressionValue* value,
                                         int access) {
    // Checked before anything is emitted. The caller's access must be at least as high as the one
    // the base was inherited with; the private bit picks the message.
    if (AccessOf(access) < AccessOf(entry->access))
        return AccessOf(entry->access) & ZUN_ACCESS_PRIVATE ? kPrivateBase : kProtectedBase;
    result->CopyFrom(*value);
    codegen.LoadPointerTarget(result, kAnyRegister);
    // A cast starting from a native class needs no instruction; the result is the value as loaded.
    if (derived->IsNative())
        return nullptr;
    ZUNClassInfo* base = entry->classInfo;
    // A native base of a script class is fetched like an element, from the slot given by the cast
    // entry.
    if (base && base->IsNative()) {
        // A value that is not a bound reference raises a warning, which stops the cast only when
        // the hook returns true.
        if (!IsBoundReference(value->prototype) &&
            OnCompileWarning(kNativeBaseWarning, fileName.GetBuffer(), lineNumber))
            return kNativeBaseWarning;
        if (codegen.naked)
            return kNakedNativeBase;
        codegen.target->BeginInstruction(opElement);
        codegen.target->WriteByte(accessIndex);
        codegen.target->WriteInt32(entry->variableSlot);
        return nullptr;
    }
    if (derived->IsNaked()) {
        // The result already holds the value's place, so -1 is passed to let its own register be
        // used. Stack code adjusts the value on top instead.
        if (codegen.naked)
            AddToNakedAddress(result, -1, entry->nakedOffset);
        else
            EmitAddToTop(entry->nakedOffset);
        return nullptr;
    }
    // The base that starts the object is the object itself.
    if (entry->variableBase == 0 && entry->functionBase == 0 && entry->variableCount < 0)
        return nullptr;
    // Refused only after the test above, so naked code can still cast an object class to the base
    // that starts it.
    if (codegen.naked)
        return kNakedObjectCast;
    // The three words follow the operation in this order: variable base, variable count, function
    // base.
    EmitSpecialOperation(exStaticCast);
    codegen.target->WriteInt32(entry->variableBase);
    codegen.target->WriteInt32(entry->variableCount);
    codegen.target->WriteInt32(entry->functionBase);
    return nullptr;
}

// The value's class converts itself by its member "operator <target type>" (or, binding a
// reference, "operator <target type>&").
const char* ZUNCompiler::ConvertByOperator(ZUNExpressionValue* result, const ZUNTypeInfo& target,
                                           ZUNExpressionValue* value, int flags, int access) {
    // A pointer has no class of its own to supply an operator, so it takes the pointer rules
    // instead.
    if (IsPointerType(value->GetBaseType()))
        return ConvertPointer(result, target, value, flags, access);
    ZUNClassInfo* info = GetClassInfoOfValue(*value);
    if (!info)
        return ComposeConversionError(target, *value);
    // Naked code can call conversion operators of naked classes only.
    if (codegen.naked && !info->IsNaked())
        return kNakedObjectClass;
    ZUNFunctionInfo* function = nullptr;
    if (const char* message = FindConversionOperator(&function, *info, target, *value, flags))
        return message;
    // A native class's operator is looked up just for its return type; the conversion itself is
    // done by an instruction, and only if conversionDynamicCast is given.
    if (!codegen.naked && info->IsNative()) {
        result->CopyFrom(function->GetReturnType());
        if (!(flags & conversionDynamicCast))
            return kNativeNeedsDynamic;
        // Boolean has an operation of its own without an operand, while other targets are named in
        // a string operand after exDynamicCast.
        if (IsBooleanPrototype(target.GetBaseType())) {
            EmitSpecialOperation(exBoolean);
        } else {
            EWideString name;
            target.GetTypeName(&name);
            EmitSpecialOperation(exDynamicCast);
            codegen.target->WriteStringOperand(Units(name));
        }
        return nullptr;
    }
    return CallOperatorFunction(result, info, value, function, nullptr, access);
}

const char* ZUNCompiler::FindConversionOperator(ZUNFunctionInfo** function,
                                                const ZUNClassInfo& info, const ZUNTypeInfo& target,
                                                const ZUNExpressionValue& value, int flags) {
    EWideString typeName;
    target.GetTypeName(&typeName);
    std::u16string name = kOperatorPrefix;
    if (typeName.GetBuffer())
        name += typeName.GetBuffer();
    // A const value passes its flag on to the search, so that constness takes part in choosing the
    // candidates.
    const int constness = int(value.flags & ZUNTypeFlag::Const);
    EPtrArray candidates;
    bool found = info.FindFunctionCandidates(&candidates, name.c_str(), EPtrArray(), constness,
                                             false, false);
    // The reference form is tried only when the first search left no candidates at all, so an
    // ambiguous plain form is reported rather than retried. A target that is already a bound
    // reference is not given a second "&".
    if (!found && candidates.GetCount() == 0 && !IsBoundReference(target.prototype) &&
        (flags & conversionBindReference)) {
        name += u"&";
        found = info.FindFunctionCandidates(&candidates, name.c_str(), EPtrArray(), constness,
                                            false, false);
    }
    // Exactly one candidate is accepted even when the search did not report a match; several are
    // ambiguous and none is a conversion error.
    if (!found) {
        if (candidates.GetCount() > 1)
            return kOperatorAmbiguous;
        if (candidates.GetCount() == 0)
            return ComposeConversionError(target, value);
    }
    // Keeps GetAt(0) from reading an empty list if a search reports success without a candidate.
    if (candidates.GetCount() == 0)
        return kOperatorMissing;
    *function = static_cast<ZUNFunctionInfo*>(candidates.GetAt(0));
    return nullptr;
}

// Describes the base part as a reference to an instance of the entry's class and hands it to
// ConstructFromValue, whose message, or null, is returned. Nothing is emitted here to load or cast
// the value.
const char* ZUNCompiler::ConstructFromBasePart(ZUNClassInfo* info, ZUNCastEntry* entry) {
    ZUNTypeInfo part;
    part.SetPrototype(new ZUNStructure(entry->classInfo));
    ZUNExpressionValue value;
    value.MakeReference(part);
    return ConstructFromValue(info, &value);
}
