/*
 * Implements the script's string value: its operators, comparison, conversions, saving, dumping
 * and the function table that native code edits it through. The work centres on one text stream
 * with a read position, which the number conversions read from and then put back. Operators reach
 * their operand through the context first, then either change the text in place or leave a boolean
 * Integer in promotedResult. Operations that return a message give null for success. Strings can
 * also be built singly or in bulk with their units in the same heap block as the object.
 */
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/values/ZUNStringsInOneBlock.h"

#include "runtime/EPtrArray.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "runtime/QORHeapEach.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <algorithm>
#include <climits>

namespace {

// The largest buffer, in units, that a released String keeps (at most ZUN_POOL_LIMIT of
// them a context).
constexpr unsigned kKeptUnits = 64;

// The table a native holds is embedded in a value's interface slot, and this leads from it back to
// the String. The cast needs a table that a String's GetInterface gave out.
ZUNString* OwnerOf(ZUN_STRING_INTERFACE* table) {
    return static_cast<ZUNString*>(GetValueInterfaceOwner(table));
}

char16_t* InterfaceGetText(ZUN_STRING_INTERFACE* table) {
    return OwnerOf(table)->text.GetBuffer();
}

// A native writes into the buffer these two hand out: a text the String does not own is
// made its own first.
char16_t* InterfaceGetTextBuffer(ZUN_STRING_INTERFACE* table, std::int32_t n) {
    ZUNSourceStream& text = OwnerOf(table)->text;
    if (!text.OwnWithRoom())
        return nullptr;
    // Room is needed for n units and a terminator, so a capacity equal to n is too small: with
    // capacity 16, n = 15 keeps the buffer and n = 16 asks for 17. A negative n asks for no
    // growth.
    if (n >= 0 && static_cast<std::uint32_t>(n) >= text.GetCapacity())
        text.AllocString(static_cast<unsigned>(n) + 1);
    return text.GetBuffer();
}

void InterfaceSetLength(ZUN_STRING_INTERFACE* table, std::int32_t n) {
    ZUNSourceStream& text = OwnerOf(table)->text;
    if (!text.OwnWithRoom())
        return;
    char16_t* buffer = text.GetBuffer();
    if (!buffer)
        return;
    const unsigned capacity = text.GetCapacity();
    unsigned length = 0;
    if (n >= 0) {
        // A length past the buffer would be written outside it.
        length = std::min(static_cast<unsigned>(n), capacity);
    } else {
        // A negative n means the native left a terminated text to be measured. The scan stops at
        // the first zero or one unit short of the capacity, so 8 units without a zero give length
        // 7 and the terminator overwrites the last.
        const unsigned limit = capacity ? capacity - 1 : 0;
        while (length < limit && buffer[length])
            ++length;
    }
    buffer[length] = 0;
    text.SetLength(static_cast<int>(length));
}

// The units of the text a dump shows: the first ZUN_STRING_DUMP_UNITS, with a pair whose
// first half is the last of them kept whole.
unsigned DumpedUnits(const ZUNSourceStream& text) {
    const unsigned length = text.GetLength();
    if (length <= ZUN_STRING_DUMP_UNITS)
        return length;
    // The length is above the limit here, so the unit just after the last shown one exists and can
    // be read. For 40 units with a surrogate pair at indexes 31 and 32 the result is 33; otherwise
    // it is 32.
    const char16_t last = text.GetText()[ZUN_STRING_DUMP_UNITS - 1];
    const char16_t next = text.GetText()[ZUN_STRING_DUMP_UNITS];
    const bool pair = last >= 0xD800 && last <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF;
    return ZUN_STRING_DUMP_UNITS + (pair ? 1 : 0);
}

} // namespace

ZUNString::ZUNString() {
    typeCode = typeString;
}

ZUNString::ZUNString(const char16_t* initial) : ZUNString() {
    text = initial;
}

namespace {

// The bytes of a String with its text in one block, or 0 when the text is too long for one.
unsigned OneBlockBytes(std::u16string_view units) {
    // The units start directly after the object, so its size must leave them aligned.
    static_assert(sizeof(ZUNString) % alignof(char16_t) == 0);
    if (units.size() > ZUNSourceStream::kMaxCapacity)
        return 0;
    // The extra unit is the terminator: a text of 5 units adds 12 bytes to the object's size. Even
    // an empty text gives a size above 0, which leaves 0 free to mean that the text does not fit.
    const std::uint64_t bytes = sizeof(ZUNString) + (units.size() + 1) * sizeof(char16_t);
    return bytes <= UINT_MAX ? unsigned(bytes) : 0;
}

// The block must have the size OneBlockBytes gave for these same units. The object is constructed
// first because its text member has to exist before the buffer is attached. The length is passed
// along, so zeros inside the units do not shorten the text.
ZUNString* BuildInBlock(void* block, std::u16string_view units) {
    auto* string = new (block) ZUNString;
    auto* held = reinterpret_cast<char16_t*>(static_cast<unsigned char*>(block) + sizeof(ZUNString));
    std::copy(units.begin(), units.end(), held);
    held[units.size()] = 0;
    string->text.AttachBuffer(held, int(units.size()));
    return string;
}

} // namespace

// The block is the one QORObject's operator new would take, made larger: its operator delete
// gives it back whatever its size.
ZUNString* ZUNString::MakeInOneBlock(std::u16string_view units) {
    const unsigned bytes = OneBlockBytes(units);
    // A text too long for one block and a failed allocation both end as null, so the caller cannot
    // tell them apart.
    void* block = bytes ? qorHeapAllocate(nullptr, bytes, 0) : nullptr;
    return block ? BuildInBlock(block, units) : nullptr;
}

// Makes all the Strings or none, taking the blocks in batches to keep the size and block tables on
// the stack: 600 texts go as 256, 256 and 88. After false, the entries already written to the
// array point to deleted Strings and must not be used. A count of 0 succeeds without touching the
// array.
bool ZUNMakeStringsInOneBlock(const std::u16string_view* texts, unsigned count,
                              ZUNString** strings) {
    constexpr unsigned kBatch = 256;
    unsigned sizes[kBatch];
    void* blocks[kBatch];
    for (unsigned from = 0; from < count; from += kBatch) {
        const unsigned n = std::min(kBatch, count - from);
        unsigned made = 0;
        bool fits = true;
        for (unsigned i = 0; i < n && fits; ++i)
            fits = (sizes[i] = OneBlockBytes(texts[from + i])) != 0;
        // When a text does not fit, nothing is allocated and made stays 0, so the failure branch
        // below handles this case as well as a heap that ran short.
        if (fits)
            made = qorHeapAllocateEach(nullptr, sizes, n, blocks, 0);
        if (made < n) {
            // The two loops undo different things. This batch's blocks hold no object yet and go
            // straight back to the heap, while the entries before this batch are finished Strings
            // and need their destructor.
            for (unsigned i = 0; i < made; ++i)
                qorHeapFree(nullptr, blocks[i], 0);
            for (unsigned i = 0; i < from; ++i)
                delete strings[i];
            return false;
        }
        for (unsigned i = 0; i < n; ++i)
            strings[from + i] = BuildInBlock(blocks[i], texts[from + i]);
    }
    return true;
}

const char16_t* ZUNString::GetTypeName() const {
    return u"String";
}

ZUNObject* ZUNString::Duplicate() {
    // Only the text is carried over; the promoted result, the interface table and the narrow copy
    // belong to the source and are not shared.
    auto* copy = new ZUNString;
    if (copy)
        copy->text = text;
    return copy;
}

const char* ZUNString::Move(ZUNContextCore* context, ZUNObject* source) {
    return context->ApplyToReached(source, ZUNMessage(ZUNMessageId::NoSourceObject),
                                   [this](ZUNObject* reached) -> const char* {
                                       if (reached->typeCode == typeString) {
                                           text = static_cast<ZUNString*>(reached)->text;
                                           return nullptr;
                                       }
                                       // The conversion sees the text only as an EWideString,
                                       // which has no read position, so the position is set to the
                                       // start afterwards. Without that, reading would go on from
                                       // where the old text had been left.
                                       const char* error = reached->ConvertToString(&text);
                                       if (!error)
                                           text.SetPosition(0);
                                       return error;
                                   });
}

// The new Integer is obtained before the previous result is released, and then takes its place, so
// the String holds one promoted result at a time.
void ZUNString::PromoteTruth(ZUNContextCore* context, bool truth) {
    ZUNInteger* result = ZUNInteger::AllocateBoolean(context, truth);
    if (!result)
        return;
    if (promotedResult)
        context->ReleaseObject(promotedResult);
    promotedResult = result;
}

// Negation changes the text itself, while logical not leaves the text alone and puts its answer in
// promotedResult. Plus does nothing and still succeeds.
const char* ZUNString::UnaryOperate(ZUNContextCore* context, int code) {
    switch (code) {
    case unaryPlus:
        return nullptr;
    case unaryNegate:
        text.ReverseUnits();
        return nullptr;
    case unaryLogicalNot:
        PromoteTruth(context, text.GetLength() == 0);
        return nullptr;
    default:
        return ZUNMessage(ZUNMessageId::UndefinedStringUnary);
    }
}

const char* ZUNString::Operate(ZUNContextCore* context, int code, ZUNObject* operand) {
    return context->ApplyToReached(operand, ZUNMessage(ZUNMessageId::NoSourceObject),
                                   [this, context, code](ZUNObject* reached) {
                                       return ApplyOperator(context, code, reached);
                                   });
}

const char* ZUNString::Append(const char16_t* units, unsigned count) {
    return text.AppendUnits(units, count) ? nullptr : ZUNMessage(ZUNMessageId::OutOfMemory);
}

const char* ZUNString::RepeatBy(std::int64_t value) {
    // Only the low 32 bits of the count are used, read as a signed number: 4294967298 repeats the
    // text 2 times.
    const auto times = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return text.Repeat(times) ? nullptr : ZUNMessage(ZUNMessageId::OutOfMemory);
}

// The order of the tests matters. Logical operators come first and accept just String and Integer
// operands, without converting others; then come the direct String and Integer cases, and last the
// types that need a conversion.
const char* ZUNString::ApplyOperator(ZUNContextCore* context, int code, ZUNObject* operand) {
    const bool nonEmpty = text.GetLength() != 0;
    if (code == binaryLogicalAnd || code == binaryLogicalOr) {
        bool other = false;
        if (operand->typeCode == typeString)
            other = static_cast<ZUNString*>(operand)->text.GetLength() != 0;
        else if (operand->typeCode == typeInteger)
            other = static_cast<ZUNInteger*>(operand)->value != 0;
        else
            return ZUNMessage(ZUNMessageId::UndefinedStringOperation);
        PromoteTruth(context, code == binaryLogicalAnd ? nonEmpty && other : nonEmpty || other);
        return nullptr;
    }
    if (operand->typeCode == typeString && code == binaryAdd) {
        const ZUNSourceStream& other = static_cast<ZUNString*>(operand)->text;
        return Append(other.GetText(), other.GetLength());
    }
    if (operand->typeCode == typeInteger && code == binaryMultiply)
        return RepeatBy(static_cast<ZUNInteger*>(operand)->value);
    // Stops these two types before the conversions below. Adding an Integer to a String is
    // therefore an error, not an append of its digits, and multiplying by a String does not read a
    // number from it.
    if (operand->typeCode == typeString || operand->typeCode == typeInteger)
        return ZUNMessage(ZUNMessageId::UndefinedStringOperation);
    if (code == binaryAdd) {
        // Converted into a local first, so that a failed conversion leaves this String's text as
        // it was.
        EWideString converted;
        if (const char* error = operand->ConvertToString(&converted))
            return error;
        return Append(converted.GetText(), converted.GetLength());
    }
    if (code == binaryMultiply) {
        std::int64_t value = 0;
        if (const char* error = operand->ConvertToInteger(&value))
            return error;
        return RepeatBy(value);
    }
    return ZUNMessage(ZUNMessageId::UndefinedStringOperation);
}

// Unit by unit as unsigned numbers; a text that ends first is the smaller.
const char* ZUNString::Compare(ZUNContextCore*, int* result, int code, ZUNObject* operand) {
    ZUNObject* reached = ZUNReference::Follow(operand);
    if (!reached)
        return ZUNMessage(ZUNMessageId::NoCompareSource);
    if (reached->typeCode != typeString)
        return ZUNMessage(ZUNMessageId::UndefinedStringCompare);
    const ZUNSourceStream& other = static_cast<ZUNString*>(reached)->text;
    const unsigned length = text.GetLength(), otherLength = other.GetLength();
    const unsigned common = std::min(length, otherLength);
    int order = 0;
    // Stops at the first difference: "b" against "abc" gives 98 - 97 = 1, whatever the lengths.
    // "ab" against "abc" finds none and is settled by length as -1. Surrogates compare as plain
    // units, so the order is not always that of code points.
    for (unsigned i = 0; i < common && !order; ++i)
        order = int(text.GetText()[i]) - int(other.GetText()[i]);
    if (!order)
        order = length < otherLength ? -1 : length > otherLength ? 1 : 0;
    bool known = false;
    // The order is compared with 0 under the script's operator. For a code that CompareValues does
    // not know, the result is left unwritten and an error returned.
    const bool truth = CompareValues(code, order, 0, &known);
    if (!known)
        return ZUNMessage(ZUNMessageId::UndefinedStringCompare);
    *result = truth ? ZUN_TRUE : ZUN_FALSE;
    return nullptr;
}

const char* ZUNString::ConvertToBoolean(int* out) {
    *out = text.GetLength() ? ZUN_TRUE : ZUN_FALSE;
    return nullptr;
}

const char* ZUNString::SizeOf(std::int64_t* out) {
    *out = text.GetLength();
    return nullptr;
}

// The reader starts at the current position, not at the start of the text, so the same String can
// convert to different numbers as it is tokenized. The position put back is limited to the text's
// length.
template <class Read> void ZUNString::ReadNumberKeepingPosition(Read read) {
    const unsigned position = text.GetPosition();
    read();
    text.SetPosition(std::min(position, text.GetLength()));
}

const char* ZUNString::ConvertToInteger(std::int64_t* out) {
    ReadNumberKeepingPosition([this, out] { *out = text.NextInteger64(0); });
    return nullptr;
}

const char* ZUNString::ConvertToReal(double* out) {
    ReadNumberKeepingPosition([this, out] { *out = text.NextRealNumber(0); });
    return nullptr;
}

const char* ZUNString::ConvertToString(EWideString* out) {
    // The caller may pass this String's own text as the target; it already holds the answer, so
    // the assignment is skipped.
    if (out != &text)
        *out = text;
    return nullptr;
}

void* ZUNString::LockMemory(std::int32_t address, std::uint32_t size, int) {
    // The address is taken as unsigned and the end summed in 64 bits, so -1 becomes a huge offset
    // that is refused and the sum cannot wrap. For 5 units, 10 bytes, address 8 with size 2 is
    // accepted and with size 4 gives null.
    const std::uint64_t end = std::uint64_t(static_cast<std::uint32_t>(address)) + size;
    if (!text.GetBuffer() || end > std::uint64_t(text.GetLength()) * sizeof(char16_t))
        return nullptr;
    return reinterpret_cast<char*>(text.GetBuffer()) + static_cast<std::uint32_t>(address);
}

const char* ZUNString::Save(QORFileObject* file, ZUNContextCore*) {
    const unsigned bytes = text.GetLength() * sizeof(char16_t);
    // The record is the length in units, the units without a terminator, then the read position;
    // Load reads them in this order. An empty text writes no units, only the two words.
    const bool written = WriteWord32(file, text.GetLength()) &&
                         (!bytes || file->Write(text.GetText(), bytes) == bytes) &&
                         WriteWord32(file, text.GetPosition());
    return written ? nullptr : ZUNMessage(ZUNMessageId::StringSaveFailed);
}

// The stated length is checked against what the record still holds before any room is
// made for it.
const char* ZUNString::Load(QORFileObject* file, ZUNContextCore*) {
    const char* failed = ZUNMessage(ZUNMessageId::StringLoadFailed);
    std::uint32_t length = 0, position = 0;
    if (!ReadWord32(file, &length))
        return failed;
    const std::uint64_t bytes = std::uint64_t(length) * sizeof(char16_t);
    if (length > ZUNSourceStream::kMaxCapacity || bytes > BytesLeft(file))
        return failed;
    // The present buffer is reused when it has room for the units and a terminator: a capacity of
    // 16 takes up to 15 units, and 16 units ask for 17.
    if ((length >= text.GetCapacity() || !text.GetBuffer()) && !text.AllocString(length + 1))
        return failed;
    if (bytes && file->Read(text.GetBuffer(), unsigned(bytes)) != bytes) {
        // A short read has already overwritten part of the buffer, so the text is made empty
        // instead of keeping a mix of old and new units.
        text.SetLength(0);
        return failed;
    }
    text.SetLength(static_cast<int>(length));
    if (!ReadWord32(file, &position))
        return failed;
    // A saved position past the end is brought back to it: position 9 in a text of 5 units becomes
    // 5.
    text.SetPosition(std::min(position, length));
    return nullptr;
}

const char* ZUNString::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    EString line = "length = ";
    // This is the length of the whole text, even when fewer units are shown: a text of 40 units
    // says 40 and shows 32 or 33.
    line += EString::FromInteger(static_cast<int>(text.GetLength())).GetBuffer();
    line += ", \"";
    const unsigned shown = DumpedUnits(text);
    if (shown)
        line += EString(text.GetText(), static_cast<int>(shown)).GetBuffer();
    if (text.GetLength() > ZUN_STRING_DUMP_UNITS)
        line += "\xE2\x80\xA6";
    line += "\"";
    out->Write(line.GetBuffer(), line.GetLength());
    return nullptr;
}

// A String released to its context's pool keeps a short text's buffer, so that the next
// short text it takes (a constant's copy, a member's result) needs no heap call.
void ZUNString::ClearContents(ZUNContextCore*) {
    text.EmptyKeepingRoom(kKeptUnits);
    // These bytes were made from the text just emptied; the String's next user must not find them.
    narrowCopy.Drop();
}

void* ZUNString::GetInterface(const char16_t* name) {
    if (WideStringCompareNoCase(name, u"ZUN_STRING_INTERFACE") != 0)
        return ZUNObject::GetInterface(name);
    // The functions receive only the table, and OwnerOf finds the String from it, so the table is
    // of use only while this String exists.
    return stringInterface.Get(this,
                               {&InterfaceGetText, &InterfaceGetTextBuffer, &InterfaceSetLength});
}

ZUNString* DynamicCastToString(ZUNObject* object) {
    return DynamicCastObject<ZUNString>(object, "ZUNString");
}
