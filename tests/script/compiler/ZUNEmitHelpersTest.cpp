/*
 * Checks the code generator's small emit helpers by listing the bytes they write: integer loads,
 * stack entry loads, jumps and their patching, in object code and in naked code. Most tests use a
 * generator standing alone with its own image. The last two need a whole compiler, one for looking
 * up a class in the target and one for the error hook that receives an encoder's message. Naked
 * mode is a flag set on the generator before the first emit, and there tempCount stands for the
 * depth of the stack.
 */
#include "script/compiler/GeneratorTestSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

namespace {

using compilertest::ListCode;
using compilertest::RecordingCompiler;
using Lines = std::vector<std::string>;

// Offset of the type byte within the integer load. It also serves as an offset into the image,
// since the load is the first instruction written.
constexpr unsigned kLoadTypeByte = 2;

// The range is symmetric, so -2147483648 takes the wide form although it would fit in 32 bits. The
// listing prints the number alike for both forms, which is why the type byte is compared
// separately.
TEST(ZUNEmitHelpers, IntegersOutsidePlusMinus2147483647TakeTheWideForm) {
    const std::pair<std::int64_t, std::uint8_t> cases[] = {
        {2147483647, typeInteger},
        {-2147483647, typeInteger},
        {-2147483648LL, typeInt64},
        {2147483648LL, typeInt64},
    };
    for (const auto& [value, type] : cases) {
        SCOPED_TRACE(value);
        compilertest::StandaloneGenerator generator;
        generator.code.EmitLoadInteger(value);
        EXPECT_EQ(generator.image.code[kLoadTypeByte], type);
        EXPECT_EQ(generator.Code(), Lines{"obj.load " + std::to_string(value)});
    }
}

// Index 0 is the top and counts downwards, so index i becomes the operand -(i + 1): 0 gives -1 and
// 2 gives -3.
TEST(ZUNEmitHelpers, TheTopStackEntryIsIndexMinusOne) {
    compilertest::StandaloneGenerator generator;
    generator.code.EmitLoadStackEntry(0);
    generator.code.EmitLoadStackEntry(2);
    EXPECT_EQ(generator.Code(), (Lines{"obj.load stack[-1]", "obj.load stack[-3]"}));
}

// The two temporaries are r16 and r17, with r17 on top, so index 1 means r16. The copy goes to the
// next one, r18, and raises the count from 2 to 3.
TEST(ZUNEmitHelpers, ANakedStackEntryIsCopiedIntoANewTemporary) {
    compilertest::StandaloneGenerator generator;
    generator.code.naked = true;
    generator.code.AllocateRegister();
    generator.code.AllocateRegister();
    generator.code.EmitLoadStackEntry(1);
    EXPECT_EQ(generator.Code(), Lines{"move r18,r16"});
    EXPECT_EQ(generator.code.tempCount, 3);
}

TEST(ZUNEmitHelpers, AJumpPatchedToTheNextInstructionHoldsZero) {
    for (const bool naked : {false, true}) {
        SCOPED_TRACE(naked ? "naked" : "object");
        compilertest::StandaloneGenerator generator;
        generator.code.naked = naked;
        generator.code.EmitLoadInteger(1);
        const std::uint32_t at = generator.code.EmitJump();
        // EmitJump returns the position of the four displacement bytes. Filling them with 99 first
        // makes sure that the zero read back was written by PatchJump and was not there already.
        generator.image.PatchInt32(at, 99);
        generator.code.PatchJump(at, at + 4);
        EXPECT_EQ(generator.image.ReadInt32At(at), 0);
        EXPECT_EQ(at + 4, generator.code.GetCodePosition()) << "the displacement ends the jump";
    }
}

// The jump is the second instruction, so its target 0 lies before it and the displacement is
// negative. The listing turns it back into the absolute target.
TEST(ZUNEmitHelpers, AJumpToAnEarlierTargetCountsBackFromItsEnd) {
    compilertest::StandaloneGenerator generator;
    generator.code.EmitLoadInteger(1);
    generator.code.EmitJumpTo(0);
    EXPECT_EQ(generator.Code()[1], "obj.jump #00000000");
}

TEST(ZUNEmitHelpers, ANakedConditionalJumpConsumesItsRegisterEvenWhenAskedToKeepIt) {
    compilertest::StandaloneGenerator generator;
    generator.code.naked = true;
    generator.code.AllocateRegister();
    generator.code.EmitConditionalJumpTo(0, true, true);
    EXPECT_EQ(generator.code.tempCount, 0);
    // The jump starts at 0 and is 6 bytes long. Displacements count from its end, so reaching 0
    // takes -6.
    EXPECT_EQ(generator.Code(), Lines{"cjump r16,-6 (0x00000000)"});
    EXPECT_TRUE(generator.errors.empty());
}

TEST(ZUNEmitHelpers, AnObjectConditionalJumpCarriesItsFlags) {
    compilertest::StandaloneGenerator generator;
    generator.code.EmitConditionalJump(true, true);
    generator.code.EmitConditionalJump(false, false);
    const Lines code = generator.Code();
    ASSERT_EQ(code.size(), 2u);
    // The first flag chooses between nz and z, the second keeps the tested value and so leaves out
    // the pop suffix. The text after the space is the target, which is cut off before comparing.
    EXPECT_EQ(code[0].substr(0, code[0].find(' ')), "obj.cjump.nz");
    EXPECT_EQ(code[1].substr(0, code[1].find(' ')), "obj.cjump.z.pop");
}

TEST(ZUNEmitHelpers, AClassMissingFromTheTargetIsRefusedWithoutCode) {
    compilertest::CompileTarget target;
    target.compiler.BeginCompile(&target.image, "m");
    const std::uint32_t before = target.compiler.codegen.GetCodePosition();
    EXPECT_STREQ(target.compiler.EmitLoadClassObject(u"Nowhere"),
                 ZUNMessage(ZUNMessageId::ConstructedClassMissing));
    EXPECT_EQ(target.compiler.codegen.GetCodePosition(), before);
}

// Base 20 is refused together with an index and the hook gets the message with the compiler's
// current file and line. Whatever the hook answers, here 3, becomes the helper's return value. The
// same base passes in plain base addressing, which returns 0.
TEST(ZUNEmitHelpers, ANativeHelperHandsTheEncodersMessageToTheHook) {
    RecordingCompiler compiler;
    compiler.codegen.naked = true;
    compiler.fileName = "f.mur";
    compiler.lineNumber = 12;
    compiler.answer = 3;
    std::int32_t reg = 1;
    ZUNLoadStoreRequest request;
    request.dataRegister = &reg;
    request.base = 20;
    request.mode = addressIndexed;
    EXPECT_EQ(compiler.codegen.EmitNativeLoadStore(request), 3);
    EXPECT_EQ(compiler.errors, (std::vector<compilertest::Report>{
                                   {ZUNMessage(ZUNMessageId::NativeMemoryBase), "f.mur", 12}}));
    request.mode = addressBase;
    EXPECT_EQ(compiler.codegen.EmitNativeLoadStore(request), 0);
}

} // namespace
