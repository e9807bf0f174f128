// The special operators deselect, boolean, sizeof, typeof, address-of and dereference: a
// class's "boolean" or "sizeof" operator function where it has one, the machine's special
// operations in object code, and the naked forms (sizes known at compile time, memory
// given back through the naked built-in "free").
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

using namespace compilertext;

namespace {

constexpr char16_t kFree[] = u"free";
constexpr int kFreeArguments = 1;

// Bytes of a pointer in naked memory.
constexpr std::int32_t kPointerSize = 8;
constexpr int kAnyRegister = -1;

ZUNObject* NewBoolean() {
    return new ZUNInteger(0, ZUNIntegerMask::Boolean);
}

// A class instance whose naked memory must be destroyed before it is freed.
bool NeedsNakedDestruction(ZUNObject* type) {
    return IsType(type, typeObject) && type->classInfo && type->classInfo->NeedsDestructor(false);
}

} // namespace

const char* ZUNCompiler::CompileSpecialOperator(ZUNExpressionValue* result,
                                                ZUNExpressionValue* operand, int code) {
    if (operand->IsVoid())
        return kSpecialOnVoid;
    if (IsType(operand->GetBaseType(), typePointer))
        return CompilePointerSpecialOperator(result, operand, code);
    ZUNClassInfo* info = GetClassInfoOfValue(*operand);
    if (info && !info->IsNative()) {
        // Only "boolean" and "sizeof" are operator functions of a class.
        if (code == specialBoolean || code == specialSizeOf) {
            EPtrArray arguments;
            EPtrArray candidates;
            if (info->FindSpecialOperator(&candidates, code, arguments)) {
                auto* function = static_cast<ZUNFunctionInfo*>(candidates.GetAt(0));
                return CallOperatorFunction(result, info, operand, function, nullptr);
            }
            if (candidates.GetCount() > 1)
                return kAmbiguousUnary;
        }
        if (code == specialBoolean) {
            ZUNTypeInfo boolean;
            boolean.SetPrototype(NewBoolean());
            return ConvertValueType(result, boolean, operand, 0, 0);
        }
    }
    return CompileObjectSpecial(result, operand, code);
}

const char* ZUNCompiler::CompileObjectSpecial(ZUNExpressionValue* result,
                                              ZUNExpressionValue* operand, int code) {
    switch (code) {
    case specialDeselect:
        return CompileDeselect(result, operand);
    case specialBoolean: {
        if (codegen.naked)
            return kNakedBoolean;
        EmitSpecialOperation(exBoolean);
        const char* message = ConvertToBoolean(*operand, true);
        result->SetType(NewBoolean(), 0);
        return message;
    }
    case specialSizeOf:
        return CompileSizeOf(result, operand);
    case specialTypeOf:
        if (codegen.naked)
            return kNakedTypeOf;
        EmitSpecialOperation(exTypeOf);
        result->SetType(new ZUNString, 0);
        return nullptr;
    case specialAddressOf:
        return CompileAddressOf(result, operand);
    case specialDereference:
        return kNotPointerDereference;
    default:
        return kBadSpecial;
    }
}

// Only a reference variable (or an enumeration value) gives up what it refers to.
const char* ZUNCompiler::CompileDeselect(ZUNExpressionValue* result, ZUNExpressionValue* operand) {
    if (codegen.naked)
        return kNakedDeselect;
    EmitSpecialOperation(exDeselect);
    const bool reference =
        operand->IsUntypedReference() || IsReferenceToBoundReference(operand->prototype);
    const ZUNClassInfo* info = reference ? nullptr : GetClassInfoOfValue(*operand);
    if (!reference && !(info && (info->flags & ZUNClassFlag::Enumeration)))
        return kNotDeselectable;
    result->SetType(CloneObject(operand->GetBaseType()), 0);
    return nullptr;
}

// A naked value's size is known here; anything else is asked of the machine.
const char* ZUNCompiler::CompileSizeOf(ZUNExpressionValue* result, ZUNExpressionValue* operand) {
    if (!codegen.naked && !(operand->flags & ZUNTypeFlag::Naked)) {
        EmitSpecialOperation(exSizeOf);
        result->SetType(new ZUNInteger, 0);
        return nullptr;
    }
    std::int32_t size = 0;
    std::int32_t slots = 0;
    if (const char* message = GetNakedLayoutOf(&size, &slots, operand->GetBaseType()))
        return message;
    ReplaceBySize(result, *operand, size);
    return nullptr;
}

// The operand gives way to its size, which the compiler knows: a constant like any literal.
void ZUNCompiler::ReplaceBySize(ZUNExpressionValue* result, const ZUNExpressionValue& operand,
                                std::int32_t size) {
    if (codegen.naked) {
        codegen.FreeValueRegister(operand);
    } else {
        codegen.EmitFreeTop();
        codegen.EmitLoadInteger(size);
    }
    result->SetType(new ZUNInteger(size), ZUNTypeFlag::Constant);
}

const char* ZUNCompiler::CompileAddressOf(ZUNExpressionValue* result, ZUNExpressionValue* operand) {
    ZUNExpressionValue target;
    target.SetBaseTypeOf(*operand);
    if (codegen.naked || !(operand->flags & ZUNTypeFlag::Naked)) {
        if (!IsBoundReference(operand->prototype))
            return kTemporaryPointer;
        if (target.IsVoid())
            return kAbstractPointer;
        if (IsType(target.prototype, typeArray))
            return kArrayPointer;
        if (IsType(target.prototype, typeReal))
            target.SetPrototype(new ZUNReal);
        if (!codegen.naked)
            codegen.EmitPointerOffset(0);
    }
    const ZUNExpressionValue located(*operand);
    result->MakePointer(target);
    result->CopyRegisterFrom(located);
    result->CopyAddressFrom(located);
    return nullptr;
}

const char* ZUNCompiler::CompilePointerSpecialOperator(ZUNExpressionValue* result,
                                                       ZUNExpressionValue* pointer, int code) {
    ZUNExpressionValue resolved(*pointer);
    ResolveNakedValue(&resolved);
    switch (code) {
    case specialDeselect:
    case specialDeselectAll:
        return CompilePointerDeselect(result, &resolved, code == specialDeselectAll);
    case specialBoolean:
        if (codegen.naked)
            return kNakedBoolean;
        EmitSpecialOperation(exBoolean);
        result->SetType(NewBoolean(), 0);
        return nullptr;
    case specialSizeOf:
        ReplaceBySize(result, *pointer, kPointerSize);
        return nullptr;
    case specialTypeOf:
        return kPointerTypeOf;
    case specialAddressOf:
        return CompilePointerAddressOf(result, &resolved);
    case specialDereference:
        return DereferencePointer(result, resolved);
    default:
        return kBadSpecial;
    }
}

// Frees what the pointer points to: object code deletes it, naked code destroys a class
// instance first and hands the memory to "free".
const char* ZUNCompiler::CompilePointerDeselect(ZUNExpressionValue* result,
                                                ZUNExpressionValue* pointer, bool array) {
    while (codegen.naked && IsBoundReference(pointer->prototype))
        codegen.LoadPointerTarget(pointer, kAnyRegister);
    ZUNObject* target = pointer->GetPointeeType();
    if (array && IsType(target, typeArray))
        target = GetInnermostElementOf(target);
    if (NeedsNakedDestruction(target)) {
        codegen.LoadValueToRegister(pointer);
        if (const char* message = EmitNakedDeselectDestruction(target->classInfo, array))
            return message;
    }
    if (!array && IsType(target, typeArray))
        OnCompileWarning(kArrayPointerDeselect, fileName.GetBuffer(), lineNumber);
    if (!codegen.naked) {
        EmitSpecialOperation(exDelete);
        result->CopyFrom(*pointer);
        return nullptr;
    }
    // The loaded pointer is the argument itself, so no temporary outlives the call.
    codegen.LoadValueToRegister(pointer);
    codegen.EmitNativeCall(kFree, kFreeArguments);
    result->SetType(nullptr, 0);
    return nullptr;
}

const char* ZUNCompiler::CompilePointerAddressOf(ZUNExpressionValue* result,
                                                 ZUNExpressionValue* pointer) {
    if (!IsBoundReference(pointer->prototype))
        return kTemporaryPointer;
    if (!codegen.naked)
        codegen.EmitPointerOffset(0);
    const ZUNExpressionValue located(*pointer);
    result->MakePointer(located);
    result->flags &= ~ZUNTypeFlag::Naked;
    result->CopyRegisterFrom(located);
    result->CopyAddressFrom(located);
    return nullptr;
}
