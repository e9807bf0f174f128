/*
 * Compiles naked-mode declarations and function heads or ends, and compares the instructions each
 * one adds with an exact listing. The fixture opens a module once and leaves it open, so a class,
 * a function and a block can be entered by separate statements. Compile feeds the lines that only
 * set the scene, and CodeOf compiles one more line and returns just its code. The listings fix how
 * locals are zeroed, how instances are constructed and destroyed, and how a function returns.
 * Frame offsets and register numbers in them depend on the earlier lines of the same test, so
 * changing the set-up changes the expected text.
 */
#include "script/compiler/CompilerTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using compilertest::CompileTarget;
using compilertest::Report;

using Lines = std::vector<std::string>;

// Statements compiled one by one into a module that stays open; the code a line adds is
// listed from where the line began.
class NakedConstructionTest : public ::testing::Test {
protected:
    NakedConstructionTest() { target.compiler.BeginCompile(&target.image, "m"); }

    // A null message means success and is compared as an empty string. The first refused line
    // stops the loop, so tests that expect a refusal call CompileStatement themselves.
    void Compile(std::initializer_list<const char16_t*> lines) {
        for (const char16_t* text : lines) {
            ZUNSourceStream line = compilertest::SourceOf(text);
            // The 3 and "n.mur" are the line and file that come back in a Report, as the check on
            // the missing-destructor warning shows.
            const char* message = target.compiler.CompileStatement(&line, 3, "n.mur", true);
            ASSERT_EQ(message ? message : "", std::string()) << EString(text).GetBuffer();
        }
    }

    // The code the line adds; jump targets and call names (which depend on where the code
    // lies) left out.
    Lines CodeOf(const char16_t* text) {
        // The start is taken before compiling, and FinishCode runs before the listing is read, so
        // the result covers this line's code and nothing earlier.
        const std::uint32_t start = target.image.GetCodeLength();
        Compile({text});
        target.image.FinishCode();
        Lines lines = compilertest::ListCode(target.image, start);
        // Cuts the text from " (" onwards for calls and jumps; without that text, substr keeps the
        // whole line. A "syscall 0 (memset)" line does not start with "call ", so its function
        // name stays and can be compared.
        for (std::string& line : lines)
            if (line.starts_with("call ") || line.find("jump ") != std::string::npos)
                line = line.substr(0, line.find(" ("));
        return lines;
    }

    CompileTarget target;
};

// A naked class with a constructor and a (virtual) destructor: 8 bytes of vector pointer
// and an Int32. Its vector lies at 0 in the code, its image at 8 and P::P at 20.
constexpr std::initializer_list<const char16_t*> kCounted = {u"Class Naked P",
                                                             u"Public",
                                                             u"Int32 v := 7",
                                                             u"Prototype void P() naked",
                                                             u"Prototype void ~P() naked",
                                                             u"EndClass",
                                                             u"Function void P::P() naked",
                                                             u"EndFunc",
                                                             u"Function void P::~P() naked",
                                                             u"EndFunc"};

// The two sizes sit on either side of the limit: 64 bytes take eight 8-byte stores, while 72 bytes
// go to memset. The second array lies below the first, at 64 + 72 = 136 bytes under bp. The call
// pushes three registers, r16 to r18, and add.sp 24 drops them again.
TEST_F(NakedConstructionTest, SmallLocalsAreZeroedInlineAndLargerOnesByMemset) {
    Compile({u"Function f() naked"});
    Lines small = {"add r16,bp,-64"};
    for (int at = 0; at < 64; at += 8)
        small.push_back("store.64 [zp+r16*1" + (at ? "+" + std::to_string(at) : "") + "],#zero");
    EXPECT_EQ(CodeOf(u"Uint8 small[64]"), small);
    EXPECT_EQ(CodeOf(u"Uint8 large[72]"),
              (Lines{"add r16,bp,-136", "move r17,#zero", "add r18,#zero,72", "push r16,3",
                     "syscall 0 (memset)", "add.sp 24"}));
}

// A String in naked memory is an object handle: it starts empty and is released when its
// block ends.
TEST_F(NakedConstructionTest, AStringLocalIsZeroedAndReleasedAtItsBlocksEnd) {
    // Begin opens an inner block, so End can release the string while the function itself stays
    // open.
    Compile({u"Function f() naked", u"Begin"});
    EXPECT_EQ(CodeOf(u"String s"), (Lines{"add r16,bp,-8", "store.64 [zp+r16*1],#zero"}));
    EXPECT_EQ(CodeOf(u"End"), (Lines{"add r16,bp,-8", "load.64 r16,[zp+r16*1]", "push r16,1",
                                     "syscall 0 (object_delete)", "add.sp 8"}));
    EXPECT_TRUE(target.compiler.errors.empty());
}

// No constant can stand for the handle; the slot is still zeroed, so the release at the
// block's end finds nothing to free.
TEST_F(NakedConstructionTest, AStringLocalRefusesAConstantButStartsEmpty) {
    Compile({u"Function f() naked"});
    const std::uint32_t start = target.image.GetCodeLength();
    ZUNSourceStream line = compilertest::SourceOf(u"String s := \"abc\"");
    // The refusal is returned as the statement's message, yet the declaration has already left its
    // zeroing store in the code, which the listing below confirms.
    EXPECT_STREQ(target.compiler.CompileStatement(&line, 3, "n.mur", true),
                 "naked モードで object に初期値を指定します");
    target.image.FinishCode();
    EXPECT_EQ(compilertest::ListCode(target.image, start),
              (Lines{"add r16,bp,-8", "store.64 [zp+r16*1],#zero"}));
}

// v is read at tp+8 because the vector pointer fills the first 8 bytes of the instance. A member
// function has to restore two registers, hence "pop bp,2" where a plain naked function has "pop
// bp".
TEST_F(NakedConstructionTest, ReturningFromAMemberFunctionRestoresBpAndTp) {
    Compile({u"Class Naked Q", u"Public", u"Int64 v", u"Prototype Int64 Get() naked", u"EndClass",
             u"Function Int64 Q::Get() naked"});
    EXPECT_EQ(CodeOf(u"Return v"),
              (Lines{"load.64 r16,[tp+8]", "move acc,r16", "move sp,bp", "pop bp,2", "ret"}));
}

// The store addresses the frame slot directly, so no register is spent on the address. The 4-byte
// local still takes an 8-byte slot, at bp-8.
TEST_F(NakedConstructionTest, ConstantsAreStoredInPlace) {
    Compile({u"Function f() naked"});
    EXPECT_EQ(CodeOf(u"Int32 k := 5"), (Lines{"add r16,#zero,5", "store.int32 [bp-8],r16"}));
}

// Three elements of 12 bytes make 36, rounded up to 40 in the frame. In the loop r16 is the
// current element and r17 the number left, going 3, 2, 1, 0. For an element the 12-byte image is
// copied before the constructor runs, so the constructor sees v as 7. "push r16,2" and "pop r16,2"
// keep both loop registers across the call.
TEST_F(NakedConstructionTest, AnArrayOfInstancesIsBuiltByOneLoop) {
    Compile(kCounted);
    Compile({u"Function g() naked"});
    const Lines code = CodeOf(u"P ps[3]");
    EXPECT_EQ(Lines(code.begin(), code.begin() + 8),
              (Lines{"add r16,bp,-40", "add r17,#zero,3", "move r18,r16",
                     "move r19,0x0100000000000000 (0.)", "add r20,#zero,12", "push r18,3",
                     "syscall 0 (memmove)", "add.sp 24"}));
    // The constructor on the element, then the step to the next one.
    EXPECT_EQ(Lines(code.begin() + 8, code.end() - 1),
              (Lines{"move r18,r16", "push r16,2", "push r18,1", "call 0", "add.sp 8", "pop r16,2",
                     "add r17,r17,-1", "add r16,r16,12", "move r18,#zero", "cmp.ne r18,r17"}));
    EXPECT_EQ(code.back(), "cjump r18,-81");
    ASSERT_TRUE(target.image.functionReferences.count(u"P::P"));
    // One reference for three elements shows that the constructor call is written once, inside the
    // loop, and not once per element.
    EXPECT_EQ(target.image.functionReferences.at(u"P::P").size(), 1u);
}

// The construction loop tests its count only after the first element, so a count of zero must
// produce no loop at all. The plain array has no bytes to zero.
TEST_F(NakedConstructionTest, NoElementsWriteNothing) {
    Compile(kCounted);
    Compile({u"Function g() naked"});
    EXPECT_EQ(CodeOf(u"P none[0]"), Lines{});
    EXPECT_EQ(CodeOf(u"Uint8 nothing[0]"), Lines{});
}

// Unlike the construction loop, this one tests the count before the first element. It walks
// upwards from bp-40 in steps of 12 and calls the destructor through the element's vector: first
// the vector pointer, then entry 0. The usual function end follows the loop.
TEST_F(NakedConstructionTest, LeavingTheScopeRunsEveryDestructorInALoop) {
    Compile(kCounted);
    Compile({u"Function g() naked", u"P ps[3]"});
    EXPECT_EQ(
        CodeOf(u"EndFunc"),
        (Lines{"add r16,bp,-40", "add r17,#zero,3", "move r18,r17", "cmp.gt r18,#zero",
               "cnjump r18,+49", "move r18,r16", "load.64 acc,[zp+r18*1]", "load.64 acc,[acc+0]",
               "push r16,2", "push r18,1", "call acc", "add.sp 8", "pop r16,2", "add r17,r17,-1",
               "add r16,r16,12", "jump -61", "move sp,bp", "pop bp", "ret"}));
    EXPECT_TRUE(target.compiler.errors.empty());
}

// The class block is still open when g declares its local. Outer has no vector pointer at this
// point, so tag is at 0 and inner at 1, and the 13 bytes round up to 16. The scope end goes
// straight to inner's vector and leaves a warning.
TEST_F(NakedConstructionTest, AClassWithoutDestructorIsDestroyedMemberByMember) {
    Compile(kCounted);
    // Completion gives Outer a destructor; inside its block it has none yet.
    Compile({u"Class Naked Outer", u"Public", u"Int8 tag", u"P inner", u"Function g() naked",
             u"Outer o"});
    const Lines code = CodeOf(u"EndFunc");
    EXPECT_EQ(Lines(code.begin(), code.begin() + 3),
              (Lines{"add r16,bp,-16", "add r17,r16,1", "load.64 acc,[zp+r17*1]"}));
    EXPECT_EQ(target.compiler.warnings.back(),
              (Report{"Outer クラスにデストラクタが見つかりませんでした", "n.mur", 3}));
}

TEST_F(NakedConstructionTest, AConstructorFirstConstructsBasesAndMembers) {
    Compile(kCounted);
    Compile({u"Class Naked Outer : Public P", u"Public", u"Int8 tag", u"P inner",
             u"Prototype void Outer() naked", u"EndClass"});
    const Lines code = CodeOf(u"Function void Outer::Outer() naked");
    // The base part at 0, then the member at 8 + 4 + 1.
    const Lines calls = {"add r16,tp,0",  "push r16,1", "call 0", "add.sp 8",
                         "add r16,tp,13", "push r16,1", "call 0", "add.sp 8"};
    ASSERT_GE(code.size(), calls.size());
    // The calls are compared with the end of the listing because they close the code of the
    // function head; whatever the body adds comes after them. The size check above keeps the
    // iterator subtraction in range.
    EXPECT_EQ(Lines(code.end() - long(calls.size()), code.end()), calls);
}

// Item has a constructor, so Holder's constructor would have to construct the member first. The
// refusal therefore comes at the function head, before any statement of the body.
TEST_F(NakedConstructionTest, ANakedConstructorCannotConstructObjectMembers) {
    Compile({u"Class Item", u"Public", u"Integer n", u"Prototype Item()", u"EndClass",
             u"Function Item::Item()", u"EndFunc", u"Class Holder", u"Public", u"Item item",
             u"Prototype void Holder() naked", u"EndClass"});
    ZUNSourceStream line = compilertest::SourceOf(u"Function void Holder::Holder() naked");
    const char* message = target.compiler.CompileStatement(&line, 3, "n.mur", true);
    EXPECT_STREQ(message, "naked モードで object のメンバを参照しようとしています");
}

// Here the destructor is declared, so Outer starts with a vector pointer. The 9 added to the
// address of the instance is those 8 bytes plus the one-byte tag in front of inner.
TEST_F(NakedConstructionTest, ADestructorEndsByDestroyingItsMembers) {
    Compile(kCounted);
    Compile({u"Class Naked Outer", u"Public", u"Int8 tag", u"P inner",
             u"Prototype void ~Outer() naked", u"EndClass",
             u"Function void Outer::~Outer() naked"});
    const Lines code = CodeOf(u"EndFunc");
    // this, then the member at 1 destroyed through its vector.
    ASSERT_GE(code.size(), 3u);
    EXPECT_EQ(Lines(code.begin(), code.begin() + 3),
              (Lines{"add r16,tp,0", "add r17,r16,9", "load.64 acc,[zp+r17*1]"}));
}

} // namespace
