// Conversion of a value to a declared type: the refusals and silent cases first, then the
// cost of the conversion, containers, pointers and naked values, and classes.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/program/ZUNInstructionSet.h"

using namespace compilertext;

namespace {

constexpr char16_t kFromWord[] = u" から ";

// Loading through a reference picks the register itself.
constexpr int kAnyRegister = -1;

bool Is(const ZUNObject* object, ZUNObjectType type) {
    return object && object->typeCode == type;
}

bool IsNumber(const ZUNObject* object) {
    return Is(object, typeInteger) || Is(object, typeReal);
}

bool IsTypedContainer(ZUNObject* prototype) {
    return IsTypedArray(prototype) || IsTypedHash(prototype);
}

bool IsStructureClass(const ZUNClassInfo* info) {
    return info->flags & ZUNClassFlag::Structure;
}

// "<value's type> から <target's type>".
EWideString ConversionNames(const ZUNTypeInfo& value, const ZUNTypeInfo& target) {
    EWideString names;
    value.GetTypeName(&names);
    EWideString targetName;
    target.GetTypeName(&targetName);
    names += kFromWord;
    if (targetName.GetBuffer())
        names += targetName.GetBuffer();
    return names;
}

std::uint32_t AccessOf(std::uint32_t flags) {
    return flags & ZUNTypeFlag::AccessMask;
}

} // namespace

// One conversion in progress: the target L (a base type for a naked store), the value V and
// the cannot-convert message kept for the end when the cost says the types do not match.
struct ZUNCompiler::ConversionStep {
    ZUNExpressionValue* result;
    ZUNExpressionValue target;
    ZUNExpressionValue* value;
    int flags;
    int access;
    int cost = conversionExact;
    const char* pending = nullptr;

    bool Has(int flag) const { return flags & flag; }
};

const char* ZUNCompiler::ConvertValueType(ZUNExpressionValue* result, const ZUNTypeInfo& target,
                                          ZUNExpressionValue* value, int flags, int access) {
    ConversionStep step{result, {}, value, flags, access};
    // The step only reads its target, so it reads the caller's prototype in place rather
    // than a clone of it (each clone is an allocation), unless the target is one of the
    // records this conversion writes. The lent prototype goes back before the step ends.
    struct Lent {
        ZUNExpressionValue* record = nullptr;
        ~Lent() {
            if (record)
                record->ReturnLent();
        }
    } lent;
    if (codegen.naked && (flags & conversionNakedStore)) {
        step.target.SetBaseTypeOf(target);
    } else if (&target == result || &target == value) {
        step.target.CopyFrom(target);
    } else {
        step.target.LendFrom(target);
        lent.record = &step.target;
    }
    if (AccessOf(value->flags) > AccessOf(std::uint32_t(access)))
        step.access = int(AccessOf(value->flags));
    result->CopyFrom(step.target);
    result->CopyRegisterFrom(*value);
    result->CopyAddressFrom(*value);
    const char* answer = nullptr;
    if (ConvertPlainCases(step, &answer) || WeighConversion(step, &answer))
        return answer;
    const bool nakedValues =
        codegen.naked || ((step.target.flags | value->flags) & ZUNTypeFlag::Naked);
    if (!nakedValues && ConvertContainer(step, &answer))
        return answer;
    return ConvertByRoute(step);
}

// Void on either side, an untyped reference target, dynamic_cast and an untyped reference
// value decide before the cost is asked.
bool ZUNCompiler::ConvertPlainCases(ConversionStep& step, const char** answer) {
    const ZUNExpressionValue& target = step.target;
    const ZUNExpressionValue& value = *step.value;
    if (target.IsVoid())
        *answer = value.IsVoid() ? nullptr : kToVoid;
    else if (value.IsVoid())
        *answer = kFromVoid;
    else if (target.IsUntypedReference())
        *answer = codegen.naked ? kNakedToAbstract : nullptr;
    else if (step.Has(conversionDynamicCast))
        *answer = ConvertDynamically(step);
    else if (value.IsUntypedReference())
        *answer = ConvertUntypedReference(step);
    else
        return false;
    return true;
}

const char* ZUNCompiler::ConvertDynamically(const ConversionStep& step) {
    const ZUNExpressionValue& target = step.target;
    if (!step.Has(conversionBindReference) && !IsBoundReference(target.prototype))
        return kDynamicNeedsReference;
    if (IsTypedArray(target.GetBaseType()))
        return kDynamicToArray;
    if (IsTypedArray(step.value->GetBaseType()))
        return kDynamicFromArray;
    if (codegen.naked)
        return kNakedDynamic;
    if (ZUNObject* innermost = target.GetInnermostType()) {
        EmitSpecialOperation(exDynamicCast);
        const char16_t* name = innermost->TypeOf();
        codegen.target->WriteStringOperand(name ? name : u"");
    }
    return nullptr;
}

// The null reference becomes any reference or pointer; any other untyped reference is
// tested by the machine at run time, unless strict typing wants a cast for it.
const char* ZUNCompiler::ConvertUntypedReference(const ConversionStep& step) {
    const ZUNExpressionValue& target = step.target;
    const bool constant = step.value->flags & ZUNTypeFlag::Constant;
    if (constant && (IsBoundReference(target.prototype) || Is(target.GetBaseType(), typePointer)))
        return nullptr;
    const bool strict = options & optionStrictType;
    if (!codegen.naked && !(strict && !step.Has(conversionExplicit)))
        return nullptr;
    EWideString name;
    target.GetTypeName(&name);
    return ComposeMessage(name, kUntypedHead, kUntypedTail);
}

// Equal types need nothing; impossible ones keep the cannot-convert message for the end;
// lossy ones warn under strict typing unless a cast asked for them.
bool ZUNCompiler::WeighConversion(ConversionStep& step, const char** answer) {
    step.cost = step.target.GetConversionCost(*step.value, ZUN_CONVERT_WITH_OPERATORS);
    if (step.cost == conversionExact && step.target.IsEqual(*step.value)) {
        *answer = nullptr;
        return true;
    }
    if (step.cost == conversionImpossible)
        step.pending = ComposeConversionError(step.target, *step.value);
    const bool cast = step.Has(conversionExplicit) || step.Has(conversionDynamicCast);
    if (step.cost != conversionLossy || cast || !(options & optionStrictType))
        return false;
    const char* warning = ComposeMessage(ConversionNames(*step.value, step.target), "", kLooseTail);
    if (!OnCompileWarning(warning, fileName.GetBuffer(), lineNumber))
        return false;
    *answer = warning;
    return true;
}

const char* ZUNCompiler::ComposeConversionError(const ZUNTypeInfo& target,
                                                const ZUNTypeInfo& value) {
    return ComposeMessage(ConversionNames(value, target), "", kCannotConvertTail);
}

void ZUNCompiler::EmitSpecialOperation(std::uint8_t code) {
    codegen.target->BeginInstruction(opExOperate);
    codegen.target->WriteByte(code);
}

// Typed Arrays and Hashes in object mode: the same structure, element classes that may be
// copied member by member, or an untyped container of the kind.
bool ZUNCompiler::ConvertContainer(ConversionStep& step, const char** answer) {
    ZUNObject* targetBase = step.target.GetBaseType();
    ZUNObject* valueBase = step.value->GetBaseType();
    const bool arrays = IsTypedArray(targetBase) && IsTypedArray(valueBase);
    const bool hashes = IsTypedHash(targetBase) && IsTypedHash(valueBase);
    if (arrays || hashes) {
        if (!EqualPrototypes(targetBase, valueBase) || !ElementClassesConvert(step)) {
            *answer = ComposeConversionError(step.target, *step.value);
            return true;
        }
    } else if (IsTypedContainer(valueBase)) {
        *answer = ComposeConversionError(step.target, *step.value);
        return true;
    } else if (!(IsTypedArray(targetBase) && Is(valueBase, typeArray)) &&
               !(IsTypedHash(targetBase) && Is(valueBase, typeHash))) {
        return false;
    }
    const bool copy = !IsBoundReference(step.target.prototype) &&
                      IsBoundReference(step.value->prototype) && !step.Has(conversionBindReference);
    if (copy)
        EmitSpecialOperation(exDuplicate);
    *answer = step.pending;
    return true;
}

ZUNClassInfo* ZUNCompiler::GetClassInfoOfPrototype(ZUNObject* prototype) {
    if (!prototype)
        return nullptr;
    ZUNTypeInfo type;
    type.SetPrototype(CloneObject(prototype));
    return GetClassInfoOfValue(type);
}

// Elements of class type pass when both classes are native and the target moves from the
// value's element, or when both are structures without such a move operator.
bool ZUNCompiler::ElementClassesConvert(const ConversionStep& step) {
    if (IsBoundReference(step.target.prototype))
        return true;
    ZUNObject* targetElement = GetDefaultElementOf(step.target.GetBaseType());
    ZUNObject* valueElement = GetDefaultElementOf(step.value->GetBaseType());
    if (Is(targetElement, typeReference) && Is(valueElement, typeReference))
        return true;
    ZUNObject* targetInner = step.target.GetInnermostType();
    ZUNObject* valueInner = step.value->GetInnermostType();
    ZUNClassInfo* targetClass = GetClassInfoOfPrototype(targetInner);
    ZUNClassInfo* valueClass = GetClassInfoOfPrototype(valueInner);
    if (!targetInner || !valueInner || !targetClass || !valueClass)
        return true;
    const bool moves = targetClass->HasMoveOperatorFrom(valueInner);
    if (targetClass->IsNative() && valueClass->IsNative() && moves)
        return true;
    return IsStructureClass(targetClass) && IsStructureClass(valueClass) && !moves;
}

const char* ZUNCompiler::ConvertByRoute(ConversionStep& step) {
    if (Is(step.target.GetBaseType(), typePointer))
        return ConvertToPointer(step);
    if (Is(step.value->GetBaseType(), typePointer)) {
        codegen.LoadPointerTarget(step.value, kAnyRegister);
        return FirstMessage(
            ConvertPointer(step.result, step.target, step.value, step.flags, step.access),
            step.pending);
    }
    if (!codegen.naked)
        return ConvertClassValue(step);
    if (IsReferenceToBoundReference(step.target.prototype))
        return BindNakedReference(step, IsReferenceToBoundReference);
    if (!IsNumber(step.target.GetBaseType()) || !IsNumber(step.value->GetBaseType()))
        return ConvertClassValue(step);
    if (IsBoundReference(step.target.prototype))
        return BindNakedReference(step, IsBoundReference);
    return ConvertNakedNumber(step);
}

// A naked reference binds only to a value of its own type (or to anything by a cast),
// looked for through the value's reference levels.
const char* ZUNCompiler::BindNakedReference(ConversionStep& step, bool (*isReference)(ZUNObject*)) {
    ZUNExpressionValue& value = *step.value;
    while (isReference(value.prototype)) {
        if (EqualPrototypes(step.target.prototype, value.prototype) || step.Has(conversionExplicit))
            return nullptr;
        codegen.LoadPointerTarget(&value, kAnyRegister);
        step.result->ClearAddress();
        step.result->inRegister = 0;
        step.result->CopyRegisterFrom(value);
        step.result->CopyAddressFrom(value);
    }
    return kNakedToReference;
}

const char* ZUNCompiler::ConvertNakedNumber(ConversionStep& step) {
    ZUNExpressionValue& value = *step.value;
    while (IsBoundReference(value.prototype))
        codegen.LoadPointerTarget(&value, kAnyRegister);
    codegen.LoadValueToRegister(&value);
    ZUNObject* targetBase = step.target.GetBaseType();
    if (IsBooleanPrototype(targetBase))
        codegen.ConvertToNakedBoolean(&value);
    else if (Is(targetBase, typeInteger))
        codegen.ConvertToNakedInteger(&value);
    else if (Is(targetBase, typeReal))
        codegen.ConvertToNakedReal(&value);
    else
        return kNakedBasicFailed;
    step.result->SetType(CloneObject(targetBase), step.target.flags);
    step.result->CopyRegisterFrom(value);
    return step.pending;
}

// Only the constant 0 becomes a pointer without a cast; a cast takes any integer as an
// address.
const char* ZUNCompiler::ConvertToPointer(ConversionStep& step) {
    ZUNExpressionValue& value = *step.value;
    ZUNObject* valueBase = value.GetBaseType();
    if (Is(valueBase, typeInteger) && step.target.IsSingleSlot() && value.IsSingleSlot()) {
        if ((value.flags & ZUNTypeFlag::Constant) && value.GetIntegerConstant() == 0)
            return nullptr;
        if (!step.Has(conversionExplicit))
            return kIntegerToPointer;
        if (codegen.naked) {
            codegen.LoadPointerTarget(&value, kAnyRegister);
            step.result->CopyRegisterFrom(value);
            step.result->CopyAddressFrom(value);
        } else if (!(step.target.flags & ZUNTypeFlag::Naked)) {
            codegen.EmitPointerAddressPop();
        }
        return step.pending;
    }
    if (Is(valueBase, typePointer))
        codegen.LoadPointerTarget(&value, kAnyRegister);
    return FirstMessage(
        ConvertByOperator(step.result, step.target, step.value, step.flags, step.access),
        step.pending);
}

// Class values: a script class casts to its base or converts by its operator; a built-in
// value or one without class is copied, made a Boolean or constructed in the target class.
const char* ZUNCompiler::ConvertClassValue(ConversionStep& step) {
    ZUNClassInfo* valueClass = GetClassInfoOfValue(*step.value);
    ZUNClassInfo* targetClass = nullptr;
    if (!IsTypedContainer(step.target.GetBaseType()))
        targetClass = GetClassInfoOfValue(step.target);
    if (targetClass && (targetClass->flags & ZUNClassFlag::Enumeration))
        WarnEnumerationConversion(*targetClass, valueClass, *step.value);
    if (codegen.naked || (valueClass && valueClass->GetBuiltInTypeCode() == 0))
        return ConvertScriptClass(step, valueClass, targetClass);
    const bool nothing =
        step.cost == conversionExact &&
        (IsBoundReference(step.target.prototype) || !IsBoundReference(step.value->prototype) ||
         step.Has(conversionBindReference));
    if (!nothing) {
        if (IsBooleanPrototype(step.target.GetBaseType()))
            EmitSpecialOperation(exBoolean);
        else if (targetClass)
            return FirstMessage(ConstructFromValue(targetClass, step.value), step.pending);
        else
            EmitSpecialOperation(exDuplicate);
    }
    return step.pending;
}

const char* ZUNCompiler::ConvertScriptClass(ConversionStep& step, ZUNClassInfo* valueClass,
                                            ZUNClassInfo* targetClass) {
    // Casts and conversion operators start from the value's class.
    if (!valueClass)
        return ComposeConversionError(step.target, *step.value);
    ZUNCastEntry* entry =
        targetClass ? valueClass->FindCastEntry(targetClass->fullName.GetBuffer()) : nullptr;
    if (!entry)
        return FirstMessage(
            ConvertByOperator(step.result, step.target, step.value, step.flags, step.access),
            step.pending);
    ZUNExpressionValue cast;
    if (const char* message = CastToBaseClass(&cast, entry, valueClass, step.value, step.access))
        return message;
    step.result->ClearAddress();
    step.result->inRegister = 0;
    step.result->CopyRegisterFrom(cast);
    step.result->CopyAddressFrom(cast);
    if (!step.Has(conversionBindReference) && !IsBoundReference(step.target.prototype))
        return codegen.naked
                   ? kNakedConversionConstruction
                   : FirstMessage(ConstructFromBasePart(targetClass, entry), step.pending);
    return step.pending;
}

// Told, never refused: a constant that is none of the enumeration's values, or a value of
// another type.
void ZUNCompiler::WarnEnumerationConversion(const ZUNClassInfo& enumeration,
                                            const ZUNClassInfo* valueClass,
                                            const ZUNExpressionValue& value) {
    const char* tail = nullptr;
    if (value.flags & ZUNTypeFlag::Constant) {
        if (!enumeration.HasMemberValue(value.prototype))
            tail = kEnumerationValueConversion;
    } else if (!valueClass || valueClass->fullName.Compare(enumeration.fullName.GetBuffer()) != 0) {
        tail = kEnumerationObjectConversion;
    }
    if (!tail)
        return;
    EString warning(Units(enumeration.fullName));
    warning += tail;
    OnCompileWarning(warning.GetBuffer(), fileName.GetBuffer(), lineNumber);
}
