// Binary operators of the expression compiler: a class's operator function where the left
// operand has one, the value types' own operation (obj.operate) otherwise, register code in
// naked mode; and the two operators that read their own right operand, the short-circuit
// "land"/"lor" and the reference rebinding "::=".
#include "script/compiler/ZUNCompiler.h"

#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

namespace {

constexpr char kVoidOperand[] = "void への不正な二項演算子です。";
constexpr char kSeveralOverloads[] = "複数の適合する演算子オーバーロードが存在します。";
constexpr char kNoOverload[] = "適合する演算子オーバーロードが見つかりませんでした。";
constexpr char kNakedWithoutClass[] = "naked モードで object の操作でクラス情報がありません";
constexpr char kLogicalRegisters[] = "内部エラー： && 又は || 演算子でレジスタが一致しません";
constexpr char kTemporaryInBranch[] = "分岐式の中で一時オブジェクトが生成されています";
constexpr char kRebindingTarget[] = "::= の左辺式が参照型変数ではありません。";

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
            if (nakedMode)
                return CompileNakedArithmetic(result, left, right, code);
            EmitOperate(std::uint8_t(code));
            return nullptr;
        }
        if (options & optionStrictType)
            return candidates.GetCount() > 1 ? kSeveralOverloads : kNoOverload;
    }
    if (nakedMode)
        return kNakedWithoutClass;
    EmitOperate(std::uint8_t(code));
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
    const int before = tempCount;
    ZUNExpressionValue self(*object);
    if (nakedMode) {
        const int reg = AllocateRegister();
        LoadValueInto(reg, *object);
        if (argument)
            LoadValueInto(AllocateRegister(), *argument);
        self.ClearAddress();
        self.SetRegister(reg);
    }
    const int argumentCount = argument ? 1 : 0;
    const char* message =
        CompileMemberFunctionCall(info, &self, function, argumentCount, access, false);
    if (!nakedMode || message)
        return message;
    const bool returns = !result->IsVoid();
    const int answer = returns && tempCount > before ? GetStackRegister(0) : -1;
    while (tempCount > before)
        FreeRegister();
    if (argument)
        FreeValueRegister(*argument);
    FreeValueRegister(*object);
    if (returns) {
        const int top = AllocateRegister();
        if (answer >= 0 && answer != top)
            ReportEncoder(codeTarget->EmitMove(top, answer));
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
    if (!nakedMode || !number)
        return CompileSpecialOperator(truth, value, kBooleanOperator);
    truth->CopyFrom(*value);
    LoadValueToRegister(truth);
    ConvertToNakedBoolean(truth);
    return nullptr;
}

const char* ZUNCompiler::CompileLogicalOperator(ZUNExpressionValue* result,
                                                ZUNExpressionValue* left, int code,
                                                ZUNSourceStream* source, int minimumPrecedence,
                                                const char16_t* terminators) {
    ZUNExpressionValue truth;
    if (const char* message = MakeLogicalTruth(&truth, left))
        return message;
    LoadValueToRegister(&truth);
    codeTarget->FlushRegisterCache();
    const std::uint32_t jump = EmitConditionalJump(code == binaryLogicalOr, !nakedMode);
    const unsigned deferred = deferredValues.GetCount();
    const std::int32_t objectStackFree = pendingObjectStackFree;
    ZUNExpressionValue right;
    if (const char* message = ParseExpression(&right, source, minimumPrecedence, terminators))
        return message;
    ResolveNakedValue(&right);
    ZUNExpressionValue rightTruth;
    if (const char* message = MakeLogicalTruth(&rightTruth, &right))
        return message;
    LoadValueToRegister(&rightTruth);
    codeTarget->FlushRegisterCache();
    PatchJump(jump, GetCodePosition());
    if (nakedMode && rightTruth.registerNumber != truth.registerNumber)
        return kLogicalRegisters;
    if (deferredValues.GetCount() != deferred || pendingObjectStackFree != objectStackFree)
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
    if (nakedMode) {
        LoadValueToRegister(&converted);
        std::int32_t reg = converted.registerNumber;
        EmitNativeStoreToValue(&reg, *left, false, 0);
        FreeValueRegister(converted);
    } else {
        codeTarget->BeginInstruction(opExOperator);
        codeTarget->WriteByte(exMoveReferencePop);
    }
    result->CopyFrom(*left);
    return nullptr;
}
