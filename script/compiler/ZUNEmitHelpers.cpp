// The helpers the statement and expression compilers write code through. In naked mode
// "push" is a new temporary register; in object mode the machine's object stack.
#include "script/compiler/ZUNCompiler.h"

#include "script/runtime/object/ZUNMessages.h"

#include <limits>

namespace {

constexpr std::int64_t kLargestInt32Load = std::numeric_limits<std::int32_t>::max();
constexpr std::uint8_t kSwapSelector = 0;
constexpr std::uint8_t kClassIndexType = 9;
constexpr std::uint32_t kDisplacementBytes = 4;

} // namespace

void ZUNCompiler::BeginObjectLoad(std::uint8_t storageClass, std::uint8_t kind) {
    codeTarget->BeginInstruction(opLoad);
    const std::uint8_t operands[] = {storageClass, kind};
    codeTarget->WriteBytes(operands, sizeof operands);
}

// Within ±2147483647 a 32-bit Integer operand; -2147483648 and beyond the whole 64 bits.
void ZUNCompiler::EmitLoadInteger(std::int64_t value) {
    if (nakedMode) {
        codeTarget->EmitLoadImmediate(AllocateRegister(), value);
        return;
    }
    if (value >= -kLargestInt32Load && value <= kLargestInt32Load) {
        BeginObjectLoad(storageNothing, typeInteger);
        codeTarget->WriteInt32(std::int32_t(value));
    } else {
        BeginObjectLoad(storageNothing, typeInt64);
        codeTarget->WriteInt64(value);
    }
}

void ZUNCompiler::EmitLoadReal(std::int64_t bits) {
    if (nakedMode) {
        codeTarget->EmitLoadRealImmediate(AllocateRegister(), bits);
        return;
    }
    BeginObjectLoad(storageNothing, typeReal);
    codeTarget->WriteInt64(bits);
}

void ZUNCompiler::EmitLoadString(const char16_t* text) {
    if (nakedMode) {
        codeTarget->EmitLoadStringAddress(AllocateRegister(), text);
        return;
    }
    BeginObjectLoad(storageNothing, typeString);
    codeTarget->WriteStringOperand(text ? text : u"");
}

void ZUNCompiler::EmitLoadDefault(std::uint8_t typeCode) {
    BeginObjectLoad(storageNothing, typeCode);
}

const char* ZUNCompiler::EmitLoadClassObject(const char16_t* className) {
    const int index = targetImage ? targetImage->FindClassInfoIndex(className) : -1;
    if (index < 0)
        return ZUNMessage(ZUNMessageId::ConstructedClassMissing);
    BeginObjectLoad(storageNothing, kClassIndexType);
    codeTarget->WriteClassIndex(std::uint32_t(index));
    return nullptr;
}

void ZUNCompiler::EmitLoadFunctionAddress(const char16_t* functionName) {
    if (nakedMode) {
        codeTarget->EmitLoadFunctionAddress(AllocateRegister(), functionName);
        codeTarget->lastOpcode = ZUN_NO_LAST_OPCODE;
        return;
    }
    BeginObjectLoad(storageNothing, typeInt64);
    codeTarget->WriteFunctionAddress(functionName);
    codeTarget->WriteInt32(std::int32_t(ZUN_CODE_SEGMENT_WORD));
}

void ZUNCompiler::EmitLoadStackEntry(int placesBelowTop) {
    if (nakedMode) {
        const int source = GetStackRegister(placesBelowTop);
        ReportEncoder(codeTarget->EmitMove(AllocateRegister(), source));
        return;
    }
    EmitLoadVariable(storageStack, -placesBelowTop - 1);
}

void ZUNCompiler::EmitLoadVariable(std::uint8_t storageClass, std::int32_t index) {
    BeginObjectLoad(storageClass, accessIndex);
    codeTarget->WriteInt32(index);
}

void ZUNCompiler::EmitLoadStringOperand(std::uint8_t storageClass, const char16_t* text) {
    BeginObjectLoad(storageClass, accessName);
    codeTarget->WriteStringOperand(text ? text : u"");
}

void ZUNCompiler::EmitFreeTop() {
    if (nakedMode)
        FreeRegister();
    else
        codeTarget->BeginInstruction(opFree);
}

void ZUNCompiler::EmitFreeValue(const ZUNTypeInfo& value) {
    if (nakedMode)
        FreeValueRegister(value);
    else if (value.prototype)
        codeTarget->BeginInstruction(opFree);
}

void ZUNCompiler::EmitPointerOffset(std::int32_t offset) {
    if (nakedMode) {
        const int top = GetStackRegister(0);
        ReportEncoder(codeTarget->EmitAddImmediate(top, top, offset));
        return;
    }
    codeTarget->BeginInstruction(opPointerOffset);
    codeTarget->WriteInt32(offset);
}

void ZUNCompiler::EmitPointerAddressPop() {
    if (!nakedMode)
        codeTarget->BeginInstruction(opPointerAddressPop);
}

void ZUNCompiler::EmitReference(std::uint8_t typeCode) {
    if (nakedMode)
        return;
    codeTarget->BeginInstruction(opReference);
    codeTarget->WriteByte(typeCode);
}

void ZUNCompiler::EmitStore(std::uint8_t operation) {
    codeTarget->BeginInstruction(opStore);
    codeTarget->WriteByte(operation);
}

void ZUNCompiler::EmitOperate(std::uint8_t operation) {
    codeTarget->BeginInstruction(opOperate);
    codeTarget->WriteByte(operation);
}

void ZUNCompiler::EmitCompare(std::uint8_t comparison) {
    codeTarget->BeginInstruction(opCompare);
    codeTarget->WriteByte(comparison);
}

void ZUNCompiler::EmitSwap(std::int32_t a, std::int32_t b) {
    codeTarget->BeginInstruction(opSwap);
    codeTarget->WriteByte(kSwapSelector);
    codeTarget->WriteInt32(a);
    codeTarget->WriteInt32(b);
}

std::uint32_t ZUNCompiler::EmitJump() {
    if (nakedMode)
        return codeTarget->EmitJump(0);
    codeTarget->FlushRegisterCache();
    codeTarget->BeginInstruction(opJump);
    const std::uint32_t position = GetCodePosition();
    codeTarget->WriteInt32(0);
    return position;
}

void ZUNCompiler::EmitJumpTo(std::uint32_t target) {
    PatchJump(EmitJump(), target);
}

// In naked mode the tested register is consumed whatever keep asks: the branch reads it.
std::uint32_t ZUNCompiler::EmitConditionalJump(bool jumpIfTrue, bool keep) {
    if (nakedMode) {
        const int tested = GetStackRegister(0);
        const std::uint32_t position = jumpIfTrue ? codeTarget->EmitJumpIfTrue(tested, 0)
                                                  : codeTarget->EmitJumpIfFalse(tested, 0);
        FreeRegister();
        return position;
    }
    codeTarget->FlushRegisterCache();
    codeTarget->BeginInstruction(opConditionalJump);
    codeTarget->WriteByte(
        std::uint8_t((jumpIfTrue ? ZUN_JUMP_WHEN_TRUE : 0) | (keep ? ZUN_JUMP_KEEPS_VALUE : 0)));
    const std::uint32_t position = GetCodePosition();
    codeTarget->WriteInt32(0);
    return position;
}

void ZUNCompiler::EmitConditionalJumpTo(std::uint32_t target, bool jumpIfTrue, bool keep) {
    PatchJump(EmitConditionalJump(jumpIfTrue, keep), target);
}

// Every jump the helpers write ends with its displacement, which counts from there.
void ZUNCompiler::PatchJump(std::uint32_t patchPosition, std::uint32_t target) {
    const std::int64_t displacement =
        std::int64_t(target) - std::int64_t(patchPosition) - kDisplacementBytes;
    codeTarget->PatchInt32(patchPosition, std::int32_t(displacement));
}

int ZUNCompiler::EmitNativeLoadStore(const ZUNLoadStoreRequest& request) {
    return ReportEncoder(codeTarget->EmitLoadStore(request));
}

int ZUNCompiler::EmitNativeLoadFromValue(std::int32_t* reg, const ZUNTypeInfo& value,
                                         bool keepReference, std::int32_t extraDisplacement) {
    return ReportEncoder(
        codeTarget->EmitLoadFromValue(reg, value, keepReference, extraDisplacement));
}

int ZUNCompiler::EmitNativeStoreToValue(std::int32_t* reg, const ZUNTypeInfo& value,
                                        bool keepReference, std::int32_t extraDisplacement) {
    return ReportEncoder(
        codeTarget->EmitStoreToValue(reg, value, keepReference, extraDisplacement));
}

int ZUNCompiler::EmitNativeLoadStoreFrame(const ZUNLoadStoreRequest& request) {
    return ReportEncoder(codeTarget->EmitFrameLoadStore(request));
}
