/*
 * Exercises two ways of reaching into another object's bytes: ZUNPointerReference, which reads and
 * writes one typed element at an offset, and ZUNPointer, which holds a target, an offset and an
 * element type and can be moved, compared and reassigned. Most tests aim them at the 8 bytes of
 * one Integer in the fixture and check the effect there. In these operations a null return means
 * success and anything else is a message; truth is -1 and falsehood 0. Where success is expected
 * of Move or Operate the operand comes from new and is not freed by the test, while a refused
 * operand is a local that stays with the caller. Results that do not replace the operated object
 * land in promotedResult.
 */
#include "script/runtime/values/ZUNPointer.h"

#include "ScriptValueSupport.h"
#include "runtime/EMemoryFile.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace scripttest;

namespace {

class ZUNPointerOperations : public ScriptValueTest {
protected:
    // An element of the given type at `offset` of the 8 bytes of `memory`.
    std::unique_ptr<ZUNPointerReference> Element(std::int32_t offset, std::int32_t type) {
        // Neither offset nor type is checked here, which lets tests build elements that overrun
        // the memory or start before it. The element registers with memory as a referrer; being
        // local to a test, it goes before the fixture does.
        auto element = std::make_unique<ZUNPointerReference>(offset, type);
        element->SetReferent(&memory, &context);
        return element;
    }

    // Copies the value in the machine's byte order, so Byte(0) is the lowest byte on a
    // little-endian host. The index must be 0 to 7.
    std::uint8_t Byte(int i) {
        std::uint8_t bytes[8];
        std::memcpy(bytes, &memory.value, 8);
        return bytes[i];
    }

    // The target that elements look into. Tests set value to lay down a bit pattern and read it to
    // see what an element wrote.
    ZUNInteger memory{0};
};

const char* Text(ZUNMessageId id) {
    return ZUNMessage(id);
}

} // namespace

TEST_F(ZUNPointerOperations, AssignmentConvertsToTheElementsClass) {
    auto flag = Element(0, typeBoolean);
    EXPECT_EQ(flag->Move(&context, new ZUNInteger(5)), nullptr);
    EXPECT_EQ(Byte(0), 0xFF);
    std::int64_t read = 0;
    // Starts at 1.0, so that the 0.0 a Boolean gives as a real is seen to be written.
    double real = 1.0;
    EXPECT_EQ(flag->ConvertToInteger(&read), nullptr);
    EXPECT_EQ(read, -1);
    EXPECT_EQ(flag->ConvertToReal(&real), nullptr);
    EXPECT_EQ(real, 0.0);
    // 0.5 truncates to 0, which clears the byte. Without that conversion the store would be
    // refused, since a Boolean element takes no real directly.
    EXPECT_EQ(flag->Move(&context, new ZUNReal(0.5)), nullptr)
        << "the Real becomes an integer first";
    EXPECT_EQ(Byte(0), 0);

    auto small = Element(1, typeUint8);
    EXPECT_EQ(small->Move(&context, new ZUNInteger(256)), nullptr);
    EXPECT_EQ(Byte(1), 0);
    // The element's class decides the conversion, not the operand's: the Integer 3 is stored as
    // the float 3.0, and copying its bits would give a different number.
    auto wide = Element(0, typeFloat);
    EXPECT_EQ(wide->Move(&context, new ZUNInteger(3)), nullptr);
    EXPECT_EQ(wide->ConvertToReal(&real), nullptr);
    EXPECT_EQ(real, 3.0);

    // Type code 0 describes no element, so there is no class to convert to, and the assignment is
    // refused although the target is valid.
    ZUNPointerReference untyped(0, 0);
    untyped.SetReferent(&memory, &context);
    ZUNInteger kept(1);
    EXPECT_STREQ(untyped.Move(&context, &kept), Text(ZUNMessageId::InvalidPointerType));
}

TEST_F(ZUNPointerOperations, AnElementPastTheEndFailsEveryAccess) {
    // The Int32 would cover bytes 6 to 9 and the Double bytes 4 to 11, while the memory ends after
    // byte 7. Both start inside, so checking only the offset would let them through.
    auto integer = Element(6, typeInt32);
    auto real = Element(4, typeDouble);
    std::int64_t value = 0;
    double number = 0.0;
    int truth = 0, result = 7;
    ZUNInteger operand(1);
    EXPECT_STREQ(integer->ConvertToInteger(&value), Text(ZUNMessageId::IntegerLoadPointer));
    EXPECT_STREQ(integer->ConvertToReal(&number), Text(ZUNMessageId::RealLoadPointer));
    // Truth is derived from the integer reading, so the message is the one for loading an integer.
    EXPECT_STREQ(integer->ConvertToBoolean(&truth), Text(ZUNMessageId::IntegerLoadPointer));
    EXPECT_STREQ(integer->Move(&context, &operand), Text(ZUNMessageId::IntegerStorePointer));
    // Operators and comparisons load the element before anything else and so fail with the load
    // message, while Move only writes and fails with the store message.
    EXPECT_STREQ(integer->Operate(&context, binaryAdd, &operand),
                 Text(ZUNMessageId::IntegerLoadPointer));
    EXPECT_STREQ(integer->UnaryOperate(&context, unaryNegate),
                 Text(ZUNMessageId::IntegerLoadPointer));
    EXPECT_STREQ(integer->Compare(&context, &result, compareEqual, &operand),
                 Text(ZUNMessageId::IntegerLoadPointer));
    EXPECT_STREQ(real->Move(&context, &operand), Text(ZUNMessageId::RealStorePointer));
    EXPECT_STREQ(real->UnaryOperate(&context, unaryNegate), Text(ZUNMessageId::RealLoadPointer));
    // Duplicating would need the element's value, and since that cannot be read, no object is
    // made.
    EXPECT_EQ(integer->Duplicate(), nullptr);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(memory.value, 0);
}

TEST_F(ZUNPointerOperations, IntegerOperators) {
    // Arithmetic wraps at 64 bits, so 2^62 times 4 is 0. Division truncates toward zero, and
    // INT64_MIN by -1, which would trap or be undefined in plain C++, gives INT64_MIN with
    // remainder 0. Only the low 8 bits of a shift count matter: 256 + 3 shifts by 3, and 64 + 256
    // shifts by 64, which leaves only sign bits, so -8 becomes -1. Logical operators answer -1 or
    // 0.
    const struct {
        int code;
        std::int64_t value, operand, result;
    } cases[] = {
        {binaryAdd, 5, 3, 8},
        {binarySubtract, 5, 7, -2},
        {binaryMultiply, 1LL << 62, 4, 0},
        {binaryDivide, -7, 2, -3},
        {binaryModulo, -7, 2, -1},
        {binaryDivide, INT64_MIN, -1, INT64_MIN},
        {binaryModulo, INT64_MIN, -1, 0},
        {binaryAnd, 6, 3, 2},
        {binaryOr, 6, 3, 7},
        {binaryXor, 6, 3, 5},
        {binaryLogicalAnd, 6, 0, 0},
        {binaryLogicalAnd, 6, 2, -1},
        {binaryLogicalOr, 0, 0, 0},
        {binaryLogicalOr, 0, 9, -1},
        {binaryShiftLeft, 1, 64, 0},
        {binaryShiftRight, -8, 64 + 256, -1},
        {binaryShiftRight, -8, 1, -4},
        {binaryShiftLeft, 1, 256 + 3, 8},
    };
    auto element = Element(0, typeInt64);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " code " << c.code << " " << c.operand);
        // Set anew for every row, because Operate writes its result back into the element.
        memory.value = c.value;
        EXPECT_EQ(element->Operate(&context, c.code, new ZUNInteger(c.operand)), nullptr);
        EXPECT_EQ(memory.value, c.result);
    }
    // Code 12 is no operator for an integer element. The operand is local because a refusal must
    // not consume it.
    ZUNInteger operand(1);
    EXPECT_STREQ(element->Operate(&context, 12, &operand),
                 Text(ZUNMessageId::IntegerElementOperator));
}

TEST_F(ZUNPointerOperations, DivisionByZeroLeavesElementAndOperand) {
    auto element = Element(0, typeInt32);
    memory.value = 12;
    ZUNInteger zero(0);
    EXPECT_STREQ(element->Operate(&context, binaryDivide, &zero),
                 Text(ZUNMessageId::ElementDivisionByZero));
    // The divisor is checked before anything is stored, so the 12 is still there, and the operand
    // was neither changed nor freed.
    EXPECT_EQ(memory.value, 12);
    EXPECT_EQ(zero.value, 0);
    // The same bytes are now viewed as a Double. What number they make does not matter, since the
    // refusal depends on the divisor.
    auto real = Element(0, typeDouble);
    ZUNReal none(0.0);
    EXPECT_STREQ(real->Operate(&context, binaryDivide, &none),
                 Text(ZUNMessageId::RealDivisionByZero));
    // Reals have no modulo, so the message is about the operator and not about the zero.
    EXPECT_STREQ(real->Operate(&context, binaryModulo, &none),
                 Text(ZUNMessageId::RealElementOperator));
}

TEST_F(ZUNPointerOperations, UnaryOperators) {
    auto element = Element(0, typeInt16);
    memory.value = 32767;
    // The old value 32767 goes into a new Integer, while the element wraps to -32768 within its 16
    // bits.
    EXPECT_EQ(element->UnaryOperate(&context, unaryPostIncrement), nullptr);
    ASSERT_NE(element->promotedResult, nullptr);
    EXPECT_EQ(static_cast<ZUNInteger*>(element->promotedResult)->value, 32767);
    std::int64_t value = 0;
    element->ConvertToInteger(&value);
    EXPECT_EQ(value, -32768);
    // The saved old value is given back through the context, and the field is cleared so that it
    // does not keep pointing at a released object.
    context.ReleaseObject(element->promotedResult);
    element->promotedResult = nullptr;

    // The bitwise and the logical not agree on 0 but not in general: the logical one turns 4 into
    // 0. The last row wraps the other way, from -32768 down to 32767.
    const struct {
        int code;
        std::int64_t from, to;
    } cases[] = {{unaryPlus, 5, 5},       {unaryNegate, 5, -5},
                 {unaryNot, 0, -1},       {unaryLogicalNot, 0, -1},
                 {unaryLogicalNot, 4, 0}, {unaryPreDecrement, -32768, 32767}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        memory.value = c.from;
        EXPECT_EQ(element->UnaryOperate(&context, c.code), nullptr);
        element->ConvertToInteger(&value);
        EXPECT_EQ(value, c.to);
    }
    EXPECT_STREQ(element->UnaryOperate(&context, 8), Text(ZUNMessageId::IntegerElementUnary));

    auto real = Element(0, typeDouble);
    const double two = 2.0;
    // The Double's bits are copied in because assigning 2.0 to value would store the integer 2,
    // whose bits are a different real.
    std::memcpy(&memory.value, &two, 8);
    EXPECT_EQ(real->UnaryOperate(&context, unaryNegate), nullptr);
    double number = 0.0;
    real->ConvertToReal(&number);
    EXPECT_EQ(number, -2.0);
    EXPECT_STREQ(real->UnaryOperate(&context, unaryNot), Text(ZUNMessageId::RealElementUnary));
}

TEST_F(ZUNPointerOperations, ComparisonsAsRealsWhenEitherSideIsReal) {
    auto element = Element(0, typeInt32);
    memory.value = 3;
    ZUNReal half(3.5);
    ZUNInteger three(3);
    // The Real operand is 3.5. Compared as integers it would truncate to 3 and count as equal, so
    // the 0 in the second row shows that the element was widened instead. Against an Integer both
    // sides stay integers.
    const struct {
        ZUNObject* operand;
        int code, result;
    } cases[] = {{&half, compareLess, -1},
                 {&half, compareEqual, 0},
                 {&three, compareEqual, -1},
                 {&three, compareGreater, 0},
                 {&three, compareGreaterOrEqual, -1}};
    for (const auto& c : cases) {
        int result = 7;
        EXPECT_EQ(element->Compare(&context, &result, c.code, c.operand), nullptr);
        EXPECT_EQ(result, c.result) << c.code;
    }
    // Success is reported although nothing was decided, so a caller has to give the result a value
    // beforehand.
    int untouched = 7;
    EXPECT_EQ(element->Compare(&context, &untouched, compareSameObject, &three), nullptr);
    EXPECT_EQ(untouched, 7) << "other codes write nothing";

    auto real = Element(0, typeDouble);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(&memory.value, &nan, 8);
    ZUNReal alsoNan(nan);
    int result = 0;
    EXPECT_EQ(real->Compare(&context, &result, compareEqual, &alsoNan), nullptr);
    EXPECT_EQ(result, 0) << "NaN is unequal to itself";
    EXPECT_EQ(real->Compare(&context, &result, compareNotEqual, &alsoNan), nullptr);
    EXPECT_EQ(result, -1);
}

TEST_F(ZUNPointerOperations, TextsSizesAndMemory) {
    memory.value = -42;
    EWideString text;
    EXPECT_EQ(Element(0, typeInt64)->ConvertToString(&text), nullptr);
    EXPECT_EQ(scripttest::Text(text), u"-42");
    // INT64_MIN has no positive counterpart in 64 bits, so a conversion that negates first and
    // then prints the digits would go wrong here.
    memory.value = INT64_MIN;
    EXPECT_EQ(Element(0, typeInt64)->ConvertToString(&text), nullptr);
    EXPECT_EQ(scripttest::Text(text), u"-9223372036854775808");
    std::int64_t size = 0;
    // The size comes from the element type: 2 bytes, although the target has 8.
    EXPECT_EQ(Element(0, typeUint16)->SizeOf(&size), nullptr);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(Element(0, 0)->SizeOf(&size), nullptr);
    EXPECT_EQ(size, 8) << "an untyped element asks its target";

    // The block runs from the element to the end of the memory, 8 - 2 = 6 bytes, not just the one
    // byte of the Int8.
    auto element = Element(2, typeInt8);
    ZUNMemoryBlock block{};
    ASSERT_NE(element->GetMemoryBlock(&block), nullptr);
    EXPECT_EQ(block.size, 6u);
    EXPECT_EQ(block.data, reinterpret_cast<unsigned char*>(&memory.value) + 2);
    // An offset before the memory still yields a block, but of size 0, so users must look at the
    // size before the data.
    auto before = Element(-4, typeInt8);
    ASSERT_NE(before->GetMemoryBlock(&block), nullptr);
    EXPECT_EQ(block.size, 0u) << "nothing before the memory is handed out";
    // The offset counts from the element: 2 + 1 puts the start at byte 3, and 4 bytes from there
    // still end inside the 8.
    EXPECT_EQ(element->LockMemory(1, 4, 0), reinterpret_cast<unsigned char*>(&memory.value) + 3);
    // Adding the element's own 2 to INT32_MAX overflows 32 bits. A wrapped sum would be a negative
    // offset, so the request has to fail instead.
    EXPECT_EQ(element->LockMemory(INT32_MAX, 1, 0), nullptr);
    ZUNInteger* given = new ZUNInteger(1);
    EXPECT_EQ(element->SetElementAt(0, given), nullptr);
}

TEST_F(ZUNPointerOperations, DumpTexts) {
    // Offset 8 lies beyond the target's 8 bytes, yet the dump works: it shows the offset, the type
    // and the target's own value 2, and does not load the element.
    ZUNPointerReference typed(8, typeInt32);
    typed.TakeOver(new ZUNInteger(2));
    EXPECT_EQ(Dump(typed, &context), "Type = Integer :  : buffer[8] int32 2");
    // Without a target the dump stops after the offset, so the element type is left out and the
    // text ends in a space.
    ZUNPointerReference noName(0, typeDouble);
    EXPECT_EQ(Dump(noName, &context), "<null> : buffer[0] ");
}

TEST_F(ZUNPointerOperations, SavedPointersComeBackAndCutRecordsFail) {
    // The offset 12 is past the 7's own bytes. That does not hinder saving, because the record
    // keeps the offset and type as they are and reads no element.
    ZUNPointerReference saved(12, typeUint16, true);
    saved.TakeOver(new ZUNInteger(7));
    EMemoryFile file;
    ASSERT_EQ(file.Create(64), 0);
    ASSERT_EQ(context.WriteObject(&file, &saved), nullptr);
    // Copied with an explicit length, since the record may contain zero bytes. The copy is what
    // the shortened records below are cut from.
    std::string record(static_cast<const char*>(file.GetBuffer()), file.GetLength());
    file.Seek(0, 0);
    ZUNObject* read = nullptr;
    ASSERT_EQ(context.ReadObject(&file, &read), nullptr);
    std::unique_ptr<ZUNObject> loaded(read);
    auto* element = DynamicCastToPointerReference(loaded.get());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->byteOffset, 12);
    EXPECT_EQ(element->elementType, typeUint16);
    EXPECT_TRUE(element->pointsToConst);
    // Nine records, missing from 9 down to 1 of the last bytes. Each must fail as a whole, and the
    // out pointer stays null, so no half-built object reaches the caller.
    for (std::size_t cut = record.size() - 9; cut < record.size(); ++cut) {
        std::string part = record.substr(0, cut);
        EMemoryFile cutFile;
        ASSERT_EQ(cutFile.Attach(part.data(), unsigned(part.size())), 0);
        ZUNObject* partial = nullptr;
        EXPECT_STREQ(context.ReadObject(&cutFile, &partial), Text(ZUNMessageId::DataLoadFailed))
            << cut;
        EXPECT_EQ(partial, nullptr);
    }
}

TEST_F(ZUNPointerOperations, PointersMoveByBytesAndCompareByPlace) {
    // p and q share a target but start 4 bytes apart; empty and other have no target and different
    // offsets.
    ZUNPointer p(0, typeInt32), q(4, typeInt32), empty(8), other(16);
    p.SetReferent(&memory, &context);
    q.SetReferent(&memory, &context);
    EXPECT_EQ(p.UnaryOperate(&context, unaryPreIncrement), nullptr);
    EXPECT_EQ(p.byteOffset, 1) << "one byte, whatever the element";
    // 1 + 3 brings p to offset 4, the place where q stands, which the first comparison below
    // depends on.
    EXPECT_EQ(p.Operate(&context, binaryAdd, new ZUNInteger(3)), nullptr);
    EXPECT_EQ(p.byteOffset, 4);

    // Without a target the offset does not count, so 8 and 16 compare as equal, and such a pointer
    // also equals null. A plain object is never equal, even when it is the very target p points
    // to.
    const struct {
        ZUNPointer* a;
        ZUNObject* b;
        int equal;
    } cases[] = {{&p, &q, -1},          {&empty, &other, -1}, {&p, &empty, 0},
                 {&empty, nullptr, -1}, {&p, nullptr, 0},     {&p, &memory, 0}};
    for (const auto& c : cases) {
        int result = 7;
        EXPECT_EQ(c.a->Compare(&context, &result, compareEqual, c.b), nullptr);
        EXPECT_EQ(result, c.equal);
        EXPECT_EQ(c.a->Compare(&context, &result, compareNotEqual, c.b), nullptr);
        // Turns one truth value into the other: -1 gives 0, and 0 gives -1.
        EXPECT_EQ(result, -1 - c.equal);
    }
    q.byteOffset = 6;
    int result = 0;
    p.Compare(&context, &result, compareEqual, &q);
    EXPECT_EQ(result, 0) << "same target, other place";
    // A pointer answers this code with a message, while an element accepts it and writes nothing.
    EXPECT_STREQ(p.Compare(&context, &result, compareSameObject, &q),
                 Text(ZUNMessageId::PointerComparison));
}

TEST_F(ZUNPointerOperations, PointerAssignmentAndTruth) {
    ZUNPointer p(0, typeInt16);
    ZUNPointer source(24, typeInt32);
    source.SetReferent(&memory, &context);
    // The reference is followed to the pointer behind it, and p takes over target, offset and
    // element type, replacing its own Int16. It also joins the target's list of referrers, which
    // is checked just below.
    EXPECT_EQ(p.Move(&context, new ZUNReference(&source)), nullptr);
    EXPECT_EQ(p.referent, &memory);
    EXPECT_EQ(p.byteOffset, 24);
    EXPECT_EQ(p.elementType, typeInt32);
    ExpectReferrerListsSound({&memory, &p, &source});

    // The number is packed by hand: segment 2 from bit 56, index 5 from bit 32, and the byte
    // offset 16 in the low part. With no image to resolve the first two, p loses its target but
    // keeps the offset.
    const std::int64_t address = (std::int64_t{2} << 56) | (std::int64_t{5} << 32) | 16;
    EXPECT_EQ(p.Move(&context, new ZUNInteger(address)), nullptr);
    EXPECT_EQ(p.referent, nullptr) << "no image holds the object";
    EXPECT_EQ(p.byteOffset, 16);
    // Leaving the old target also unlinked p from its list, so source is the one left at the head.
    EXPECT_EQ(memory.firstReferrer, &source);

    ZUNExecutionImage image;
    image.InitSegments();
    EPtrArray objects;
    // Six variables give the valid indices 0 to 5; the test uses the last one and the first one
    // beyond.
    ZUNInteger variables[6];
    for (ZUNInteger& variable : variables)
        objects.Add(&variable);
    // The segment number is taken from the address the image returns, so the test does not depend
    // on which segment was free.
    const unsigned segment = SegmentOfAddress(image.AllocateSegment(&objects));
    context.image = &image;
    EXPECT_EQ(p.Move(&context,
                     new ZUNInteger(static_cast<std::int64_t>(MakeScriptAddress(segment, 5, 16)))),
              nullptr);
    EXPECT_EQ(p.referent, &variables[5]);
    EXPECT_EQ(p.byteOffset, 16);
    // Index 6 finds no object, which is no error: the pointer becomes empty but still takes the
    // offset 4.
    EXPECT_EQ(p.Move(&context,
                     new ZUNInteger(static_cast<std::int64_t>(MakeScriptAddress(segment, 6, 4)))),
              nullptr);
    EXPECT_EQ(p.referent, nullptr) << "an index past the segment's list";
    EXPECT_EQ(p.byteOffset, 4);
    // The context belongs to the fixture and outlives the local image, so the pointer is cleared
    // here. The segment is then unmapped while its list still exists.
    context.image = nullptr;
    image.UnmapSegment(MakeScriptAddress(segment, 0, 0), &objects);

    // Assigning null empties the pointer and also resets its offset, unlike an address that could
    // not be resolved.
    EXPECT_EQ(p.Move(&context, nullptr), nullptr);
    EXPECT_EQ(p.byteOffset, 0);
    // An Array is neither a pointer nor convertible to a number, so there is no address to take
    // from it.
    ZUNArray noNumber;
    EXPECT_STREQ(p.Move(&context, &noNumber), Text(ZUNMessageId::InvalidPointerAssignment));

    int truth = 0;
    EXPECT_EQ(source.ConvertToBoolean(&truth), nullptr);
    EXPECT_EQ(truth, -1);
    // The answer is an Integer of its own in promotedResult. p has no target, so it counts as
    // false and its negation is -1.
    EXPECT_EQ(p.UnaryOperate(&context, unaryLogicalNot), nullptr);
    EXPECT_EQ(static_cast<ZUNInteger*>(p.promotedResult)->value, -1);
    EXPECT_EQ(source.Operate(&context, binaryLogicalAnd, new ZUNInteger(0)), nullptr);
    EXPECT_EQ(static_cast<ZUNInteger*>(source.promotedResult)->value, 0);
    EXPECT_EQ(source.UnaryOperate(&context, unaryPostDecrement), nullptr);
    // The old value of a pointer is itself a pointer, with the target and offset 24 from before
    // the step, while source has moved one byte down to 23.
    auto* old = DynamicCastToPointer(source.promotedResult);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->byteOffset, 24);
    EXPECT_EQ(old->referent, &memory);
    EXPECT_EQ(source.byteOffset, 23);
    std::int64_t size = 0;
    EXPECT_EQ(source.SizeOf(&size), nullptr);
    // The size is the pointer's own 8 bytes, not the 4 of the Int32 it points to.
    EXPECT_EQ(size, 8);
    EXPECT_STREQ(source.UnaryOperate(&context, unaryNot), Text(ZUNMessageId::PointerUnary));
    ZUNInteger two(2);
    EXPECT_STREQ(source.Operate(&context, binaryMultiply, &two),
                 Text(ZUNMessageId::PointerOperator));
    // Both results are released by hand and the fields cleared, so neither pointer is left holding
    // a released object when it is destroyed.
    context.ReleaseObject(p.promotedResult);
    p.promotedResult = nullptr;
    context.ReleaseObject(source.promotedResult);
    source.promotedResult = nullptr;
}
