// The code of execution images: one stream that mixes object instructions (first byte
// below 0x80, on script objects) with native instructions of the register processor
// (first byte 0x80 and above). These tables are the one definition that the image, the
// compiler, the reverse assembler and the machine's decoder share. Operands are
// little-endian and unaligned; displacements count from the end of their instruction.
#pragma once

#include "script/runtime/object/ZUNObjectType.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Every object opcode, one row each in opcode order: X(name, mnemonic, operand bytes,
// handler, printer). The opcode is op<name>; operand bytes are -1 where they vary with the
// operands; the handler is the ZUNObjectInstructions function the machine runs, the printer
// the reverse assembler's step that lists the operands.
#define ZUN_OBJECT_OPCODES(X)                                                                      \
    X(New, "obj.new", -1, New, New)                                                                \
    X(Free, "obj.free", 0, Free, Plain)                                                            \
    X(Load, "obj.load", -1, Load, Load)                                                            \
    X(Store, "obj.store", 1, Store, Store)                                                         \
    X(Enter, "obj.enter", -1, Enter, Enter)                                                        \
    X(Leave, "obj.leave", 0, Leave, Plain)                                                         \
    X(Jump, "obj.jump", 4, Jump, Jump)                                                             \
    X(ConditionalJump, "obj.cjump", 5, ConditionalJump, ConditionalJump)                           \
    X(Call, "obj.call", -1, Call, Call)                                                            \
    X(Return, "obj.return", 1, Return, Return)                                                     \
    X(Element, "obj.element", -1, Element, Element)                                                \
    X(ElementPop, "obj.element.pop", 0, ElementPop, Plain)                                         \
    X(Operate, "obj.operate", 1, Operate, Operate)                                                 \
    X(UnaryOperate, "obj.operate", 1, UnaryOperate, UnaryOperate)                                  \
    X(Compare, "obj.compare", 1, Compare, Compare)                                                 \
    X(ExOperator, "obj.ex.operator", -1, ExOperator, ExOperator)                                   \
    X(ExOperate, "obj.ex.operate", -1, ExOperate, ExOperate)                                       \
    X(ExCall, "obj.ex.call", -1, ExCall, ExCall)                                                   \
    X(ExReturn, "obj.ex.return", 1, ExReturn, ByteOperand)                                         \
    X(CallMember, "obj.call.member", 12, CallMember, CallMember)                                   \
    X(CallNativeMember, "obj.call.native.member", 12, CallNativeMember, CallMember)                \
    X(Swap, "obj.swap", 9, Swap, Swap)                                                             \
    X(Buffer, "obj.buffer", 4, Buffer, WordOperand)                                                \
    X(BufferPop, "obj.buffer.pop", 0, BufferPop, Plain)                                            \
    X(PointerOffset, "obj.pointer.offset", 4, PointerOffset, WordOperand)                          \
    X(PointerAddressPop, "obj.pointer.address.pop", 0, PointerAddressPop, Plain)                   \
    X(Reference, "obj.reference", 1, Reference, ReferenceOf)                                       \
    X(ReferenceObject, "obj.reference.object", 0, ReferenceObject, Plain)                          \
    X(CallPointerPop, "obj.call.pointer.pop", 4, CallPointerPop, WordOperand)                      \
    X(CallNative, "obj.call.native", 8, CallNative, CallNative)

enum ZUNObjectOpcode : std::uint8_t {
#define ZUN_OBJECT_OPCODE_ENUM(name, mnemonic, operands, handler, printer) op##name,
    ZUN_OBJECT_OPCODES(ZUN_OBJECT_OPCODE_ENUM)
#undef ZUN_OBJECT_OPCODE_ENUM
};
#define ZUN_OBJECT_OPCODE_ONE(name, mnemonic, operands, handler, printer) +1
constexpr unsigned ZUN_OBJECT_OPCODE_COUNT = 0 ZUN_OBJECT_OPCODES(ZUN_OBJECT_OPCODE_ONE);
#undef ZUN_OBJECT_OPCODE_ONE
// Room for the longest native instruction after an image's code block: sequential decoding
// never reads past it and stops on the 0x00 there.
constexpr std::uint32_t VINTRE2_CODE_PADDING = 16;
// Bytes from here up start native instructions.
constexpr std::uint8_t ZUN_FIRST_NATIVE_OPCODE = 0x80;

// String operands: a signed count of UTF-16 units that follow, or this marker and an index
// into the image's constant strings.
constexpr std::uint32_t ZUN_STRING_TABLE_MARKER = 0x80000000u;
// obj.store: a plain assignment rather than a binary operation code.
constexpr std::uint8_t ZUN_STORE_PLAIN = 255;
// obj.enter: the count that opens a try scope.
constexpr std::int32_t ZUN_ENTER_TRY = -1;
// obj.ex.operator array.dim: a size that was not given.
constexpr std::uint32_t ZUN_DIMENSION_NOT_GIVEN = 0x80000000u;

// The second byte of obj.load with a storage class other than storageNothing, and the
// selector of obj.element.
enum ZUNAccessKind : std::uint8_t {
    accessStorage = 1, // the storage object itself
    accessIndex = 4,   // a signed 32-bit element index follows
    accessName = 6,    // an element name (string operand) follows
};

// obj.cjump flags.
constexpr std::uint8_t ZUN_JUMP_WHEN_TRUE = 0x01;
constexpr std::uint8_t ZUN_JUMP_KEEPS_VALUE = 0x02;

enum ZUNCallReceiver : std::uint8_t {
    receiverNone = 0,
    receiverFirstArgument = 2,
    receiverGlobal = 3,
    receiverThis = 5,
};

enum ZUNReturnKind : std::uint8_t {
    returnValue = 0,
    returnNoValue = 1,
    returnLeave = 2,
    returnThrow = 3,
};

enum ZUNExOperatorCode : std::uint8_t {
    exArrayDim = 0,
    exHashContainerPop = 1,
    exMoveReferencePop = 2,
};

enum ZUNExOperateCode : std::uint8_t {
    exDeselect = 0,
    exBoolean = 1,
    exSizeOf = 2,
    exTypeOf = 3,
    exStaticCast = 4,
    exDynamicCast = 5,
    exDuplicate = 6,
    exDelete = 7,
};

// obj.ex.call target kinds.
enum ZUNExCallTarget : std::uint8_t {
    exCallAddress = 4, // an unsigned 32-bit code address follows
    exCallName = 6,    // a function name (string operand) follows
};

enum Vintre2Opcode : std::uint8_t {
    v2Load = 0x80,
    v2LoadDisplaced = 0x81,
    v2LoadIndexed = 0x82,
    v2LoadIndexedDisplaced = 0x83,
    v2Store = 0x84,
    v2StoreDisplaced = 0x85,
    v2StoreIndexed = 0x86,
    v2StoreIndexedDisplaced = 0x87,
    v2LoadFrame = 0x88,
    v2LoadFrameIndexed = 0x89,
    v2StoreFrame = 0x8A,
    v2StoreFrameIndexed = 0x8B,
    v2Move = 0x90,
    v2ConvertToInteger = 0x92,
    v2ConvertToReal = 0x93,
    v2ShiftRightLogicalBy = 0x94,
    v2ShiftRightBy = 0x95,
    v2ShiftLeftBy = 0x96,
    v2AddImmediate = 0x98,
    v2MultiplyImmediate = 0x99,
    v2AddStack = 0x9A,
    v2MoveImmediate = 0x9B,
    v2Negate = 0x9C,
    v2Not = 0x9D,
    v2RealNegate = 0x9E,
    v2Add = 0xA0,
    v2Subtract = 0xA1,
    v2Multiply = 0xA2,
    v2Divide = 0xA3,
    v2Modulo = 0xA4,
    v2And = 0xA5,
    v2Or = 0xA6,
    v2Xor = 0xA7,
    v2ShiftRightLogical = 0xA8,
    v2ShiftRight = 0xA9,
    v2ShiftLeft = 0xAA,
    v2RealAdd = 0xB0,
    v2RealSubtract = 0xB1,
    v2RealMultiply = 0xB2,
    v2RealDivide = 0xB3,
    v2CompareNotEqual = 0xC0,     // to 0xC5 in the order of ZUNComparison
    v2RealCompareNotEqual = 0xC8, // to 0xCD likewise
    v2Jump = 0xD0,
    v2JumpRegister = 0xD1,
    v2JumpWhenClear = 0xD2,
    v2JumpWhenSet = 0xD3,
    v2Call = 0xD4,
    v2CallRegister = 0xD5,
    v2SystemCall = 0xD6,
    v2Return = 0xD8,
    v2Push = 0xDC,
    v2Pop = 0xDD,
    v2PushRange = 0xDE,
    v2PopRange = 0xDF,
};

// Registers with a role.
enum Vintre2Register : std::uint8_t {
    v2Accumulator = 0,
    v2StackPointer = 8,
    v2FramePointer = 9,
    v2RegisterTp = 10,
    v2RegisterXp = 11,
    v2ZeroBase = 15,
    v2FirstTemporary = 16,
    v2LastWritable = 127,
    v2ConstantZero = 240,
    v2ConstantOne = 241,
    v2ConstantFill = 242,
    v2ConstantRealOne = 249,
    v2ConstantPi = 250,
};
constexpr unsigned VINTRE2_REGISTER_COUNT = 256;

// Width codes of loads and stores.
enum Vintre2Width : std::uint8_t {
    width64 = 0,
    widthInt32 = 1,
    widthInt16 = 2,
    widthInt8 = 3,
    widthFloat = 4,
    widthUint32 = 5,
    widthUint16 = 6,
    widthUint8 = 7,
};

// Segment words of code addresses and of texts in the naked constant data.
constexpr std::uint32_t ZUN_CODE_SEGMENT_WORD = 0x01000000u;
constexpr std::uint32_t ZUN_CONSTANT_SEGMENT_WORD = 0x05000000u;

// The memory operand of the register forms 0x80-0x87: mode byte {width 0-2, base 3-6,
// exponent bit 1 in 7} and, for the indexed forms, index byte {register 0-6, exponent bit
// 0 in 7}. The frame forms 0x88-0x8B carry {width 0-2, exponent 5-7} and a whole index
// register byte.
struct Vintre2MemoryOperand {
    Vintre2Width width;
    std::uint8_t base;
    std::uint8_t index;
    std::uint8_t scaleExponent;
};
// Inline: the processor decodes them on every memory instruction.
inline Vintre2MemoryOperand DecodeModeByte(std::uint8_t mode, std::uint8_t indexByte) {
    return {Vintre2Width(mode & 7), std::uint8_t((mode >> 3) & 15), std::uint8_t(indexByte & 127),
            std::uint8_t(((mode >> 6) & 2) | (indexByte >> 7))};
}
inline Vintre2MemoryOperand DecodeFrameByte(std::uint8_t frame, std::uint8_t indexRegister) {
    return {Vintre2Width(frame & 7), v2FramePointer, indexRegister, std::uint8_t(frame >> 5)};
}
// The width a value of the script type is loaded and stored with.
Vintre2Width NativeWidthOfType(ZUNObjectType type);

// Mnemonic of an object opcode as the listing prints it before any suffix, null past 29.
const char* GetObjectMnemonic(unsigned opcode);
// Mnemonic of a native opcode, the empty text for bytes below 0x80 and undefined ones.
const char* GetNativeMnemonic(std::uint8_t opcode);
const char* GetNativeWidthName(unsigned width);
// The register's printed name: "acc", "sp", ... or "r" and its number.
const char* GetNativeRegisterName(std::uint8_t reg);
// Length of a native instruction, 0 for an undefined byte.
unsigned GetNativeInstructionLength(std::uint8_t opcode);
bool IsNativeOpcodeDefined(std::uint8_t opcode);

// Length of the instruction at `code`, of which `available` bytes may be read. A byte
// that starts no instruction is one byte long. 0 when the instruction runs past the
// bytes available or holds a string operand with a negative count other than the table
// marker: readers stop there.
std::uint32_t GetInstructionLength(const std::uint8_t* code, std::size_t available);

// Operand bytes of the object opcodes whose operands have one size, -1 for the others.
inline constexpr std::int8_t kFixedObjectOperands[ZUN_OBJECT_OPCODE_COUNT] = {
#define ZUN_OBJECT_OPCODE_OPERANDS(name, mnemonic, operands, handler, printer) operands,
    ZUN_OBJECT_OPCODES(ZUN_OBJECT_OPCODE_OPERANDS)
#undef ZUN_OBJECT_OPCODE_OPERANDS
};

// GetInstructionLength of an object instruction, inline for the fixed sizes: the machine
// asks it before every instruction.
inline std::uint32_t GetObjectInstructionLength(const std::uint8_t* code, std::size_t available) {
    if (available == 0)
        return 0;
    const std::int8_t fixed =
        code[0] < ZUN_OBJECT_OPCODE_COUNT ? kFixedObjectOperands[code[0]] : -1;
    if (fixed < 0)
        return GetInstructionLength(code, available);
    const std::uint32_t length = 1u + std::uint32_t(fixed);
    return length <= available ? length : 0;
}

// A bounded reader of operands: every read past the end fails and the reader stays failed.
class ZUNCodeReader {
public:
    ZUNCodeReader(const std::uint8_t* code, std::size_t size, std::size_t position = 0)
        : code_(code), size_(size), position_(position) {}

    // Inline: the machine reads every operand through them.
    bool ReadByte(std::uint8_t* out) {
        if (failed_ || position_ >= size_)
            return Fail();
        *out = code_[position_++];
        return true;
    }
    bool ReadInt32(std::int32_t* out) {
        if (failed_ || position_ > size_ || size_ - position_ < 4)
            return Fail();
        const std::uint8_t* at = code_ + position_;
        *out = std::int32_t(std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 |
                            std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24);
        position_ += 4;
        return true;
    }
    bool ReadInt64(std::int64_t* out);
    bool Skip(std::size_t bytes);
    // Steps over a string operand.
    bool SkipString();
    // Reads a string operand: inline text (`units` at it, `count` units) or a table index.
    bool ReadString(const std::uint8_t** units, std::uint32_t* count, bool* indexed,
                    std::uint32_t* index);

    std::size_t Position() const { return position_; }
    bool Failed() const { return failed_; }

private:
    const std::uint8_t* code_;
    std::size_t size_;
    std::size_t position_;
    bool failed_ = false;

    bool Fail() {
        failed_ = true;
        return false;
    }
};

// Operands stand unaligned in the code: read them byte for byte.
template <class T> inline T ReadCodeValue(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
