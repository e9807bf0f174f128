/*
 * Constants are handed to GetConstantType, and the checks cover both the code it writes and the
 * expression value it fills in. In ordinary mode a constant becomes an obj.load with an operand,
 * which the fixture's Load cuts out of the code. In naked mode numbers wait without code, while
 * nulls and texts are moved into new temporaries from r16 upwards. A fixture object serves one
 * test, so loads within a test follow each other in the same code.
 */
#include "CompilerTestSupport.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compilertest::ListCode;
using compilertest::RecordingCompiler;

class ConstantLoadingTest : public ::testing::Test {
protected:
    // Both members exist by the time this body runs. The image is declared before the compiler and
    // so outlives it, which matters because the compiler works on it by address.
    ConstantLoadingTest() { compiler.BeginCompile(&image, "m"); }

    // The bytes the load wrote after obj.load and its storage byte.
    std::vector<std::uint8_t> Load(ZUNObject* constant, ZUNExpressionValue* value,
                                   const char* expectedMessage = nullptr) {
        // The constant is freed when this returns, while callers go on reading the prototype in
        // the value. The prototype must therefore be an object of its own and not the constant.
        std::unique_ptr<ZUNObject> owned(constant);
        // Code from BeginCompile and from earlier loads lies before this point, so the bytes are
        // counted from here.
        const std::uint32_t start = compiler.codegen.target->GetCodeLength();
        EXPECT_STREQ(expectedMessage, compiler.GetConstantType(value, constant));
        const std::uint32_t end = compiler.codegen.target->GetCodeLength();
        // The end was taken before finishing, so the range holds just what the load wrote. The
        // code pointer is fetched only afterwards.
        compiler.codegen.target->FinishCode();
        const std::uint8_t* code = compiler.codegen.target->code;
        // The length is tested first, which keeps the two reads inside the new code. ADD_FAILURE
        // does not leave the function, hence the empty answer after it.
        if (end - start < 2 || code[start] != opLoad || code[start + 1] != storageNothing) {
            ADD_FAILURE() << "no obj.load with storage 0";
            return {};
        }
        return std::vector<std::uint8_t>(code + start + 2, code + end);
    }

    ZUNExecutionImageCompiler image;
    RecordingCompiler compiler;
};

TEST_F(ConstantLoadingTest, IntegersLoadByTheirMaskAndKeepTheLoadedValue) {
    // An operand is a type byte followed by the value, lowest byte first: 3000000000 is 0xB2D05E00
    // and is stored as 00 5E D0 B2. A plain Integer takes four bytes down to -2147483647. The next
    // lower value, -2147483648, already takes the eight-byte form, although it would fit in 32
    // bits.
    const struct {
        const char* label;
        std::int64_t value;
        std::uint64_t mask;
        std::vector<std::uint8_t> operand;
        std::int64_t loaded;
    } cases[] = {
        {"Uint8 200", 200, ZUNIntegerMask::Uint8, {12, 200}, 200},
        {"Int8 -1", -1, ZUNIntegerMask::Int8, {11, 0xFF}, -1},
        {"Boolean true", -1, ZUNIntegerMask::Boolean, {10, 0xFF}, -1},
        {"Uint16 65535", 65535, ZUNIntegerMask::Uint16, {14, 0xFF, 0xFF}, 65535},
        {"Int16 -2", -2, ZUNIntegerMask::Int16, {13, 0xFE, 0xFF}, -2},
        {"Uint32 3000000000",
         3000000000,
         ZUNIntegerMask::Uint32,
         {16, 0x00, 0x5E, 0xD0, 0xB2},
         3000000000},
        {"Int32 -5", -5, ZUNIntegerMask::Int32, {15, 0xFB, 0xFF, 0xFF, 0xFF}, -5},
        {"Integer -2147483647",
         -2147483647,
         ZUNIntegerMask::Integer,
         {4, 1, 0, 0, 0x80},
         -2147483647},
        {"Integer -2147483648",
         -2147483648LL,
         ZUNIntegerMask::Integer,
         {7, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF},
         -2147483648LL},
        {"Integer 5000000000",
         5000000000,
         ZUNIntegerMask::Integer,
         {7, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0, 0, 0},
         5000000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZUNExpressionValue value;
        // The value first claims to be in a register, so the last check of the row shows that
        // loading a constant clears this.
        value.SetRegister(2);
        EXPECT_EQ(c.operand, Load(new ZUNInteger(c.value, c.mask), &value));
        ASSERT_TRUE(value.prototype && value.prototype->typeCode == typeInteger);
        const auto* loaded = static_cast<ZUNInteger*>(value.prototype);
        EXPECT_EQ(c.loaded, loaded->value);
        EXPECT_EQ(c.mask, loaded->mask);
        EXPECT_EQ(ZUNTypeFlag::Constant, value.flags);
        EXPECT_FALSE(value.IsInRegister());
    }
}

TEST_F(ConstantLoadingTest, OtherConstantsListAsLoads) {
    ZUNExpressionValue real;
    Load(new ZUNReal(1.5), &real);
    ZUNExpressionValue text;
    Load(new ZUNString(u"hi"), &text);
    ZUNExpressionValue null;
    Load(new ZUNReference, &null);
    const std::vector<std::string> listing = ListCode(*compiler.codegen.target);
    // The listing also holds what BeginCompile wrote, so the last three entries are compared.
    // Fewer than three would make end() - 3 invalid, so the test stops here in that case.
    ASSERT_GE(listing.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{"obj.load 1.5", "obj.load \"hi\"", "obj.load Reference"}),
              std::vector<std::string>(listing.end() - 3, listing.end()));
    EXPECT_EQ(ZUNTypeFlag::Constant, text.flags);
    EXPECT_EQ(std::u16string(u"hi"), static_cast<ZUNString*>(text.prototype)->text.GetBuffer());
    EXPECT_EQ(ZUNTypeFlag::Constant, null.flags);
    EXPECT_TRUE(null.IsUntypedReference());
}

TEST_F(ConstantLoadingTest, APointerConstantIsRefusedAfterTheLoadOpcode) {
    ZUNExpressionValue value;
    // The opcode and storage byte are already written when the type is refused, so Load finds them
    // and no operand after them. If they were missing, Load would also return nothing, but it
    // would record a failure.
    EXPECT_TRUE(Load(new ZUNPointer, &value, ZUNMessage(ZUNMessageId::BadConstantType)).empty());
}

TEST_F(ConstantLoadingTest, NakedNumbersWaitUnloadedAndContainersAreRefused) {
    compiler.codegen.naked = true;
    const std::uint32_t start = compiler.codegen.target->GetCodeLength();
    ZUNExpressionValue value;
    // The constants here live on the stack, so GetConstantType must not take ownership of them.
    // The Uint8 mask is not kept: the waiting number becomes a plain Integer.
    ZUNInteger small(200, ZUNIntegerMask::Uint8);
    ASSERT_EQ(nullptr, compiler.GetConstantType(&value, &small));
    EXPECT_EQ(ZUNIntegerMask::Integer, static_cast<ZUNInteger*>(value.prototype)->mask);
    EXPECT_EQ(ZUNTypeFlag::Constant, value.flags);
    ZUNReal real(2.5);
    ASSERT_EQ(nullptr, compiler.GetConstantType(&value, &real));
    EXPECT_EQ(2.5, static_cast<ZUNReal*>(value.prototype)->value);
    // Neither number has added code, so the length is still the one from the start.
    EXPECT_EQ(start, compiler.codegen.target->GetCodeLength());
    ZUNArray array;
    EXPECT_STREQ(ZUNMessage(ZUNMessageId::BadNakedConstantType),
                 compiler.GetConstantType(&value, &array));
    ZUNReference bound;
    // The reference is given a referent because an empty one would be accepted in naked mode as a
    // null.
    bound.TakeOver(new ZUNInteger);
    EXPECT_STREQ(ZUNMessage(ZUNMessageId::BadNakedConstantType),
                 compiler.GetConstantType(&value, &bound));
}

TEST_F(ConstantLoadingTest, NakedNullsTakeEachANewTemporaryLoadedWithZero) {
    compiler.codegen.naked = true;
    const std::uint32_t start = compiler.codegen.target->GetCodeLength();
    ZUNExpressionValue null;
    // An empty reference and an empty pointer both load zero but keep different types: the first
    // stays an untyped reference and the second a pointer without a pointee type. They get r16 and
    // r17 in turn, which makes the count of temporaries 2.
    ZUNReference reference;
    ASSERT_EQ(nullptr, compiler.GetConstantType(&null, &reference));
    ZUNExpressionValue nullPointer;
    ZUNPointer pointer;
    ASSERT_EQ(nullptr, compiler.GetConstantType(&nullPointer, &pointer));
    compiler.codegen.target->FinishCode();
    EXPECT_EQ((std::vector<std::string>{"move r16,#zero", "move r17,#zero"}),
              ListCode(*compiler.codegen.target, start));
    EXPECT_TRUE(null.IsUntypedReference());
    EXPECT_EQ(ZUNTypeFlag::Constant, null.flags);
    EXPECT_EQ(16, null.GetRegister());
    ASSERT_TRUE(nullPointer.prototype && nullPointer.prototype->typeCode == typePointer);
    EXPECT_EQ(nullptr, nullPointer.GetPointeeType());
    EXPECT_EQ(ZUNTypeFlag::Constant, nullPointer.flags);
    EXPECT_TRUE(nullPointer.IsInRegister());
    EXPECT_EQ(17, nullPointer.GetRegister());
    EXPECT_EQ(2, compiler.codegen.tempCount);
}

TEST_F(ConstantLoadingTest, ANakedTextIsAPointerToUint16InANewTemporary) {
    compiler.codegen.naked = true;
    const std::uint32_t start = compiler.codegen.target->GetCodeLength();
    ZUNExpressionValue value;
    ZUNString text(u"hi");
    ASSERT_EQ(nullptr, compiler.GetConstantType(&value, &text));
    EXPECT_EQ("uint16*", compilertest::TypeText(value));
    // Unlike a number or a null, the text is no longer marked constant: what the value holds is an
    // address in a register.
    EXPECT_EQ(0u, value.flags);
    EXPECT_TRUE(value.IsInRegister());
    EXPECT_EQ(16, value.GetRegister());
    const ZUNPositionList& relocated = compiler.codegen.target->nakedConstantPositions;
    ASSERT_EQ(1u, relocated.size()) << "the address is relocated with the naked constant data";
    // The position to relocate lies behind the start of the instruction, because it marks the
    // address inside the move and not the move itself.
    EXPECT_GT(relocated[0], start);
    compiler.codegen.target->FinishCode();
    const std::vector<std::string> listing = ListCode(*compiler.codegen.target, start);
    ASSERT_EQ(1u, listing.size());
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // beginning of the line. The address after it is left open.
    EXPECT_EQ(0u, listing[0].rfind("move r16,", 0)) << listing[0];
}

} // namespace
