/*
 * Checks how byte code is decoded: instruction lengths, mnemonics, register names, memory
 * operands, type widths and string operands. A small builder assembles instructions byte by byte,
 * and a shared table of one-instruction cases feeds two tests, one for full length and one for
 * truncation. In both, the number of bytes built is itself the reference, so a case must hold
 * exactly one instruction and nothing after it. Native opcodes are checked against a separate
 * table of ranges that covers all 256 byte values. The remaining tests compare decoded fields and
 * names with literal values.
 */
#include "script/runtime/program/ZUNInstructionSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Hand-made code bytes, little-endian.
struct Code {
    std::vector<std::uint8_t> bytes;

    // Keeps the low eight bits and returns the builder itself, so that operands can be chained in
    // the order they are encoded.
    Code& Byte(unsigned value) {
        bytes.push_back(std::uint8_t(value));
        return *this;
    }
    // The 64-bit parameter accepts both signed values and unsigned 32-bit ones such as a table
    // index without a change of value; only the low four bytes are written. For example, -5
    // becomes FB FF FF FF.
    Code& Int32(std::int64_t value) {
        for (int i = 0; i < 4; ++i)
            Byte(unsigned(std::uint64_t(value) >> (8 * i)));
        return *this;
    }
    // Fills operands whose value does not matter to the length, such as the eight bytes of a Real,
    // and supplies spare bytes after a malformed count.
    Code& Zeros(unsigned count) {
        bytes.insert(bytes.end(), count, 0);
        return *this;
    }
    // A string operand with its units inline.
    Code& Text(const std::u16string& text) {
        // The count is in UTF-16 units, not bytes: u"abc" writes 3 and then six bytes, ten in all.
        // An empty string is just the four-byte count.
        Int32(std::int64_t(text.size()));
        for (char16_t unit : text)
            Byte(unit & 0xFF).Byte(unit >> 8);
        return *this;
    }
    // A string operand naming constant string `index`.
    Code& TableText(std::uint32_t index) { return Int32(ZUN_STRING_TABLE_MARKER).Int32(index); }
};

// Passes the exact number of bytes built, so the decoder is told of no room beyond the case.
std::uint32_t LengthOf(const Code& code) {
    return GetInstructionLength(code.bytes.data(), code.bytes.size());
}

struct LengthCase {
    // Printed by SCOPED_TRACE, since the loops would otherwise not show which case failed.
    const char* name;
    // Its size is the expected length; there is no separate number to keep in step.
    Code code;
};

// Each case is exactly one instruction.
std::vector<LengthCase> ObjectCases() {
    // Operands vary with earlier bytes, so one opcode needs several cases. In "enter counted" the
    // three entries take different forms: a plain type byte and a name, type byte 9 with an Int32
    // before the name, and type byte 0 with a type name before the name. That makes 1 + 6 + 4 + 7
    // + 13 + 17 = 48 bytes. Some cases fix where decoding stops on an unusual selector: "ex.call,
    // storage byte set" ends after its two selector bytes, with no name following, and "enter try,
    // bad sub-byte" ends at the sub-byte.
    return {
        {"new, plain type", Code().Byte(opNew).Byte(1).Byte(typeInteger).Text(u"abc")},
        {"new, class index", Code().Byte(opNew).Byte(2).Byte(9).Int32(3).TableText(0)},
        {"new, type name", Code().Byte(opNew).Byte(1).Byte(0).Text(u"Foo").Text(u"x")},
        {"free", Code().Byte(opFree)},
        {"load Reference", Code().Byte(opLoad).Byte(0).Byte(typeReference)},
        {"load Pointer", Code().Byte(opLoad).Byte(0).Byte(typePointer)},
        {"load int32", Code().Byte(opLoad).Byte(0).Byte(typeInteger).Int32(-5)},
        {"load class", Code().Byte(opLoad).Byte(0).Byte(9).Int32(1)},
        {"load Int32", Code().Byte(opLoad).Byte(0).Byte(typeInt32).Int32(1)},
        {"load Uint32", Code().Byte(opLoad).Byte(0).Byte(typeUint32).Int32(-1)},
        {"load Real", Code().Byte(opLoad).Byte(0).Byte(typeReal).Zeros(8)},
        {"load int64", Code().Byte(opLoad).Byte(0).Byte(typeInt64).Zeros(8)},
        {"load Boolean", Code().Byte(opLoad).Byte(0).Byte(typeBoolean).Byte(1)},
        {"load Int8", Code().Byte(opLoad).Byte(0).Byte(typeInt8).Byte(0xFF)},
        {"load Uint8", Code().Byte(opLoad).Byte(0).Byte(typeUint8).Byte(0xFF)},
        {"load Int16", Code().Byte(opLoad).Byte(0).Byte(typeInt16).Zeros(2)},
        {"load Uint16", Code().Byte(opLoad).Byte(0).Byte(typeUint16).Zeros(2)},
        {"load String inline", Code().Byte(opLoad).Byte(0).Byte(typeString).Text(u"hello")},
        {"load String empty", Code().Byte(opLoad).Byte(0).Byte(typeString).Text(u"")},
        {"load String by index", Code().Byte(opLoad).Byte(0).Byte(typeString).TableText(7)},
        {"load type name", Code().Byte(opLoad).Byte(0).Byte(typeObject).Text(u"T")},
        {"load invalid type", Code().Byte(opLoad).Byte(0).Byte(17)},
        {"load storage object", Code().Byte(opLoad).Byte(3).Byte(accessStorage)},
        {"load element index", Code().Byte(opLoad).Byte(1).Byte(accessIndex).Int32(-1)},
        {"load element name", Code().Byte(opLoad).Byte(2).Byte(accessName).Text(u"member")},
        {"load element name by index", Code().Byte(opLoad).Byte(4).Byte(accessName).TableText(2)},
        {"store plain", Code().Byte(opStore).Byte(ZUN_STORE_PLAIN)},
        {"enter counted", Code()
                              .Byte(opEnter)
                              .Text(u"f")
                              .Int32(3)
                              .Byte(typeInteger)
                              .Text(u"a")
                              .Byte(9)
                              .Int32(2)
                              .TableText(1)
                              .Byte(0)
                              .Text(u"Foo")
                              .Text(u"c")},
        {"enter none", Code().Byte(opEnter).TableText(0).Int32(0)},
        {"enter try", Code().Byte(opEnter).Text(u"t").Int32(ZUN_ENTER_TRY).Byte(0).Int32(40)},
        {"enter try, bad sub-byte", Code().Byte(opEnter).Text(u"t").Int32(-1).Byte(1)},
        {"leave", Code().Byte(opLeave)},
        {"jump", Code().Byte(opJump).Int32(0)},
        {"cjump", Code().Byte(opConditionalJump).Byte(3).Int32(-6)},
        {"call", Code().Byte(opCall).Byte(receiverThis).Int32(2).Text(u"Go")},
        {"return", Code().Byte(opReturn).Byte(returnThrow)},
        {"element index", Code().Byte(opElement).Byte(accessIndex).Int32(4)},
        {"element name", Code().Byte(opElement).Byte(accessName).Text(u"m")},
        {"element other kind", Code().Byte(opElement).Byte(1)},
        {"element.pop", Code().Byte(opElementPop)},
        {"operate", Code().Byte(opOperate).Byte(binaryAdd)},
        {"unary", Code().Byte(opUnaryOperate).Byte(unaryNot)},
        {"compare", Code().Byte(opCompare).Byte(compareSameObject)},
        {"array.dim of 3", Code()
                               .Byte(opExOperator)
                               .Byte(exArrayDim)
                               .Int32(3)
                               .Int32(2)
                               .Int32(ZUN_DIMENSION_NOT_GIVEN)
                               .Int32(4)},
        {"array.dim of 0", Code().Byte(opExOperator).Byte(exArrayDim).Int32(0)},
        {"hash.container.pop", Code().Byte(opExOperator).Byte(exHashContainerPop)},
        {"move.ref.pop", Code().Byte(opExOperator).Byte(exMoveReferencePop)},
        {"deselect", Code().Byte(opExOperate).Byte(exDeselect)},
        {"static_cast", Code().Byte(opExOperate).Byte(exStaticCast).Int32(1).Int32(2).Int32(3)},
        {"dynamic_cast", Code().Byte(opExOperate).Byte(exDynamicCast).Text(u"Base")},
        {"delete", Code().Byte(opExOperate).Byte(exDelete)},
        {"ex.call by name", Code().Byte(opExCall).Int32(1).Byte(0).Byte(exCallName).Text(u"f")},
        {"ex.call by address", Code().Byte(opExCall).Int32(1).Byte(0).Byte(exCallAddress).Int32(9)},
        {"ex.call, storage byte set", Code().Byte(opExCall).Int32(1).Byte(1).Byte(exCallName)},
        {"ex.return", Code().Byte(opExReturn).Byte(1)},
        {"call.member", Code().Byte(opCallMember).Int32(1).Int32(2).Int32(3)},
        {"call.native.member", Code().Byte(opCallNativeMember).Int32(1).Int32(2).Int32(3)},
        {"swap", Code().Byte(opSwap).Byte(0).Int32(-1).Int32(-2)},
        {"buffer", Code().Byte(opBuffer).Int32(64)},
        {"buffer.pop", Code().Byte(opBufferPop)},
        {"pointer.offset", Code().Byte(opPointerOffset).Int32(-8)},
        {"pointer.address.pop", Code().Byte(opPointerAddressPop)},
        {"reference", Code().Byte(opReference).Byte(typeInt16)},
        {"reference.object", Code().Byte(opReferenceObject)},
        {"call.pointer.pop", Code().Byte(opCallPointerPop).Int32(2)},
        {"call.native", Code().Byte(opCallNative).Int32(2).Int32(5)},
    };
}

TEST(ZUNInstructionSet, ObjectInstructionLengthsCoverTheirOperands) {
    // The reference points into the temporary vector, which the range-based loop keeps alive until
    // it ends.
    for (const LengthCase& c : ObjectCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LengthOf(c.code), c.code.bytes.size());
        // Code after the instruction is not part of it.
        Code longer = c.code;
        // Adds one object opcode and one native-range byte, so a decoder that reported the buffer
        // size or ran into the next instruction would return too much.
        longer.Byte(opFree).Byte(0x90);
        EXPECT_EQ(LengthOf(longer), c.code.bytes.size());
    }
}

// A result of 0 means that no whole instruction fits. It differs from the 1 returned for an
// undefined byte, so a caller can tell a cut from a byte to step over.
TEST(ZUNInstructionSet, AnInstructionCutShortHasNoLength) {
    for (const LengthCase& c : ObjectCases()) {
        SCOPED_TRACE(c.name);
        // Tries every proper prefix, including the empty one. Only the size shrinks while the
        // pointer stays the same, so the decoder has to respect the size it is given before each
        // operand.
        for (std::size_t cut = 0; cut < c.code.bytes.size(); ++cut)
            EXPECT_EQ(GetInstructionLength(c.code.bytes.data(), cut), 0u) << cut;
    }
    // Nine bytes, one short of the ten that the longest native form takes, so truncation is
    // checked for native code as well.
    const std::uint8_t move[] = {v2MoveImmediate, 16, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(GetInstructionLength(move, sizeof move), 0u);
}

TEST(ZUNInstructionSet, NegativeStringCountsOtherThanTheMarkerAreNotDecoded) {
    // The zeros leave room for a table index. If -2 were treated like the marker, the result would
    // be 1 + 1 + 4 + 4 + 4 = 14 instead of 0.
    EXPECT_EQ(LengthOf(Code().Byte(opCall).Byte(0).Int32(0).Int32(-2).Zeros(16)), 0u);
    // A count near the top of the range asks for more bytes than any code holds.
    EXPECT_EQ(LengthOf(Code().Byte(opCall).Byte(0).Int32(0).Int32(0x7FFFFFFF).Zeros(16)), 0u);
    // Four bytes per dimension overflow 32-bit arithmetic here: 0x7FFFFFFF * 4 leaves 0xFFFFFFFC,
    // and adding the six bytes already read wraps to 2, which would seem to fit. The size check
    // must not wrap.
    EXPECT_EQ(LengthOf(Code().Byte(opExOperator).Byte(exArrayDim).Int32(0x7FFFFFFF)), 0u);
}

TEST(ZUNInstructionSet, NativeLengthsAndUndefinedBytes) {
    const struct {
        // Ranges include both ends, and the length counts the opcode byte. Values in the gaps,
        // such as 0x91 and 0x97, are undefined opcodes.
        unsigned first, last, length;
    } forms[] = {
        {0x80, 0x80, 3}, {0x81, 0x81, 7}, {0x82, 0x82, 4},  {0x83, 0x83, 8}, {0x84, 0x84, 3},
        {0x85, 0x85, 7}, {0x86, 0x86, 4}, {0x87, 0x87, 8},  {0x88, 0x88, 7}, {0x89, 0x89, 8},
        {0x8A, 0x8A, 7}, {0x8B, 0x8B, 8}, {0x90, 0x90, 3},  {0x92, 0x93, 3}, {0x94, 0x96, 4},
        {0x98, 0x99, 7}, {0x9A, 0x9A, 5}, {0x9B, 0x9B, 10}, {0x9C, 0x9E, 2}, {0xA0, 0xAA, 3},
        {0xB0, 0xB3, 3}, {0xC0, 0xC5, 3}, {0xC8, 0xCD, 3},  {0xD0, 0xD0, 5}, {0xD1, 0xD1, 2},
        {0xD2, 0xD3, 6}, {0xD4, 0xD4, 5}, {0xD5, 0xD5, 2},  {0xD6, 0xD6, 5}, {0xD8, 0xD8, 1},
        {0xDC, 0xDD, 2}, {0xDE, 0xDF, 3},
    };
    // Zero-filled, so an opcode that no range mentions stays at 0, which stands for undefined
    // below.
    unsigned expected[256] = {};
    for (const auto& form : forms)
        for (unsigned op = form.first; op <= form.last; ++op)
            expected[op] = form.length;
    for (unsigned op = 0; op < 256; ++op) {
        SCOPED_TRACE(op);
        // Sixteen bytes exceed the longest form, ten, so a result here is never caused by
        // truncation.
        std::vector<std::uint8_t> bytes(16, 0);
        bytes[0] = std::uint8_t(op);
        EXPECT_EQ(GetNativeInstructionLength(std::uint8_t(op)), expected[op]);
        EXPECT_EQ(IsNativeOpcodeDefined(std::uint8_t(op)), expected[op] != 0);
        if (op >= ZUN_FIRST_NATIVE_OPCODE) {
            // An undefined native byte has length 0 in the native table but counts as 1 here, so a
            // walk through the code still moves forward.
            EXPECT_EQ(GetInstructionLength(bytes.data(), bytes.size()),
                      expected[op] ? expected[op] : 1u);
        } else if (op >= ZUN_OBJECT_OPCODE_COUNT) {
            // Values between the object opcodes and the native ones also count as one byte. Object
            // opcodes get no length check in this loop because theirs depends on operands.
            EXPECT_EQ(GetInstructionLength(bytes.data(), bytes.size()), 1u);
        }
        // The first character is read without a null check, so an undefined opcode must yield an
        // empty string, not a null pointer.
        EXPECT_EQ(GetNativeMnemonic(std::uint8_t(op))[0] != 0, expected[op] != 0);
    }
}

TEST(ZUNInstructionSet, NativeMnemonicsAndRegisterNames) {
    // Mnemonics are not unique: 0x99 and 0xA2 both give "mul", so a name alone does not identify
    // an opcode.
    const struct {
        std::uint8_t opcode;
        const char* mnemonic;
    } mnemonics[] = {{0x83, "load"},    {0x8B, "store"}, {0x9B, "move"},   {0x94, "srl"},
                     {0xAA, "sll"},     {0x99, "mul"},   {0xA2, "mul"},    {0x9E, "fneg"},
                     {0xCD, "fcmp.ge"}, {0xD1, "jump"},  {0xD2, "cnjump"}, {0xD5, "call"},
                     {0xD6, "syscall"}, {0xD8, "ret"},   {0xDE, "push"},   {0xDF, "pop"}};
    for (const auto& m : mnemonics)
        EXPECT_STREQ(GetNativeMnemonic(m.opcode), m.mnemonic) << int(m.opcode);
    // Samples both sides of the naming rules: special names among the low numbers, "#" names for
    // constants from 240, and the plain "r" form again at 255.
    const struct {
        std::uint8_t reg;
        const char* name;
    } registers[] = {{0, "acc"},     {1, "r1"},     {8, "sp"},     {9, "bp"},
                     {15, "zp"},     {16, "r16"},   {127, "r127"}, {240, "#zero"},
                     {242, "#fill"}, {249, "#1.0"}, {250, "#pi"},  {255, "r255"}};
    for (const auto& r : registers)
        EXPECT_STREQ(GetNativeRegisterName(r.reg), r.name);
    EXPECT_STREQ(GetNativeWidthName(widthUint16), "uint16");
    EXPECT_STREQ(GetObjectMnemonic(opCallNativeMember), "obj.call.native.member");
    // One past the last object opcode gives null, unlike the native lookup, which gives an empty
    // string.
    EXPECT_EQ(GetObjectMnemonic(ZUN_OBJECT_OPCODE_COUNT), nullptr);
}

TEST(ZUNInstructionSet, ScaleExponentTakesABitFromEachByte) {
    // The mode byte holds the width in its low three bits, the base in the next four and the
    // exponent's high bit on top. The index byte holds the register in seven bits and the
    // exponent's low bit on top. So 0x90 is register 16 with exponent 1, and 0x78 gives base 15.
    const struct {
        std::uint8_t mode, index;
        unsigned width, base, reg, exponent;
    } cases[] = {
        {0x00, 0x00, 0, 0, 0, 0},
        {0x78 | widthInt32, 0x90, widthInt32, 15, 16, 1}, // only the index byte's bit
        {0x80 | 0x08, 0x05, 0, 1, 5, 2},                  // only the mode byte's bit
        {0x80 | widthUint8, 0xFF, widthUint8, 0, 127, 3}, // both: scale 8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.mode) << " " << int(c.index));
        const Vintre2MemoryOperand operand = DecodeModeByte(c.mode, c.index);
        EXPECT_EQ(operand.width, c.width);
        EXPECT_EQ(operand.base, c.base);
        EXPECT_EQ(operand.index, c.reg);
        EXPECT_EQ(operand.scaleExponent, c.exponent);
    }
    // The frame forms reach scale 128 and take a whole index register byte.
    const Vintre2MemoryOperand frame = DecodeFrameByte(0xE0 | widthFloat, 200);
    EXPECT_EQ(frame.width, widthFloat);
    EXPECT_EQ(frame.base, v2FramePointer);
    // 200 does not fit in the seven bits that the mode form leaves for an index, so this shows
    // that no bit is taken for the scale.
    EXPECT_EQ(frame.index, 200);
    // The exponent is the top three bits of the first byte: 0xE0 >> 5 is 7, and 1 << 7 is 128.
    EXPECT_EQ(frame.scaleExponent, 7);
}

TEST(ZUNInstructionSet, ScriptTypesMapOntoWidths) {
    // Several types share a width: Boolean goes with the signed 8-bit one, while Double, Integer
    // and Pointer all use the 64-bit one.
    const struct {
        ZUNObjectType type;
        Vintre2Width width;
    } cases[] = {{typeBoolean, widthInt8},  {typeInt8, widthInt8},     {typeUint8, widthUint8},
                 {typeInt16, widthInt16},   {typeUint16, widthUint16}, {typeInt32, widthInt32},
                 {typeUint32, widthUint32}, {typeFloat, widthFloat},   {typeDouble, width64},
                 {typeInteger, width64},    {typePointer, width64}};
    for (const auto& c : cases)
        EXPECT_EQ(NativeWidthOfType(c.type), c.width) << c.type;
}

TEST(ZUNInstructionSet, CodeReaderReadsStringOperandsBothWays) {
    Code code;
    // Sixteen bytes: a count and two units, then the marker and an index. Reading them in sequence
    // also shows that the first operand leaves the reader exactly at the second.
    code.Text(u"ab").TableText(42);
    ZUNCodeReader reader(code.bytes.data(), code.bytes.size());
    const std::uint8_t* units = nullptr;
    std::uint32_t count = 0, index = 0;
    // Starts as true so that the check for false below proves the inline read wrote it.
    bool indexed = true;
    ASSERT_TRUE(reader.ReadString(&units, &count, &indexed, &index));
    EXPECT_FALSE(indexed);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(units[0], 'a');
    // Units are two bytes each, low byte first, so the second character is at offset 2, not 1.
    EXPECT_EQ(units[2], 'b');
    ASSERT_TRUE(reader.ReadString(&units, &count, &indexed, &index));
    EXPECT_TRUE(indexed);
    EXPECT_EQ(index, 42u);
    EXPECT_EQ(reader.Position(), code.bytes.size());
    std::uint8_t byte = 0;
    // With nothing left, the read returns false and the reader also records the failure, so a
    // caller may test Failed() once after several reads.
    EXPECT_FALSE(reader.ReadByte(&byte));
    EXPECT_TRUE(reader.Failed());
}

} // namespace
