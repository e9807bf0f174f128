// Binary operators of the expression compiler: a class's operator function where the left
// operand has one, the value types' own operation (obj.operate) otherwise, register code in
// naked mode; and the two operators that read their own right operand, the short-circuit
// "land"/"lor" and the reference rebinding "::=".
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

using namespace compilertext;

namespace {

constexpr int kBooleanOperator = 1;

} // namespace

const char* ZUNCompiler::CompileBinaryOperator(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                               ZUNExpressionValue* right, int code) {
    if (left->IsVoid() || right->IsVoid())
        return kVoidOperand;
    if (IsType(left->GetBaseType(), typePointer))
        return CompilePointerArithmetic(result, left, right, code, opOperate);
    if (ZUNClassInfo* info = GetClassInfoOfValue(*left)) {
        EPtrArray candidates;
        EPtrArray arguments;
        arguments.Add(static_cast<ZUNTypeInfo*>(right));
        if (info->FindBinaryOperator(&candidates, code, arguments)) {
            auto* function = static_cast<ZUNFunctionInfo*>(candidates.GetAt(0));
            if (!info->IsNative())
                return CallOperatorFunction(result, info, left, function, right);
            result->CopyFrom(function->GetReturnType());
            if (codegen.naked)
                return CompileNakedArithmetic(result, left, right, code);
            codegen.EmitOperate(std::uint8_t(code));
            return nullptr;
        }
        if (options & optionStrictType)
            return candidates.GetCount() > 1 ? kSeveralOverloads : kNoOverload;
    }
    if (codegen.naked)
        return kNakedWithoutClass;
    codegen.EmitOperate(std::uint8_t(code));
    SetOperatedType(result, *left, *right);
    return nullptr;
}

// What obj.operate leaves: a value of the left operand's type, never a reference to it, and
// no constant; an Integer combined with a Real gives a Real.
void ZUNCompiler::SetOperatedType(ZUNExpressionValue* result, const ZUNTypeInfo& left,
                                  const ZUNTypeInfo& right) {
    ZUNObject* base = left.GetBaseType();
    const bool promoted = IsType(base, typeInteger) && IsType(right.GetBaseType(), typeReal);
    result->SetType(promoted ? new ZUNReal(0.0) : CloneObject(base),
                    left.flags & ~ZUNTypeFlag::Constant);
}

// The operator function of a script class, called on the object with the argument (null:
// none) after it; in object mode both stand on the stack already. In naked mode they go to
// new temporaries for the call, the operands' own temporaries are released as any operator
// releases them, and the result ends in the first temporary free after that.
const char* ZUNCompiler::CallOperatorFunction(ZUNExpressionValue* result, ZUNClassInfo* info,
                                              ZUNExpressionValue* object, ZUNFunctionInfo* function,
                                              const ZUNTypeInfo* argument, int access) {
    result->CopyFrom(function->GetReturnType());
    const int before = codegen.tempCount;
    ZUNExpressionValue self(*object);
    if (codegen.naked) {
        const int reg = codegen.AllocateRegister();
        codegen.LoadValueInto(reg, *object);
        if (argument)
            codegen.LoadValueInto(codegen.AllocateRegister(), *argument);
        self.ClearAddress();
        self.SetRegister(reg);
    }
    const int argumentCount = argument ? 1 : 0;
    const char* message =
        CompileMemberFunctionCall(info, &self, function, argumentCount, access, false);
    if (!codegen.naked || message)
        return message;
    const bool returns = !result->IsVoid();
    const int answer = returns && codegen.tempCount > before ? codegen.GetStackRegister(0) : -1;
    while (codegen.tempCount > before)
        codegen.FreeRegister();
    if (argument)
        codegen.FreeValueRegister(*argument);
    codegen.FreeValueRegister(*object);
    if (returns) {
        const int top = codegen.AllocateRegister();
        if (answer >= 0 && answer != top)
            codegen.ReportEncoder(codegen.target->EmitMove(top, answer));
        result->ClearAddress();
        result->SetRegister(top);
    }
    return nullptr;
}

// The left operand's truth decides whether the right one is evaluated at all. In object
// mode the jump keeps the left truth on the stack where it short-circuits; in naked mode
// both truths end in the same register.
// An operand of "land"/"lor" as a truth value. Naked code has no dynamic "boolean"
// operator, so a naked Integer or Real is compared with zero in its register.
const char* ZUNCompiler::MakeLogicalTruth(ZUNExpressionValue* truth, ZUNExpressionValue* value) {
    ZUNObject* base = value->GetBaseType();
    const bool number = IsType(base, typeInteger) || IsType(base, typeReal);
    if (!codegen.naked || !number)
        return CompileSpecialOperator(truth, value, kBooleanOperator);
    truth->CopyFrom(*value);
    // A variable (an argument too) is tested by its value, not by where it lives.
    LoadThroughEveryReference(truth);
    codegen.LoadValueToRegister(truth);
    codegen.ConvertToNakedBoolean(truth);
    return nullptr;
}

const char* ZUNCompiler::CompileLogicalOperator(ZUNExpressionValue* result,
                                                ZUNExpressionValue* left, int code,
                                                ZUNSourceStream* source, int minimumPrecedence,
                                                const char16_t* terminators) {
    ZUNExpressionValue truth;
    if (const char* message = MakeLogicalTruth(&truth, left))
        return message;
    codegen.LoadValueToRegister(&truth);
    codegen.target->FlushRegisterCache();
    const std::uint32_t jump = codegen.EmitConditionalJump(code == binaryLogicalOr, !codegen.naked);
    const unsigned deferred = codegen.deferredValues.GetCount();
    const std::int32_t objectStackFree = codegen.pendingObjectStackFree;
    ZUNExpressionValue right;
    if (const char* message = ParseExpression(&right, source, minimumPrecedence, terminators))
        return message;
    ResolveNakedValue(&right);
    ZUNExpressionValue rightTruth;
    if (const char* message = MakeLogicalTruth(&rightTruth, &right))
        return message;
    codegen.LoadValueToRegister(&rightTruth);
    codegen.target->FlushRegisterCache();
    codegen.PatchJump(jump, codegen.GetCodePosition());
    if (codegen.naked && rightTruth.registerNumber != truth.registerNumber)
        return kLogicalRegisters;
    if (codegen.deferredValues.GetCount() != deferred ||
        codegen.pendingObjectStackFree != objectStackFree)
        return kTemporaryInBranch;
    result->CopyFrom(truth);
    return nullptr;
}

// Binds the reference variable on the left to the right value: in object mode
// obj.move.ref.pop, in naked mode a store of the value's address into the variable.
const char* ZUNCompiler::CompileReferenceRebinding(ZUNExpressionValue* result,
                                                   ZUNExpressionValue* left,
                                                   ZUNSourceStream* source, int minimumPrecedence,
                                                   const char16_t* terminators) {
    if (!IsReferenceToBoundReference(left->prototype) && !left->IsUntypedReference())
        return kRebindingTarget;
    ZUNExpressionValue right;
    if (const char* message = ParseExpression(&right, source, minimumPrecedence, terminators))
        return message;
    ZUNTypeInfo base;
    base.SetBaseTypeOf(*left);
    ZUNTypeInfo target;
    target.MakeReference(base);
    target.flags = left->flags;
    ZUNExpressionValue converted;
    if (const char* message = ConvertValueType(&converted, target, &right, 0, 0))
        return message;
    if (codegen.naked) {
        codegen.LoadValueToRegister(&converted);
        std::int32_t reg = converted.registerNumber;
        codegen.EmitNativeStoreToValue(&reg, *left, false, 0);
        codegen.FreeValueRegister(converted);
    } else {
        codegen.target->BeginInstruction(opExOperator);
        codegen.target->WriteByte(exMoveReferencePop);
    }
    result->CopyFrom(*left);
    return nullptr;
}
