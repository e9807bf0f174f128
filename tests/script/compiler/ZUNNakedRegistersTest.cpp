/*
 * Drives the code generator directly, without source text, to check how it hands out registers and
 * turns values into naked instructions. Tests build a ZUNTypeInfo by hand, as a constant, a
 * register value or a pending address, pass it to one generator method, and compare both the
 * listing and the changed value. Temporaries form a stack that starts at r16 and is counted by
 * tempCount, so the register a load uses depends on how many were taken before. The generator also
 * collects errors and warnings, and several cases check that the state stays usable after a
 * report.
 */
#include "script/compiler/GeneratorTestSupport.h"
#include "script/runtime/ScriptTypeSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace {

using compilertest::ListCode;
using Lines = std::vector<std::string>;
using scripttest::ConstantOf;
using scripttest::IntegerOf;
using scripttest::PointerTo;
using scripttest::ReferenceTo;
using scripttest::TypeOf;

class NakedRegisters : public ::testing::Test {
protected:
    NakedRegisters() { generator.code.naked = true; }

    Lines Code() { return generator.Code(); }

    compilertest::StandaloneGenerator generator;
};

// Temporaries run from r16, so 111 calls take r16 to r126 and the next one gets r127, the last
// valid number. The call after that still returns a number, 128, and counts it, so the caller must
// rely on the report to know that the expression failed.
TEST_F(NakedRegisters, TheLastTemporaryIsR127AndOneMoreReports) {
    for (int i = 0; i < 111; ++i)
        generator.code.AllocateRegister();
    EXPECT_EQ(generator.code.AllocateRegister(), 127);
    EXPECT_TRUE(generator.errors.empty());
    EXPECT_EQ(generator.code.AllocateRegister(), 128);
    EXPECT_EQ(generator.errors, Lines{ZUNMessage(ZUNMessageId::ExpressionTooComplex)});
    EXPECT_EQ(generator.code.tempCount, 113) << "the number is taken all the same";
}

// The argument is a depth from the top of the temporaries: the register is 15 + tempCount - depth.
// With two taken, depth 0 is r17 and depth 1 is r16. With none taken the same sum gives 15, which
// is below the first temporary and is reported.
TEST_F(NakedRegisters, TheStackRegisterWithNoneTakenIsR15AndReports) {
    EXPECT_EQ(generator.code.GetStackRegister(0), 15);
    EXPECT_EQ(generator.errors, Lines{ZUNMessage(ZUNMessageId::RegisterAllocationBad)});
    generator.code.AllocateRegister();
    generator.code.AllocateRegister();
    EXPECT_EQ(generator.code.GetStackRegister(0), 17);
    EXPECT_EQ(generator.code.GetStackRegister(1), 16);
    EXPECT_EQ(generator.errors.size(), 1u);
}

// The same calls that report in naked mode are harmless here: AllocateRegister answers 16 without
// counting it, and freeing with nothing taken gives 0.
TEST_F(NakedRegisters, ObjectModeNeitherTakesNorReports) {
    generator.code.naked = false;
    EXPECT_EQ(generator.code.AllocateRegister(), 16);
    EXPECT_EQ(generator.code.tempCount, 0);
    EXPECT_EQ(generator.code.GetStackRegister(0), 15);
    EXPECT_EQ(generator.code.FreeRegister(), 0);
    EXPECT_TRUE(generator.errors.empty());
}

// The return value is whatever the error hook answered, here 7, so a hook can pass its own result
// to the caller. The count stays at 0 and does not go negative.
TEST_F(NakedRegisters, FreeingWithNoneTakenAnswersTheHook) {
    generator.answer = 7;
    EXPECT_EQ(generator.code.FreeRegister(), 7);
    EXPECT_EQ(generator.errors, Lines{ZUNMessage(ZUNMessageId::RegisterAllocationBad)});
    EXPECT_EQ(generator.code.tempCount, 0);
}

// The first reset clears the count, so the second finds nothing left over and adds no warning.
TEST_F(NakedRegisters, ResetWarnsOfALeftTemporaryAndClearsTheCount) {
    generator.code.AllocateRegister();
    generator.code.ResetRegisters();
    EXPECT_EQ(generator.warnings, Lines{ZUNMessage(ZUNMessageId::RegisterResetAbnormal)});
    EXPECT_EQ(generator.code.tempCount, 0);
    generator.code.ResetRegisters();
    EXPECT_EQ(generator.warnings.size(), 1u);
}

// A pin raises the lock count of a cache entry in the image, and the generator remembers it in
// pinnedRegisters. Reset must undo both sides, or the entry would stay locked. The pending
// adjustment is written out as an instruction before it is cleared; dropping it would leave the
// stack pointer off by 16.
TEST_F(NakedRegisters, ResetWritesThePendingStackAdjustmentAndUnpins) {
    generator.code.pendingStackAdjust = 16;
    generator.code.PinRegister(3);
    EXPECT_EQ(generator.image.registerCache[3].lockCount, 1);
    generator.code.ResetRegisters();
    EXPECT_EQ(Code(), Lines{"add.sp 16"});
    EXPECT_EQ(generator.code.pendingStackAdjust, 0);
    EXPECT_EQ(generator.image.registerCache[3].lockCount, 0);
    EXPECT_TRUE(generator.code.pinnedRegisters.empty());
}

TEST_F(NakedRegisters, ARestoredStateHasItsOwnCopies) {
    generator.code.AllocateRegister();
    generator.code.pendingObjectStackFree = 2;
    generator.code.deferredValues.Add(new ZUNTypeInfo(ConstantOf(5)));
    ZUNRegisterState state;
    generator.code.SaveRegisterState(&state);
    // Deleting the originals after the save is what proves the copy: a state that had kept only
    // their pointers would now restore freed objects.
    generator.code.deferredValues.DeleteAll();
    generator.code.AllocateRegister();
    generator.code.pendingObjectStackFree = 0;
    generator.code.RestoreRegisterState(state);
    EXPECT_EQ(generator.code.tempCount, 1);
    EXPECT_EQ(generator.code.pendingObjectStackFree, 2);
    ASSERT_EQ(generator.code.deferredValues.GetCount(), 1u);
    EXPECT_EQ(generator.code.deferredValues.GetAt(0)->GetIntegerConstant(), 5);
    generator.code.pendingObjectStackFree = 0;
}

ZUNTypeInfo RealConstant(double value) {
    return TypeOf(new ZUNReal(value), ZUNTypeFlag::Constant);
}

// The listing is compared as a prefix, so text that the lister adds after the operand does not
// matter.
struct ConstantCase {
    const char* name;
    ZUNTypeInfo value;
    std::string listing;
};

// The range for the short form, adding to #zero, is even on both sides: -2147483647 and 2147483647
// use it, while -2147483648 already takes a full 64-bit move although it would fit in 32 signed
// bits. A real -0.0 is loaded from #zero, so its sign is lost.
TEST_F(NakedRegisters, ConstantsLoadThroughTheConstantRegistersWherePossible) {
    const ConstantCase cases[] = {
        {"-1", ConstantOf(-1), "move r16,#fill"},
        {"0", ConstantOf(0), "move r16,#zero"},
        {"1", ConstantOf(1), "move r16,#one"},
        {"-2147483647", ConstantOf(-2147483647), "add r16,#zero,-2147483647"},
        {"2147483647", ConstantOf(2147483647), "add r16,#zero,2147483647"},
        {"-2147483648", ConstantOf(-2147483648LL), "move r16,0xFFFFFFFF80000000"},
        {"2147483648", ConstantOf(2147483648LL), "move r16,0x0000000080000000"},
        {"1.0", RealConstant(1.0), "move r16,#1.0"},
        {"-0.0", RealConstant(-0.0), "move r16,#zero"},
        {"null", TypeOf(ReferenceTo(nullptr), ZUNTypeFlag::Constant), "move r16,#zero"},
    };
    for (const ConstantCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new generator for each case makes r16 the expected register and keeps the listing to
        // one instruction. The value is copied because loading it clears its Constant flag and
        // sets its register.
        compilertest::StandaloneGenerator fresh;
        fresh.code.naked = true;
        ZUNTypeInfo value = c.value;
        fresh.code.LoadValueToRegister(&value);
        const Lines listing = fresh.Code();
        ASSERT_EQ(listing.size(), 1u);
        EXPECT_EQ(listing[0].substr(0, c.listing.size()), c.listing);
        EXPECT_TRUE(value.inRegister);
        EXPECT_EQ(value.registerNumber, 16);
        EXPECT_FALSE(value.flags & ZUNTypeFlag::Constant);
        EXPECT_TRUE(fresh.errors.empty());
    }
}

// A string constant and a reference bound to an object cannot be held in a naked register, unlike
// the null reference above, which loads as zero. Each is reported, and no code is written for it.
TEST_F(NakedRegisters, ValuesWithoutANakedFormReport) {
    ZUNTypeInfo text = TypeOf(new ZUNString(u"x"), ZUNTypeFlag::Constant);
    generator.code.LoadValueInto(16, text);
    ZUNTypeInfo bound = TypeOf(ReferenceTo(IntegerOf()), ZUNTypeFlag::Constant);
    generator.code.LoadValueInto(16, bound);
    EXPECT_EQ(generator.errors, (Lines{ZUNMessage(ZUNMessageId::NakedTypeNotEvaluable),
                                       ZUNMessage(ZUNMessageId::NakedTypeNotEvaluable)}));
    EXPECT_EQ(generator.image.GetCodeLength(), 0u);
}

// Describes the address base + (index << scale) + displacement. The scale is a shift count and not
// a factor: 2 multiplies the index by 4.
ZUNTypeInfo PendingAddress(int base, int index, int scale, std::int32_t displacement) {
    ZUNTypeInfo value = TypeOf(IntegerOf());
    value.hasAddress = 1;
    value.baseRegister = base;
    value.indexRegister = index;
    value.scale = scale;
    value.displacement = displacement;
    return value;
}

// With r3 = 100 and r16 = 5 the steps give 20, then 120, then 128 in r17. The index register is
// left unchanged, and the value becomes a plain register value with no pending address.
TEST_F(NakedRegisters, APendingAddressIsComputedIntoANewTemporary) {
    generator.code.AllocateRegister();
    ZUNTypeInfo value = PendingAddress(3, 16, 2, 8);
    generator.code.LoadValueToRegister(&value);
    EXPECT_EQ(Code(), (Lines{"sll r17,r16,2", "add r17,r3", "add r17,r17,8"}));
    EXPECT_EQ(value.registerNumber, 17);
    EXPECT_FALSE(value.hasAddress);
}

// The target r16 is also the base, so shifting the index into it would destroy the base before it
// is added. The shift goes to r18, which is given back afterwards, leaving the count at 2. A
// displacement of 0 adds no instruction.
TEST_F(NakedRegisters, AnAddressIntoItsOwnBaseScalesInAScratchRegister) {
    generator.code.AllocateRegister();
    generator.code.AllocateRegister();
    generator.code.LoadValueInto(16, PendingAddress(16, 17, 3, 0));
    EXPECT_EQ(Code(), (Lines{"sll r18,r17,3", "add r16,r18"}));
    EXPECT_EQ(generator.code.tempCount, 2);
}

// Only one level is followed: the pointer is loaded from the frame into cache register r1, and the
// value becomes a pending address based on r1. The lock must last as long as that address is in
// use, since reusing r1 would make it point elsewhere.
TEST_F(NakedRegisters, AFrameReferenceToAPointerStaysPinnedInTheCache) {
    ZUNTypeInfo value = TypeOf(ReferenceTo(PointerTo(IntegerOf())));
    value.hasAddress = 1;
    value.baseRegister = v2FramePointer;
    value.displacement = -8;
    generator.code.LoadPointerTarget(&value, -1);
    EXPECT_EQ(Code(), Lines{"load.64 r1,[bp-8]"});
    EXPECT_TRUE(value.hasAddress);
    EXPECT_EQ(value.baseRegister, 1);
    EXPECT_EQ(value.prototype->typeCode, typePointer);
    EXPECT_EQ(generator.code.tempCount, 0) << "the temporary taken for the load is given back";
    EXPECT_EQ(generator.image.registerCache[1].lockCount, 1);
}

// The register that held the address receives the target, so no second temporary is needed. The
// width of the load comes from the prototype, here int16.
TEST_F(NakedRegisters, AReferenceInARegisterLoadsItsTargetInPlace) {
    ZUNTypeInfo value = TypeOf(ReferenceTo(IntegerOf(ZUNIntegerMask::Int16)));
    value.inRegister = 1;
    value.registerNumber = generator.code.AllocateRegister();
    generator.code.LoadPointerTarget(&value, -1);
    EXPECT_EQ(Code(), Lines{"load.int16 r16,[zp+r16*1]"});
    EXPECT_EQ(value.prototype->typeCode, typeInteger);
    EXPECT_TRUE(value.inRegister);
}

// A constant is folded by its numeric value, and -0.0 equals zero. A register value is compared as
// an integer, where the sign bit counts, so the same number gives true at run time.
TEST_F(NakedRegisters, TheBooleanOfMinusZeroIsFalseAsAConstantAndTestedByBitsInARegister) {
    ZUNTypeInfo constant = RealConstant(-0.0);
    generator.code.ConvertToNakedBoolean(&constant);
    EXPECT_TRUE(IsBooleanPrototype(constant.prototype));
    EXPECT_EQ(constant.GetIntegerConstant(), 0);
    EXPECT_TRUE(constant.flags & ZUNTypeFlag::Constant);

    ZUNTypeInfo held = TypeOf(new ZUNReal);
    held.inRegister = 1;
    held.registerNumber = 16;
    generator.code.ConvertToNakedBoolean(&held);
    EXPECT_EQ(Code(), Lines{"cmp.ne r16,#zero"}) << "an integer compare: -0.0 has a bit set";
    EXPECT_TRUE(IsBooleanPrototype(held.prototype));
    EXPECT_EQ(held.registerNumber, 16);
}

// Conversion to integer cuts towards zero, so -2.75 becomes -2 and not -3. ConvertToNakedReal
// answers -1 when it has converted the value and the type code typeReal when the value was real
// already. A register value is converted in place, keeping r17.
TEST_F(NakedRegisters, NakedConversionsOfConstantsAndRegisters) {
    ZUNTypeInfo real = RealConstant(-2.75);
    generator.code.ConvertToNakedInteger(&real);
    EXPECT_EQ(real.GetIntegerConstant(), -2);

    ZUNTypeInfo integer = ConstantOf(3);
    EXPECT_EQ(generator.code.ConvertToNakedReal(&integer), -1);
    ASSERT_EQ(integer.prototype->typeCode, typeReal);
    EXPECT_EQ(static_cast<ZUNReal*>(integer.prototype)->value, 3.0);
    EXPECT_EQ(generator.code.ConvertToNakedReal(&integer), typeReal) << "nothing more to convert";

    ZUNTypeInfo held = TypeOf(new ZUNReal);
    held.inRegister = 1;
    held.registerNumber = 17;
    generator.code.ConvertToNakedInteger(&held);
    EXPECT_EQ(Code(), Lines{"cvt.f2i r17,r17"});
    EXPECT_EQ(held.prototype->typeCode, typeInteger);
}

// The minimum value has a single bit set, so a test of bits alone would accept it; it must give -1
// because it is negative. Zero has no bit set and gives -1 as well.
TEST(GetPowerOfTwoExponent, AnswersOnlyPositivePowersBelow2To63) {
    const std::pair<std::int64_t, int> cases[] = {
        {1, 0},
        {2, 1},
        {std::int64_t(1) << 62, 62},
        {std::numeric_limits<std::int64_t>::min(), -1},
        {0, -1},
        {-4, -1},
        {6, -1},
    };
    for (const auto& [value, exponent] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(GetPowerOfTwoExponent(value), exponent);
    }
}

} // namespace
