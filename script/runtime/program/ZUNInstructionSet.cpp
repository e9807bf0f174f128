/*
 * Finds where each instruction of the mixed code stream ends and supplies the printed names of
 * opcodes, widths and registers. GetInstructionLength looks at the first byte: native instructions
 * take their length from a table built at compile time, object instructions from their operands,
 * which a bounded reader steps over. The Skip helpers must consume just the bytes an instruction
 * holds, since a length wrong by one puts all decoding after it out of step. A failed read travels
 * up as false and becomes a length of 0.
 */
#include "script/runtime/program/ZUNInstructionSet.h"

#include <array>
#include <cstring>
#include <string>

namespace {

constexpr const char* kObjectMnemonics[ZUN_OBJECT_OPCODE_COUNT] = {
#define ZUN_OBJECT_OPCODE_MNEMONIC(name, mnemonic, operands, handler, printer) mnemonic,
    ZUN_OBJECT_OPCODES(ZUN_OBJECT_OPCODE_MNEMONIC)
#undef ZUN_OBJECT_OPCODE_MNEMONIC
};

constexpr const char* kWidthNames[] = {"64",    "int32",  "int16",  "int8",
                                       "float", "uint32", "uint16", "uint8"};

// The length counts the opcode byte itself. Name slots not given are null, and MakeNativeTable
// then uses the first name, so a range needs either a single name or one per opcode.
struct NativeForm {
    std::uint8_t first, last; // opcode range
    std::uint8_t length;
    const char* mnemonics[8]; // one for the range, or one per opcode
};

// Every defined native opcode; what is not here is undefined.
constexpr NativeForm kNativeForms[] = {
    {0x80, 0x80, 3, {"load"}},
    {0x81, 0x81, 7, {"load"}},
    {0x82, 0x82, 4, {"load"}},
    {0x83, 0x83, 8, {"load"}},
    {0x84, 0x84, 3, {"store"}},
    {0x85, 0x85, 7, {"store"}},
    {0x86, 0x86, 4, {"store"}},
    {0x87, 0x87, 8, {"store"}},
    {0x88, 0x88, 7, {"load"}},
    {0x89, 0x89, 8, {"load"}},
    {0x8A, 0x8A, 7, {"store"}},
    {0x8B, 0x8B, 8, {"store"}},
    {0x90, 0x90, 3, {"move"}},
    {0x92, 0x93, 3, {"cvt.f2i", "cvt.i2f"}},
    {0x94, 0x96, 4, {"srl", "sra", "sll"}},
    {0x98, 0x99, 7, {"add", "mul"}},
    {0x9A, 0x9A, 5, {"add.sp"}},
    {0x9B, 0x9B, 10, {"move"}},
    {0x9C, 0x9E, 2, {"neg", "not", "fneg"}},
    {0xA0, 0xA7, 3, {"add", "sub", "mul", "div", "mod", "and", "or", "xor"}},
    {0xA8, 0xAA, 3, {"srl", "sra", "sll"}},
    {0xB0, 0xB3, 3, {"fadd", "fsub", "fmul", "fdiv"}},
    {0xC0, 0xC5, 3, {"cmp.ne", "cmp.eq", "cmp.lt", "cmp.le", "cmp.gt", "cmp.ge"}},
    {0xC8, 0xCD, 3, {"fcmp.ne", "fcmp.eq", "fcmp.lt", "fcmp.le", "fcmp.gt", "fcmp.ge"}},
    {0xD0, 0xD0, 5, {"jump"}},
    {0xD1, 0xD1, 2, {"jump"}},
    {0xD2, 0xD3, 6, {"cnjump", "cjump"}},
    {0xD4, 0xD4, 5, {"call"}},
    {0xD5, 0xD5, 2, {"call"}},
    {0xD6, 0xD6, 5, {"syscall"}},
    {0xD8, 0xD8, 1, {"ret"}},
    {0xDC, 0xDD, 2, {"push", "pop"}},
    {0xDE, 0xDF, 3, {"push", "pop"}},
};

struct NativeTable {
    std::array<std::uint8_t, 256> length{};
    std::array<const char*, 256> mnemonic{};
};

constexpr NativeTable MakeNativeTable() {
    NativeTable table;
    for (const char*& m : table.mnemonic)
        m = "";
    for (const NativeForm& form : kNativeForms) {
        for (unsigned op = form.first; op <= form.last; ++op) {
            const unsigned i = op - form.first;
            table.length[op] = form.length;
            table.mnemonic[op] = form.mnemonics[i] ? form.mnemonics[i] : form.mnemonics[0];
        }
    }
    return table;
}

constexpr NativeTable kNative = MakeNativeTable();

// Eight bytes hold the longest name with its terminator: "r255" takes 5, "#zero" and "#fill" take
// 6. A longer role name would run into the next register's entry.
struct RegisterNames {
    std::array<std::array<char, 8>, VINTRE2_REGISTER_COUNT> names{};
};

RegisterNames MakeRegisterNames() {
    RegisterNames table;
    for (unsigned r = 0; r < VINTRE2_REGISTER_COUNT; ++r) {
        const std::string name = "r" + std::to_string(r);
        std::memcpy(table.names[r].data(), name.c_str(), name.size() + 1);
    }
    const struct {
        std::uint8_t reg;
        const char* name;
    } roles[] = {{v2Accumulator, "acc"},      {v2StackPointer, "sp"},  {v2FramePointer, "bp"},
                 {v2RegisterTp, "tp"},        {v2RegisterXp, "xp"},    {v2ZeroBase, "zp"},
                 {v2ConstantZero, "#zero"},   {v2ConstantOne, "#one"}, {v2ConstantFill, "#fill"},
                 {v2ConstantRealOne, "#1.0"}, {v2ConstantPi, "#pi"}};
    // Role names replace numbered ones, so this has to run after the loop above: register 240
    // first gets "r240", then "#zero". Copying the terminator cuts off what is left of a longer
    // earlier name.
    for (const auto& role : roles)
        std::memcpy(table.names[role.reg].data(), role.name, std::strlen(role.name) + 1);
    return table;
}

// Steps over a type operand of obj.new and obj.enter: a class index or a type name.
bool SkipTypeOperand(ZUNCodeReader& reader, std::uint8_t type) {
    if (type == 9)
        return reader.Skip(4);
    if (type == typeObject)
        return reader.SkipString();
    return true;
}

// Bytes of an immediate of obj.load by type code; -1 for a string operand.
int ImmediateSize(std::uint8_t type) {
    switch (type) {
    case typeObject:
    case typeString:
        return -1;
    case typeInteger:
    case 9:
    case typeInt32:
    case typeUint32:
        return 4;
    case typeReal:
    case typeInt64:
        return 8;
    case typeBoolean:
    case typeInt8:
    case typeUint8:
        return 1;
    case typeInt16:
    case typeUint16:
        return 2;
    default: // no operand, or not a valid immediate type
        return 0;
    }
}

// The meaning of the second byte depends on the first: with storageNothing it is the type code of
// an immediate, otherwise an access kind. Kinds other than index and name have no further operand.
bool SkipLoad(ZUNCodeReader& reader) {
    std::uint8_t storage = 0, kind = 0;
    if (!reader.ReadByte(&storage) || !reader.ReadByte(&kind))
        return false;
    if (storage == storageNothing) {
        const int size = ImmediateSize(kind);
        // The sign must be tested before the size reaches Skip, which takes an unsigned count: -1
        // would turn into a huge one and fail the reader.
        return size < 0 ? reader.SkipString() : reader.Skip(size);
    }
    if (kind == accessIndex)
        return reader.Skip(4);
    if (kind == accessName)
        return reader.SkipString();
    return true;
}

bool SkipNew(ZUNCodeReader& reader) {
    std::uint8_t type = 0;
    return reader.Skip(1) && reader.ReadByte(&type) && SkipTypeOperand(reader, type) &&
           reader.SkipString();
}

bool SkipEnter(ZUNCodeReader& reader) {
    std::int32_t count = 0;
    if (!reader.SkipString() || !reader.ReadInt32(&count))
        return false;
    if (count == ZUN_ENTER_TRY) {
        std::uint8_t zero = 0;
        // The byte decides whether more follows: a nonzero one ends the operands, a zero has
        // another 4 bytes after it.
        return reader.ReadByte(&zero) && (zero != 0 || reader.Skip(4));
    }
    // Each entry takes at least 5 bytes, a type byte and a 4-byte string count, so a count too
    // large for the code ends at the reader's first failure.
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t type = 0;
        if (!reader.ReadByte(&type) || !SkipTypeOperand(reader, type) || !reader.SkipString())
            return false;
    }
    return true;
}

bool SkipElement(ZUNCodeReader& reader) {
    std::uint8_t kind = 0;
    if (!reader.ReadByte(&kind))
        return false;
    if (kind == accessIndex)
        return reader.Skip(4);
    return kind != accessName || reader.SkipString();
}

bool SkipExOperator(ZUNCodeReader& reader) {
    std::uint8_t code = 0;
    if (!reader.ReadByte(&code))
        return false;
    if (code != exArrayDim)
        return true;
    std::int32_t count = 0;
    if (!reader.ReadInt32(&count))
        return false;
    return count <= 0 || reader.Skip(std::size_t(count) * 4);
}

bool SkipExOperate(ZUNCodeReader& reader) {
    std::uint8_t code = 0;
    if (!reader.ReadByte(&code))
        return false;
    if (code == exStaticCast)
        return reader.Skip(12);
    return code != exDynamicCast || reader.SkipString();
}

bool SkipExCall(ZUNCodeReader& reader) {
    std::uint8_t storage = 0, kind = 0;
    if (!reader.Skip(4) || !reader.ReadByte(&storage) || !reader.ReadByte(&kind))
        return false;
    if (storage != 0)
        return true;
    if (kind == exCallAddress)
        return reader.Skip(4);
    return kind != exCallName || reader.SkipString();
}

// The opcode must be below ZUN_OBJECT_OPCODE_COUNT, as it indexes the table. A new opcode whose
// operand size is -1 needs its own case, or the default would step over it as an obj.ex.call.
bool SkipObjectOperands(ZUNCodeReader& reader, std::uint8_t opcode) {
    if (kFixedObjectOperands[opcode] >= 0)
        return reader.Skip(std::size_t(kFixedObjectOperands[opcode]));
    switch (opcode) {
    case opNew:
        return SkipNew(reader);
    case opLoad:
        return SkipLoad(reader);
    case opEnter:
        return SkipEnter(reader);
    case opCall:
        return reader.Skip(5) && reader.SkipString();
    case opElement:
        return SkipElement(reader);
    case opExOperator:
        return SkipExOperator(reader);
    case opExOperate:
        return SkipExOperate(reader);
    default: // opExCall
        return SkipExCall(reader);
    }
}

} // namespace

Vintre2Width NativeWidthOfType(ZUNObjectType type) {
    switch (type) {
    case typeBoolean:
    case typeInt8:
        return widthInt8;
    case typeUint8:
        return widthUint8;
    case typeInt16:
        return widthInt16;
    case typeUint16:
        return widthUint16;
    case typeInt32:
        return widthInt32;
    case typeUint32:
        return widthUint32;
    case typeFloat:
        return widthFloat;
    default:
        return width64;
    }
}

const char* GetObjectMnemonic(unsigned opcode) {
    return opcode < ZUN_OBJECT_OPCODE_COUNT ? kObjectMnemonics[opcode] : nullptr;
}

const char* GetNativeMnemonic(std::uint8_t opcode) {
    return kNative.mnemonic[opcode];
}

const char* GetNativeWidthName(unsigned width) {
    return width < 8 ? kWidthNames[width] : "???";
}

const char* GetNativeRegisterName(std::uint8_t reg) {
    // Built on the first call and kept until the program ends, so the pointers returned stay
    // valid; the language lets only one thread do the building.
    static const RegisterNames names = MakeRegisterNames();
    return names.names[reg].data();
}

unsigned GetNativeInstructionLength(std::uint8_t opcode) {
    return kNative.length[opcode];
}

bool IsNativeOpcodeDefined(std::uint8_t opcode) {
    return kNative.length[opcode] != 0;
}

std::uint32_t GetInstructionLength(const std::uint8_t* code, std::size_t available) {
    if (available == 0)
        return 0;
    const std::uint8_t opcode = code[0];
    if (opcode >= ZUN_FIRST_NATIVE_OPCODE) {
        const unsigned length =
            IsNativeOpcodeDefined(opcode) ? GetNativeInstructionLength(opcode) : 1;
        return length <= available ? length : 0;
    }
    if (opcode >= ZUN_OBJECT_OPCODE_COUNT)
        return 1;
    // Starting at position 1 counts the opcode byte, so the final position is the whole length: an
    // obj.load of a typeInt32 immediate is 1 + 2 + 4 = 7 bytes.
    ZUNCodeReader reader(code, available, 1);
    if (!SkipObjectOperands(reader, opcode))
        return 0;
    return std::uint32_t(reader.Position());
}

bool ZUNCodeReader::Skip(std::size_t bytes) {
    // Comparing with what is left, instead of adding to the position, keeps a huge request from
    // wrapping around. The position must not already lie past the size.
    if (failed_ || bytes > size_ - position_)
        return Fail();
    position_ += bytes;
    return true;
}

// The low word comes first. It goes through an unsigned type so that its sign does not spread into
// the high half: low 0xFFFFFFFF with high 0 gives 4294967295, not -1.
bool ZUNCodeReader::ReadInt64(std::int64_t* out) {
    std::int32_t low = 0, high = 0;
    if (!ReadInt32(&low) || !ReadInt32(&high))
        return false;
    *out = std::int64_t((std::uint64_t(std::uint32_t(high)) << 32) | std::uint32_t(low));
    return true;
}

// The marker has the top bit set and so is also a negative count, which is why it is tested before
// negative counts are refused. For a table index, units stays null and count 0; otherwise units
// points into the code itself and is valid no longer than that.
bool ZUNCodeReader::ReadString(const std::uint8_t** units, std::uint32_t* count, bool* indexed,
                               std::uint32_t* index) {
    std::int32_t n = 0;
    if (!ReadInt32(&n))
        return false;
    *indexed = std::uint32_t(n) == ZUN_STRING_TABLE_MARKER;
    *units = nullptr;
    *count = 0;
    *index = 0;
    if (*indexed) {
        std::int32_t i = 0;
        if (!ReadInt32(&i))
            return false;
        *index = std::uint32_t(i);
        return true;
    }
    if (n < 0)
        return Fail();
    const std::size_t start = position_;
    if (!Skip(std::size_t(n) * 2))
        return false;
    *units = code_ + start;
    *count = std::uint32_t(n);
    return true;
}

// Goes through ReadString so that skipping and reading agree on the length of both string forms.
bool ZUNCodeReader::SkipString() {
    const std::uint8_t* units = nullptr;
    std::uint32_t count = 0, index = 0;
    bool indexed = false;
    return ReadString(&units, &count, &indexed, &index);
}
