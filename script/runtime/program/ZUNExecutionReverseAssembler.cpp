/*
 * Turns one instruction of an execution image into a record of length, kind and registers and, on
 * request, into listing text. Both decoding entries meet in Decode, which fills defaults, checks
 * the length against the available bytes and hands over to ObjectPrinter or NativePrinter by
 * opcode range. The printers rely on that check and report no read failures. ObjectPrinter
 * consumes operands through a moving reader, so its order of reads is the operand layout.
 * NativePrinter uses fixed byte offsets and skips composing text when no text record is given.
 * Native text is then cut to size and may gain a note.
 */
#include "script/runtime/program/ZUNExecutionReverseAssembler.h"

#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "runtime/TextEncoding.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNString.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kUnknown = "???";

// The position in each of these tables is the code held in the instruction, so inserting or
// removing an entry shifts the names of all later codes. Binary code 2, for example, prints as
// "mul".
constexpr const char* kStorageNames[] = {"imm", "stack", "this", "gloabl", "static", "auto"};
constexpr const char* kTypeNames[] = {"Object", "Reference", "Array",   "Hash",   "Integer", "Real",
                                      "String", "Integer",   "Pointer", "Object", "Boolean", "Int8",
                                      "Uint8",  "Int16",     "Uint16",  "Int32",  "Uint32",  "???",
                                      "???",    "float",     "double",  "???"};
constexpr const char* kBinaryNames[] = {"add", "sub", "mul",  "div", "mod", "and",
                                        "or",  "xor", "land", "lor", "sra", "sll"};
constexpr const char* kUnaryNames[] = {"plus", "negate", "not", "lnot", "inc", "dec", "inc", "dec"};
constexpr const char* kComparisonNames[] = {"ne", "eq", "lt", "le", "gt", "ge", "ptr.ne", "ptr.eq"};
// The type code whose operand names a class by index.
constexpr std::uint8_t kClassIndexType = 9;
// Text the native decoder keeps before the notes are appended.
constexpr std::size_t kNativeMnemonicRoom = 31;
constexpr std::size_t kNativeOperandRoom = 63;

template <std::size_t N> const char* NameAt(const char* const (&table)[N], unsigned index) {
    return index < N ? table[index] : kUnknown;
}

std::string Decimal(std::int64_t value) {
    return std::to_string(value);
}

// Pads to eight digits, so 255 gives "000000FF"; the buffer holds those digits and the terminator.
std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Unpadded counterpart of Hex8: 255 gives "FF".
std::string Hex(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// Decimal already supplies the minus sign, so a plus is added for zero and above. This lets the
// result be appended straight after a register name: 8 gives "+8" and -8 gives "-8".
std::string Signed(std::int32_t value) {
    return (value >= 0 ? "+" : "") + Decimal(value);
}

// The buffer may be null, and a std::string must not be built from a null pointer, hence the empty
// fallback.
std::string RealText(double value) {
    const EString text = EString::FromReal(value);
    return text.GetBuffer() ? text.GetBuffer() : "";
}

// Converts through EString and copies the result out while the temporary still owns its buffer.
// The copy is made from a C string, so it ends at the first zero byte.
std::string Narrow(const char16_t* units, std::size_t count) {
    if (count == 0)
        return {};
    const EString text(units, int(count));
    return text.GetBuffer() ? text.GetBuffer() : "";
}

// Joins each pair of bytes low byte first, so 41 00 becomes U+0041. Working by bytes avoids any
// alignment demand on the operand, which can start at an odd position in the code. The caller must
// guarantee 2 * count readable bytes.
std::string FromUnits(const std::uint8_t* bytes, std::uint32_t count) {
    std::u16string units(count, u'\0');
    for (std::uint32_t i = 0; i < count; ++i)
        units[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return Narrow(units.data(), units.size());
}

// Reads the operands of one object instruction, whose whole length is known to lie inside
// the code, and composes its text.
class ObjectPrinter {
public:
    // The reader starts at 1, just behind the opcode, and ends at the instruction's length. The
    // owner and the output record are kept by reference and must outlive the printer.
    ObjectPrinter(const ZUNExecutionReverseAssembler& owner, const std::uint8_t* code,
                  std::size_t length, std::uint32_t address, ZUNDecodedInstruction* out)
        : owner_(owner), reader_(code, length, 1), address_(address), out_(*out) {}

    // The opcode must be below ZUN_OBJECT_OPCODE_COUNT, which Decode has tested, because it
    // indexes the table unchecked. The mnemonic is set before the step runs, since steps either
    // append a suffix to it or replace it.
    void Print(std::uint8_t opcode) {
        // Plain function pointers: one per opcode.
        using Step = void (*)(ObjectPrinter&);
        // Built from the opcode list itself, so entry n belongs to opcode n as long as the list
        // stays in opcode order. The macro picks the list's printer column and ignores the others.
        static constexpr Step kPrinters[ZUN_OBJECT_OPCODE_COUNT] = {
#define ZUN_OBJECT_OPCODE_PRINTER(name, mnemonic, operands, handler, printer)                      \
    &Run<&ObjectPrinter::printer>,
            ZUN_OBJECT_OPCODES(ZUN_OBJECT_OPCODE_PRINTER)
#undef ZUN_OBJECT_OPCODE_PRINTER
        };
        out_.mnemonic = GetObjectMnemonic(opcode);
        kPrinters[opcode](*this);
    }

private:
    // Wraps a member function in a plain function, with the member fixed at compile time, so that
    // the table can hold ordinary pointers.
    template <void (ObjectPrinter::*Step)()> static void Run(ObjectPrinter& printer) {
        (printer.*Step)();
    }

    // The read's result is ignored because the instruction is known to be complete; a read that
    // delivered nothing would leave the 0 set here. Each call moves the reader on, so two reads
    // must not share one expression whose evaluation order is open.
    std::uint8_t Byte() {
        std::uint8_t value = 0;
        reader_.ReadByte(&value);
        return value;
    }
    std::int32_t Word() {
        std::int32_t value = 0;
        reader_.ReadInt32(&value);
        return value;
    }
    // The operand is either inline units or an index into the image's constant strings; the reader
    // tells which, and the owner turns both into text.
    std::string String() {
        const std::uint8_t* units = nullptr;
        std::uint32_t count = 0, index = 0;
        bool indexed = false;
        reader_.ReadString(&units, &count, &indexed, &index);
        return owner_.GetStringText(units, count, indexed, index);
    }
    // Like String, but escaped as a C literal and put in quotes. It serves operands that can hold
    // arbitrary characters, so that quotes or line breaks inside them do not disturb the listing.
    std::string Escaped() {
        const std::uint8_t* units = nullptr;
        std::uint32_t count = 0, index = 0;
        bool indexed = false;
        reader_.ReadString(&units, &count, &indexed, &index);
        const std::string text = owner_.GetStringText(units, count, indexed, index);
        EWideString wide(text.c_str());
        EncodeCString(wide);
        return "\"" + Narrow(wide.GetBuffer(), wide.GetLength()) + "\"";
    }
    // May consume more than the type byte: a class index is followed by a word and typeObject by a
    // string. Callers must therefore finish this call before reading what comes next, or later
    // operands would be read from the wrong place.
    std::string TypeText(std::uint8_t type) {
        if (type == kClassIndexType)
            return owner_.GetClassNameByIndex(std::uint32_t(Word()));
        if (type == typeObject)
            return String();
        return ZUNExecutionReverseAssembler::GetTypeName(type);
    }

    void Plain() {}

    void New() {
        out_.mnemonic += std::string(".") + ZUNExecutionReverseAssembler::GetStorageName(Byte());
        // The type goes into a local first because its text may take operands of its own, which
        // stand before the name read on the next line.
        const std::string type = TypeText(Byte());
        out_.operands = type + " " + String();
    }

    // The second byte has two meanings. With a storage it is the access kind, giving forms such as
    // "stack[3]", "this.name" or the bare storage name; with storageNothing it is the type code of
    // an immediate value.
    void Load() {
        const std::uint8_t storage = Byte(), kind = Byte();
        if (storage != storageNothing) {
            out_.operands = ZUNExecutionReverseAssembler::GetStorageName(storage);
            if (kind == accessIndex)
                out_.operands += "[" + Decimal(Word()) + "]";
            else if (kind == accessName)
                out_.operands += "." + String();
            return;
        }
        out_.operands = Immediate(kind);
    }

    // The type code decides how many bytes follow, so each case must read exactly the operand its
    // type carries. Types without a case read nothing and print a name alone.
    std::string Immediate(std::uint8_t type) {
        std::int64_t wide = 0;
        switch (type) {
        case typeObject:
            return String();
        case typeInteger:
        case typeInt32:
            return Decimal(Word());
        case typeReal:
            reader_.ReadInt64(&wide);
            // The eight bytes are the bit pattern of the double, so they are reinterpreted and not
            // converted numerically.
            return RealText(std::bit_cast<double>(wide));
        case typeString:
            return Escaped();
        case typeInt64:
            reader_.ReadInt64(&wide);
            return Decimal(wide);
        case kClassIndexType:
            return owner_.GetClassNameByIndex(std::uint32_t(Word()));
        case typeBoolean:
        case typeInt8:
            // The byte is sign-extended here, so FF prints as -1, whereas the typeUint8 case
            // prints 255.
            return Decimal(std::int8_t(Byte()));
        case typeUint8:
            return Decimal(Byte());
        case typeInt16:
        case typeUint16: {
            // Stored low byte first and read in two steps. The bytes FE FF form FFFE, which prints
            // as -2 for typeInt16 and 65534 for typeUint16.
            const std::uint8_t low = Byte(), high = Byte();
            const auto value = std::uint16_t(low | (high << 8));
            return Decimal(type == typeInt16 ? std::int64_t(std::int16_t(value)) : value);
        }
        case typeUint32:
            return Hex(std::uint32_t(Word()));
        default:
            return ContainerName(type);
        }
    }

    static std::string ContainerName(std::uint8_t type) {
        switch (type) {
        case typeReference:
            return "Reference";
        case typeArray:
            return "Array";
        case typeHash:
            return "Hash";
        case typePointer:
            return "Pointer";
        default:
            return kUnknown;
        }
    }

    // A compound store names its operator before the pop suffix, as in ".add.pop"; a plain store
    // has the pop suffix alone.
    void Store() {
        const std::uint8_t code = Byte();
        if (code != ZUN_STORE_PLAIN)
            out_.mnemonic +=
                std::string(".") + ZUNExecutionReverseAssembler::GetBinaryOperatorName(code);
        out_.mnemonic += ".pop";
    }

    // The word after the name is a parameter count or a marker. ZUN_ENTER_TRY is tested first
    // because it introduces a different layout; any other negative count leaves just the name. Two
    // parameters print like "( Integer a, Real b )".
    void Enter() {
        out_.operands = String();
        const std::int32_t count = Word();
        if (count == ZUN_ENTER_TRY) {
            // The word is present in the operands when this byte is 0. It is printed as it stands,
            // without the address arithmetic of Target.
            if (Byte() == 0)
                out_.operands += "try #" + Hex8(std::uint32_t(Word()));
            return;
        }
        if (count < 0)
            return;
        out_.operands += "( ";
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string type = TypeText(Byte());
            out_.operands += (i ? ", " : "") + type + " " + String();
        }
        out_.operands += " )";
    }

    // Displacements count from the end of the instruction. At address 0x100, a length of 5 and a
    // displacement of 16 give "#00000115". The sum is unsigned, so a negative displacement wraps
    // to the right earlier position: -5 leads back to 0x100.
    std::string Target(std::uint32_t length, std::int32_t displacement) const {
        return "#" + Hex8(address_ + length + std::uint32_t(displacement));
    }

    // The length 5 is the opcode plus the four-byte displacement.
    void Jump() { out_.operands = Target(5, Word()); }

    void ConditionalJump() {
        // One flag selects the condition and another says whether the tested value stays; without
        // the latter the mnemonic gains ".pop". The flags byte makes this instruction one byte
        // longer than Jump, hence the 6 below.
        const std::uint8_t flags = Byte();
        out_.mnemonic += flags & ZUN_JUMP_WHEN_TRUE ? ".nz" : ".z";
        if (!(flags & ZUN_JUMP_KEEPS_VALUE))
            out_.mnemonic += ".pop";
        out_.operands = Target(6, Word());
    }

    void Call() {
        // This byte is not shown, but it must be consumed so that the count is read from the right
        // place.
        Byte();
        const std::int32_t count = Word();
        // The count comes before the name in the code but after it in the text, which is why it
        // was read into a local.
        out_.operands = String() + "," + Decimal(count);
    }

    // The two special kinds replace the whole mnemonic and have no operand text; other kinds keep
    // the mnemonic and show their number.
    void Return() {
        const std::uint8_t kind = Byte();
        if (kind == returnLeave)
            out_.mnemonic = "obj.return.leave";
        else if (kind == returnThrow)
            out_.mnemonic = "obj.throw";
        else
            out_.operands = Decimal(kind);
    }

    void Element() {
        const std::uint8_t kind = Byte();
        if (kind == accessIndex)
            out_.operands = Decimal(Word());
        else if (kind == accessName)
            out_.operands = Escaped();
    }

    void Operate() {
        out_.mnemonic +=
            std::string(".") + ZUNExecutionReverseAssembler::GetBinaryOperatorName(Byte()) + ".pop";
    }
    void UnaryOperate() {
        out_.mnemonic +=
            std::string(".") + ZUNExecutionReverseAssembler::GetUnaryOperatorName(Byte());
    }
    void Compare() {
        // Replaces the mnemonic where Operate and UnaryOperate extend theirs, so the name from the
        // opcode table does not appear.
        out_.mnemonic = std::string("obj.compare.") +
                        ZUNExecutionReverseAssembler::GetComparisonName(Byte()) + ".pop";
    }

    void ExOperator() {
        // A second opcode level: this byte selects the actual operation, and the operands that
        // follow depend on it.
        switch (Byte()) {
        case exArrayDim: {
            out_.mnemonic = "obj.array.dim";
            const std::int32_t count = Word();
            for (std::int32_t i = 0; i < count; ++i) {
                const auto size = std::uint32_t(Word());
                // A dimension without a size prints as nothing between its commas, so the sizes 3,
                // not given, 5 become "3,,5" and the number of dimensions stays visible.
                out_.operands +=
                    (i ? "," : "") +
                    (size == ZUN_DIMENSION_NOT_GIVEN ? "" : Decimal(std::int32_t(size)));
            }
            return;
        }
        case exHashContainerPop:
            out_.mnemonic = "obj.hash.container.pop";
            return;
        case exMoveReferencePop:
            out_.mnemonic = "obj.move.ref.pop";
            return;
        default:
            out_.mnemonic = "obj.ex.operator.???";
        }
    }

    void ExOperate() {
        static constexpr const char* kNames[] = {
            "obj.deselect",    "obj.boolean",      "obj.sizeof",    "obj.typeof",
            "obj.static_cast", "obj.dynamic_cast", "obj.duplicate", "obj.delete"};
        const std::uint8_t code = Byte();
        out_.mnemonic = code < std::size(kNames) ? kNames[code] : "obj.ex.operate.???";
        if (code == exStaticCast) {
            // Separate declarators are evaluated from left to right, so a, b and c keep the order
            // of the code. Reading the words inside the concatenation would not state that order
            // as plainly.
            const std::int32_t a = Word(), b = Word(), c = Word();
            out_.operands = Decimal(a) + "," + Decimal(b) + "," + Decimal(c);
        } else if (code == exDynamicCast) {
            out_.operands = String();
        }
    }

    void ExCall() {
        const std::int32_t count = Word();
        const std::uint8_t storage = Byte(), kind = Byte();
        if (storage == 0 && kind == exCallName)
            out_.operands = Escaped();
        else if (storage == 0 && kind == exCallAddress)
            out_.operands = owner_.GetFunctionNameByAddress(std::uint32_t(Word()));
        // Appended for every form of call. When the target is neither a name nor an address, the
        // text before the comma stays empty, so a count of 2 prints as ",2".
        out_.operands += "," + Decimal(count);
    }

    void ByteOperand() { out_.operands = Decimal(Byte()); }
    void WordOperand() { out_.operands = Decimal(Word()); }

    // Layout is count, class index, function index. The function index has meaning only within
    // that class, so both are passed to the name lookup.
    void CallMember() {
        const std::int32_t count = Word();
        const auto classIndex = std::uint32_t(Word()), function = std::uint32_t(Word());
        out_.operands = owner_.GetClassNameByIndex(classIndex) + "." +
                        owner_.GetMemberFunctionName(classIndex, function) + "," + Decimal(count);
    }

    void Swap() {
        // Skipped in the text, yet consumed so that the two words line up.
        Byte();
        const std::int32_t a = Word(), b = Word();
        out_.operands = Decimal(a) + "," + Decimal(b);
    }

    void ReferenceOf() {
        out_.mnemonic += std::string(".") + ZUNExecutionReverseAssembler::GetTypeName(Byte());
    }

    void CallNative() {
        const std::int32_t count = Word();
        out_.operands = owner_.GetNativeName(std::uint32_t(Word())) + "," + Decimal(count);
    }

    const ZUNExecutionReverseAssembler& owner_;
    ZUNCodeReader reader_;
    std::uint32_t address_;
    ZUNDecodedInstruction& out_;
};

// Decodes one defined native instruction whose whole length lies inside the code. Without
// a text record (the optimiser's walk) no text is composed at all.
class NativePrinter {
public:
    NativePrinter(const std::uint8_t* code, ZUNInstructionOutline* out, ZUNDecodedInstruction* text)
        : code_(code), out_(*out), text_(text) {}

    // The comparisons depend on the numeric order of the opcodes: memory forms, then immediates
    // and moves, then one-register and two-register operations, then the rest from v2Jump on. A
    // new opcode must fall inside the matching range or be tested by name, as v2Pop is.
    void Print() {
        const std::uint8_t opcode = code_[0];
        if (text_)
            text_->mnemonic = GetNativeMnemonic(opcode);
        if (opcode <= v2StoreFrameIndexed)
            return Memory(opcode);
        if (opcode <= v2MoveImmediate)
            return Immediate(opcode);
        // The register is recorded as both written and read, because the operation takes its input
        // from the register it changes.
        if (opcode <= v2RealNegate || opcode == v2Pop)
            return Set(
                instructionOneRegister, [&] { return Name(1); }, code_[1], code_[1]);
        // Byte 1 is destination and first source at once, byte 2 the second source. The optimiser
        // therefore sees both registers as read.
        if (opcode < v2Jump)
            return Set(
                instructionTwoRegister, [&] { return Name(1) + "," + Name(2); }, code_[1], code_[1],
                code_[2]);
        Branch(opcode);
    }

private:
    std::string Name(unsigned at) const { return GetNativeRegisterName(code_[at]); }
    // A throwaway reader limited to the four bytes at this offset, so operands can be fetched in
    // any order, unlike in ObjectPrinter.
    std::int32_t WordAt(unsigned at) const {
        std::int32_t value = 0;
        ZUNCodeReader(code_, at + 4, at).ReadInt32(&value);
        return value;
    }

    // The operand text is composed only when asked for.
    template <class Text>
    void Set(std::int32_t kind, Text&& text, std::int32_t written = ZUN_NO_REGISTER,
             std::int32_t read1 = ZUN_NO_REGISTER, std::int32_t read2 = ZUN_NO_REGISTER,
             std::int32_t read3 = ZUN_NO_REGISTER) {
        out_.kind = kind;
        out_.written = written;
        out_.read1 = read1;
        out_.read2 = read2;
        out_.read3 = read3;
        if (text_)
            text_->operands = text();
    }

    // "[base+index*scale+disp]"
    std::string Address(const Vintre2MemoryOperand& operand, bool indexed, bool displaced,
                        unsigned registerAt) const {
        std::string address = "[" + std::string(GetNativeRegisterName(operand.base));
        // The index is scaled by a power of two: an exponent of 2 prints "*4".
        if (indexed)
            address += std::string("+") + GetNativeRegisterName(operand.index) + "*" +
                       Decimal(1 << operand.scaleExponent);
        // The displacement follows the byte of the moved register, and Signed supplies its plus or
        // minus.
        if (displaced)
            address += Signed(WordAt(registerAt + 1));
        return address + "]";
    }

    // Loads and stores: the address beside the register moved.
    void Memory(std::uint8_t opcode) {
        // The addressing form is read from the opcode bits. Among frame forms bit 0 means indexed
        // and a displacement is always present; among the others bit 0 means displaced and bit 1
        // indexed. Renumbering these opcodes would break the tests.
        const bool frame = opcode >= v2LoadFrame;
        const bool store = frame ? opcode >= v2StoreFrame : opcode >= v2Store;
        const bool indexed = frame ? (opcode & 1) : (opcode & 2);
        const bool displaced = frame || (opcode & 1);
        // Without an index, byte 2 is the moved register, so 0 is passed in place of an index
        // byte.
        const Vintre2MemoryOperand operand = frame
                                                 ? DecodeFrameByte(code_[1], indexed ? code_[2] : 0)
                                                 : DecodeModeByte(code_[1], indexed ? code_[2] : 0);
        // An index byte pushes the moved register from offset 2 to 3, and the displacement behind
        // it from 3 to 4.
        const unsigned registerAt = indexed ? 3 : 2;
        if (text_)
            text_->mnemonic += std::string(".") + GetNativeWidthName(operand.width);
        const auto address = [&] { return Address(operand, indexed, displaced, registerAt); };
        const std::uint8_t moved = code_[registerAt];
        const std::int32_t index = indexed ? operand.index : ZUN_NO_REGISTER;
        // A store writes memory and no register; the moved register is a source. Sources are
        // packed without a gap: base and moved without an index, or base, index and moved with
        // one.
        if (store)
            Set(
                instructionStore, [&] { return address() + "," + Name(registerAt); },
                ZUN_NO_REGISTER, operand.base, indexed ? index : moved,
                indexed ? moved : ZUN_NO_REGISTER);
        else
            Set(
                instructionLoad, [&] { return Name(registerAt) + "," + address(); }, moved,
                operand.base, index);
    }

    void Immediate(std::uint8_t opcode) {
        switch (opcode) {
        case v2ShiftRightLogicalBy:
        case v2ShiftRightBy:
        case v2ShiftLeftBy:
            // Shift counts occupy a single signed byte, while the add and multiply forms below
            // carry a four-byte value at the same offset.
            return Set(
                instructionImmediateOperation,
                [&] { return Name(1) + "," + Name(2) + "," + Decimal(std::int8_t(code_[3])); },
                code_[1], code_[2]);
        case v2AddImmediate:
        case v2MultiplyImmediate:
            return Set(
                instructionImmediateOperation,
                [&] { return Name(1) + "," + Name(2) + "," + Decimal(WordAt(3)); }, code_[1],
                code_[2]);
        case v2AddStack:
            // Names no register operand, so the register fields stay empty and the kind is the
            // general one.
            return Set(instructionOtherNative, [&] { return Decimal(WordAt(1)); });
        case v2MoveImmediate:
            return Set(
                instructionMoveImmediate,
                [&] {
                    // The eight-byte value is stored low half first, at offset 2, and printed high
                    // half first. The bits of 1.0 thus read "0x3FF0000000000000".
                    return Name(1) + ",0x" + Hex8(std::uint32_t(WordAt(6))) +
                           Hex8(std::uint32_t(WordAt(2)));
                },
                code_[1]);
        default: // move and the conversions
            return Set(
                instructionMove, [&] { return Name(1) + "," + Name(2); }, code_[1], code_[2]);
        }
    }

    void Branch(std::uint8_t opcode) {
        switch (opcode) {
        case v2Jump:
        case v2Call:
        case v2SystemCall:
            return Set(instructionBranch, [&] { return Decimal(WordAt(1)); });
        case v2JumpRegister:
        case v2CallRegister:
            return Set(
                instructionBranch, [&] { return Name(1); }, ZUN_NO_REGISTER, code_[1]);
        case v2JumpWhenClear:
        case v2JumpWhenSet:
            // The tested register is a source. The operand shows the raw signed displacement; the
            // resulting address is added later by AppendNativeNote.
            return Set(
                instructionBranch, [&] { return Name(1) + "," + Signed(WordAt(2)); },
                ZUN_NO_REGISTER, code_[1]);
        case v2Return:
            return Set(instructionBranch, [] { return std::string(); });
        case v2Push:
            return Set(
                instructionOtherNative, [&] { return Name(1); }, ZUN_NO_REGISTER, code_[1]);
        case v2PushRange:
            // The record names the register of byte 1 alone; byte 2 appears just in the text. The
            // pop form below does the same with its written register.
            return Set(
                instructionOtherNative, [&] { return Name(1) + "," + Decimal(code_[2]); },
                ZUN_NO_REGISTER, code_[1]);
        default: // v2PopRange
            return Set(
                instructionOtherNative, [&] { return Name(1) + "," + Decimal(code_[2]); },
                code_[1]);
        }
    }

    const std::uint8_t* code_;
    ZUNInstructionOutline& out_;
    ZUNDecodedInstruction* text_;
};

} // namespace

const char* ZUNExecutionReverseAssembler::GetStorageName(unsigned storage) {
    return NameAt(kStorageNames, storage);
}

const char* ZUNExecutionReverseAssembler::GetTypeName(unsigned type) {
    return NameAt(kTypeNames, type);
}

const char* ZUNExecutionReverseAssembler::GetBinaryOperatorName(unsigned code) {
    return NameAt(kBinaryNames, code);
}

const char* ZUNExecutionReverseAssembler::GetUnaryOperatorName(unsigned code) {
    return NameAt(kUnaryNames, code);
}

const char* ZUNExecutionReverseAssembler::GetComparisonName(unsigned code) {
    return NameAt(kComparisonNames, code);
}

const char* ZUNExecutionReverseAssembler::GetRegisterName(unsigned reg) {
    // The range is tested before the cast to eight bits, since 256 would otherwise turn into
    // register 0.
    return reg < VINTRE2_REGISTER_COUNT ? GetNativeRegisterName(std::uint8_t(reg)) : kUnknown;
}

std::string ZUNExecutionReverseAssembler::GetClassNameByIndex(std::uint32_t index) const {
    const ZUNClassInfo* info =
        image_ && index <= 0x7FFFFFFFu ? image_->GetClassInfo(int(index)) : nullptr;
    return info ? Narrow(info->fullName.GetBuffer(), info->fullName.GetLength()) : kUnknown;
}

std::string ZUNExecutionReverseAssembler::GetMemberFunctionName(std::uint32_t classIndex,
                                                                std::uint32_t function) const {
    const ZUNClassInfo* info =
        image_ && classIndex <= 0x7FFFFFFFu ? image_->GetClassInfo(int(classIndex)) : nullptr;
    const ZUNFunctionInfo* member = info ? info->memberFunctions.GetAt(function) : nullptr;
    return member ? Narrow(member->name.GetBuffer(), member->name.GetLength()) : kUnknown;
}

namespace {

// Accepts a null table, which lets the callers pass on a missing image without a branch of their
// own. Names are zero-terminated, and their length is measured here.
std::string NameInTable(const ZUNStrTagArray* table, std::uint32_t index) {
    const char16_t* name = table ? table->GetName(index) : nullptr;
    return name ? Narrow(name, std::char_traits<char16_t>::length(name)) : kUnknown;
}

} // namespace

std::string ZUNExecutionReverseAssembler::GetNativeName(std::uint32_t index) const {
    return NameInTable(image_ ? &image_->nativeNames : nullptr, index);
}

std::string ZUNExecutionReverseAssembler::GetNakedNativeName(std::uint32_t index) const {
    return NameInTable(image_ ? &image_->nakedNames : nullptr, index);
}

std::string ZUNExecutionReverseAssembler::GetFunctionNameByAddress(std::uint32_t address) const {
    if (image_)
        for (const auto& [name, record] : image_->functions)
            if (record && record->location.address == address)
                return Narrow(name.data(), name.size());
    return "#" + Hex8(address);
}

std::string ZUNExecutionReverseAssembler::GetStringText(const std::uint8_t* units,
                                                        std::uint32_t count, bool indexed,
                                                        std::uint32_t index) const {
    if (!indexed)
        return units ? FromUnits(units, count) : std::string();
    if (!image_)
        return kUnknown;
    // The table's entries are taken to be ZUNString objects; the cast does not check this.
    const auto* string = static_cast<ZUNString*>(image_->constantStrings.GetAt(index));
    return string ? Narrow(string->text.GetBuffer(), string->text.GetLength()) : std::string();
}

void ZUNExecutionReverseAssembler::DecodeInstruction(ZUNDecodedInstruction* out,
                                                     const std::uint8_t* code,
                                                     std::size_t available, std::uint32_t address,
                                                     bool textRequested) const {
    // Decode assigns the outline part alone and the printers partly append, so a reused record
    // would otherwise keep text from the previous instruction.
    out->mnemonic.clear();
    out->operands.clear();
    // The same record is passed twice, once as the outline and once as the text target; a null
    // second pointer is what suppresses the text.
    Decode(out, textRequested ? out : nullptr, code, available, address);
}

void ZUNExecutionReverseAssembler::DecodeOutline(ZUNInstructionOutline* out,
                                                 const std::uint8_t* code, std::size_t available,
                                                 std::uint32_t address) const {
    Decode(out, nullptr, code, available, address);
}

void ZUNExecutionReverseAssembler::Decode(ZUNInstructionOutline* out, ZUNDecodedInstruction* text,
                                          const std::uint8_t* code, std::size_t available,
                                          std::uint32_t address) const {
    // With no bytes available the code pointer is not read, and opcode 0 stands in.
    const std::uint8_t opcode = available ? code[0] : 0;
    *out = {text ? ZUN_DECODE_TEXT : 0u,
            instructionObject,
            1,
            ZUN_NO_REGISTER,
            ZUN_NO_REGISTER,
            ZUN_NO_REGISTER,
            ZUN_NO_REGISTER,
            address,
            opcode};
    // Splits the opcode space in two: values from ZUN_FIRST_NATIVE_OPCODE up go to the native
    // tables, lower ones to the object tables.
    const bool native = available && opcode >= ZUN_FIRST_NATIVE_OPCODE;
    const bool defined = native ? IsNativeOpcodeDefined(opcode) : opcode < ZUN_OBJECT_OPCODE_COUNT;
    // 0: undefined or past the end. A native length needs no reading of operands.
    std::uint32_t length = 0;
    if (native && defined)
        length = GetNativeInstructionLength(opcode) <= available
                     ? GetNativeInstructionLength(opcode)
                     : 0;
    else if (defined)
        length = GetInstructionLength(code, available);
    // The preset length of 1 stays, so a walk can step over the byte and go on. The kind still
    // tells native from object code, going by the opcode's range.
    if (length == 0) {
        if (native)
            out->kind = instructionOtherNative;
        if (text)
            text->mnemonic = kUnknown;
    } else if (native) {
        out->length = length;
        // Must run before the note is added, because the note is appended to the operands composed
        // here.
        NativePrinter(code, out, text).Print();
        if (text)
            AppendNativeNote(text, code);
    } else {
        // Object instructions carry no registers: without text their length is all.
        out->length = length;
        if (text)
            ObjectPrinter(*this, code, length, address, text).Print(opcode);
    }
}

// The native decoder's texts are cut to its buffers; the notes come after.
void ZUNExecutionReverseAssembler::AppendNativeNote(ZUNDecodedInstruction* out,
                                                    const std::uint8_t* code) const {
    if (out->mnemonic.size() > kNativeMnemonicRoom)
        out->mnemonic.resize(kNativeMnemonicRoom);
    if (out->operands.size() > kNativeOperandRoom)
        out->operands.resize(kNativeOperandRoom);
    const auto word = [code](unsigned at) {
        // The top byte is made unsigned before the shift by 24, so a value of 80 or more in
        // hexadecimal does not run into the sign bit of an int.
        return std::uint32_t(code[at] | (code[at + 1] << 8) | (code[at + 2] << 16) |
                             (std::uint32_t(code[at + 3]) << 24));
    };
    switch (code[0]) {
    case v2MoveImmediate:
        // Shows the same eight bytes as a real. The high word is widened to 64 bits before the
        // shift by 32, which a 32-bit value could not take.
        out->operands +=
            " (" + RealText(std::bit_cast<double>((std::uint64_t(word(6)) << 32) | word(2))) + ")";
        break;
    case v2Jump:
        // Relative to the end of the five-byte instruction: at 0x200 with a displacement of 0x10
        // the note is "(0x00000215)". Negative displacements work through unsigned wrap-around.
        out->operands += " (0x" + Hex8(out->address + 5 + word(1)) + ")";
        break;
    case v2JumpWhenClear:
    case v2JumpWhenSet:
        // The register byte makes these forms six bytes long, and moves the displacement to offset
        // 2.
        out->operands += " (0x" + Hex8(out->address + 6 + word(2)) + ")";
        break;
    case v2Call:
        // Unlike the jumps, the operand is used directly as a code position, with no instruction
        // address added.
        out->operands += " (" + GetFunctionNameByAddress(word(1)) + ")";
        break;
    case v2SystemCall:
        if (image_ && image_->nakedNames.GetName(word(1)))
            out->operands += " (" + GetNakedNativeName(word(1)) + ")";
        break;
    default:
        break;
    }
}
