// Constants turned into code: obj.load of the value in object mode, and the descriptor of
// what is loaded. An Integer's compile-time value is the one the machine will load from the
// operand's bytes, so conversion costs see a Uint32 of 3000000000 as positive.
#include "script/compiler/ZUNCompiler.h"

#include "runtime/QORResult.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"

#include <cstring>
#include <string>

using namespace compilertext;

namespace {

// The operand of obj.load for an Integer: type byte and width by mask.
struct IntegerOperand {
    std::uint64_t mask;
    ZUNObjectType type;
    unsigned bytes;
};

// Only exact masks match; a mask that is not listed here loads through kOtherMask.
constexpr IntegerOperand kIntegerOperands[] = {
    {ZUNIntegerMask::Boolean, typeBoolean, 1}, {ZUNIntegerMask::Int8, typeInt8, 1},
    {ZUNIntegerMask::Uint8, typeUint8, 1},     {ZUNIntegerMask::Int16, typeInt16, 2},
    {ZUNIntegerMask::Uint16, typeUint16, 2},   {ZUNIntegerMask::Int32, typeInt32, 4},
    {ZUNIntegerMask::Uint32, typeUint32, 4},
};
// The full Integer mask also ends here once its value is known to fit into four bytes.
constexpr IntegerOperand kOtherMask = {0, typeInteger, 4};
constexpr unsigned kInt64Bytes = 8;
constexpr std::uint64_t kSignBit = 0x8000000000000000ull;

const IntegerOperand& OperandFor(std::uint64_t mask) {
    for (const IntegerOperand& operand : kIntegerOperands)
        if (operand.mask == mask)
            return operand;
    return kOtherMask;
}

// The 32-bit form leaves -2147483648 out.
bool FitsShortForm(std::int64_t value) {
    // 2147483647 still fits; 2147483648 takes the eight-byte form.
    return value >= -0x7FFFFFFFll && value <= 0x7FFFFFFFll;
}

void WriteLittleEndian(ZUNExecutionImageCompiler* code, std::uint64_t value, unsigned bytes) {
    // The lowest byte goes first: 0x1234 in two bytes is written as 34 12.
    for (unsigned i = 0; i < bytes; ++i)
        code->WriteByte(std::uint8_t(value >> (8 * i)));
}

// The low bytes as the machine widens them: sign-extended for signed masks.
std::int64_t LoadedValue(std::int64_t value, unsigned bytes, bool isSigned) {
    // The count must be from 1 to 8, since 0 would shift by the full 64 bits. For 0xFF in one byte
    // the value moves up by 56 and back: -1 when signed, 255 when not.
    const unsigned unused = 64 - 8 * bytes;
    const std::uint64_t low = std::uint64_t(value) << unused;
    return isSigned ? std::int64_t(low) >> unused : std::int64_t(low >> unused);
}

void WriteTypeByte(ZUNExecutionImageCompiler* code, ZUNObjectType type) {
    code->WriteByte(std::uint8_t(type));
}

} // namespace

void ZUNCompiler::WriteIntegerConstant(ZUNExpressionValue* value, const ZUNInteger& constant) {
    // Only the full mask may widen to eight bytes. A value with a narrower mask is cut to its
    // operand's width below.
    if (constant.mask == ZUNIntegerMask::Integer && !FitsShortForm(constant.value)) {
        WriteTypeByte(codegen.target, typeInt64);
        WriteLittleEndian(codegen.target, std::uint64_t(constant.value), kInt64Bytes);
        value->SetType(new ZUNInteger(constant.value), ZUNTypeFlag::Constant);
        return;
    }
    const IntegerOperand& operand = OperandFor(constant.mask);
    WriteTypeByte(codegen.target, operand.type);
    WriteLittleEndian(codegen.target, std::uint64_t(constant.value), operand.bytes);
    // The mask's top bit marks a signed type, and the fallback type counts as signed too. An Int8
    // of 200 is written as the byte C8, and its descriptor says -56, as loaded.
    const bool isSigned = (constant.mask & kSignBit) != 0 || operand.type == typeInteger;
    value->SetType(
        new ZUNInteger(LoadedValue(constant.value, operand.bytes, isSigned), constant.mask),
        ZUNTypeFlag::Constant);
}

// Ordinary code gets an instruction at once, while naked code decides by type whether to load now.
// The descriptor in value always describes what was loaded, not the constant passed in.
const char* ZUNCompiler::GetConstantType(ZUNExpressionValue* value, ZUNObject* constant) {
    if (codegen.naked)
        return LoadNakedConstant(value, constant);
    // The order of the bytes is the instruction's format: the opcode, a storage byte for no
    // storage, the type, then the operand.
    codegen.target->BeginInstruction(opLoad);
    codegen.target->WriteByte(std::uint8_t(storageNothing));
    switch (constant ? constant->typeCode : -1) {
    case typeObject:
        WriteTypeOperand(constant);
        // Class objects and containers get no Constant flag, unlike numbers, texts and the null
        // reference.
        value->SetType(constant->Duplicate(), 0);
        return nullptr;
    case typeReference:
        WriteTypeByte(codegen.target, typeReference);
        value->SetType(new ZUNReference, ZUNTypeFlag::Constant);
        return nullptr;
    case typeArray:
    case typeHash:
        WriteTypeByte(codegen.target, ZUNObjectType(constant->typeCode));
        // The load makes only the container; the initializer code that follows it fills in the
        // elements.
        value->SetType(constant->Duplicate(), 0);
        return constant->typeCode == typeArray ? EmitArrayInitializer(constant)
                                               : EmitHashInitializer(constant);
    case typeInteger:
        WriteIntegerConstant(value, *static_cast<ZUNInteger*>(constant));
        return nullptr;
    case typeReal: {
        const double real = static_cast<ZUNReal*>(constant)->value;
        std::uint64_t bits = 0;
        // Copies the bit pattern without converting the number, so the loaded Real is exactly the
        // same.
        std::memcpy(&bits, &real, sizeof bits);
        WriteTypeByte(codegen.target, typeReal);
        WriteLittleEndian(codegen.target, bits, sizeof bits);
        value->SetType(new ZUNReal(real), ZUNTypeFlag::Constant);
        return nullptr;
    }
    case typeString: {
        const ZUNSourceStream& text = static_cast<ZUNString*>(constant)->text;
        // The length goes along with the buffer, so a zero unit inside the text does not cut it
        // short.
        const std::u16string_view units(Units(text), text.GetLength());
        WriteTypeByte(codegen.target, typeString);
        codegen.target->WriteStringOperand(units);
        // This allocation reports failure by null, which is turned into the exception that a
        // failed new would throw.
        ZUNString* string = ZUNString::MakeInOneBlock(units);
        if (!string)
            throw std::bad_alloc();
        value->SetType(string, ZUNTypeFlag::Constant);
        return nullptr;
    }
    default:
        return ZUNMessage(ZUNMessageId::BadConstantType);
    }
}

// Numbers wait unloaded until an operation needs them in a register; the null reference,
// the null pointer and texts take a new temporary register at once.
const char* ZUNCompiler::LoadNakedConstant(ZUNExpressionValue* value, ZUNObject* constant) {
    switch (constant ? constant->typeCode : -1) {
    case typeInteger:
        // The mask is not carried over: in naked code the descriptor is a plain Integer with the
        // full value.
        value->SetType(new ZUNInteger(static_cast<ZUNInteger*>(constant)->value),
                       ZUNTypeFlag::Constant);
        return nullptr;
    case typeReal:
        value->SetType(new ZUNReal(static_cast<ZUNReal*>(constant)->value), ZUNTypeFlag::Constant);
        return nullptr;
    case typeString: {
        // Texts are UTF-16 code units in the naked constant data.
        const ZUNSourceStream& text = static_cast<ZUNString*>(constant)->text;
        const std::u16string units(Units(text), text.GetLength());
        const int reg = codegen.AllocateRegister();
        codegen.target->EmitLoadStringAddress(reg, units.c_str());
        // The register holds an address, so the type is a pointer to Uint16, one text unit.
        value->MakePointer(ZUNExpressionValue(new ZUNInteger(0, ZUNIntegerMask::Uint16), 0));
        value->SetRegister(reg);
        return nullptr;
    }
    case typeReference:
    case typePointer: {
        // Only null can be loaded: a referent exists in the compiler's memory, and its address
        // would mean nothing in the finished code.
        if (static_cast<ZUNReference*>(constant)->referent)
            return ZUNMessage(ZUNMessageId::BadNakedConstantType);
        const int reg = codegen.AllocateRegister();
        codegen.LoadIntegerConstantInto(reg, 0);
        // The cast gives both branches one common pointer type, which the conditional operator
        // needs.
        value->SetType(constant->typeCode == typePointer ? static_cast<ZUNObject*>(new ZUNPointer)
                                                         : new ZUNReference,
                       ZUNTypeFlag::Constant);
        // Set after the type, once the register holds the zero.
        value->SetRegister(reg);
        return nullptr;
    }
    default:
        return ZUNMessage(ZUNMessageId::BadNakedConstantType);
    }
}
