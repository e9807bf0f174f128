// The helpers the statement and expression compilers write code through. In naked mode
// "push" is a new temporary register; in object mode the machine's object stack.
#include "script/compiler/ZUNCodeGenerator.h"

#include "script/runtime/object/ZUNMessages.h"

#include <limits>

namespace {

constexpr std::int64_t kLargestInt32Load = std::numeric_limits<std::int32_t>::max();
constexpr std::uint8_t kSwapSelector = 0;
constexpr std::uint8_t kClassIndexType = 9;
// The size of the displacement word itself: PatchJump is given the word's start, while the
// displacement counts from its end.
constexpr std::uint32_t kDisplacementBytes = 4;

} // namespace

// Writes the opcode and two bytes and leaves the instruction open. The caller must write the
// operand that belongs to the kind straight after, or nothing, as EmitLoadDefault does. With
// storageNothing the second byte is a type code, with the variable forms an access kind.
void ZUNCodeGenerator::BeginObjectLoad(std::uint8_t storageClass, std::uint8_t kind) {
    target->BeginInstruction(opLoad);
    const std::uint8_t operands[] = {storageClass, kind};
    target->WriteBytes(operands, sizeof operands);
}

// Within ±2147483647 a 32-bit Integer operand; -2147483648 and beyond the whole 64 bits.
void ZUNCodeGenerator::EmitLoadInteger(std::int64_t value) {
    if (naked) {
        target->EmitLoadImmediate(AllocateRegister(), value);
        return;
    }
    // The short form takes 7 bytes, the long one 11: 2147483647 is written as an Integer operand,
    // 2147483648 as a 64-bit one.
    if (value >= -kLargestInt32Load && value <= kLargestInt32Load) {
        BeginObjectLoad(storageNothing, typeInteger);
        target->WriteInt32(std::int32_t(value));
    } else {
        BeginObjectLoad(storageNothing, typeInt64);
        target->WriteInt64(value);
    }
}

// The value comes as its bit pattern and is passed on unconverted, so there is no shorter form for
// small numbers as there is for integers.
void ZUNCodeGenerator::EmitLoadReal(std::int64_t bits) {
    if (naked) {
        target->EmitLoadRealImmediate(AllocateRegister(), bits);
        return;
    }
    BeginObjectLoad(storageNothing, typeReal);
    target->WriteInt64(bits);
}

void ZUNCodeGenerator::EmitLoadString(const char16_t* text) {
    if (naked) {
        target->EmitLoadStringAddress(AllocateRegister(), text);
        return;
    }
    BeginObjectLoad(storageNothing, typeString);
    // WriteStringOperand takes a string view, which cannot be made from a null pointer, so null is
    // written as the empty text.
    target->WriteStringOperand(text ? text : u"");
}

void ZUNCodeGenerator::EmitLoadDefault(std::uint8_t typeCode) {
    BeginObjectLoad(storageNothing, typeCode);
}

void ZUNCodeGenerator::EmitLoadClassIndex(std::uint32_t index) {
    BeginObjectLoad(storageNothing, kClassIndexType);
    // WriteClassIndex also records where the index stands, which a plain WriteInt32 would not do.
    target->WriteClassIndex(index);
}

void ZUNCodeGenerator::EmitLoadFunctionAddress(const char16_t* functionName) {
    if (naked) {
        target->EmitLoadFunctionAddress(AllocateRegister(), functionName);
        // Takes the load off the record, so that a later encoder does not find it as the preceding
        // native instruction.
        target->lastOpcode = ZUN_NO_LAST_OPCODE;
        return;
    }
    BeginObjectLoad(storageNothing, typeInt64);
    // The two words make one little-endian 64-bit operand: the low half is zero until the linker
    // fills in the address, the high half is the code segment. Their order must stay.
    target->WriteFunctionAddress(functionName);
    target->WriteInt32(std::int32_t(ZUN_CODE_SEGMENT_WORD));
}

void ZUNCodeGenerator::EmitLoadStackEntry(int placesBelowTop) {
    if (naked) {
        // Looked up before AllocateRegister, because the new register becomes the top and would
        // shift the count of places.
        const int source = GetStackRegister(placesBelowTop);
        ReportEncoder(target->EmitMove(AllocateRegister(), source));
        return;
    }
    // Stack entries are indexed from -1 at the top downwards: 0 places below gives -1, 2 places
    // below gives -3.
    EmitLoadVariable(storageStack, -placesBelowTop - 1);
}

void ZUNCodeGenerator::EmitLoadVariable(std::uint8_t storageClass, std::int32_t index) {
    BeginObjectLoad(storageClass, accessIndex);
    target->WriteInt32(index);
}

void ZUNCodeGenerator::EmitLoadStringOperand(std::uint8_t storageClass, const char16_t* text) {
    BeginObjectLoad(storageClass, accessName);
    target->WriteStringOperand(text ? text : u"");
}

void ZUNCodeGenerator::EmitFreeTop() {
    if (naked)
        FreeRegister();
    else
        target->BeginInstruction(opFree);
}

// In object mode a value without a prototype gets no opFree at all, unlike in EmitFreeTop, which
// writes one unconditionally.
void ZUNCodeGenerator::EmitFreeValue(const ZUNTypeInfo& value) {
    if (naked)
        FreeValueRegister(value);
    else if (value.prototype)
        target->BeginInstruction(opFree);
}

void ZUNCodeGenerator::EmitPointerOffset(std::int32_t offset) {
    if (naked) {
        const int top = GetStackRegister(0);
        // Source and destination are the same register, so the pointer changes in place and no
        // temporary is taken or freed.
        ReportEncoder(target->EmitAddImmediate(top, top, offset));
        return;
    }
    target->BeginInstruction(opPointerOffset);
    target->WriteInt32(offset);
}

void ZUNCodeGenerator::EmitPointerAddressPop() {
    if (!naked)
        target->BeginInstruction(opPointerAddressPop);
}

void ZUNCodeGenerator::EmitReference(std::uint8_t typeCode) {
    if (naked)
        return;
    target->BeginInstruction(opReference);
    target->WriteByte(typeCode);
}

void ZUNCodeGenerator::EmitStore(std::uint8_t operation) {
    target->BeginInstruction(opStore);
    target->WriteByte(operation);
}

void ZUNCodeGenerator::EmitOperate(std::uint8_t operation) {
    target->BeginInstruction(opOperate);
    target->WriteByte(operation);
}

void ZUNCodeGenerator::EmitCompare(std::uint8_t comparison) {
    target->BeginInstruction(opCompare);
    target->WriteByte(comparison);
}

void ZUNCodeGenerator::EmitSwap(std::int32_t a, std::int32_t b) {
    target->BeginInstruction(opSwap);
    target->WriteByte(kSwapSelector);
    target->WriteInt32(a);
    target->WriteInt32(b);
}

// Answers the position of the displacement, not of the opcode. A caller with a forward target
// keeps it and hands it to PatchJump once the target is known.
std::uint32_t ZUNCodeGenerator::EmitJump() {
    if (naked)
        return target->EmitJump(0);
    // Flushed before the opcode is written, so that nothing the flush may write can fall between
    // the opcode and its operand.
    target->FlushRegisterCache();
    target->BeginInstruction(opJump);
    const std::uint32_t position = GetCodePosition();
    target->WriteInt32(0);
    return position;
}

void ZUNCodeGenerator::EmitJumpTo(std::uint32_t position) {
    PatchJump(EmitJump(), position);
}

// In naked mode the tested register is consumed whatever keep asks: the branch reads it.
std::uint32_t ZUNCodeGenerator::EmitConditionalJump(bool jumpIfTrue, bool keep) {
    if (naked) {
        const int tested = GetStackRegister(0);
        const std::uint32_t position =
            jumpIfTrue ? target->EmitJumpIfTrue(tested, 0) : target->EmitJumpIfFalse(tested, 0);
        // Freed only after the branch has been encoded with its number; the position to patch is
        // already saved.
        FreeRegister();
        return position;
    }
    target->FlushRegisterCache();
    target->BeginInstruction(opConditionalJump);
    target->WriteByte(
        std::uint8_t((jumpIfTrue ? ZUN_JUMP_WHEN_TRUE : 0) | (keep ? ZUN_JUMP_KEEPS_VALUE : 0)));
    // Taken after the flags byte: with the opcode at 100 and the flags at 101, the word to patch
    // is at 102.
    const std::uint32_t position = GetCodePosition();
    target->WriteInt32(0);
    return position;
}

void ZUNCodeGenerator::EmitConditionalJumpTo(std::uint32_t position, bool jumpIfTrue, bool keep) {
    PatchJump(EmitConditionalJump(jumpIfTrue, keep), position);
}

// Every jump the helpers write ends with its displacement, which counts from there.
void ZUNCodeGenerator::PatchJump(std::uint32_t patchPosition, std::uint32_t position) {
    // Worked out in signed 64 bits so that backward jumps come out negative. For a word at 101,
    // target 40 gives 40 - 101 - 4 = -65, and target 150 gives 45.
    const std::int64_t displacement =
        std::int64_t(position) - std::int64_t(patchPosition) - kDisplacementBytes;
    target->PatchInt32(patchPosition, std::int32_t(displacement));
}

int ZUNCodeGenerator::EmitNativeLoadStore(const ZUNLoadStoreRequest& request) {
    return ReportEncoder(target->EmitLoadStore(request));
}

int ZUNCodeGenerator::EmitNativeLoadFromValue(std::int32_t* reg, const ZUNTypeInfo& value,
                                              bool keepReference, std::int32_t extraDisplacement) {
    return ReportEncoder(target->EmitLoadFromValue(reg, value, keepReference, extraDisplacement));
}

int ZUNCodeGenerator::EmitNativeStoreToValue(std::int32_t* reg, const ZUNTypeInfo& value,
                                             bool keepReference, std::int32_t extraDisplacement) {
    return ReportEncoder(target->EmitStoreToValue(reg, value, keepReference, extraDisplacement));
}

// A load may be served from the register cache and leave another register number in the request's
// dataRegister, so callers must read it again afterwards.
int ZUNCodeGenerator::EmitNativeLoadStoreFrame(const ZUNLoadStoreRequest& request) {
    return ReportEncoder(target->EmitFrameLoadStore(request));
}
