// The control statements: their refusals and the code they write where no expression is
// involved (expressions come through the parser, tested with it in the run tables).
#include "script/compiler/ZUNCompiler.h"

#include "runtime/QORResult.h"
#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

using compilertest::CompileTarget;
using compilertest::ListCode;
using compilertest::Report;
using compilertest::SourceOf;
using Listing = std::vector<std::string>;

// A jump as the lister prints it.
std::string JumpTo(std::uint32_t target, const char* mnemonic = "obj.jump") {
    // The longest text that fits is 31 characters. The blank, the # and eight hex digits take ten,
    // which leaves 21 for the mnemonic; snprintf would cut a longer one short.
    char text[32];
    std::snprintf(text, sizeof text, "%s #%08X", mnemonic, target);
    return text;
}

// A statement and the message it answers.
struct MessageCase {
    const char16_t* statement;
    std::string message;
};

// obj.enter with a name and a count.
constexpr std::uint32_t kEnterBytes = 13;

// One module begun; statements compiled one at a time, its code listed from a mark.
struct Statements : CompileTarget {
    // Statements can be compiled singly only after a module has been begun, so the constructor
    // does it and a test can start with its first Run.
    Statements() { compiler.BeginCompile(&image, "m"); }

    // An empty answer means the statement was accepted, because a null message becomes "". Errors
    // the compiler collects in its own list do not show here; tests look for those in
    // compiler.errors.
    std::string Run(const std::u16string& text) {
        ZUNSourceStream line = SourceOf(text);
        const char* message = compiler.CompileStatement(&line, 1, nullptr, true);
        return message ? message : "";
    }
    std::uint32_t Mark() const { return compiler.codegen.GetCodePosition(); }
    // FinishCode runs before the listing is made. A test that needs the end position takes Mark
    // before it calls this. Starting at a mark leaves the code of earlier statements out of the
    // expected lines.
    Listing Code(std::uint32_t from) {
        compiler.codegen.target->FinishCode();
        return ListCode(*compiler.codegen.target, from);
    }
};

TEST(ZUNControlStatements, ControlStatementsAreRefusedInDeclarationBlocks) {
    struct Case {
        int kind;
        const char16_t* statement;
        std::string message;
    };
    // Two wordings are in use. Try, For, While and Repeat have a sentence of their own for Data
    // blocks, while If and Switch use the general one there too. Other block kinds get the general
    // sentence, so the pairs cannot be derived from the keyword alone.
    const Case cases[] = {
        {statementData, u"If x", "Data ブロックの中で If 文が記述されています。"},
        {statementEnumerator, u"If x", "Enumerator ブロックの中で If 文が記述されています。"},
        {statementStructure, u"Begin", "Structure ブロックの中で Begin 文が記述されています。"},
        {statementClass, u"Switch x", "Class ブロックの中で Switch 文が記述されています。"},
        {statementData, u"Switch x", "Data ブロックの中で Switch 文が記述されています。"},
        {statementData, u"Try", "Try 文は Data ブロックの中では記述できません。"},
        {statementClass, u"Try", "Class ブロックの中で Try 文が記述されています。"},
        {statementData, u"For i := 1 To 3", "For 文は Data ブロックの中では記述できません。"},
        {statementEnumerator, u"For", "Enumerator ブロックの中で For 文が記述されています。"},
        {statementData, u"While x", "While 文は Data ブロックの中では記述できません。"},
        {statementStructure, u"While x", "Structure ブロックの中で While 文が記述されています。"},
        {statementData, u"Repeat", "Repeat 文は Data ブロックの中では記述できません。"},
        {statementClass, u"Repeat", "Class ブロックの中で Repeat 文が記述されています。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EString(c.statement).GetBuffer());
        Statements target;
        target.OpenBlock(c.kind);
        // Taken after the block is opened, so that anything its opening wrote is not counted
        // against the refused statement.
        const std::uint32_t mark = target.Mark();
        ZUNSourceStream line = SourceOf(c.statement);
        // The keyword is read off the stream first. CompileControlStatement gets the statement
        // found for it and a stream that stands behind the keyword.
        const EWideString keyword = line.NextToken();
        const char* message = target.compiler.CompileControlStatement(
            target.compiler.FindStatement(keyword.GetBuffer()), &line);
        // A std::string may not be built from a null pointer, so acceptance is turned into an
        // empty text before comparing.
        EXPECT_EQ(std::string(message ? message : ""), c.message);
        EXPECT_EQ(target.compiler.blocks.GetCount(), 1u) << "nothing was opened";
        EXPECT_EQ(target.Mark(), mark) << "nothing was written";
    }
}

TEST(ZUNControlStatements, ClosingAndJumpingStatementsNeedTheirBlock) {
    // The message names the missing partner. For EndTry that is Catch and not Try, since a Try
    // without its Catch cannot be closed either. Goto, Label and Return ask for a Function block,
    // which the Begin opened below does not provide.
    const MessageCase cases[] = {
        {u"ElseIf x", "ElseIf 文が If 文と対応していません。"},
        {u"Else", "Else 文が If 文と対応していません。"},
        {u"EndIf", "EndIf 文が If 文と対応していません。"},
        {u"End", "End 文が Begin 文と対応していません。"},
        {u"Next", "Next 文に対応する For 文がありません。"},
        {u"EndWhile", "EndWhile 文に対応する While 文がありません。"},
        {u"Until x", "Until 文に対応する Repeat 文がありません。"},
        {u"Case 1", "Case 文に対応する Switch 文がありません。"},
        {u"Default", "Default 文に対応する Switch 文がありません。"},
        {u"EndSwitch", "EndSwitch 文に対応する Switch 文がありません。"},
        {u"Catch (e)", "Catch 文に対応する Try 文がありません。"},
        {u"EndTry", "EndTry 文に対応する Catch 文がありません。"},
        {u"Break", "Break 文に対応する反復文が見つかりません。"},
        {u"Continue", "Continue 文に対応する反復文が見つかりません。"},
        {u"Goto l", "Goto 文は Function ブロック内でしか使用できません。"},
        {u"Label l", "Label 文は Function ブロック内でしか使用できません。"},
        {u"Return", "Return 文に対応する Function 文が見つかりません。"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(EString(c.statement).GetBuffer());
        Statements target;
        // A Begin block matches none of them (End aside, which the table gives none).
        if (std::u16string(c.statement) != u"End")
            target.OpenBlock(statementBegin);
        EXPECT_EQ(target.Run(c.statement), c.message);
    }
}

TEST(ZUNControlStatements, ForStatementsThatCannotBeReadAreRefused) {
    // The rows cover four rules. To, Until and While exclude one another; Step and By exclude one
    // another; a part may be given once, wherever it stands; and From belongs to the form with a |
    // and an array, which in turn needs an index variable in brackets.
    const MessageCase cases[] = {
        {u"For + := 1", "For 文の中で参照変数名に不正な文字が用いられています。"},
        {u"For i 1 To 3", "For 文の参照変数と配列は | 記号、初期値とは := で区切ってください。"},
        {u"For i := 1 To 5 To 6", "To キーワードが複数指定されています。"},
        {u"For i := 1 Step 1 To 3 Step 2", "Step キーワードが複数指定されています。"},
        {u"For i := 1 To 3 While i", "To, Unti, While 構文は同時に指定することは出来ません。"},
        {u"For Until x While y", "To, Unti, While 構文は同時に指定することは出来ません。"},
        {u"For i := 1 Step 1 By i", "Step, By 構文は同時に指定することは出来ません。"},
        {u"For i := 1 From 2 To 3",
         "配列を参照しない For 文では From キーワードを指定することは出来ません。"},
        {u"For r | list", "For 文に配列の指標変数名が指定されていません。"},
        {u"For r | list[+]", "For 文の中で指標変数名に不正な文字が用いられています。"},
        {u"For r | list[k 1]", "指標が ']' 記号で閉じられていません。"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(EString(c.statement).GetBuffer());
        Statements target;
        // An opened For writes an obj.enter at once, so an unchanged position together with an
        // empty block stack shows that the head was checked before anything was begun.
        const std::uint32_t mark = target.Mark();
        EXPECT_EQ(target.Run(c.statement), c.message);
        EXPECT_TRUE(target.compiler.blocks.GetCount() == 0 && target.Mark() == mark)
            << "refused before the loop opens";
    }
}

TEST(ZUNControlStatements, KeywordsInsideBracketsAndQuotesDoNotDivideAFor) {
    // The check rules out one message only. The statement may still be refused for another reason,
    // and that would not fail this test.
    Statements target;
    // Each To stands inside brackets or quotes, so no part is given twice.
    EXPECT_NE(target.Run(u"For i := f(To) To \"To\""), "To キーワードが複数指定されています。");
}

TEST(ZUNControlStatements, AForWithoutVariableWritesNoTestAndNoIncrement) {
    // A bound without a variable has nothing to be compared with. For To 3 is accepted and gives
    // the same code as a bare For.
    for (const char16_t* head : {u"For", u"For To 3"}) {
        SCOPED_TRACE(EString(head).GetBuffer());
        Statements target;
        const std::uint32_t mark = target.Mark();
        ASSERT_EQ(target.Run(head), "");
        ASSERT_EQ(target.Run(u"Next"), "");
        // The first obj.enter is the loop's own scope and runs once. The second, 13 bytes further
        // on, is the body's scope; Next leaves it and jumps back to that second enter, not to the
        // mark.
        EXPECT_EQ(target.Code(mark), (Listing{"obj.enter (  )", "obj.enter (  )", "obj.leave",
                                              JumpTo(mark + kEnterBytes)}))
            << "the body's scope is entered again on every pass";
        EXPECT_EQ(target.compiler.blocks.GetCount(), 0u);
    }
}

TEST(ZUNControlStatements, BreakLeavesBothScopesOfAForAndContinueOnlyTheBody) {
    Statements target;
    const std::uint32_t mark = target.Mark();
    ASSERT_EQ(target.Run(u"For"), "");
    ASSERT_EQ(target.Run(u"Break"), "");
    ASSERT_EQ(target.Run(u"Continue"), "");
    ASSERT_EQ(target.Run(u"Next"), "");
    // The exit is read after Next, when the whole loop has been written. Break was compiled before
    // this position was known, so its jump had to be completed later.
    const std::uint32_t start = mark + kEnterBytes, exit = target.Mark();
    // Line by line: two enters for the loop and its body, two leaves and a jump to the end for
    // Break, one leave and a jump to the start for Continue, and the same pair again for Next.
    // Break must drop both scopes itself because its target lies behind all the loop's code.
    // Continue keeps the loop's scope, since the start enters the body's scope anew.
    EXPECT_EQ(target.Code(mark),
              (Listing{"obj.enter (  )", "obj.enter (  )", "obj.leave", "obj.leave", JumpTo(exit),
                       "obj.leave", JumpTo(start), "obj.leave", JumpTo(start)}));
}

TEST(ZUNControlStatements, ContinueInsideASwitchIsRefused) {
    Statements target;
    // Opening the blocks directly needs no condition or switch value. The loop lies outside the
    // Switch, so Continue does have a loop around it and is refused because of the Switch in
    // between.
    target.OpenBlock(statementWhile);
    target.OpenBlock(ZUNCompiler::statementSwitch);
    EXPECT_EQ(target.Run(u"Continue"), "Switch ブロック内で Continue 文が記述されています。");
    EXPECT_EQ(target.Run(u"Break"), "") << "Break leaves the Switch";
}

TEST(ZUNControlStatements, BreakAndContinueTakeOnlyAnIfAfterThem) {
    Statements target;
    // With a loop open, the refusals below can come only from the text after the keyword and not
    // from a missing block.
    target.OpenBlock(statementWhile);
    EXPECT_EQ(target.Run(u"Break Unless x"), "Break 文に不正な構文が指定されています。");
    EXPECT_EQ(target.Run(u"Continue x"), "Continue 文に不正な構文が指定されています。");
}

TEST(ZUNControlStatements, ABeginBlockIsAScopeOfItsOwn) {
    Statements target;
    // A Begin has one scope, where a For has two, and without a name its enter is written with an
    // empty one.
    const std::uint32_t mark = target.Mark();
    ASSERT_EQ(target.Run(u"Begin"), "");
    ASSERT_EQ(target.Run(u"End"), "");
    EXPECT_EQ(target.Code(mark), (Listing{"obj.enter (  )", "obj.leave"}));
}

TEST(ZUNControlStatements, EndTryNeedsItsCatch) {
    Statements target;
    ASSERT_EQ(target.Run(u"Try"), "");
    // The refusal leaves the Try open. Otherwise the Catch on the next line would complain of a
    // missing Try and not of its argument list.
    EXPECT_EQ(target.Run(u"EndTry"), "EndTry 文に対応する Catch 文がありません。");
    EXPECT_EQ(target.Run(u"Catch e"), "Catch 文に引数リストが指定されていません。");
}

TEST(ZUNControlStatements, ATryOpensAHandlerScopeThatCatchFills) {
    Statements target;
    const std::uint32_t mark = target.Mark();
    ASSERT_EQ(target.Run(u"Try"), "");
    const Listing code = target.Code(mark);
    ASSERT_EQ(code.size(), 1u);
    // rfind with position 0 tests for a prefix. The rest of the line holds the displacement of the
    // handler, which has no final value before Catch is compiled.
    EXPECT_EQ(code[0].rfind("obj.enter @TRY", 0), 0u) << code[0];
    EXPECT_EQ(target.compiler.blocks.PeekFromTop(0)->jumpPositions.size(), 1u)
        << "the handler displacement waits for Catch";
}

TEST(ZUNControlStatements, ThrowNeedsItsArgumentList) {
    // No Try or Function block is opened, so a Throw at module level gets as far as the check of
    // its argument list.
    Statements target;
    EXPECT_EQ(target.Run(u"Throw x"), "Throw 文に引数が指定されていません");
}

TEST(ZUNControlStatements, ThrowInNakedModeIsReportedAndWrittenAsObjectCode) {
    Statements target;
    target.OpenFunction(true);
    // The answer is left unchecked because the naked mode complaint goes to the compiler's error
    // list. The argument here has no brackets, so the statement may answer a message of its own
    // besides.
    target.Run(u"Throw x");
    ASSERT_FALSE(target.compiler.errors.empty());
    EXPECT_EQ(target.compiler.errors[0].text, "naked モードで throw 文が記述されています");
}

// ---- Goto, Label and Return in a function block ----

TEST(ZUNControlStatements, AGotoJumpsToItsLabelOnceTheFunctionEnds) {
    Statements target;
    // The block is kept because labels belong to their function: FindLabel and ResolveLabels both
    // take it.
    ZUNCompileBlock* function = target.OpenFunction(false);
    const std::uint32_t mark = target.Mark();
    ASSERT_EQ(target.Run(u"Goto later"), "");
    ASSERT_EQ(target.Run(u"Label later"), "");
    const std::uint32_t label =
        std::uint32_t(target.compiler.FindLabel(function, u"later", false)->position);
    // The Goto wrote nothing but its five-byte jump, as there was no scope to leave, so the label
    // stands directly behind it.
    EXPECT_EQ(label, mark + 5);
    // Label opens a block that stays open after the statement, which is why later statements find
    // it on the stack.
    EXPECT_EQ(target.compiler.blockKind, ZUNCompiler::statementLabel);
    // When the Goto was compiled the label did not exist yet. Its target is filled in here, so the
    // listing must come after this call.
    target.compiler.ResolveLabels(function);
    EXPECT_EQ(target.Code(mark), (Listing{JumpTo(label), "obj.enter (  )"}))
        << "the Goto lands before the label's own scope";
    EXPECT_TRUE(target.compiler.errors.empty());
}

TEST(ZUNControlStatements, AGotoInsideALabelBlockLeavesItsScope) {
    Statements target;
    ZUNCompileBlock* function = target.OpenFunction(false);
    ASSERT_EQ(target.Run(u"Label top"), "");
    // Set behind the label's own obj.enter, which lies at the position the Goto returns to and is
    // not part of the expected lines.
    const std::uint32_t mark = target.Mark();
    ASSERT_EQ(target.Run(u"Begin"), "");
    ASSERT_EQ(target.Run(u"Goto top"), "");
    target.compiler.ResolveLabels(function);
    const std::uint32_t top =
        std::uint32_t(target.compiler.FindLabel(function, u"top", false)->position);
    // The enter and the first leave belong to the Begin, the second leave to the label's block.
    // Both scopes are dropped before the jump because the label's obj.enter runs again on arrival;
    // without the second leave that scope would be entered twice.
    EXPECT_EQ(target.Code(mark),
              (Listing{"obj.enter (  )", "obj.leave", "obj.leave", JumpTo(top)}));
    EXPECT_TRUE(target.compiler.blocks.PeekFromTop(1)->gotoSeen) << "the Label block";
}

TEST(ZUNControlStatements, ALabelPlacedTwiceIsRefusedAndOneNeverPlacedReported) {
    Statements target;
    ZUNCompileBlock* function = target.OpenFunction(false);
    ASSERT_EQ(target.Run(u"Label here"), "");
    // A repeated label is known at once and comes back as the statement's message. The unplaced
    // one below can still be defined later, so its Goto is accepted and the error appears only
    // when the labels are resolved.
    EXPECT_EQ(target.Run(u"Label here"), "ラベル 'here' は既に定義されています。");
    ASSERT_EQ(target.Run(u"Goto nowhere"), "");
    target.compiler.ResolveLabels(function);
    // The count of one also shows that the message returned for the repeated label was not added
    // to this list.
    ASSERT_EQ(target.compiler.errors.size(), 1u);
    EXPECT_EQ(target.compiler.errors[0].text, "ラベル 'nowhere' は定義されていないラベルです。");
}

TEST(ZUNControlStatements, LabelsStandOnlyAtTheFunctionsOwnLevelAndAreWords) {
    Statements target;
    target.OpenFunction(false);
    // The name refused is the + that follows Private.
    EXPECT_EQ(target.Run(u"Label Private +"), "ラベル名に不正な文字が使用されています。");
    target.OpenBlock(statementWhile);
    EXPECT_EQ(target.Run(u"Label l"), "Label 文が制御ブロックの中に記述されています。");
}

TEST(ZUNControlStatements, APublicLabelIsAnEntryThatCreatesTheFunctionsVariables) {
    Statements target;
    // Two locals with different roles: argumentCount makes the first one, a, the argument, and n
    // remains a variable whose initial value is 5.
    ZUNCompileBlock* function =
        target.OpenFunction(false, {{u"a", new ZUNInteger}, {u"n", new ZUNInteger(5)}});
    // The function's label becomes the second half of the entry's name, entry@f.
    function->label = u"f";
    function->argumentCount = 1;
    const std::uint32_t mark = target.Mark();
    ASSERT_EQ(target.Run(u"Label Public entry"), "");
    const Listing code = target.Code(mark);
    ASSERT_EQ(code.size(), 6u);
    // Execution that comes from the code above must not create the variables a second time, so a
    // jump leads over the entry's preparation to the label's position.
    EXPECT_EQ(code[0], JumpTo(std::uint32_t(
                           target.compiler.FindLabel(function, u"entry", false)->position)));
    EXPECT_EQ(code[1], "obj.enter entry@f( Integer a )");
    // A caller from outside starts here. The entry takes the function's argument a, then the next
    // three lines create n and store 5 in it, and both ways meet at the label's scope.
    EXPECT_EQ(code[2].rfind("obj.new", 0), 0u) << code[2];
    EXPECT_EQ(code[3], "obj.load 5");
    EXPECT_EQ(code[4], "obj.store.pop");
    EXPECT_EQ(code[5], "obj.enter (  )") << "the label's own scope";
    EXPECT_NE(target.compiler.codegen.target->FindFunction(u"entry@f"), nullptr);
}

TEST(ZUNControlStatements, ReturnWithoutValueOrPrototypeReturnsTheIntegerZero) {
    Statements target;
    target.OpenFunction(false);
    const std::uint32_t mark = target.Mark();
    ASSERT_EQ(target.Run(u"Return"), "");
    EXPECT_EQ(target.Code(mark), (Listing{"obj.load 0", "obj.return 0"}));
    // The block remembers that its code ended with a Return.
    EXPECT_TRUE(target.compiler.blocks.PeekFromTop(0)->terminated);
}

TEST(ZUNControlStatements, ReturnLeaveIsALooseReturnOfKindTwo) {
    ZUNPrototypeInfo voidFunction;
    // The cast gives both list elements the same pointer type; a bare nullptr beside &voidFunction
    // would leave the type of the list undeducible.
    for (ZUNPrototypeInfo* prototype : {static_cast<ZUNPrototypeInfo*>(nullptr), &voidFunction}) {
        SCOPED_TRACE(prototype ? "prototyped" : "no prototype");
        Statements target;
        target.OpenFunction(false)->prototype = prototype;
        const std::uint32_t mark = target.Mark();
        ASSERT_EQ(target.Run(u"Return Leave"), "");
        const Listing code = target.Code(mark);
        ASSERT_FALSE(code.empty());
        // Only the last instruction is compared, so the test holds whatever is loaded ahead of it.
        EXPECT_EQ(code.back(), "obj.return.leave");
    }
    // The word is the whole next token, in any case; a longer or shorter one is a value.
    const std::pair<const char16_t*, bool> words[] = {{u"Return leave", true},
                                                      {u"Return LEAVE ", true},
                                                      {u"Return Leaves", false},
                                                      {u"Return Leav", false}};
    for (const auto& [line, leaves] : words) {
        Statements target;
        target.OpenFunction(false);
        const std::uint32_t mark = target.Mark();
        const std::string message = target.Run(line);
        const Listing code = target.Code(mark);
        // Leaves and Leav are read as values and may well be refused as unknown names. An empty
        // message is therefore asked for too, before the last line is taken as proof.
        const bool leaveReturn =
            message.empty() && !code.empty() && code.back() == "obj.return.leave";
        EXPECT_EQ(leaveReturn, leaves) << message;
    }
}

TEST(ZUNControlStatements, APrototypedReturnEndsWithTheFunctionsOwnReturn) {
    // Declared ahead of the target, so the prototypes are destroyed after it and the block's
    // pointer to them stays valid throughout.
    ZUNPrototypeInfo voidFunction, integerFunction;
    integerFunction.returnType.SetPrototype(new ZUNInteger);
    Statements target;
    target.OpenFunction(false)->prototype = &voidFunction;
    const std::uint32_t mark = target.Mark();
    ASSERT_EQ(target.Run(u"Return"), "");
    EXPECT_EQ(target.Code(mark), (Listing{"obj.ex.return 0"}));
    // The same block is given another prototype. A function that returns an Integer cannot use a
    // Return without a value, whereas the void one wrote obj.ex.return 0 with nothing loaded.
    target.compiler.blocks.PeekFromTop(0)->prototype = &integerFunction;
    EXPECT_EQ(target.Run(u"Return"), "返り値が記述されていません。");
}

TEST(ZUNControlStatements, NakedFunctionsRefuseLooseReturns) {
    Statements target;
    target.OpenFunction(true);
    // Two separate refusals: the explicit Leave, and a Return that is loose because the function
    // has no prototype.
    EXPECT_EQ(target.Run(u"Return Leave"), "naked モードで return leave が指定されています");
    EXPECT_EQ(target.Run(u"Return"), "naked モードでルーズなリターン文です");
}

} // namespace

namespace {

TEST(ZUNControlStatements, TryCatchAndEndTryWriteTheHandlerShape) {
    Statements target;
    const std::uint32_t mark = target.Mark();
    ASSERT_EQ(target.Run(u"Try"), "");
    ASSERT_EQ(target.Run(u"Catch (Integer e)"), "");
    ASSERT_EQ(target.Run(u"EndTry"), "");
    // The final obj.leave is one byte long, so its address is the end position less one. The jump
    // that ends the try body must land on it and not behind it, or the try scope would stay open.
    const std::uint32_t end = target.Mark() - 1;
    const Listing code = target.Code(mark);
    ASSERT_EQ(code.size(), 5u);
    // The lister shows the handler's displacement: it starts after the 5-byte obj.jump.
    EXPECT_EQ(code[0], "obj.enter @TRYtry #00000005");
    EXPECT_EQ(code[1], JumpTo(end));
    // The handler's scope holds the caught value and has its own leave. After that the handler
    // runs on into the last leave, where the jump of the undisturbed path arrives as well.
    EXPECT_EQ(code[2], "obj.enter @CATCH( Integer e )");
    EXPECT_EQ(code[3], "obj.leave");
    EXPECT_EQ(code[4], "obj.leave") << "the try scope, closed on both paths";
    EXPECT_EQ(target.compiler.blocks.GetCount(), 0u);
}

// A naked function with one Integer local whose cached register is dirty, or not, when an
// If without Else tests it.
Listing NakedIfWithCache(bool dirty) {
    Statements target;
    ZUNCompileBlock* function = target.OpenFunction(true, {{u"a", new ZUNInteger}});
    ZUNExecutionImageCompiler& code = *target.compiler.codegen.target;
    // The register is tied to the local's displacement and its dirty flag set by hand, so the
    // state before the If is known without compiling an assignment.
    const int reg = code.AllocateCacheRegister(function->locals.GetAt(0)->displacement);
    code.registerCache[unsigned(reg)].dirty = dirty;
    const std::uint32_t mark = target.Mark();
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // answers a Listing.
    EXPECT_EQ(target.Run(u"If a"), "");
    EXPECT_EQ(target.Run(u"EndIf"), "");
    return target.Code(mark);
}

TEST(ZUNControlStatements, ANakedIfWithoutElseWritesBackWhatItsConditionLeftDirty) {
    // With k lines in the clean listing, the dirty one has a store at k, a jump at k + 1 and the
    // same store at k + 2. The true path writes back and jumps over the second store, and the
    // false path lands on it. After EndIf the variable's memory is then up to date whichever way
    // was taken.
    const Listing clean = NakedIfWithCache(false), dirty = NakedIfWithCache(true);
    ASSERT_FALSE(clean.empty());
    EXPECT_EQ(clean.back().rfind("cnjump", 0), 0u) << "no code after the test";
    ASSERT_EQ(dirty.size(), clean.size() + 3);
    EXPECT_EQ(dirty[clean.size()].rfind("store", 0), 0u) << "the true path writes it back";
    EXPECT_EQ(dirty[clean.size() + 1].rfind("jump", 0), 0u);
    EXPECT_EQ(dirty[clean.size() + 2], dirty[clean.size()]) << "so does the false path";
}

} // namespace

namespace {

// The code from `from` on, each jump's target shown as "@" and the index of the line it
// lands on ("@end" for the end of the code).
Listing Shape(ZUNExecutionImageCompiler& code, std::uint32_t from) {
    code.FinishCode();
    auto lines = compilertest::ListCodeAt(code, from);
    Listing shape;
    for (const auto& [at, line] : lines) {
        const std::size_t mark = line.rfind(" #");
        // Both conditions are needed: a Try's enter also ends in a # value, but that is a
        // displacement and is kept as listed.
        if (line.find("jump") == std::string::npos || mark == std::string::npos) {
            shape.push_back(line);
            continue;
        }
        // The two characters skipped are the blank and the #; the rest is read as hexadecimal.
        const auto to = std::uint32_t(std::stoul(line.substr(mark + 2), nullptr, 16));
        // This stays when no listed line starts at the target, as with a jump behind the last
        // instruction.
        std::string landing = "@end";
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].first == to)
                landing = "@" + std::to_string(i);
        shape.push_back(line.substr(0, mark) + " " + landing);
    }
    return shape;
}

TEST(ZUNControlStatements, AForToTestsItsBoundAfterTheIncrement) {
    Statements target;
    // The loop variable is given no type in the source, so strict typing is switched off for this
    // target.
    target.compiler.options &= ~optionStrictType;
    const std::uint32_t mark = target.Mark();
    ASSERT_EQ(target.Run(u"For i := 1 To 3"), "");
    ASSERT_EQ(target.Run(u"Next"), "");
    EXPECT_EQ(
        Shape(*target.compiler.codegen.target, mark),
        (Listing{"obj.enter (  )", "obj.new.stack Integer i", "obj.load 1", "obj.store.pop",
                 "obj.jump @9", "obj.load stack[0]", "obj.load 1", "obj.store.add.pop", "obj.free",
                 "obj.load stack[0]", "obj.load 3", "obj.compare.gt.pop", "obj.cjump.z.pop @15",
                 "obj.leave", "obj.jump @end", "obj.enter (  )", "obj.leave", "obj.jump @5"}));
}

TEST(ZUNControlStatements, AForToStepTestsEqualityBeforeTheIncrementFromTheSecondPass) {
    Statements target;
    target.compiler.options &= ~optionStrictType;
    const std::uint32_t mark = target.Mark();
    ASSERT_EQ(target.Run(u"For i := 1 To 3 Step 2"), "");
    ASSERT_EQ(target.Run(u"Next"), "");
    EXPECT_EQ(Shape(*target.compiler.codegen.target, mark),
              (Listing{"obj.enter (  )", "obj.new.stack Integer i", "obj.load 1", "obj.store.pop",
                       "obj.jump @15", "obj.load stack[0]", "obj.load 3", "obj.compare.eq.pop",
                       "obj.cjump.z.pop @11", "obj.leave", "obj.jump @end", "obj.load stack[0]",
                       "obj.load 2", "obj.store.add.pop", "obj.free", "obj.enter (  )", "obj.leave",
                       "obj.jump @5"}));
}

TEST(ZUNControlStatements, ForKeywordsFollowTheReservedWordOptions) {
    Statements target;
    EXPECT_EQ(target.Run(u"For i := 1 to 3 To 4"), "To キーワードが複数指定されています。");
    // The same target can be used again because the refused For opened no block.
    target.compiler.options |= optionRealReservedWord;
    EXPECT_NE(target.Run(u"For i := 1 to 3 To 4"), "To キーワードが複数指定されています。")
        << "to is no keyword when keywords are written exactly";
}

TEST(ZUNControlStatements, CaseValuesMayRepeatOnlyUnderAnotherType) {
    Statements target;
    // Values are compared together with their type, so "1" and 1 are two cases. Refused statements
    // leave the Switch open, as the accepted EndSwitch at the end shows.
    ASSERT_EQ(target.Run(u"Switch 1"), "");
    EXPECT_EQ(target.Run(u"Case 1"), "");
    EXPECT_EQ(target.Run(u"Case \"1\""), "") << "a String beside the Integer";
    EXPECT_EQ(target.Run(u"Case 1"), "Case に同じ値が重複して記述されています");
    EXPECT_EQ(target.Run(u"Default"), "");
    EXPECT_EQ(target.Run(u"Default"), "Default が重複して記述されています");
    EXPECT_EQ(target.Run(u"EndSwitch"), "");
}

TEST(ZUNControlStatements, ABeginNameMustBeAString) {
    Statements target;
    // The name is an expression. This one gives an Integer, and the Begin is refused before its
    // block is opened.
    EXPECT_EQ(target.Run(u"Begin 1 + 2"), "Begin 名前空間名が文字列ではありません。");
    EXPECT_EQ(target.compiler.blocks.GetCount(), 0u);
    const std::uint32_t mark = target.Mark();
    // The two strings are joined while compiling, because the listed enter already carries the
    // name scope.
    ASSERT_EQ(target.Run(u"Begin \"sc\" + \"ope\""), "");
    EXPECT_EQ(target.Code(mark), (Listing{"obj.enter scope(  )"}));
}

TEST(ZUNControlStatements, ReturnedValuesFollowThePrototype) {
    ZUNPrototypeInfo integerFunction, referenceFunction;
    integerFunction.returnType.SetPrototype(new ZUNInteger);
    referenceFunction.returnType.SetPrototype(new ZUNReference);
    struct Case {
        const char* name;
        ZUNPrototypeInfo* prototype;
        Listing code;
    };
    // Without a prototype the value is returned as loaded. With one it is duplicated first and
    // handed to obj.ex.return with 1, where a void function writes 0.
    const Case cases[] = {
        {"no prototype", nullptr, {"obj.load stack[0]", "obj.return 0"}},
        {"Integer", &integerFunction, {"obj.load stack[0]", "obj.duplicate", "obj.ex.return 1"}},
        {"a pure Reference returns a copy",
         &referenceFunction,
         {"obj.load stack[0]", "obj.duplicate", "obj.ex.return 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Statements target;
        target.compiler.options &= ~optionStrictType;
        // The function's single local is a, which the listings show as stack[0].
        target.OpenFunction(false, {{u"a", new ZUNInteger}})->prototype = c.prototype;
        const std::uint32_t mark = target.Mark();
        ASSERT_EQ(target.Run(u"Return a"), "");
        EXPECT_EQ(target.Code(mark), c.code);
    }
}

} // namespace

namespace {

TEST(ZUNControlStatements, ASwitchWithLocalsIsCompiledAndReported) {
    Statements target;
    ASSERT_EQ(target.Run(u"Switch 1"), "");
    // The variable is put into the Switch block directly, without a statement that declares it.
    auto* local = new ZUNTypeInfo;
    local->SetPrototype(new ZUNInteger);
    ASSERT_EQ(target.compiler.AddLocalVariable(target.compiler.blocks.PeekFromTop(0), u"v", local),
              nullptr);
    EXPECT_EQ(target.Run(u"EndSwitch"), "Switch ブロックに変数が定義されています");
    EXPECT_EQ(target.compiler.blocks.GetCount(), 0u) << "the Switch is closed all the same";
}

TEST(ZUNControlStatements, ANakedFunctionMayNotReturnAReferenceAsAPureReference) {
    ZUNPrototypeInfo referenceFunction;
    referenceFunction.returnType.SetPrototype(new ZUNReference);
    Statements target;
    target.compiler.options &= ~optionStrictType;
    // The local is itself a Reference, and the function's return type is one too. Outside naked
    // mode a pure Reference return type is served with a copy, as the table of returned values
    // shows.
    target.OpenFunction(true, {{u"r", new ZUNReference(new ZUNInteger)}})->prototype =
        &referenceFunction;
    EXPECT_EQ(target.Run(u"Return r"), "naked モードで関数の返り値が純粋 Reference 型です");
}

} // namespace

namespace {

TEST(ZUNControlStatements, EndFuncPointsAGotoOutOfNestedBlocksAtItsLabel) {
    Statements target;
    target.compiler.options &= ~optionStrictType;
    // The whole function goes through its own statements, so here EndFunc resolves the label and
    // the test makes no call of ResolveLabels.
    for (const char16_t* line : {u"Function void f()", u"For", u"If 1", u"Goto out", u"EndIf",
                                 u"Next", u"Label out", u"EndFunc"})
        ASSERT_EQ(target.Run(line), "") << EString(line).GetBuffer();
    const Listing code = Shape(target.image, 0);
    // The first line that begins with obj.jump is the one from the Goto. The If's conditional jump
    // begins with obj.cjump, and a For without a variable writes no jump ahead of its body.
    const auto jump = std::find_if(code.begin(), code.end(), [](const std::string& line) {
        return line.rfind("obj.jump", 0) == 0;
    });
    ASSERT_NE(jump, code.end());
    // Out of the If (no scope of its own), the For's body and the For: two leaves.
    EXPECT_EQ(*(jump - 1), "obj.leave");
    EXPECT_EQ(*(jump - 2), "obj.leave");
    // The number after @ is an index into the listing. A Goto that reached no listed line would
    // show @end, and stoul would throw.
    const std::size_t label = std::size_t(std::stoul(jump->substr(jump->find('@') + 1)));
    ASSERT_LT(label, code.size());
    EXPECT_EQ(code[label], "obj.enter (  )") << "the label's own scope";
    // The source has no Return, so this closing void return comes from EndFunc.
    EXPECT_EQ(code.back(), "obj.ex.return 0");
}

} // namespace
