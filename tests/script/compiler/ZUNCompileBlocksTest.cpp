/*
 * Checks the compiler's stack of open blocks: where a naked function's locals land in the frame,
 * how enclosing blocks and the current class are found, how jumps are patched, and how arguments
 * and class members are declared. Each test builds a CompileTarget, opens blocks on its compiler
 * and reads their fields directly. The block opened last is the innermost, and PopBlock closes
 * that one. Calls that can refuse answer a message text, or null when they accept.
 */
#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/ScriptTypeSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

namespace {

using compilertest::CompileTarget;
using compilertest::ListCode;
using scripttest::ArrayOf;
using scripttest::FunctionOf;
using scripttest::IntegerOf;
using scripttest::MakeClass;
using scripttest::NewType;
using scripttest::PointerTo;

// Displacements come in order of declaration, so comparing the whole vector also checks which
// local got which slot.
std::vector<std::int32_t> Displacements(const ZUNCompileBlock& block) {
    std::vector<std::int32_t> displacements;
    for (unsigned i = 0; i < block.locals.GetCount(); ++i)
        displacements.push_back(block.locals.GetAt(i)->displacement);
    return displacements;
}

// Elements of one byte make the count equal to the size in bytes, which lets a test pick sizes
// that are not multiples of eight.
ZUNObject* Bytes(std::int32_t count) {
    return ArrayOf(count, IntegerOf(ZUNIntegerMask::Uint8));
}

TEST(ZUNCompileBlocks, NakedLocalsLieBelowTheFrameBaseInEightByteSlots) {
    CompileTarget target;
    ZUNCompileBlock* function =
        target.OpenFunction(true, {{u"a", IntegerOf(ZUNIntegerMask::Int32)}, {u"b", Bytes(12)}});
    // The 4 bytes of a round up to 8, giving -8. The 12 bytes of b round up to 16, giving -8 - 16
    // = -24, which is also the frame size of 24.
    EXPECT_EQ(Displacements(*function), (std::vector<std::int32_t>{-8, -24}));
    EXPECT_EQ(function->maxFrameSize, 24);
    const ZUNTypeInfo& first = *function->locals.GetAt(0);
    EXPECT_TRUE(first.hasAddress);
    // The address is the frame pointer plus the displacement; the index register of -1 goes with
    // an address that needs no second register.
    EXPECT_EQ(first.baseRegister, v2FramePointer);
    EXPECT_EQ(first.indexRegister, -1);
    // Names and types are kept in parallel lists, so index 1 has to mean b in both.
    EXPECT_EQ(std::u16string(function->localNames.GetName(1)), u"b");
}

TEST(ZUNCompileBlocks, ANestedBlockLiesBelowItsFunctionAndItsSpaceIsReused) {
    CompileTarget target;
    ZUNCompileBlock* function = target.OpenFunction(true, {{u"a", Bytes(16)}});
    ZUNCompileBlock* begin = target.OpenBlock(statementBegin);
    target.compiler.AddLocalVariable(begin, u"b", NewType(IntegerOf()));
    target.compiler.AddLocalVariable(begin, u"c", NewType(IntegerOf()));
    // The inner block starts where the function's 16 bytes end, so its two 8-byte locals take -24
    // and -32.
    EXPECT_EQ(begin->frameOffset, -16);
    EXPECT_EQ(Displacements(*begin), (std::vector<std::int32_t>{-24, -32}));
    // The maximum is kept on the function and covers nested blocks too: 16 bytes of its own plus
    // 16 of the inner block.
    EXPECT_EQ(function->maxFrameSize, 32);
    target.compiler.PopBlock(nullptr);
    // Closing the inner block frees its space, so d gets -24, the slot b had. The function now
    // uses 16 + 8 = 24 bytes, less than the 32 already recorded.
    target.compiler.AddLocalVariable(function, u"d", NewType(IntegerOf()));
    EXPECT_EQ(Displacements(*function), (std::vector<std::int32_t>{-16, -24}));
    EXPECT_EQ(function->maxFrameSize, 32) << "the largest sum seen stays";
}

TEST(ZUNCompileBlocks, ObjectModeLocalsGetNoFrameSlots) {
    CompileTarget target;
    // With false as its first argument the function is not naked. The local is still entered in
    // the block's list, but takes no part in the frame sums.
    ZUNCompileBlock* function = target.OpenFunction(false, {{u"a", IntegerOf()}});
    const ZUNTypeInfo& local = *function->locals.GetAt(0);
    EXPECT_FALSE(local.hasAddress);
    EXPECT_EQ(local.displacement, 0);
    EXPECT_EQ(function->localsSize, 0);
    EXPECT_EQ(function->maxFrameSize, 0);
}

// 1.5 GB fits a displacement; two of them do not.
TEST(ZUNCompileBlocks, AFrameBeyondTwoGigabytesIsRefused) {
    // Twice this is 3,000,000,000, above the 2,147,483,647 that a signed 32-bit displacement can
    // hold. It is a multiple of eight, so rounding adds nothing to the expected frame size.
    constexpr std::int32_t kHalf = 1'500'000'000;
    CompileTarget target;
    ZUNCompileBlock* function = target.OpenFunction(true, {{u"a", Bytes(kHalf)}});
    ZUNCompileBlock* begin = target.OpenBlock(statementBegin);
    // The inner block's own locals would fit alone; the refusal comes from adding them to what the
    // function already holds.
    EXPECT_STREQ(target.compiler.AddLocalVariable(begin, u"b", NewType(Bytes(kHalf))),
                 ZUNMessage(ZUNMessageId::NakedFrameTooLarge));
    // A refused local must leave no entry behind, or later lookups would find a variable without a
    // place.
    EXPECT_EQ(begin->locals.GetCount(), 0u);
    // The same limit holds when both large locals belong to one block.
    EXPECT_STREQ(target.compiler.AddLocalVariable(function, u"c", NewType(Bytes(kHalf))),
                 ZUNMessage(ZUNMessageId::NakedFrameTooLarge));
    EXPECT_EQ(function->maxFrameSize, kHalf + 0);
    // A refusal does not spoil the block: 8 more bytes bring the sum to only 1,500,000,008, which
    // fits.
    EXPECT_EQ(target.compiler.AddLocalVariable(begin, u"d", NewType(IntegerOf())), nullptr);
}

TEST(ZUNCompileBlocks, ALocalOfThreeGigabytesIsRefusedByItsLayout) {
    CompileTarget target;
    ZUNCompileBlock* function = target.OpenFunction(true);
    // 375,000,000 elements of 8 bytes are 3,000,000,000 bytes. The array's own layout fails first,
    // so the answer is ArrayBounds and not the message about the frame.
    EXPECT_STREQ(target.compiler.AddLocalVariable(function, u"a",
                                                  NewType(ArrayOf(375'000'000, IntegerOf()))),
                 ZUNMessage(ZUNMessageId::ArrayBounds));
    EXPECT_EQ(function->locals.GetCount(), 0u);
    EXPECT_EQ(function->maxFrameSize, 0);
}

TEST(ZUNCompileBlocks, EnclosingBlocksAreFoundByKindRange) {
    CompileTarget target;
    ZUNCompileBlock* function = target.OpenFunction(false);
    ZUNCompileBlock* loop = target.OpenBlock(statementWhile);
    target.OpenBlock(statementIf);
    // The start value of -1 is no possible distance, so a search that forgets to write its result
    // shows up.
    int distance = -1;
    // The search runs outwards from the innermost block, which has distance 0. The If block is
    // outside the range and is passed over, so the loop is found at distance 1.
    EXPECT_EQ(target.compiler.FindEnclosingBlock(37, 44, &distance), loop);
    EXPECT_EQ(distance, 1);
    // Both ends of the range are included, so equal bounds ask for a single kind.
    EXPECT_EQ(target.compiler.FindEnclosingBlock(20, 20, &distance), function);
    EXPECT_EQ(distance, 2);
    EXPECT_EQ(target.compiler.FindEnclosingBlock(statementData, statementClass, &distance),
              nullptr);
}

TEST(ZUNCompileBlocks, PoppingTheFunctionLeavesNakedModeAndItsCodeTarget) {
    CompileTarget target;
    ZUNExecutionImageCompiler functionCode;
    target.OpenFunction(true);
    // Sends generated code to a separate buffer, so that the test can tell when the target is put
    // back. The buffer is destroyed before the compiler, and the last PopBlock has pointed the
    // code generator away from it by then.
    target.compiler.codegen.target = &functionCode;
    target.OpenBlock(statementBegin);
    target.compiler.PopBlock(nullptr);
    // Closing an inner block must change neither the mode nor the code target, since the
    // function's body is still being compiled.
    EXPECT_EQ(target.compiler.blockKind, statementFunction);
    EXPECT_TRUE(target.compiler.codegen.naked);
    EXPECT_EQ(target.compiler.codegen.target, &functionCode);
    target.compiler.PopBlock(nullptr);
    EXPECT_EQ(target.compiler.blockKind, ZUN_NO_BLOCK);
    EXPECT_FALSE(target.compiler.codegen.naked);
    // Only closing the function itself sends code back to the compiler's own image.
    EXPECT_EQ(target.compiler.codegen.target, &target.compiler.imageCompiler);
}

TEST(ZUNCompileBlocks, TheCurrentClassComesFromTheInnermostBlockNamingOne) {
    CompileTarget target;
    target.image.AddClassInfo(MakeClass(u"C").release());
    ZUNCompileBlock* type = target.OpenBlock(statementClass);
    type->namespaceName = u"C";
    ZUNCompileBlock* function = target.OpenFunction(false);
    function->className = u"C";
    function->namespaceName = u"C::f";
    target.OpenBlock(statementIf);
    // The If block names no namespace, so the search goes on to the function and stops there,
    // before it reaches the class block with C.
    EXPECT_EQ(std::u16string(target.compiler.GetCurrentNamespace().GetBuffer()), u"C::f");
    EXPECT_EQ(target.compiler.GetCurrentClassInfo(), target.image.FindClassInfo(u"C"));
    function->className = u"";
    // Once the function's class name no longer names C, the class block further out is not used in
    // its place.
    EXPECT_EQ(target.compiler.GetCurrentClassInfo(), nullptr);
}

TEST(ZUNCompileBlocks, RecordedJumpsAreFilledTowardsTheTarget) {
    CompileTarget target;
    ZUNCompileBlock* loop = target.OpenBlock(statementWhile);
    loop->jumpPositions.push_back(target.compiler.codegen.EmitJump());
    loop->jumpPositions.push_back(target.compiler.codegen.EmitJump());
    // Taken right after the second jump, so the target is the end of the code emitted so far.
    const std::uint32_t end = target.compiler.codegen.GetCodePosition();
    target.compiler.PatchBlockJumps(loop, end);
    // A jump's operand counts from the end of that jump. From the end of the first to the target
    // lies only the second jump, 5 bytes long; from the end of the second there is nothing left,
    // hence 0.
    EXPECT_EQ(target.compiler.imageCompiler.ReadInt32At(loop->jumpPositions[0]), 5);
    EXPECT_EQ(target.compiler.imageCompiler.ReadInt32At(loop->jumpPositions[1]), 0);
}

TEST(ZUNCompileBlocks, ArgumentsAreWrittenIntoTheEnterAndDeclaredAsLocals) {
    CompileTarget target;
    ZUNClassInfo* point = MakeClass(u"Point").release();
    target.image.AddClassInfo(point);
    ZUNPrototypeInfo function = FunctionOf(u"f", {}, 0);
    auto* instance = new ZUNStructure;
    instance->classInfo = point;
    function.AddArgument(NewType(instance), u"p");
    function.AddArgument(NewType(IntegerOf(ZUNIntegerMask::Int16)), u"n");
    function.AddArgument(NewType(PointerTo(IntegerOf()), ZUNTypeFlag::Naked), u"q");
    ZUNCompileBlock* block = target.OpenFunction(false);
    ZUNExecutionImageCompiler& code = target.compiler.imageCompiler;
    // DeclareArguments adds its operands to an instruction already begun. The name and the
    // argument count must therefore be written before it, and FinishCode may only follow it.
    code.BeginInstruction(opEnter);
    code.WriteStringOperand(u"f");
    // The count has to match the three arguments added above, because it is written apart from
    // them.
    code.WriteInt32(3);
    target.compiler.DeclareArguments(block, function.arguments, function.argumentNames);
    code.FinishCode();
    const std::vector<std::string> listing = ListCode(code);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0], "obj.enter f( ??? p, Int16 n, Integer q )")
        << "the module's code names the class by the target's index";
    // Only p has a class as its type, so only one place in the code refers to a class index.
    EXPECT_EQ(code.classPositions.size(), 1u);
    EXPECT_EQ(block->locals.GetCount(), 3u);
    EXPECT_EQ(std::u16string(block->localNames.GetName(2)), u"q");
}

struct RegistrationCase {
    const char* name;
    std::uint32_t classFlags;
    ZUNPrototypeInfo function;
    ZUNMessageId message;
};

ZUNPrototypeInfo Declared(const char16_t* name, std::uint32_t flags = 0,
                          ZUNObject* returnType = nullptr, bool withArgument = false) {
    // Without a returnType the function keeps the one FunctionOf gave it, which lets the rows set
    // apart a written return type from none.
    ZUNPrototypeInfo function = FunctionOf(name, {}, flags);
    if (returnType)
        function.returnType.SetPrototype(returnType);
    if (withArgument)
        function.AddArgument(NewType(IntegerOf()), u"x");
    return function;
}

TEST(ZUNCompileBlocks, MemberDeclarationsTheClassCannotTakeAreRefused) {
    const RegistrationCase cases[] = {
        {"constructor with a return type", 0, Declared(u"C", 0, IntegerOf()),
         ZUNMessageId::ConstructorReturnType},
        {"destructor with a return type", 0, Declared(u"~C", 0, IntegerOf()),
         ZUNMessageId::DestructorReturnType},
        {"destructor with an argument", 0, Declared(u"~C", 0, nullptr, true),
         ZUNMessageId::DestructorArguments},
        {"variable arguments", 0, Declared(u"f", ZUNFunctionFlag::VariableArguments),
         ZUNMessageId::MemberVariableArguments},
        {"native in a plain class", 0, Declared(u"f", ZUNFunctionFlag::Native),
         ZUNMessageId::MemberNativeInvalid},
        {"same name and arguments", 0, Declared(u"g"), ZUNMessageId::MemberFunctionDuplicate},
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.name);
        CompileTarget target;
        ZUNClassInfo* info = MakeClass(u"C", c.classFlags).release();
        // Every row meets a class that already has g without arguments. Only the last row declares
        // the same, so the other rows are refused for their own reason and not as duplicates.
        auto* existing = new ZUNFunctionInfo(Declared(u"g"));
        existing->definingClass = u"C";
        info->AddMemberFunction(existing);
        target.image.AddClassInfo(info);
        ZUNCompileBlock* block = target.OpenBlock(statementClass);
        block->namespaceName = u"C";
        // Registration may change the function it is given, as the flags and the qualified name of
        // an accepted constructor show, so each row passes a copy.
        ZUNPrototypeInfo function = c.function;
        EXPECT_STREQ(target.compiler.RegisterMemberFunction(&function, block),
                     ZUNMessage(c.message));
    }
}

TEST(ZUNCompileBlocks, AMemberOfAClassTheTargetLacksIsAnInternalError) {
    CompileTarget target;
    ZUNCompileBlock* block = target.OpenBlock(statementClass);
    // No class of this name was added to the image, so the block points to class information that
    // cannot be found.
    block->namespaceName = u"Missing";
    ZUNPrototypeInfo function = Declared(u"f");
    EXPECT_STREQ(target.compiler.RegisterMemberFunction(&function, block),
                 ZUNMessage(ZUNMessageId::MemberClassInfoMissing));
}

TEST(ZUNCompileBlocks, AConstructorWithoutAWrittenTypeIsAcceptedAndNotVirtual) {
    CompileTarget target;
    target.image.AddClassInfo(MakeClass(u"C").release());
    ZUNCompileBlock* block = target.OpenBlock(statementClass);
    block->namespaceName = u"C";
    block->accessFlags = ZUN_ACCESS_PRIVATE;
    ZUNPrototypeInfo constructor = Declared(u"C", ZUNFunctionFlag::Virtual, new ZUNReference);
    // The function does carry a return type object, but this flag says none was written in the
    // source. That is what keeps it from the refusal a constructor with a written type gets.
    constructor.returnTypeOmitted = true;
    EXPECT_EQ(target.compiler.RegisterMemberFunction(&constructor, block), nullptr);
    // The flags are compared whole: Virtual is dropped, Member is added, and the access comes from
    // the block's current setting.
    EXPECT_EQ(constructor.flags, ZUNFunctionFlag::Member | std::uint32_t(ZUN_ACCESS_PRIVATE));
    EXPECT_EQ(std::u16string(constructor.qualifiedName.GetBuffer()), u"C::C");
}

TEST(ZUNCompileBlocks, MembersOfANativeClassBecomeNative) {
    CompileTarget target;
    target.image.AddClassInfo(MakeClass(u"N", ZUNClassFlag::Native).release());
    ZUNCompileBlock* block = target.OpenBlock(statementClass);
    block->namespaceName = u"N";
    // Variable arguments are refused in a plain class but accepted here, because the class is
    // native.
    ZUNPrototypeInfo function = Declared(u"f", ZUNFunctionFlag::VariableArguments);
    ZUNPrototypeInfo op = Declared(u"operator +");
    EXPECT_EQ(target.compiler.RegisterMemberFunction(&function, block), nullptr);
    EXPECT_EQ(target.compiler.RegisterMemberFunction(&op, block), nullptr);
    EXPECT_TRUE(function.flags & ZUNFunctionFlag::Native);
    // Operators are the exception: they are accepted in a native class without being marked
    // native.
    EXPECT_FALSE(op.flags & ZUNFunctionFlag::Native);
}

} // namespace
