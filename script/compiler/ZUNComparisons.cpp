// Comparison operators: a class's comparison function where the left operand has one,
// obj.compare otherwise, register compares in naked mode; pointers compare only for
// equality, with each other or with null. Every comparison yields a Boolean.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"

using namespace compilertext;

namespace {

// The value counts only where the result is flagged Constant, as when CompileNakedComparison folds
// two known operands. Elsewhere 0 is passed and the object serves as the result's type, since the
// truth is known only at run time.
ZUNObject* NewBoolean(std::int64_t value) {
    return new ZUNInteger(value, ZUNIntegerMask::Boolean);
}

bool IsIdentity(int code) {
    return code == compareNotSameObject || code == compareSameObject;
}

// The null pointer and the null reference as the right side of a pointer comparison.
bool IsNullConstant(const ZUNTypeInfo& value) {
    // A variable is refused whatever it may hold at run time: only a value known while compiling
    // can be accepted as null.
    if (!(value.flags & ZUNTypeFlag::Constant))
        return false;
    ZUNObject* constant = value.prototype;
    if (IsType(constant, typeInteger))
        return static_cast<ZUNInteger*>(constant)->value == 0;
    // Reached only for constants that are no integers; a reference constant that designates
    // something is not null.
    return IsType(constant, typeReference) && !static_cast<ZUNReference*>(constant)->referent;
}

} // namespace

// The left operand picks the path; the right one is only checked for void here. The order of the
// tests matters: identity comes first, so === and !== skip the checks that refuse void and typed
// containers, and pointers are taken out before any class function is looked for. A null return
// means success, anything else is the message to report.
const char* ZUNCompiler::CompileComparison(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                           ZUNExpressionValue* right, int code) {
    if (IsIdentity(code))
        return CompileIdentityComparison(result, left, right, code);
    ZUNObject* base = left->GetBaseType();
    if (left->IsVoid() || right->IsVoid() || IsTypedArray(base) || IsTypedHash(base))
        return kBadComparison;
    if (IsType(base, typePointer))
        return CompilePointerComparison(result, left, right, code);
    if (ZUNClassInfo* info = GetClassInfoOfValue(*left)) {
        EPtrArray candidates;
        EPtrArray arguments;
        arguments.Add(static_cast<ZUNTypeInfo*>(right));
        // A failed search with two or more candidates means an ambiguous choice: an error under
        // optionStrictType, otherwise the first candidate is used. With fewer than two there is
        // nothing to choose from and the comparison is refused.
        if (!info->FindCompareOperator(&candidates, code, arguments)) {
            if (candidates.GetCount() >= 2 && (options & optionStrictType))
                return kSeveralComparisons;
            if (candidates.GetCount() < 2)
                return kBadComparison;
        }
        auto* function = static_cast<ZUNFunctionInfo*>(candidates.GetAt(0));
        // For a native class the function found supplies only the return type; the comparison
        // itself is emitted below as an instruction, not as a call.
        if (!info->IsNative())
            return CallOperatorFunction(result, info, left, function, right);
        // Outside naked mode this type stays on the result. The naked path replaces it with a
        // Boolean.
        result->CopyFrom(function->GetReturnType());
        if (codegen.naked)
            return CompileNakedComparison(result, left, right, code);
        codegen.EmitCompare(std::uint8_t(code));
        return nullptr;
    }
    // Identity and pointers have returned by now, so in naked mode a left operand without class
    // info has no way to be compared.
    if (codegen.naked)
        return kNakedComparisonWithoutClass;
    codegen.EmitCompare(std::uint8_t(code));
    result->SetType(NewBoolean(0), 0);
    return nullptr;
}

// !== and === compare whether two references designate the same object; on values that
// are no references at all the comparison is suspect but compiles.
const char* ZUNCompiler::CompileIdentityComparison(ZUNExpressionValue* result,
                                                   ZUNExpressionValue* left,
                                                   ZUNExpressionValue* right, int code) {
    // One reference on either side is enough to avoid the warning. A nonzero answer from
    // OnCompileWarning turns the warning into an error; zero lets the code below be emitted.
    if (!IsType(left->prototype, typeReference) && !IsType(right->prototype, typeReference) &&
        OnCompileWarning(kIdentityOfValues, Units(fileName), lineNumber))
        return kIdentityOfValues;
    if (!codegen.naked) {
        codegen.EmitCompare(std::uint8_t(code));
        result->SetType(NewBoolean(0), 0);
        return nullptr;
    }
    // Loading changes where a value is held, so it is done on copies and the caller's operands
    // stay as they were.
    ZUNExpressionValue x(*left);
    ZUNExpressionValue y(*right);
    for (ZUNExpressionValue* value : {&x, &y}) {
        if (IsReferenceToBoundReference(value->prototype))
            codegen.LoadPointerTarget(value, -1);
        codegen.LoadValueToRegister(value);
    }
    // Equality does not depend on operand order, so the registers can be swapped to leave the
    // result in the lower one. With x in 5 and y in 4, the compare runs on 4 and 5, one register
    // is released and the result is in 4.
    const int low = x.registerNumber < y.registerNumber ? x.registerNumber : y.registerNumber;
    const int high = x.registerNumber < y.registerNumber ? y.registerNumber : x.registerNumber;
    codegen.ReportEncoder(code == compareSameObject
                              ? codegen.target->EmitCompareEqual(low, high)
                              : codegen.target->EmitCompareNotEqual(low, high));
    codegen.FreeRegister();
    result->SetType(NewBoolean(0), 0);
    result->SetRegister(low);
    return nullptr;
}

// Compares two numbers in naked mode, either by emitting a register compare or, when both are
// known already, by working out the answer while compiling.
const char* ZUNCompiler::CompileNakedComparison(ZUNExpressionValue* result,
                                                ZUNExpressionValue* left, ZUNExpressionValue* right,
                                                int code) {
    ZUNExpressionValue x(*left);
    ZUNExpressionValue y(*right);
    if (const char* message = LoadNakedNumbers(&x, &y))
        return message;
    // One operand that lives in a register or in memory is enough to need run-time code; the other
    // is then loaded as well, even if it is a constant.
    if (x.inRegister || y.inRegister || x.hasAddress || y.hasAddress) {
        codegen.LoadValueToRegister(&x);
        codegen.LoadValueToRegister(&y);
        return EmitNakedComparison(result, &x, &y, code);
    }
    int truth = ZUN_FALSE;
    // Neither operand has a location, so the prototypes hold the values themselves. A message from
    // Compare leaves the result untouched.
    if (const char* message = x.GetBaseType()->Compare(&context, &truth, code, y.GetBaseType()))
        return message;
    result->SetType(NewBoolean(truth), ZUNTypeFlag::Constant);
    return nullptr;
}

// Expects both operands in registers and already brought to the same kind of number, because only
// the left one's base type chooses between the integer and the real instructions.
const char* ZUNCompiler::EmitNakedComparison(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                             ZUNExpressionValue* right, int code) {
    ZUNObject* base = left->GetBaseType();
    const bool integer = IsType(base, typeInteger) || IsType(base, typePointer);
    if (!integer && !IsType(base, typeReal))
        return kUndefinedComparison;
    // The code is added to an instruction number below, so a code outside this range, such as an
    // identity operator, would select an unrelated instruction.
    if (code < compareNotEqual || code > compareGreaterOrEqual)
        return kUndefinedComparisonOperator;
    // Each family of instructions must keep the order of the comparison codes, since the code
    // serves as the offset from the first one.
    const int first = integer ? v2CompareNotEqual : v2RealCompareNotEqual;
    codegen.ReportEncoder(codegen.target->EmitTwoRegisters(
        std::uint8_t(first + code), left->registerNumber, right->registerNumber));
    // The operands cannot be swapped beforehand as in the identity comparison, because less-than
    // would change its meaning; the result is moved down afterwards.
    const int reg = MoveToLowerRegister(left->registerNumber, right->registerNumber);
    result->SetType(NewBoolean(0), 0);
    result->SetRegister(reg);
    return nullptr;
}

// Pointers compare for equality with pointers, the constant 0 and the null reference.
const char* ZUNCompiler::CompilePointerComparison(ZUNExpressionValue* result,
                                                  ZUNExpressionValue* left,
                                                  ZUNExpressionValue* right, int code) {
    // So far this says only that the right side is no pointer; the check that follows rejects
    // everything but a null constant.
    const bool againstNull = !IsType(right->GetBaseType(), typePointer);
    if (againstNull) {
        if (!IsNullConstant(*right))
            return kNotAPointer;
        if (IsType(right->prototype, typeInteger))
            codegen.EmitPointerAddressPop();
        else if (!codegen.naked)
            codegen.EmitPointerOffset(0);
    }
    // Comes after the operand check, so a pointer compared by order with a nonzero integer is
    // reported as kNotAPointer, not as a bad operator.
    if (code != compareNotEqual && code != compareEqual)
        return kBadPointerComparison;
    if (!codegen.naked) {
        codegen.EmitCompare(std::uint8_t(code));
        result->SetType(NewBoolean(0), 0);
        return nullptr;
    }
    ZUNExpressionValue x(*left);
    LoadThroughEveryReference(&x);
    codegen.LoadValueToRegister(&x);
    int reg = x.registerNumber;
    // A null that holds no register is compared with the constant zero operand, which saves
    // loading it; the result then stays in the left operand's register.
    if (againstNull && !right->inRegister) {
        codegen.ReportEncoder(code == compareEqual
                                  ? codegen.target->EmitCompareEqual(reg, v2ConstantZero)
                                  : codegen.target->EmitCompareNotEqual(reg, v2ConstantZero));
    } else {
        // A null reference already holds a temporary: it is compared like a pointer, so
        // that the result lands in the lower register whichever was loaded first.
        ZUNExpressionValue y(*right);
        LoadThroughEveryReference(&y);
        codegen.LoadValueToRegister(&y);
        codegen.ReportEncoder(codegen.target->EmitTwoRegisters(
            std::uint8_t(v2CompareNotEqual + code), reg, y.registerNumber));
        reg = MoveToLowerRegister(reg, y.registerNumber);
    }
    result->SetType(NewBoolean(0), 0);
    result->SetRegister(reg);
    return nullptr;
}
