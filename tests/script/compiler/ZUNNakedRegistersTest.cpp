#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/ScriptTypeSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace {

using compilertest::ListCode;
using compilertest::RecordingCompiler;
using Lines = std::vector<std::string>;
using scripttest::ConstantOf;
using scripttest::IntegerOf;
using scripttest::PointerTo;
using scripttest::ReferenceTo;
using scripttest::TypeOf;

std::vector<std::string> Texts(const std::vector<compilertest::Report>& reports) {
    std::vector<std::string> texts;
    for (const compilertest::Report& report : reports)
        texts.push_back(report.text);
    return texts;
}

class NakedRegisters : public ::testing::Test {
protected:
    NakedRegisters() { compiler.codegen.naked = true; }

    Lines Code() { return ListCode(compiler.imageCompiler); }

    RecordingCompiler compiler;
};

TEST_F(NakedRegisters, TheLastTemporaryIsR127AndOneMoreReports) {
    for (int i = 0; i < 111; ++i)
        compiler.codegen.AllocateRegister();
    EXPECT_EQ(compiler.codegen.AllocateRegister(), 127);
    EXPECT_TRUE(compiler.errors.empty());
    EXPECT_EQ(compiler.codegen.AllocateRegister(), 128);
    EXPECT_EQ(Texts(compiler.errors), Lines{ZUNMessage(ZUNMessageId::ExpressionTooComplex)});
    EXPECT_EQ(compiler.codegen.tempCount, 113) << "the number is taken all the same";
}

TEST_F(NakedRegisters, TheStackRegisterWithNoneTakenIsR15AndReports) {
    EXPECT_EQ(compiler.codegen.GetStackRegister(0), 15);
    EXPECT_EQ(Texts(compiler.errors), Lines{ZUNMessage(ZUNMessageId::RegisterAllocationBad)});
    compiler.codegen.AllocateRegister();
    compiler.codegen.AllocateRegister();
    EXPECT_EQ(compiler.codegen.GetStackRegister(0), 17);
    EXPECT_EQ(compiler.codegen.GetStackRegister(1), 16);
    EXPECT_EQ(compiler.errors.size(), 1u);
}

TEST_F(NakedRegisters, ObjectModeNeitherTakesNorReports) {
    compiler.codegen.naked = false;
    EXPECT_EQ(compiler.codegen.AllocateRegister(), 16);
    EXPECT_EQ(compiler.codegen.tempCount, 0);
    EXPECT_EQ(compiler.codegen.GetStackRegister(0), 15);
    EXPECT_EQ(compiler.codegen.FreeRegister(), 0);
    EXPECT_TRUE(compiler.errors.empty());
}

TEST_F(NakedRegisters, FreeingWithNoneTakenAnswersTheHook) {
    compiler.answer = 7;
    EXPECT_EQ(compiler.codegen.FreeRegister(), 7);
    EXPECT_EQ(Texts(compiler.errors), Lines{ZUNMessage(ZUNMessageId::RegisterAllocationBad)});
    EXPECT_EQ(compiler.codegen.tempCount, 0);
}

TEST_F(NakedRegisters, ResetWarnsOfALeftTemporaryAndClearsTheCount) {
    compiler.codegen.AllocateRegister();
    compiler.codegen.ResetRegisters();
    EXPECT_EQ(Texts(compiler.warnings), Lines{ZUNMessage(ZUNMessageId::RegisterResetAbnormal)});
    EXPECT_EQ(compiler.codegen.tempCount, 0);
    compiler.codegen.ResetRegisters();
    EXPECT_EQ(compiler.warnings.size(), 1u);
}

TEST_F(NakedRegisters, ResetWritesThePendingStackAdjustmentAndUnpins) {
    compiler.codegen.pendingStackAdjust = 16;
    compiler.codegen.PinRegister(3);
    EXPECT_EQ(compiler.imageCompiler.registerCache[3].lockCount, 1);
    compiler.codegen.ResetRegisters();
    EXPECT_EQ(Code(), Lines{"add.sp 16"});
    EXPECT_EQ(compiler.codegen.pendingStackAdjust, 0);
    EXPECT_EQ(compiler.imageCompiler.registerCache[3].lockCount, 0);
    EXPECT_TRUE(compiler.codegen.pinnedRegisters.empty());
}

TEST_F(NakedRegisters, ARestoredStateHasItsOwnCopies) {
    compiler.codegen.AllocateRegister();
    compiler.codegen.pendingObjectStackFree = 2;
    compiler.codegen.deferredValues.Add(new ZUNTypeInfo(ConstantOf(5)));
    ZUNRegisterState state;
    compiler.codegen.SaveRegisterState(&state);
    compiler.codegen.deferredValues.DeleteAll();
    compiler.codegen.AllocateRegister();
    compiler.codegen.pendingObjectStackFree = 0;
    compiler.codegen.RestoreRegisterState(state);
    EXPECT_EQ(compiler.codegen.tempCount, 1);
    EXPECT_EQ(compiler.codegen.pendingObjectStackFree, 2);
    ASSERT_EQ(compiler.codegen.deferredValues.GetCount(), 1u);
    EXPECT_EQ(compiler.codegen.deferredValues.GetAt(0)->GetIntegerConstant(), 5);
    compiler.codegen.pendingObjectStackFree = 0;
}

ZUNTypeInfo RealConstant(double value) {
    return TypeOf(new ZUNReal(value), ZUNTypeFlag::Constant);
}

struct ConstantCase {
    const char* name;
    ZUNTypeInfo value;
    std::string listing;
};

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
        RecordingCompiler fresh;
        fresh.codegen.naked = true;
        ZUNTypeInfo value = c.value;
        fresh.codegen.LoadValueToRegister(&value);
        const Lines listing = ListCode(fresh.imageCompiler);
        ASSERT_EQ(listing.size(), 1u);
        EXPECT_EQ(listing[0].substr(0, c.listing.size()), c.listing);
        EXPECT_TRUE(value.inRegister);
        EXPECT_EQ(value.registerNumber, 16);
        EXPECT_FALSE(value.flags & ZUNTypeFlag::Constant);
        EXPECT_TRUE(fresh.errors.empty());
    }
}

TEST_F(NakedRegisters, ValuesWithoutANakedFormReport) {
    ZUNTypeInfo text = TypeOf(new ZUNString(u"x"), ZUNTypeFlag::Constant);
    compiler.codegen.LoadValueInto(16, text);
    ZUNTypeInfo bound = TypeOf(ReferenceTo(IntegerOf()), ZUNTypeFlag::Constant);
    compiler.codegen.LoadValueInto(16, bound);
    EXPECT_EQ(Texts(compiler.errors), (Lines{ZUNMessage(ZUNMessageId::NakedTypeNotEvaluable),
                                             ZUNMessage(ZUNMessageId::NakedTypeNotEvaluable)}));
    EXPECT_EQ(compiler.imageCompiler.GetCodeLength(), 0u);
}

ZUNTypeInfo PendingAddress(int base, int index, int scale, std::int32_t displacement) {
    ZUNTypeInfo value = TypeOf(IntegerOf());
    value.hasAddress = 1;
    value.baseRegister = base;
    value.indexRegister = index;
    value.scale = scale;
    value.displacement = displacement;
    return value;
}

TEST_F(NakedRegisters, APendingAddressIsComputedIntoANewTemporary) {
    compiler.codegen.AllocateRegister();
    ZUNTypeInfo value = PendingAddress(3, 16, 2, 8);
    compiler.codegen.LoadValueToRegister(&value);
    EXPECT_EQ(Code(), (Lines{"sll r17,r16,2", "add r17,r3", "add r17,r17,8"}));
    EXPECT_EQ(value.registerNumber, 17);
    EXPECT_FALSE(value.hasAddress);
}

TEST_F(NakedRegisters, AnAddressIntoItsOwnBaseScalesInAScratchRegister) {
    compiler.codegen.AllocateRegister();
    compiler.codegen.AllocateRegister();
    compiler.codegen.LoadValueInto(16, PendingAddress(16, 17, 3, 0));
    EXPECT_EQ(Code(), (Lines{"sll r18,r17,3", "add r16,r18"}));
    EXPECT_EQ(compiler.codegen.tempCount, 2);
}

TEST_F(NakedRegisters, AFrameReferenceToAPointerStaysPinnedInTheCache) {
    ZUNTypeInfo value = TypeOf(ReferenceTo(PointerTo(IntegerOf())));
    value.hasAddress = 1;
    value.baseRegister = v2FramePointer;
    value.displacement = -8;
    compiler.codegen.LoadPointerTarget(&value, -1);
    EXPECT_EQ(Code(), Lines{"load.64 r1,[bp-8]"});
    EXPECT_TRUE(value.hasAddress);
    EXPECT_EQ(value.baseRegister, 1);
    EXPECT_EQ(value.prototype->typeCode, typePointer);
    EXPECT_EQ(compiler.codegen.tempCount, 0) << "the temporary taken for the load is given back";
    EXPECT_EQ(compiler.imageCompiler.registerCache[1].lockCount, 1);
}

TEST_F(NakedRegisters, AReferenceInARegisterLoadsItsTargetInPlace) {
    ZUNTypeInfo value = TypeOf(ReferenceTo(IntegerOf(ZUNIntegerMask::Int16)));
    value.inRegister = 1;
    value.registerNumber = compiler.codegen.AllocateRegister();
    compiler.codegen.LoadPointerTarget(&value, -1);
    EXPECT_EQ(Code(), Lines{"load.int16 r16,[zp+r16*1]"});
    EXPECT_EQ(value.prototype->typeCode, typeInteger);
    EXPECT_TRUE(value.inRegister);
}

TEST_F(NakedRegisters, TheBooleanOfMinusZeroIsFalseAsAConstantAndTestedByBitsInARegister) {
    ZUNTypeInfo constant = RealConstant(-0.0);
    compiler.codegen.ConvertToNakedBoolean(&constant);
    EXPECT_TRUE(IsBooleanPrototype(constant.prototype));
    EXPECT_EQ(constant.GetIntegerConstant(), 0);
    EXPECT_TRUE(constant.flags & ZUNTypeFlag::Constant);

    ZUNTypeInfo held = TypeOf(new ZUNReal);
    held.inRegister = 1;
    held.registerNumber = 16;
    compiler.codegen.ConvertToNakedBoolean(&held);
    EXPECT_EQ(Code(), Lines{"cmp.ne r16,#zero"}) << "an integer compare: -0.0 has a bit set";
    EXPECT_TRUE(IsBooleanPrototype(held.prototype));
    EXPECT_EQ(held.registerNumber, 16);
}

TEST_F(NakedRegisters, NakedConversionsOfConstantsAndRegisters) {
    ZUNTypeInfo real = RealConstant(-2.75);
    compiler.codegen.ConvertToNakedInteger(&real);
    EXPECT_EQ(real.GetIntegerConstant(), -2);

    ZUNTypeInfo integer = ConstantOf(3);
    EXPECT_EQ(compiler.codegen.ConvertToNakedReal(&integer), -1);
    ASSERT_EQ(integer.prototype->typeCode, typeReal);
    EXPECT_EQ(static_cast<ZUNReal*>(integer.prototype)->value, 3.0);
    EXPECT_EQ(compiler.codegen.ConvertToNakedReal(&integer), typeReal) << "nothing more to convert";

    ZUNTypeInfo held = TypeOf(new ZUNReal);
    held.inRegister = 1;
    held.registerNumber = 17;
    compiler.codegen.ConvertToNakedInteger(&held);
    EXPECT_EQ(Code(), Lines{"cvt.f2i r17,r17"});
    EXPECT_EQ(held.prototype->typeCode, typeInteger);
}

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
