// Assignment, compound assignment and the initial value of a declared variable. Object
// mode writes one obj.store (255 plain, else the operator's code), which leaves the target
// on the stack as the result; naked mode converts the value to the target's type and stores
// it through the target's address.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReference.h"

using namespace compilertext;

namespace {

constexpr int kPlainAssignment = -1;
constexpr std::uint8_t kPlainStore = 255;
constexpr int kAppendCode = binaryAdd;
constexpr char16_t kMemoryMove[] = u"memmove";
constexpr int kMemoryMoveArguments = 3;

std::uint8_t StoreOperation(int code) {
    return code == kPlainAssignment ? kPlainStore : std::uint8_t(code);
}

void AppendWide(EString* buffer, const EWideString& text) {
    *buffer += Narrow(text).GetBuffer();
}

EWideString TypeNameOf(const ZUNTypeInfo& type) {
    EWideString text;
    type.GetTypeName(&text);
    return text;
}

} // namespace

const char* ZUNCompiler::CompileAssignment(ZUNExpressionValue* result, ZUNExpressionValue* target,
                                           ZUNExpressionValue* value, int code,
                                           int initialization) {
    if (value->IsVoid())
        return kVoidValue;
    if ((target->flags & ZUNTypeFlag::Const) && !initialization)
        return kConstTarget;
    if (target->IsVoid())
        return kBadAssignment;
    if (IsType(target->GetBaseType(), typePointer))
        return CompilePointerAssignment(result, target, value, code, initialization);
    if (!initialization && !IsType(target->prototype, typeReference))
        return kBadLeftSide;
    if (initialization && IsBoundReference(target->prototype))
        return InitializeReference(result, target, value);
    if (!codegen.naked) {
        ZUNObject* base = target->GetBaseType();
        if (IsTypedArray(base))
            return AssignToArray(result, target, value, code);
        if (IsTypedHash(base))
            return AssignToHash(result, target, value, code);
    }
    if (ZUNClassInfo* info = GetClassInfoOfValue(*target))
        return AssignToClass(result, info, target, value, code, initialization);
    if (codegen.naked || ((options & optionStrictType) && !target->IsUntypedReference()))
        return kBadAssignment;
    codegen.EmitStore(StoreOperation(code));
    result->SetType(CloneObject(target->prototype), target->flags);
    return nullptr;
}

// The initial value of a declared reference variable binds it.
const char* ZUNCompiler::InitializeReference(ZUNExpressionValue* result, ZUNExpressionValue* target,
                                             ZUNExpressionValue* value) {
    ZUNExpressionValue converted;
    if (const char* message = ConvertValueType(&converted, *target, value, 0, 0))
        return message;
    if (!codegen.naked) {
        codegen.EmitStore(kPlainStore);
        result->SetType(CloneObject(target->prototype), target->flags);
        return nullptr;
    }
    SettleConverted(&converted, *value);
    codegen.LoadValueToRegister(&converted);
    ZUNExpressionValue slot;
    slot.MakeReference(*target);
    slot.CopyRegisterFrom(*target);
    slot.CopyAddressFrom(*target);
    std::int32_t reg = converted.registerNumber;
    codegen.EmitNativeStoreToValue(&reg, slot, false, 0);
    codegen.FreeValueRegister(converted);
    result->CopyFrom(slot);
    return nullptr;
}

// A typed Array takes a value of its own type, or appends an element with "+=".
const char* ZUNCompiler::AssignToArray(ZUNExpressionValue* result, ZUNExpressionValue* target,
                                       ZUNExpressionValue* value, int code) {
    if (code == kPlainAssignment) {
        if (target->GetConversionCost(*value, ZUN_CONVERT_WITH_OPERATORS) != conversionExact)
            return kArrayMismatch;
    } else if (code != kAppendCode) {
        return kBadArrayOperation;
    } else if (ZUNObject* element = GetDefaultElementOf(target->GetBaseType())) {
        ZUNTypeInfo elementType;
        elementType.SetPrototype(CloneObject(element));
        ZUNExpressionValue converted;
        if (const char* message = ConvertValueType(&converted, elementType, value, 0, 0))
            return message;
    }
    codegen.EmitStore(StoreOperation(code));
    result->SetType(CloneObject(target->prototype), target->flags);
    return nullptr;
}

const char* ZUNCompiler::AssignToHash(ZUNExpressionValue* result, ZUNExpressionValue* target,
                                      ZUNExpressionValue* value, int code) {
    if (code != kPlainAssignment)
        return kBadHashOperation;
    if (target->GetConversionCost(*value, ZUN_CONVERT_WITH_OPERATORS) != conversionExact)
        return kHashMismatch;
    codegen.EmitStore(kPlainStore);
    result->SetType(CloneObject(target->prototype), target->flags);
    return nullptr;
}

// An enumeration takes any value, with a warning for one that is not among its own.
const char* ZUNCompiler::CheckEnumerationValue(ZUNClassInfo* info, ZUNExpressionValue* value,
                                               int code) {
    if (code != kPlainAssignment)
        return kBadEnumerationOperator;
    const char* tail = nullptr;
    if (value->flags & ZUNTypeFlag::Constant) {
        if (!info->HasMemberValue(value->prototype))
            tail = kEnumerationValue;
    } else {
        ZUNClassInfo* valueClass = GetClassInfoOfValue(*value);
        if (!valueClass ||
            WideStringCompare(valueClass->fullName.GetBuffer(), info->fullName.GetBuffer()) != 0)
            tail = kEnumerationObject;
    }
    if (tail) {
        messageBuffer = "";
        AppendWide(&messageBuffer, info->fullName);
        messageBuffer += tail;
        OnCompileWarning(messageBuffer.GetBuffer(), Units(fileName), lineNumber);
    }
    return nullptr;
}

// The function that assigns to a class value: with an initial value C's own constructor,
// else the assignment operator, close conversions first. Null function: none fits.
const char* ZUNCompiler::FindAssignFunction(ZUNFunctionInfo** function, ZUNClassInfo* info,
                                            ZUNExpressionValue* value, int code,
                                            int initialization) {
    EPtrArray arguments;
    arguments.Add(static_cast<ZUNTypeInfo*>(value));
    const bool strict = (options & optionStrictType) != 0;
    *function = nullptr;
    if (initialization) {
        EPtrArray constructors;
        const bool found = info->FindFunctionCandidates(&constructors, info->name.GetBuffer(),
                                                        arguments, 0, true, false);
        if (found || (constructors.GetCount() > 1 && !strict)) {
            *function = static_cast<ZUNFunctionInfo*>(constructors.GetAt(0));
            return nullptr;
        }
    }
    EPtrArray candidates;
    bool found = info->FindAssignOperator(&candidates, code, arguments, true);
    if (candidates.GetCount() == 0) {
        found = info->FindAssignOperator(&candidates, code, arguments, false);
        if (found && strict)
            OnCompileWarning(kLooseAssignOperator, Units(fileName), lineNumber);
    }
    if (!found && candidates.GetCount() > 1 && strict)
        return kAmbiguousAssignOperator;
    if (candidates.GetCount() > 0)
        *function = static_cast<ZUNFunctionInfo*>(candidates.GetAt(0));
    return nullptr;
}

const char* ZUNCompiler::AssignToClass(ZUNExpressionValue* result, ZUNClassInfo* info,
                                       ZUNExpressionValue* target, ZUNExpressionValue* value,
                                       int code, int initialization) {
    if (info->flags & ZUNClassFlag::Enumeration)
        if (const char* message = CheckEnumerationValue(info, value, code))
            return message;
    ZUNFunctionInfo* function = nullptr;
    if (const char* message = FindAssignFunction(&function, info, value, code, initialization))
        return message;
    if (!function)
        return AssignWithoutFunction(result, info, target, value, code);
    result->CopyFrom(function->GetReturnType());
    if (!info->IsNative())
        return CallAssignFunction(result, info, target, value, function, initialization);
    if (IsType(target->GetBaseType(), typeInteger) && IsType(value->GetBaseType(), typeInteger))
        if (const char* message = WarnNarrowing(*target, *value))
            return message;
    if (codegen.naked)
        return StoreNakedValue(result, target, value, code);
    codegen.EmitStore(StoreOperation(code));
    // The store leaves the target on the stack, also where a constructor stands for it.
    if (result->IsVoid())
        result->SetType(CloneObject(target->prototype), target->flags);
    return nullptr;
}

// An Integer of a wider type into a narrower one: warned, and refused only when the hook
// answers so.
const char* ZUNCompiler::WarnNarrowing(const ZUNTypeInfo& target, const ZUNTypeInfo& value) {
    ZUNTypeInfo to;
    to.SetBaseTypeOf(target);
    to.flags = target.flags & ~ZUNTypeFlag::Const;
    ZUNTypeInfo from;
    from.SetBaseTypeOf(value);
    from.flags = value.flags & ~ZUNTypeFlag::Const;
    if (to.GetConversionCost(from, ZUN_CONVERT_WITH_OPERATORS) <= conversionSafe)
        return nullptr;
    messageBuffer = "";
    AppendWide(&messageBuffer, TypeNameOf(from));
    messageBuffer += kNarrowingInfix;
    AppendWide(&messageBuffer, TypeNameOf(to));
    messageBuffer += kNarrowingTail;
    const int answer = OnCompileWarning(messageBuffer.GetBuffer(), Units(fileName), lineNumber);
    return answer ? messageBuffer.GetBuffer() : nullptr;
}

// A structure without an assignment operator is copied whole from a value of its own
// class; in object mode an untyped reference is taken on trust under loose typing.
const char* ZUNCompiler::AssignWithoutFunction(ZUNExpressionValue* result, ZUNClassInfo* info,
                                               ZUNExpressionValue* target,
                                               ZUNExpressionValue* value, int code) {
    if (code != kPlainAssignment || !(info->flags & ZUNClassFlag::Structure))
        return kBadAssignment;
    ZUNClassInfo* valueClass = GetClassInfoOfValue(*value);
    const bool sameClass = valueClass && WideStringCompare(valueClass->fullName.GetBuffer(),
                                                           info->fullName.GetBuffer()) == 0;
    if (sameClass && codegen.naked) {
        if (!info->IsNaked())
            return kNakedObjectStructure;
        CopyNakedStructure(*target, *value, info->nakedSize);
    } else if (sameClass ||
               (!codegen.naked && !(options & optionStrictType) && value->IsUntypedReference())) {
        codegen.EmitStore(kPlainStore);
    } else {
        return kBadAssignment;
    }
    result->SetType(CloneObject(target->prototype), target->flags);
    return nullptr;
}

// memmove (destination, source, size) through the naked built-in.
void ZUNCompiler::CopyNakedStructure(const ZUNTypeInfo& target, const ZUNTypeInfo& value,
                                     std::int32_t size) {
    codegen.LoadValueInto(codegen.AllocateRegister(), target);
    codegen.LoadValueInto(codegen.AllocateRegister(), value);
    codegen.LoadIntegerConstantInto(codegen.AllocateRegister(), size);
    codegen.EmitNativeCall(kMemoryMove, kMemoryMoveArguments);
}

// The assignment function of a script class. An initial value is assigned to a copy of
// the target, so that the target itself stays on the stack as the variable: it is the
// result then, also after a constructor that returns nothing.
const char* ZUNCompiler::CallAssignFunction(ZUNExpressionValue* result, ZUNClassInfo* info,
                                            ZUNExpressionValue* target, ZUNExpressionValue* value,
                                            ZUNFunctionInfo* function, int initialization) {
    if (codegen.naked || !initialization)
        return CallOperatorFunction(result, info, target, function, value);
    codegen.EmitLoadStackEntry(1);
    codegen.EmitSwap(0, 1);
    if (const char* message = CompileMemberFunctionCall(info, target, function, 1, 0, false))
        return message;
    codegen.EmitFreeValue(function->GetReturnType());
    result->CopyFrom(*target);
    return nullptr;
}

// A native value in naked mode: converted to the target's type and stored through its
// address; a compound assignment first loads the current value and combines.
const char* ZUNCompiler::StoreNakedValue(ZUNExpressionValue* result, ZUNExpressionValue* target,
                                         ZUNExpressionValue* value, int code) {
    ZUNExpressionValue destination(*target);
    while (IsReferenceToBoundReference(destination.prototype))
        codegen.LoadPointerTarget(&destination, -1);
    ZUNExpressionValue current(destination);
    if (code != kPlainAssignment)
        codegen.LoadPointerTarget(&current, codegen.AllocateRegister());
    ZUNExpressionValue converted;
    if (const char* message =
            ConvertValueType(&converted, destination, value, conversionNakedStore, 0))
        return message;
    SettleConverted(&converted, *value);
    LoadThroughEveryReference(&converted);
    codegen.LoadValueToRegister(&converted);
    if (code != kPlainAssignment) {
        ZUNExpressionValue combined;
        if (const char* message = EmitNakedArithmetic(&combined, &current, &converted, code))
            return message;
        converted = combined;
    }
    std::int32_t reg = converted.registerNumber;
    codegen.EmitNativeStoreToValue(&reg, destination, false, 0);
    codegen.FreeRegister();
    KeepTargetOnTop(&destination);
    result->CopyFrom(destination);
    result->flags = target->flags;
    return nullptr;
}

// A conversion that had nothing to do leaves no location: the value stays where it was,
// a constant still unloaded.
void ZUNCompiler::SettleConverted(ZUNExpressionValue* converted, const ZUNExpressionValue& value) {
    if (!converted->inRegister && !converted->hasAddress && (value.flags & ZUNTypeFlag::Constant))
        converted->CopyFrom(value);
}

// The target's address stays the result; when it is held in a temporary that is not the
// top one, it moves there.
void ZUNCompiler::KeepTargetOnTop(ZUNExpressionValue* target) {
    if (!target->inRegister || codegen.tempCount == 0)
        return;
    const int top = codegen.GetStackRegister(0);
    if (target->registerNumber != top) {
        codegen.ReportEncoder(codegen.target->EmitMove(top, target->registerNumber));
        target->registerNumber = top;
    }
}

const char* ZUNCompiler::CompilePointerAssignment(ZUNExpressionValue* result,
                                                  ZUNExpressionValue* target,
                                                  ZUNExpressionValue* value, int code,
                                                  int initialization) {
    ZUNExpressionValue destination(*target);
    if (!IsBoundReference(target->prototype)) {
        if (!initialization)
            return kBadLeftSide;
        destination.MakeReference(*target);
        destination.CopyRegisterFrom(*target);
        destination.CopyAddressFrom(*target);
    }
    if (code == kPlainAssignment) {
        ZUNExpressionValue converted;
        if (const char* message =
                ConvertValueType(&converted, destination, value, conversionNakedStore, 0))
            return message;
        if (codegen.naked) {
            SettleConverted(&converted, *value);
            codegen.LoadValueToRegister(&converted);
            std::int32_t reg = converted.registerNumber;
            codegen.EmitNativeStoreToValue(&reg, destination, false, 0);
            codegen.FreeValueRegister(converted);
        } else {
            codegen.EmitStore(kPlainStore);
        }
        result->CopyFrom(destination);
        return nullptr;
    }
    return CompoundPointerAssignment(result, &destination, value, code);
}

// p += n and p -= n: the pointer arithmetic on the current pointer, stored back. In naked
// mode a pointer reached through a register is loaded into a new one, so that its address
// survives for the store.
const char* ZUNCompiler::CompoundPointerAssignment(ZUNExpressionValue* result,
                                                   ZUNExpressionValue* destination,
                                                   ZUNExpressionValue* value, int code) {
    ZUNExpressionValue operand(*value);
    ResolveNakedValue(&operand);
    ZUNExpressionValue current(*destination);
    if (codegen.naked && !current.hasAddress)
        codegen.LoadPointerTarget(&current, codegen.AllocateRegister());
    ZUNExpressionValue sum;
    if (const char* message = CompilePointerArithmetic(&sum, &current, &operand, code, opStore))
        return message;
    if (codegen.naked) {
        codegen.LoadValueToRegister(&sum);
        std::int32_t reg = sum.registerNumber;
        codegen.EmitNativeStoreToValue(&reg, *destination, false, 0);
        codegen.FreeValueRegister(sum);
    }
    result->CopyFrom(*destination);
    return nullptr;
}
