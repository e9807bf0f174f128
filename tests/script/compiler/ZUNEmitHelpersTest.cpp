#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

namespace {

using compilertest::ListCode;
using compilertest::RecordingCompiler;
using Lines = std::vector<std::string>;

constexpr unsigned kLoadTypeByte = 2;

Lines Code(RecordingCompiler& compiler) {
    return ListCode(compiler.imageCompiler);
}

TEST(ZUNEmitHelpers, IntegersOutsidePlusMinus2147483647TakeTheWideForm) {
    const std::pair<std::int64_t, std::uint8_t> cases[] = {
        {2147483647, typeInteger},
        {-2147483647, typeInteger},
        {-2147483648LL, typeInt64},
        {2147483648LL, typeInt64},
    };
    for (const auto& [value, type] : cases) {
        SCOPED_TRACE(value);
        RecordingCompiler compiler;
        compiler.codegen.EmitLoadInteger(value);
        EXPECT_EQ(compiler.imageCompiler.code[kLoadTypeByte], type);
        EXPECT_EQ(Code(compiler), Lines{"obj.load " + std::to_string(value)});
    }
}

TEST(ZUNEmitHelpers, TheTopStackEntryIsIndexMinusOne) {
    RecordingCompiler compiler;
    compiler.codegen.EmitLoadStackEntry(0);
    compiler.codegen.EmitLoadStackEntry(2);
    EXPECT_EQ(Code(compiler), (Lines{"obj.load stack[-1]", "obj.load stack[-3]"}));
}

TEST(ZUNEmitHelpers, ANakedStackEntryIsCopiedIntoANewTemporary) {
    RecordingCompiler compiler;
    compiler.codegen.naked = true;
    compiler.codegen.AllocateRegister();
    compiler.codegen.AllocateRegister();
    compiler.codegen.EmitLoadStackEntry(1);
    EXPECT_EQ(Code(compiler), Lines{"move r18,r16"});
    EXPECT_EQ(compiler.codegen.tempCount, 3);
}

TEST(ZUNEmitHelpers, AJumpPatchedToTheNextInstructionHoldsZero) {
    for (const bool naked : {false, true}) {
        SCOPED_TRACE(naked ? "naked" : "object");
        RecordingCompiler compiler;
        compiler.codegen.naked = naked;
        compiler.codegen.EmitLoadInteger(1);
        const std::uint32_t at = compiler.codegen.EmitJump();
        compiler.imageCompiler.PatchInt32(at, 99);
        compiler.codegen.PatchJump(at, at + 4);
        EXPECT_EQ(compiler.imageCompiler.ReadInt32At(at), 0);
        EXPECT_EQ(at + 4, compiler.codegen.GetCodePosition()) << "the displacement ends the jump";
    }
}

TEST(ZUNEmitHelpers, AJumpToAnEarlierTargetCountsBackFromItsEnd) {
    RecordingCompiler compiler;
    compiler.codegen.EmitLoadInteger(1);
    compiler.codegen.EmitJumpTo(0);
    EXPECT_EQ(Code(compiler)[1], "obj.jump #00000000");
}

TEST(ZUNEmitHelpers, ANakedConditionalJumpConsumesItsRegisterEvenWhenAskedToKeepIt) {
    RecordingCompiler compiler;
    compiler.codegen.naked = true;
    compiler.codegen.AllocateRegister();
    compiler.codegen.EmitConditionalJumpTo(0, true, true);
    EXPECT_EQ(compiler.codegen.tempCount, 0);
    EXPECT_EQ(Code(compiler), Lines{"cjump r16,-6 (0x00000000)"});
    EXPECT_TRUE(compiler.errors.empty());
}

TEST(ZUNEmitHelpers, AnObjectConditionalJumpCarriesItsFlags) {
    RecordingCompiler compiler;
    compiler.codegen.EmitConditionalJump(true, true);
    compiler.codegen.EmitConditionalJump(false, false);
    const Lines code = Code(compiler);
    ASSERT_EQ(code.size(), 2u);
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
