// The Integer's script member functions. Entry 0 of the argument list is the Integer,
// script arguments follow; each result is a fresh object pushed onto the object stack.
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "script/runtime/values/ZUNString.h"

#include <iterator>

// The order must match kHandlers entry for entry, since a name's index picks its handler; the
// closing null has no handler.
const char16_t* const g_IntegerMemberNames[] = {
    u"Char",       u"Format",      u"Abs",       u"TestBit",    u"SetBit", u"ResetBit",
    u"RotateLeft", u"RotateRight", u"ShiftLeft", u"ShiftRight", nullptr,
};
// While this is null, QueryMemberFunction finds no name and CallMemberFunction refuses every
// index.
ZUNStrTagArray* g_IntegerMemberTable = nullptr;

namespace {

using Handler = const char* (*)(ZUNInteger&, ZUNContextCore*, EPtrArray*);

// The constructor's default mask is the full one, so a result is a plain 64-bit Integer even when
// self is a narrower type.
const char* PushInteger(ZUNContextCore* context, std::int64_t value) {
    return context->PushResult(new ZUNInteger(value));
}

// Reads the one script argument n.
const char* ReadBitArgument(EPtrArray* arguments, std::int32_t* n) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // Index 1, because entry 0 is the Integer itself.
    return ZUNContextCore::GetIntegerArgument(n, arguments, 1, 0);
}

const char* Char(ZUNInteger& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // Only the low 16 bits survive: 0x10041 gives the unit 0x41, "A". The second zero ends the
    // text.
    const char16_t unit[2] = {static_cast<char16_t>(self.value), 0};
    return context->PushResult(new ZUNString(unit));
}

const char* Format(ZUNInteger& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    // Radix 0 with width 0 makes FormatValue write signed decimal without a fixed length.
    std::int32_t radix = 0, width = 0;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&radix, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&width, arguments, 2, 0))
        return error;
    auto* text = new ZUNString;
    if (text)
        ZUNInteger::FormatValue(&text->text, self.value, radix, width);
    return context->PushResult(text);
}

const char* Abs(ZUNInteger& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // Negated as unsigned because the smallest 64-bit value has no positive counterpart: it wraps
    // to itself instead of overflowing. An Int8 holding -128 answers 128, as the result is not
    // narrowed, and self stays unchanged.
    const auto word = static_cast<std::uint64_t>(self.value);
    return PushInteger(context, static_cast<std::int64_t>(self.value < 0 ? 0 - word : word));
}

const char* TestBit(ZUNInteger& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t n = 0;
    if (const char* error = ReadBitArgument(arguments, &n))
        return error;
    // The range test must come before the shift, which is undefined for a negative count or one
    // past 63; such an n answers false. Bit 63 is the sign.
    const bool set = n >= 0 && n <= 63 && ((static_cast<std::uint64_t>(self.value) >> n) & 1);
    return PushInteger(context, set ? ZUN_TRUE : ZUN_FALSE);
}

// n taken into 0 .. width - 1, so that a negative count turns the other way.
std::int64_t RotationCount(const ZUNInteger& self, std::int32_t n) {
    const std::int64_t width = self.GetBitWidth();
    // The remainder takes the sign of n, hence the added width: with width 8, n = -3 gives -3 + 8
    // = 5, and n = 8 gives 0.
    return (n % width + width) % width;
}

std::int64_t WithBitSet(const ZUNInteger& self, std::int32_t n) {
    // ShiftLeft uses the low 8 bits of n, so 64 to 255 set nothing while 256 sets bit 0 again. A
    // bit outside the type's mask is lost in Store, such as bit 8 of a Uint8.
    return self.value | ZUNInteger::ShiftLeft(1, n);
}

std::int64_t WithBitReset(const ZUNInteger& self, std::int32_t n) {
    return self.value & ~ZUNInteger::ShiftLeft(1, n);
}

std::int64_t RotatedLeft(const ZUNInteger& self, std::int32_t n) {
    const std::int64_t count = RotationCount(self, n);
    // Bits pushed above the width stay in this result until Store masks them off. For a Uint8 of
    // 0x81 and n = 1, 0x01 | 0x102 is 0x103, stored as 0x03.
    return ZUNInteger::ShiftRight(self.value, self.GetBitWidth() - count) |
           ZUNInteger::ShiftLeft(self.value, count);
}

std::int64_t RotatedRight(const ZUNInteger& self, std::int32_t n) {
    const std::int64_t count = RotationCount(self, n);
    // The mirror case: a Uint8 of 0x81 and n = 1 give 0x4080 | 0x40 = 0x40C0, stored as 0xC0.
    return ZUNInteger::ShiftLeft(self.value, self.GetBitWidth() - count) |
           ZUNInteger::ShiftRight(self.value, count);
}

std::int64_t ShiftedLeft(const ZUNInteger& self, std::int32_t n) {
    // A negative n does not shift the other way: -1 counts as 255 and gives 0.
    return ZUNInteger::ShiftLeft(self.value, n);
}

std::int64_t ShiftedRight(const ZUNInteger& self, std::int32_t n) {
    // The sign is kept: -8 shifted by 1 gives -4, and by 64 gives -1.
    return ZUNInteger::ShiftRight(self.value, n);
}

// The members that store a new value through the mask and answer what was stored.
template <std::int64_t (*NewValue)(const ZUNInteger&, std::int32_t)>
const char* StoreBits(ZUNInteger& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t n = 0;
    if (const char* error = ReadBitArgument(arguments, &n))
        return error;
    // Nothing is stored if the argument was refused above. Reading value again after Store
    // matters: a Uint8 of 200 shifted left by 1 computes 400 but keeps and answers 144.
    self.Store(NewValue(self, n));
    return PushInteger(context, self.value);
}

constexpr Handler kHandlers[] = {
    &Char,
    &Format,
    &Abs,
    &TestBit,
    &StoreBits<WithBitSet>,
    &StoreBits<WithBitReset>,
    &StoreBits<RotatedLeft>,
    &StoreBits<RotatedRight>,
    &StoreBits<ShiftedLeft>,
    &StoreBits<ShiftedRight>,
};
// Only the counts are compared; two entries swapped in one list would still compile.
static_assert(std::size(kHandlers) + 1 == std::size(g_IntegerMemberNames),
              "one handler per member name");

} // namespace

const char* ZUNInteger::QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) {
    *function = g_IntegerMemberTable ? g_IntegerMemberTable->Find(name) : -1;
    return *function >= 0 ? nullptr : ZUNMessage(ZUNMessageId::UnknownMemberFunction);
}

const char* ZUNInteger::CallMemberFunction(ZUNContextCore* context, int function,
                                           EPtrArray* arguments) {
    const unsigned count = g_IntegerMemberTable ? g_IntegerMemberTable->GetCount() : 0;
    const auto index = static_cast<unsigned>(function);
    // A negative index, such as the -1 of a failed query, becomes a huge unsigned number and fails
    // here too. The second test keeps the access inside kHandlers whatever the table's count.
    if (index >= count || index >= std::size(kHandlers))
        return ZUNMessage(ZUNMessageId::InvalidMemberCalled);
    return kHandlers[index](*this, context, arguments);
}
