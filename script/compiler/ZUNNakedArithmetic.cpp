// Integer and Real operators in naked registers, with folding of constant operands and
// cheaper forms for a constant on one side, and the scaled arithmetic of pointers.
// Constants fold through the value types' own operations, so that what the compiler folds
// and what the machine computes agree.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

#include <limits>
#include <utility>

using namespace compilertext;

namespace {

constexpr int kWordBits = 64;
constexpr int kSignShift = kWordBits - 1;
constexpr std::uint64_t kSignBit = 0x8000000000000000ull;
constexpr int kLastIntegerOpcodeCode = binaryXor;
constexpr int kLastRealOpcodeCode = binaryDivide;
// Index scales of an address: 1, 2, 4 and 8.
constexpr int kLargestIndexExponent = 3;

bool IsNumber(ZUNObject* object) {
    return IsType(object, typeInteger) || IsType(object, typeReal);
}

bool FitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

bool IsSignedInteger(ZUNObject* base) {
    return (static_cast<ZUNInteger*>(base)->mask & kSignBit) != 0;
}

// A constant waits unloaded: neither in a register nor an address.
bool IsPendingConstant(const ZUNTypeInfo& value) {
    return !value.inRegister && !value.hasAddress;
}

std::int64_t ConstantValue(const ZUNTypeInfo& value) {
    return static_cast<ZUNInteger*>(value.GetBaseType())->value;
}

// The value's type and flags at a new place: a register result is never a constant.
void PlaceResult(ZUNExpressionValue* result, const ZUNTypeInfo& type, int reg) {
    result->SetType(CloneObject(type.prototype), type.flags & ~ZUNTypeFlag::Constant);
    result->SetRegister(reg);
}

// The multiplication by a scale wraps over 64 bits as the machine's does.
std::int64_t WrappingProduct(std::int64_t a, std::int64_t b) {
    return std::int64_t(std::uint64_t(a) * std::uint64_t(b));
}

} // namespace

void ZUNCompiler::LoadThroughEveryReference(ZUNTypeInfo* value) {
    if (!codegen.naked)
        return;
    while (IsBoundReference(value->prototype))
        codegen.LoadPointerTarget(value, -1);
}

// Shifts by a constant count: the machine reads the count's byte unsigned, as the Integer's
// own shift does, so a negative count shifts everything out.
void ZUNCompiler::EmitShiftByConstant(std::uint8_t opcode, int reg, std::int64_t count) {
    if (count != 0)
        codegen.ReportEncoder(codegen.target->EmitShiftImmediate(opcode, reg, reg, int(count)));
}

// Both operands are constants: the operation runs on the left value. Registers hold 64 bits
// whatever the type, so an Integer folds in 64 bits too (a truth value or an Int8 would
// otherwise cut what the machine keeps).
const char* ZUNCompiler::FoldArithmetic(ZUNExpressionValue* result, const ZUNTypeInfo& left,
                                        const ZUNTypeInfo& right, int code) {
    ZUNObject* base = left.GetBaseType();
    ZUNObject* folded =
        IsType(base, typeInteger)
            ? new ZUNInteger(static_cast<ZUNInteger*>(base)->value, ZUNIntegerMask::Integer)
            : CloneObject(base);
    ZUNObject* operand = right.GetBaseType();
    const char* message =
        IsType(folded, typeReal)
            ? static_cast<ZUNReal*>(folded)->ApplyOperator(&context, code, operand)
            : static_cast<ZUNInteger*>(folded)->ApplyOperator(&context, code, operand);
    if (message) {
        delete folded;
        return message;
    }
    if (ZUNObject* promoted = std::exchange(folded->promotedResult, nullptr)) {
        delete folded;
        folded = promoted;
    }
    result->SetType(folded, ZUNTypeFlag::Constant);
    return nullptr;
}

// Both operands as values, no references: Integers, or Reals when either is one.
const char* ZUNCompiler::LoadNakedNumbers(ZUNExpressionValue* left, ZUNExpressionValue* right) {
    LoadThroughEveryReference(left);
    LoadThroughEveryReference(right);
    if (!IsNumber(left->GetBaseType()) || !IsNumber(right->GetBaseType()))
        return kNotNumbers;
    if (IsType(left->GetBaseType(), typeReal) || IsType(right->GetBaseType(), typeReal)) {
        codegen.ConvertToNakedReal(left);
        codegen.ConvertToNakedReal(right);
    }
    return nullptr;
}

const char* ZUNCompiler::CompileNakedArithmetic(ZUNExpressionValue* result,
                                                ZUNExpressionValue* left, ZUNExpressionValue* right,
                                                int code) {
    ZUNExpressionValue x(*left);
    ZUNExpressionValue y(*right);
    if (const char* message = LoadNakedNumbers(&x, &y))
        return message;
    const bool leftConstant = IsPendingConstant(x);
    const bool rightConstant = IsPendingConstant(y);
    if (leftConstant && rightConstant)
        return FoldArithmetic(result, x, y, code);
    if (IsType(x.GetBaseType(), typeInteger) && leftConstant != rightConstant) {
        codegen.LoadValueToRegister(leftConstant ? &y : &x);
        if (CompileConstantOperand(result, x, y, code))
            return nullptr;
    }
    codegen.LoadValueToRegister(&x);
    codegen.LoadValueToRegister(&y);
    return EmitNakedArithmetic(result, &x, &y, code);
}

// The cheaper forms for an Integer operation with one constant operand; false when none
// applies and the operation goes through two registers.
bool ZUNCompiler::CompileConstantOperand(ZUNExpressionValue* result, const ZUNTypeInfo& left,
                                         const ZUNTypeInfo& right, int code) {
    const bool rightConstant = IsPendingConstant(right);
    const ZUNTypeInfo& variable = rightConstant ? left : right;
    const std::int64_t v = ConstantValue(rightConstant ? right : left);
    const int reg = variable.registerNumber;
    ZUNExecutionImageCompiler& emit = *codegen.target;
    if (code == binaryAdd || code == binaryMultiply) {
        const int exponent = GetPowerOfTwoExponent(v);
        if (FitsInt32(v))
            codegen.ReportEncoder(code == binaryAdd
                                      ? emit.EmitAddImmediate(reg, reg, std::int32_t(v))
                                      : emit.EmitMultiplyImmediate(reg, reg, std::int32_t(v)));
        else if (code == binaryMultiply && exponent > 0)
            codegen.ReportEncoder(emit.EmitShiftLeft(reg, reg, exponent));
        else
            return false;
        PlaceResult(result, left, reg);
        return true;
    }
    if (!rightConstant)
        return false;
    const bool isSigned = IsSignedInteger(left.GetBaseType());
    const int exponent = GetPowerOfTwoExponent(v);
    if (code == binaryDivide && exponent >= 0)
        EmitDivideByPowerOfTwo(reg, exponent, isSigned);
    else if (code == binaryModulo && exponent >= 0)
        EmitModuloByPowerOfTwo(reg, exponent, isSigned);
    else if (code == binaryShiftLeft && v >= INT8_MIN && v <= INT8_MAX)
        EmitShiftByConstant(v2ShiftLeftBy, reg, v);
    else if (code == binaryShiftRight && v >= INT8_MIN && v <= INT8_MAX)
        EmitShiftByConstant(isSigned ? v2ShiftRightBy : v2ShiftRightLogicalBy, reg, v);
    else
        return false;
    PlaceResult(result, left, reg);
    return true;
}

// A negative dividend is biased by 2^k - 1 first, so that the shift rounds toward zero.
void ZUNCompiler::EmitDivideByPowerOfTwo(int reg, int exponent, bool isSigned) {
    ZUNExecutionImageCompiler& code = *codegen.target;
    if (isSigned) {
        const int bias = codegen.AllocateRegister();
        codegen.ReportEncoder(code.EmitShiftRightArithmetic(bias, reg, kSignShift));
        codegen.ReportEncoder(code.EmitShiftRightLogical(bias, bias, kWordBits - exponent));
        codegen.ReportEncoder(code.EmitAdd(reg, bias));
        codegen.FreeRegister();
    }
    codegen.ReportEncoder(code.EmitShiftRightArithmetic(reg, reg, exponent));
}

// The remainder takes the dividend's sign: a negative dividend is made positive, masked
// and negated back (t is 0 or -1, so (x + t) ^ t is |x|).
void ZUNCompiler::EmitModuloByPowerOfTwo(int reg, int exponent, bool isSigned) {
    ZUNExecutionImageCompiler& code = *codegen.target;
    if (!isSigned) {
        const int mask = codegen.AllocateRegister();
        codegen.ReportEncoder(
            code.EmitShiftRightLogical(mask, v2ConstantFill, kWordBits - exponent));
        codegen.ReportEncoder(code.EmitAnd(reg, mask));
        codegen.FreeRegister();
        return;
    }
    const int sign = codegen.AllocateRegister();
    const int mask = codegen.AllocateRegister();
    codegen.ReportEncoder(code.EmitShiftRightArithmetic(sign, reg, kSignShift));
    codegen.ReportEncoder(code.EmitShiftRightLogical(mask, v2ConstantFill, kWordBits - exponent));
    codegen.ReportEncoder(code.EmitAdd(reg, sign));
    codegen.ReportEncoder(code.EmitXor(reg, sign));
    codegen.ReportEncoder(code.EmitAnd(reg, mask));
    codegen.ReportEncoder(code.EmitAdd(reg, sign));
    codegen.ReportEncoder(code.EmitXor(reg, sign));
    codegen.FreeRegister();
    codegen.FreeRegister();
}

// The opcode of l op= r for the left operand's type, or 0 with the message.
std::uint8_t ZUNCompiler::NakedArithmeticOpcode(const ZUNTypeInfo& left, int code,
                                                const char** message) {
    ZUNObject* base = left.GetBaseType();
    if (IsType(base, typeInteger)) {
        if (code >= binaryAdd && code <= kLastIntegerOpcodeCode)
            return std::uint8_t(v2Add + code);
        if (code == binaryShiftRight)
            return IsSignedInteger(base) ? v2ShiftRight : v2ShiftRightLogical;
        if (code == binaryShiftLeft)
            return v2ShiftLeft;
        *message = kUndefinedInteger;
    } else if (IsType(base, typeReal)) {
        if (code >= binaryAdd && code <= kLastRealOpcodeCode)
            return std::uint8_t(v2RealAdd + code);
        *message = kUndefinedReal;
    } else {
        *message = kUndefinedOperation;
    }
    return 0;
}

const char* ZUNCompiler::EmitNakedArithmetic(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                             ZUNExpressionValue* right, int code) {
    const char* message = nullptr;
    const std::uint8_t opcode = NakedArithmeticOpcode(*left, code, &message);
    if (message)
        return message;
    const int l = left->registerNumber;
    const int r = right->registerNumber;
    codegen.ReportEncoder(codegen.target->EmitTwoRegisters(opcode, l, r));
    PlaceResult(result, *left, MoveToLowerRegister(l, r));
    return nullptr;
}

// The result computed in l goes to the lower of l and r; the top temporary is released.
int ZUNCompiler::MoveToLowerRegister(int l, int r) {
    if (r < l)
        codegen.ReportEncoder(codegen.target->EmitMove(r, l));
    codegen.FreeRegister();
    return r < l ? r : l;
}

const char* ZUNCompiler::CompilePointerArithmetic(ZUNExpressionValue* result,
                                                  ZUNExpressionValue* pointer,
                                                  ZUNExpressionValue* integer, int code,
                                                  std::uint8_t opcode) {
    if (code != binaryAdd && code != binarySubtract)
        return kBadPointerOperator;
    if (!IsType(integer->GetBaseType(), typeInteger))
        return kPointerOperandNotInteger;
    std::int32_t size = 0;
    std::int32_t slots = 0;
    if (const char* message = GetNakedLayoutOf(&size, &slots, pointer->GetPointeeType()))
        return message;
    if (codegen.naked)
        return EmitNakedPointerAdd(result, pointer, integer, code == binarySubtract ? -size : size);
    if (size != 1) {
        codegen.EmitLoadInteger(size);
        codegen.EmitOperate(binaryMultiply);
    }
    if (opcode == opOperate)
        codegen.EmitOperate(std::uint8_t(code));
    else
        codegen.EmitStore(std::uint8_t(code));
    result->SetType(CloneObject(pointer->GetBaseType()), pointer->flags & ~ZUNTypeFlag::Constant);
    return nullptr;
}

const char* ZUNCompiler::EmitNakedPointerAdd(ZUNExpressionValue* result,
                                             ZUNExpressionValue* pointer,
                                             ZUNExpressionValue* integer, std::int32_t scale) {
    ZUNExpressionValue p(*pointer);
    ZUNExpressionValue n(*integer);
    LoadThroughEveryReference(&p);
    LoadThroughEveryReference(&n);
    if (n.inRegister || n.hasAddress) {
        codegen.LoadValueToRegister(&n);
        AddScaledRegister(&p, n.registerNumber, scale);
    } else {
        AddScaledConstant(&p, WrappingProduct(scale, ConstantValue(n)));
    }
    result->CopyFrom(p);
    result->flags &= ~ZUNTypeFlag::Constant;
    return nullptr;
}

// An address not yet computed takes the register as its index where the scale allows;
// otherwise the pointer is loaded and the scaled register added.
void ZUNCompiler::AddScaledRegister(ZUNExpressionValue* pointer, int reg, std::int32_t scale) {
    ZUNExecutionImageCompiler& code = *codegen.target;
    if (pointer->hasAddress && !pointer->inRegister && pointer->indexRegister < 0) {
        const int exponent = GetPowerOfTwoExponent(scale);
        if (exponent >= 0 && exponent <= kLargestIndexExponent) {
            pointer->scale = exponent;
        } else {
            codegen.ReportEncoder(code.EmitMultiplyImmediate(reg, reg, scale));
        }
        pointer->indexRegister = reg;
        // The index's temporary is where the address is computed.
        pointer->SetRegister(reg);
        return;
    }
    codegen.LoadValueToRegister(pointer);
    const int p = pointer->registerNumber;
    if (scale != 1)
        codegen.ReportEncoder(code.EmitMultiplyImmediate(reg, reg, scale));
    const int low = p < reg ? p : reg;
    const int high = p < reg ? reg : p;
    codegen.ReportEncoder(code.EmitAdd(low, high));
    codegen.FreeRegister();
    pointer->ClearAddress();
    pointer->SetRegister(low);
}

// A displacement that leaves 32 bits is added through a register, never cut.
void ZUNCompiler::AddScaledConstant(ZUNExpressionValue* pointer, std::int64_t offset) {
    if (pointer->hasAddress) {
        const std::int64_t displacement =
            std::int64_t(std::uint64_t(pointer->displacement) + std::uint64_t(offset));
        if (FitsInt32(displacement)) {
            pointer->displacement = std::int32_t(displacement);
            return;
        }
    }
    codegen.LoadValueToRegister(pointer);
    const int p = pointer->registerNumber;
    if (FitsInt32(offset)) {
        if (offset != 0)
            codegen.ReportEncoder(codegen.target->EmitAddImmediate(p, p, std::int32_t(offset)));
        return;
    }
    const int loaded = codegen.AllocateRegister();
    codegen.LoadIntegerConstantInto(loaded, offset);
    codegen.ReportEncoder(codegen.target->EmitAdd(p, loaded));
    codegen.FreeRegister();
}
