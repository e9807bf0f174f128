/*
 * Implements the script's integer value: a 64-bit word beside a mask that tells which bits its
 * type keeps. Operators compute in 64 bits with wraparound and write back through Store, so a
 * variable keeps its own mask whatever the operand was. Answers that need another object, such as
 * a truth, the old value of a postfix step or a Real, come from a pool and are promoted through
 * the context. Operate reaches the operand and passes it to ApplyOperator, which leaves Real
 * operands to a Real and the plain arithmetic to ApplyCode. Failures come back as a message,
 * success as null.
 */
#include "script/runtime/values/ZUNInteger.h"

#include "script/runtime/object/ZUNValueSlab.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EWideString.h"
#include "runtime/QORFileObject.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <iterator>

// An Array of a million Integers holds a million of these, each in a heap block of the
// object's size rounded up to 16 bytes plus a 16-byte header: 80 bytes keep that block at 96.
static_assert(sizeof(ZUNInteger) <= 80, "an Integer grew past five 16-byte units");

namespace {

// Only the low eight bits of a shift count matter: 256 shifts by nothing, while -1 becomes 255 and
// shifts every bit out.
constexpr std::int64_t kShiftCountBits = 0xFF;
constexpr int kWordBits = 64;
// Values in this range dump in decimal, others in hexadecimal.
constexpr std::int64_t kDecimalDumpLimit = 65536;

struct MaskedType {
    std::uint64_t mask;
    const char16_t* name;
};

// TypeOf matches the whole mask against this table, so a mask that equals none of these is named
// Integer.
constexpr MaskedType kMaskedTypes[] = {
    {ZUNIntegerMask::Integer, u"Integer"}, {ZUNIntegerMask::Boolean, u"boolean"},
    {ZUNIntegerMask::Int8, u"int8"},       {ZUNIntegerMask::Uint8, u"uint8"},
    {ZUNIntegerMask::Int16, u"int16"},     {ZUNIntegerMask::Uint16, u"uint16"},
    {ZUNIntegerMask::Int32, u"int32"},     {ZUNIntegerMask::Uint32, u"uint32"},
};

std::int64_t Wrap(std::uint64_t word) {
    return static_cast<std::int64_t>(word);
}

// The interface functions receive only their table, so the Integer is found back from it. The cast
// is unchecked: the table must belong to an Integer.
ZUNInteger* OwnerOf(ZUN_INTEGER_INTERFACE* table) {
    return static_cast<ZUNInteger*>(GetValueInterfaceOwner(table));
}

// Keeps the low 32 bits and reads them as signed, so a value of 3000000000 is answered as
// -1294967296; InterfaceGetValue64 gives the whole word.
std::int32_t InterfaceGetValue(ZUN_INTEGER_INTERFACE* table) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(OwnerOf(table)->value));
}

void InterfaceSetValue(ZUN_INTEGER_INTERFACE* table, std::int32_t value) {
    OwnerOf(table)->Store(value);
}

std::int64_t InterfaceGetValue64(ZUN_INTEGER_INTERFACE* table) {
    return OwnerOf(table)->value;
}

void InterfaceSetValue64(ZUN_INTEGER_INTERFACE* table, std::int64_t value) {
    OwnerOf(table)->Store(value);
}

} // namespace

// Being noexcept, a null from the slab makes the new expression yield null without running the
// constructor, so the result of new ZUNInteger can be null.
void* ZUNInteger::operator new(std::size_t size) noexcept {
    return ZUNSlabPlaces<ZUNInteger>::New(size);
}

void ZUNInteger::operator delete(void* block, std::size_t size) noexcept {
    ZUNSlabPlaces<ZUNInteger>::Delete(block, size);
}

// The value is taken as it stands, without being cut to the mask; a caller that passes a narrow
// mask must pass a value that already fits it.
ZUNInteger::ZUNInteger(std::int64_t initialValue, std::uint64_t initialMask)
    : value(initialValue), mask(initialMask) {
    typeCode = typeInteger;
}

// The sign comes from bit 63 of the full result, not from the top bit of the narrow type. With a
// mask of bit 63 and the low seven bits, 200 keeps 72, while -200 keeps its sign and the low bits
// 0x38, and filling the bits outside the mask gives -72. A mask without bit 63 never yields a
// negative number.
std::int64_t ZUNInteger::ApplyMask(std::int64_t result, std::uint64_t typeMask) {
    const std::uint64_t kept = static_cast<std::uint64_t>(result) & typeMask;
    return Wrap(kept >> 63 ? kept | ~typeMask : kept);
}

// Counts of 64 and more are answered apart because C++ leaves such a shift undefined; shifting the
// unsigned word lets bits fall off the top without signed overflow.
std::int64_t ZUNInteger::ShiftLeft(std::int64_t word, std::int64_t count) {
    count &= kShiftCountBits;
    return count >= kWordBits ? 0 : Wrap(static_cast<std::uint64_t>(word) << count);
}

// The sign is shifted in from the left, so -8 by 1 gives -4, and a count of 64 or more leaves only
// the sign: -1 for a negative word, otherwise 0.
std::int64_t ZUNInteger::ShiftRight(std::int64_t word, std::int64_t count) {
    count &= kShiftCountBits;
    if (count >= kWordBits)
        return word < 0 ? -1 : 0;
    return word >> count;
}

// Finds the width from the highest group of mask bits in use, testing the widest first. Bit 63
// only marks a signed type, so it is left out of the test for a 64-bit mask; otherwise a signed
// narrow type would be taken for a full Integer.
ZUNObjectType ZUNInteger::GetExactTypeCode() const {
    const auto high = static_cast<std::uint32_t>(mask >> 32);
    const auto low = static_cast<std::uint32_t>(mask);
    const bool isSigned = (high & 0x80000000u) != 0;
    if (high & 0x7FFFFFFFu)
        return typeInteger;
    if (low & 0xFFFF0000u)
        return isSigned ? typeInt32 : typeUint32;
    if (low & 0xFF00u)
        return isSigned ? typeInt16 : typeUint16;
    if (low & 0xFFu)
        return isSigned ? typeInt8 : typeUint8;
    return typeBoolean;
}

int ZUNInteger::GetBitWidth() const {
    switch (GetExactTypeCode()) {
    case typeInteger:
        return 64;
    case typeInt32:
    case typeUint32:
        return 32;
    case typeInt16:
    case typeUint16:
        return 16;
    case typeInt8:
    case typeUint8:
        return 8;
    default:
        return 1;
    }
}

const char16_t* ZUNInteger::GetTypeName() const {
    return u"Integer";
}

ZUNObject* ZUNInteger::Duplicate() {
    return new ZUNInteger(value, mask);
}

// Converts into a local first, so a failed conversion leaves this value as it was. Only the number
// is taken over, not the source's mask.
const char* ZUNInteger::Move(ZUNContextCore* context, ZUNObject* source) {
    return context->ApplyToReached(source, ZUNMessage(ZUNMessageId::NoSourceObject),
                                   [this](ZUNObject* reached) {
                                       std::int64_t x = 0;
                                       const char* error = reached->ConvertToInteger(&x);
                                       if (!error)
                                           Store(x);
                                       return error;
                                   });
}

// The truth itself goes through this object's own mask, so a typed variable keeps its
// type; the promoted boolean is what a temporary's operation yields.
void ZUNInteger::PromoteTruth(ZUNContextCore* context, bool truth) {
    const std::int64_t flag = truth ? ZUN_TRUE : ZUN_FALSE;
    Store(flag);
    if (ZUNInteger* result = AllocateBoolean(context, truth))
        Promote(context, result);
}

// Sets the fields directly, so the truth is not cut by whatever mask the new object started with.
// The caller owns the result, which is null when the pool gives none.
ZUNInteger* ZUNInteger::AllocateBoolean(ZUNContextCore* context, bool truth) {
    ZUNHeld<ZUNInteger> result = ZUNIntegerPool::Allocate(context);
    if (result) {
        result->value = truth ? ZUN_TRUE : ZUN_FALSE;
        result->mask = ZUNIntegerMask::Boolean;
    }
    return result.release();
}

// Works on the unsigned word so that overflow wraps instead of being undefined: negating the most
// negative value gives the same value back.
const char* ZUNInteger::UnaryOperate(ZUNContextCore* context, int code) {
    const auto word = static_cast<std::uint64_t>(value);
    switch (code) {
    case unaryPlus:
        return nullptr;
    case unaryNegate:
        Store(Wrap(0 - word));
        return nullptr;
    case unaryNot:
        Store(Wrap(~word));
        return nullptr;
    case unaryLogicalNot:
        PromoteTruth(context, value == 0);
        return nullptr;
    case unaryPreIncrement:
        Store(Wrap(word + 1));
        return nullptr;
    case unaryPreDecrement:
        Store(Wrap(word - 1));
        return nullptr;
    case unaryPostIncrement:
    case unaryPostDecrement: {
        ZUNHeld<ZUNInteger> old = ZUNIntegerPool::Allocate(context, value);
        if (!old)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        // The old value is secured before Store overwrites it, and a failed allocation has already
        // returned, so the variable never changes without its old value being promoted.
        Promote(context, old.release());
        Store(Wrap(code == unaryPostIncrement ? word + 1 : word - 1));
        return nullptr;
    }
    default:
        return ZUNMessage(ZUNMessageId::UndefinedIntegerUnary);
    }
}

const char* ZUNInteger::Operate(ZUNContextCore* context, int code, ZUNObject* operand) {
    return context->ApplyToReached(
        operand, ZUNMessage(ZUNMessageId::NoSourceObject),
        [&](ZUNObject* reached) { return ApplyOperator(context, code, reached); });
}

// The caller must rule out a zero divisor first, as ApplyOperator does. An unknown code answers
// false and leaves the result untouched.
bool ZUNInteger::ApplyCode(int code, std::int64_t v, std::int64_t x, std::int64_t* result) {
    const auto a = static_cast<std::uint64_t>(v);
    const auto b = static_cast<std::uint64_t>(x);
    switch (code) {
    case binaryAdd:
        *result = Wrap(a + b);
        return true;
    case binarySubtract:
        *result = Wrap(a - b);
        return true;
    case binaryMultiply:
        *result = Wrap(a * b);
        return true;
    // The most negative value divided by -1 wraps to itself.
    case binaryDivide:
        *result = x == -1 ? Wrap(0 - a) : v / x;
        return true;
    // A divisor of -1 always leaves remainder 0 and is answered without dividing, since the most
    // negative value % -1 overflows. Otherwise the remainder takes the dividend's sign: -7 % 2 is
    // -1.
    case binaryModulo:
        *result = x == -1 ? 0 : v % x;
        return true;
    case binaryAnd:
        *result = Wrap(a & b);
        return true;
    case binaryOr:
        *result = Wrap(a | b);
        return true;
    case binaryXor:
        *result = Wrap(a ^ b);
        return true;
    case binaryShiftRight:
        *result = ZUNInteger::ShiftRight(v, x);
        return true;
    case binaryShiftLeft:
        *result = ZUNInteger::ShiftLeft(v, x);
        return true;
    default:
        return false;
    }
}

// A Real operand is dealt with first, for logical codes too: the work is done on a new Real
// holding this value, which is promoted while this Integer stays unchanged. In the other cases the
// value is stored only after every check has passed.
const char* ZUNInteger::ApplyOperator(ZUNContextCore* context, int code, ZUNObject* operand) {
    if (IsRealValue(operand)) {
        ZUNHeld<ZUNReal> real = ZUNRealPool::Allocate(context);
        if (!real)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        real->value = static_cast<double>(value);
        if (const char* error = real->ApplyOperator(context, code, operand))
            return error;
        Promote(context, real.release());
        return nullptr;
    }
    const bool logical = code == binaryLogicalAnd || code == binaryLogicalOr;
    std::int64_t x = 0;
    // A String's own conversion never fails; its truth is its length.
    const bool stringOperand = operand->typeCode == typeString;
    // A String under a logical operator is not converted to a number, so 1 && "0" is true because
    // the text has a length.
    if (!(logical && stringOperand))
        if (const char* error = operand->ConvertToInteger(&x))
            return error;
    if (logical) {
        const bool operandTruth =
            stringOperand ? static_cast<ZUNString*>(operand)->text.GetLength() != 0 : x != 0;
        const bool truth =
            code == binaryLogicalAnd ? value != 0 && operandTruth : value != 0 || operandTruth;
        PromoteTruth(context, truth);
        return nullptr;
    }
    // Must come before ApplyCode, which divides without checking for zero.
    if ((code == binaryDivide || code == binaryModulo) && x == 0)
        return ZUNMessage(ZUNMessageId::DivisionByZero);
    std::int64_t result = 0;
    if (!ApplyCode(code, value, x, &result))
        return ZUNMessage(ZUNMessageId::UndefinedBinaryOperator);
    Store(result);
    return nullptr;
}

// Against a Real both sides compare as doubles, so large values may round: 9007199254740993 equals
// the Real 9007199254740992. Other operands are converted to integers and compare exactly.
const char* ZUNInteger::Compare(ZUNContextCore*, int* result, int code, ZUNObject* operand) {
    bool known = false;
    bool truth = false;
    if (IsRealValue(operand)) {
        double x = 0;
        if (const char* error = operand->ConvertToReal(&x))
            return error;
        truth = CompareValues(code, static_cast<double>(value), x, &known);
    } else {
        std::int64_t x = 0;
        if (const char* error = operand->ConvertToInteger(&x))
            return error;
        truth = CompareValues(code, value, x, &known);
    }
    // A code that CompareValues does not know leaves the caller's result as it was, and the answer
    // is still null.
    if (known)
        *result = truth ? ZUN_TRUE : ZUN_FALSE;
    return nullptr;
}

const char* ZUNInteger::ConvertToBoolean(int* out) {
    *out = value ? ZUN_TRUE : ZUN_FALSE;
    return nullptr;
}

const char* ZUNInteger::SizeOf(std::int64_t* out) {
    *out = GetBitWidth() / 8;
    return nullptr;
}

const char16_t* ZUNInteger::TypeOf() const {
    for (const MaskedType& type : kMaskedTypes)
        if (type.mask == mask)
            return type.name;
    return u"Integer";
}

const char* ZUNInteger::ConvertToInteger(std::int64_t* out) {
    *out = value;
    return nullptr;
}

const char* ZUNInteger::ConvertToReal(double* out) {
    *out = static_cast<double>(value);
    return nullptr;
}

const char* ZUNInteger::ConvertToString(EWideString* out) {
    FormatValue(out, value, 0, 0);
    return nullptr;
}

void* ZUNInteger::LockMemory(std::int32_t address, std::uint32_t size, int) {
    return ValueBytes(&value, sizeof value, address, size);
}

ZUNMemoryBlock* ZUNInteger::GetMemoryBlock(ZUNMemoryBlock* out) {
    // DescribeValueBytes is passed no size, so the width of the value is pinned here.
    static_assert(sizeof value == 8);
    return DescribeValueBytes(out, &value);
}

// The value goes first and the mask second, eight bytes each; Load must read them in the same
// order.
const char* ZUNInteger::Save(QORFileObject* file, ZUNContextCore*) {
    if (!WriteWord64(file, static_cast<std::uint64_t>(value)) || !WriteWord64(file, mask))
        return ZUNMessage(ZUNMessageId::IntegerSaveFailed);
    return nullptr;
}

const char* ZUNInteger::Load(QORFileObject* file, ZUNContextCore*) {
    std::uint64_t word = 0, maskWord = 0;
    if (!ReadWord64(file, &word) || !ReadWord64(file, &maskWord))
        return ZUNMessage(ZUNMessageId::IntegerLoadFailed);
    // Both words have been read by now, so a short file changes nothing. The value is assigned
    // directly because Store would apply the mask held before loading.
    value = Wrap(word);
    mask = maskWord;
    return nullptr;
}

const char* ZUNInteger::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    EWideString text;
    if (value >= -kDecimalDumpLimit && value <= kDecimalDumpLimit) {
        FormatValue(&text, value, 0, 0);
    } else {
        // Radix 16 prints the raw 64-bit pattern without a sign: 65537 dumps as 010001H and -65537
        // as 0FFFFFFFFFFFEFFFFH.
        FormatValue(&text, value, 16, 0);
        text = u"0" + text + u"H";
    }
    const EString narrow(text.GetBuffer());
    out->Write(narrow.GetBuffer(), narrow.GetLength());
    return nullptr;
}

void* ZUNInteger::GetInterface(const char16_t* name) {
    if (WideStringCompare(name, u"ZUN_INTEGER_INTERFACE") != 0)
        return ZUNObject::GetInterface(name);
    return integerInterface.Get(
        this, {&InterfaceGetValue, &InterfaceSetValue, &InterfaceGetValue64, &InterfaceSetValue64});
}

// A radix of 2 or more prints the word as unsigned, so -1 in radix 10 is 18446744073709551615. A
// radix of 1 or less prints it signed: -16 means signed hexadecimal, while 1, 0 and -1 mean signed
// decimal.
void ZUNInteger::FormatValue(EWideString* out, std::int64_t number, std::int32_t radixArgument,
                             std::int32_t width) {
    constexpr std::int32_t kMaxWidth = 256;
    bool negative = false;
    auto magnitude = static_cast<std::uint64_t>(number);
    // Widened to 64 bits so that negating the smallest 32-bit radix below cannot overflow.
    std::int64_t radix = radixArgument;
    if (radix <= 1) {
        negative = number < 0;
        if (negative)
            magnitude = 0 - magnitude;
        radix = -radix;
        if (radix <= 1)
            radix = 10;
    }
    const auto base = static_cast<std::uint64_t>(radix);
    unsigned count = 1;
    // A width from 1 to 256 fixes the length: 5 in width 3 gives 005, and 1234 in width 2 loses
    // its high digits and gives 34. For other widths the digits are counted, at most 64 in base 2
    // plus a sign, which fits the buffer.
    if (width >= 1 && width <= kMaxWidth) {
        count = static_cast<unsigned>(width);
    } else {
        for (std::uint64_t rest = magnitude / base; rest; rest /= base)
            ++count;
        count += negative ? 1 : 0;
    }
    char16_t text[kMaxWidth + 1];
    // Fills from the right, lowest digit first; once the magnitude runs out, the remaining places
    // get 0. Digits of 16 and above have no letter and print as a question mark.
    for (unsigned i = count; i > 0; --i) {
        const std::uint64_t digit = magnitude % base;
        text[i - 1] = digit < 10   ? char16_t(u'0' + digit)
                      : digit < 16 ? char16_t(u'A' + digit - 10)
                                   : u'?';
        magnitude /= base;
    }
    // The sign overwrites the first place. A counted length has room set aside for it, but in a
    // fixed width it can replace a digit: -123 in width 3 gives -23.
    if (negative)
        text[0] = u'-';
    text[count] = 0;
    *out = text;
}

ZUNInteger* DynamicCastToInteger(ZUNObject* object) {
    return DynamicCastObject<ZUNInteger>(object, "ZUNInteger");
}

// The base object's default, here beside the Integer it answers. The Integer 0 keeps the
// value stack's shape: the caller pops a result either way.
const char* ZUNObject::CallMemberFunction(ZUNContextCore* context, int, EPtrArray*) {
    context->PushResult(new ZUNInteger(0));
    return ZUNMessage(ZUNMessageId::UndefinedMemberFunction);
}
