// Unary operators: a class's operator function where it has one, else the machine's unary
// operation in object code, register code in naked mode, and the increments and decrements
// of variables (pointers step by the size of what they point to).
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/program/ZUNPrototypeInfo.h"

using namespace compilertext;

namespace {

constexpr int kFirstIncrementCode = unaryPreIncrement;
// The Integer argument that selects a postfix operator function.
constexpr int kPostfixSelector = 0;
constexpr int kAnyRegister = -1;

bool IsPostfix(int code) {
    return code == unaryPostIncrement || code == unaryPostDecrement;
}

bool IsDecrement(int code) {
    return code == unaryPreDecrement || code == unaryPostDecrement;
}

// Values the built-in code computes on without a class: numbers and pointers.
bool HasBuiltInUnary(const ZUNTypeInfo& value) {
    ZUNObject* base = value.GetBaseType();
    return IsType(base, typeInteger) || IsType(base, typeReal) || IsType(base, typePointer);
}

ZUNObject* NewBoolean() {
    return new ZUNInteger(0, ZUNIntegerMask::Boolean);
}

} // namespace

const char* ZUNCompiler::CompileUnaryOperator(ZUNExpressionValue* result,
                                              ZUNExpressionValue* operand, int code) {
    if (operand->IsVoid())
        return kUnaryOnVoid;
    bool typed = false;
    if (ZUNClassInfo* info = GetClassInfoOfValue(*operand)) {
        const char* message = CallUnaryOperatorFunction(result, info, operand, code, &typed);
        if (message || (typed && !info->IsNative()))
            return message;
    } else if (codegen.naked && !HasBuiltInUnary(*operand)) {
        // Numbers and pointers compute without a class; anything else needs its operator.
        return kNakedNoClass;
    }
    if (code >= kFirstIncrementCode) {
        ZUNTypeInfo kept(*result);
        if (const char* message = CompileIncrement(result, operand, code))
            return message;
        if (typed && !codegen.naked)
            result->CopyFrom(kept);
        return nullptr;
    }
    if (codegen.naked)
        return CompileNakedUnary(result, operand, code);
    codegen.target->BeginInstruction(opUnaryOperate);
    codegen.target->WriteByte(std::uint8_t(code));
    if (typed)
        return nullptr;
    if (code == unaryLogicalNot) {
        result->SetType(NewBoolean(), 0);
        return nullptr;
    }
    // The machine computes the value, so a constant's prototype no longer is that value.
    result->CopyFrom(*operand);
    result->flags &= ~ZUNTypeFlag::Constant;
    return nullptr;
}

// The class's operator function for the code. A script class's function is called; a
// native class's only types the result, the built-in code doing the work.
const char* ZUNCompiler::CallUnaryOperatorFunction(ZUNExpressionValue* result, ZUNClassInfo* info,
                                                   ZUNExpressionValue* operand, int code,
                                                   bool* found) {
    ZUNTypeInfo selector;
    selector.SetPrototype(new ZUNInteger(kPostfixSelector));
    EPtrArray arguments;
    if (IsPostfix(code))
        arguments.Add(&selector);
    EPtrArray candidates;
    *found = info->FindUnaryOperator(&candidates, code, arguments);
    if (!*found)
        return candidates.GetCount() > 1 ? kAmbiguousUnary : nullptr;
    auto* function = static_cast<ZUNFunctionInfo*>(candidates.GetAt(0));
    if (info->IsNative()) {
        result->CopyFrom(function->GetReturnType());
        return nullptr;
    }
    const ZUNTypeInfo* argument = IsPostfix(code) ? &selector : nullptr;
    // An object-mode operand is on the stack already; the selector joins it there.
    if (argument && !codegen.naked)
        codegen.EmitLoadInteger(kPostfixSelector);
    return CallOperatorFunction(result, info, operand, function, argument);
}

// x += d on the variable, the step d being the pointee's naked size for a pointer. A
// postfix form answers a copy of the old value.
const char* ZUNCompiler::CompileIncrement(ZUNExpressionValue* result, ZUNExpressionValue* operand,
                                          int code) {
    if (!IsBoundReference(operand->prototype))
        return kNotAVariable;
    ZUNObject* base = operand->GetBaseType();
    std::int32_t step = 1;
    if (IsType(base, typePointer)) {
        std::int32_t slots = 0;
        if (const char* message = GetNakedLayoutOf(&step, &slots, operand->GetPointeeType()))
            return message;
    }
    if (IsDecrement(code))
        step = -step;
    if (codegen.naked)
        return CompileNakedIncrement(result, operand, code, step);
    if (IsPostfix(code)) {
        codegen.EmitLoadStackEntry(0);
        EmitSpecialOperation(exDuplicate);
        codegen.EmitSwap(0, 1);
    }
    codegen.EmitLoadInteger(step);
    codegen.EmitStore(binaryAdd);
    if (IsPostfix(code))
        codegen.EmitFreeTop();
    result->CopyFrom(*operand);
    return nullptr;
}

// The value is loaded, stepped and stored back; the answer (the new value, or the old one
// for a postfix form) takes a fresh temporary once the working ones are given back.
const char* ZUNCompiler::CompileNakedIncrement(ZUNExpressionValue* result,
                                               ZUNExpressionValue* operand, int code,
                                               std::int32_t step) {
    std::int32_t value = codegen.AllocateRegister();
    const std::int32_t loadedInto = value;
    codegen.ReportEncoder(codegen.target->EmitLoadFromValue(&value, *operand, false, 0));
    if (value != loadedInto) {
        codegen.ReportEncoder(codegen.target->EmitMove(loadedInto, value));
        value = loadedInto;
    }
    std::int32_t stepped = IsPostfix(code) ? codegen.AllocateRegister() : value;
    if (IsType(operand->GetBaseType(), typeReal))
        EmitRealStep(stepped, value, step);
    else
        codegen.ReportEncoder(codegen.target->EmitAddImmediate(stepped, value, step));
    codegen.EmitNativeStoreToValue(&stepped, *operand, false, 0);
    if (IsPostfix(code))
        codegen.FreeRegister();
    codegen.FreeRegister();
    codegen.FreeValueRegister(*operand);
    const int answer = codegen.AllocateRegister();
    if (answer != value)
        codegen.ReportEncoder(codegen.target->EmitMove(answer, value));
    ZUNExpressionValue located(*operand);
    result->SetBaseTypeOf(located);
    result->SetRegister(answer);
    return nullptr;
}

// A Real steps by 1.0: an integer add would change its bits, not its value.
void ZUNCompiler::EmitRealStep(int stepped, int value, std::int32_t step) {
    if (stepped != value)
        codegen.ReportEncoder(codegen.target->EmitMove(stepped, value));
    const std::uint8_t opcode = step > 0 ? v2RealAdd : v2RealSubtract;
    codegen.ReportEncoder(codegen.target->EmitTwoRegisters(opcode, stepped, v2ConstantRealOne));
}

const char* ZUNCompiler::CompileNakedUnary(ZUNExpressionValue* result, ZUNExpressionValue* operand,
                                           int code) {
    ZUNExpressionValue copy(*operand);
    while (IsBoundReference(copy.prototype))
        codegen.LoadPointerTarget(&copy, kAnyRegister);
    if (!copy.IsInRegister() && !copy.hasAddress)
        return FoldNakedUnary(result, copy, code);
    codegen.LoadValueToRegister(&copy);
    const int reg = copy.GetRegister();
    ZUNObject* base = copy.GetBaseType();
    result->SetBaseTypeOf(copy);
    if (IsType(base, typeInteger)) {
        if (code == unaryNegate)
            codegen.ReportEncoder(codegen.target->EmitOneRegister(v2Negate, reg));
        else if (code == unaryNot)
            codegen.ReportEncoder(codegen.target->EmitOneRegister(v2Not, reg));
        else if (code == unaryLogicalNot)
            codegen.ReportEncoder(codegen.target->EmitCompareEqual(reg, v2ConstantZero));
        else if (code != unaryPlus)
            return ZUNMessage(ZUNMessageId::IntegerElementUnary);
        if (code == unaryLogicalNot)
            result->SetType(NewBoolean(), 0);
    } else if (IsType(base, typeReal)) {
        if (code == unaryNegate)
            codegen.ReportEncoder(codegen.target->EmitOneRegister(v2RealNegate, reg));
        else if (code != unaryPlus)
            return ZUNMessage(ZUNMessageId::RealElementUnary);
    } else {
        return kNakedUndefined;
    }
    result->SetRegister(reg);
    return nullptr;
}

// A constant folds through its own unary operation and stays a constant.
const char* ZUNCompiler::FoldNakedUnary(ZUNExpressionValue* result, ZUNExpressionValue& constant,
                                        int code) {
    ZUNObject* value = constant.prototype;
    if (!value)
        return kUnaryOnVoidConstant;
    if (const char* message = value->UnaryOperate(&context, code))
        return message;
    ZUNObject* promoted = value->promotedResult;
    value->promotedResult = nullptr;
    result->SetType(CloneObject(promoted ? promoted : value), ZUNTypeFlag::Constant);
    if (promoted)
        context.ReleaseObject(promoted);
    return nullptr;
}
