/*
 * Feeds small scripts with preprocessor directives to a ZUNCompiler and checks the reports, the
 * resulting macro variables and the generated code. Run opens a module, creates the starting
 * variables, compiles the text and returns the errors followed by the warnings. Global and
 * Expanded then look at the same compiler, so they depend on variables and literals that outlive
 * EndCompile. The fixture is rebuilt for each test, while several Run calls within one test share
 * its compiler.
 */
#include "script/compiler/ZUNCompiler.h"

#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using compilertest::CompileTarget;
using compilertest::ListCode;
using compilertest::Narrow;
using compilertest::SourceOf;
using Lines = std::vector<std::string>;

// Both texts can follow a chain of macro names in a report, so tests append them to an expected
// prefix or search for them.
const std::string kNestingTooDeep = "マクロ展開の入れ子が深すぎます。";
const std::string kTooMuchWork = "マクロ展開の回数が多すぎます。";

class PreprocessorTest : public ::testing::Test {
protected:
    // The member name tables live in one global registry, so they are built once, before the first
    // test of the suite.
    static void SetUpTestSuite() { ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0); }

    // One module with Integer preprocessor variables made first; the errors and warnings
    // as "line: text".
    Lines Run(const std::u16string& text,
              std::vector<std::pair<const char16_t*, std::int64_t>> globals = {{u"total", 0}}) {
        ZUNCompiler& compiler = target.compiler;
        // The variables are set between BeginCompile and CompileSource, so the first line of the
        // script can already read them.
        compiler.BeginCompile(&target.image, "m");
        for (const auto& [name, value] : globals)
            compiler.preprocessor.SetVariable(name, new ZUNInteger(value));
        ZUNSourceStream source = SourceOf(text);
        compiler.CompileSource(&source, "p.mur");
        compiler.EndCompile();
        // Reports are gathered after EndCompile, so those it adds are included. Errors precede
        // warnings whatever their lines, and both lists are cleared for the next Run.
        Lines reports;
        for (const auto& report : target.compiler.errors)
            reports.push_back(std::to_string(report.line) + ": " + report.text);
        for (const auto& report : target.compiler.warnings)
            reports.push_back("warning " + std::to_string(report.line) + ": " + report.text);
        target.compiler.errors.clear();
        target.compiler.warnings.clear();
        return reports;
    }

    std::int64_t Global(const char16_t* name) {
        ZUNObject* value = target.compiler.FindMacroVariable(name);
        ZUNInteger* integer = DynamicCastToInteger(value);
        // -999 means that no Integer was found and cannot be mistaken for the usual starting value
        // 0.
        return integer ? integer->value : -999;
    }

    std::string Expanded(const std::u16string& text) {
        ZUNSourceStream line = SourceOf(text);
        if (const char* message = target.compiler.preprocessor.ExpandTextMacro(&line))
            return message;
        return Narrow(EWideString(line.GetBuffer() ? line.GetBuffer() : u""));
    }

    CompileTarget target{{u"x"}};
};

TEST_F(PreprocessorTest, OnlyTheFirstTrueBranchOfAConditionIsCompiled) {
    EXPECT_EQ(Run(u"@If 0\n@Error \"a\"\n@ElseIf 1\n@Error \"b\"\n@ElseIf 1\n@Error \"c\"\n"
                  u"@Else\n@Error \"d\"\n@EndIf\n"),
              (Lines{"4: b"}));
    EXPECT_EQ(Run(u"@If 0\n@Error \"a\"\n@Else\n@Error \"b\"\n@EndIf\n"), (Lines{"4: b"}));
}

TEST_F(PreprocessorTest, ASkippedConditionIsNeverEvaluated) {
    // The symbol nothing is undefined and would be reported if the inner @If were evaluated. The
    // inner block must still be tracked, or its @EndIf would close the outer one.
    EXPECT_EQ(Run(u"@If 0\n@If nothing\n@Error \"a\"\n@ElseIf 1\n@Error \"b\"\n@Else\n"
                  u"@Error \"c\"\n@EndIf\n@EndIf\n"),
              (Lines{}));
    // The rejected @If opens no block, which leaves the @EndIf after it without a partner.
    EXPECT_EQ(Run(u"@If {1}\n@EndIf\n@If 1 then nothing\n"),
              (Lines{"1: 条件式の型が不正です。", "2: @EndIf に対応する @If がありません。",
                     "3: 定数式の中で使用できないシンボル 'nothing' があります。"}));
}

TEST_F(PreprocessorTest, AOneLineConditionEvaluatesOneBranch) {
    Run(u"@If 1 then total := total + 1 else total := total + 10\n");
    EXPECT_EQ(Global(u"total"), 1);
    Run(u"@If 0 then total := total + 1 else total := total + 10\n"
        u"@If 0 then total := total + 100\n");
    EXPECT_EQ(Global(u"total"), 10);
}

TEST_F(PreprocessorTest, ConditionDirectivesOutOfPlace) {
    EXPECT_EQ(
        Run(u"@If 1\n@Else\n@Else\n@ElseIf 1\n@EndIf\n@EndIf\n@Next\n@If\n"),
        (Lines{"3: @Else に対応する @If がありません。", "4: @ElseIf に対応する @If がありません。",
               "6: @EndIf に対応する @If がありません。",
               "7: @Next に対応する @For 文がありません。", "8: @If 文の書式が不正です。"}));
}

TEST_F(PreprocessorTest, LocalVariablesLiveInTheTopBlock) {
    // Locals without a value count as 0, so x + y + z is 0 + 4 + 0. After @EndIf the local y is
    // gone, so the last @Let fails and total keeps 4.
    EXPECT_EQ(Run(u"@Local x\n@If 1\n@Local x, y := 4, z\n@Let total := x + y + z\n"
                  u"@Local y\n@EndIf\n@Let total := total + y\n"),
              (Lines{"1: @Local 文はマクロブロック内で有効です",
                     "5: マクロ変数 'y' はすでに定義されています。",
                     "7: 定数式の中で使用できないシンボル 'y' があります。"}));
    EXPECT_EQ(Global(u"total"), 4);
}

TEST_F(PreprocessorTest, ForRunsOverAnArrayWithTheDefaultCounter) {
    EXPECT_EQ(Run(u"@For e | {10, 20, 30}\n@Let total := total + e * (@I + 1)\n@Next\n"), Lines{});
    EXPECT_EQ(Global(u"total"), 140);
}

TEST_F(PreprocessorTest, ForCountsToItsLastValueAndNests) {
    // The last value is included. The inner loops add 10 * (1+2+3) * (1+2) = 180 and the outer
    // loop adds 1 three times, giving 183.
    EXPECT_EQ(Run(u"@For as i := 1 to 3\n@For as j := 1 to 2\n@Let total := total + i * j * 10\n"
                  u"@Next\n@Let total := total + 1\n@Next\n"),
              Lines{});
    EXPECT_EQ(Global(u"total"), 183);
    // @ExitMacro leaves the loop from inside the @If when i reaches 81, before that value is
    // added.
    Run(u"@For as i := 0 while i < 5 step 2\n@Let total := total + i\n@Next\n"
        u"@For as i := 1 by i := i * 3\n@If i > 50\n@ExitMacro\n@EndIf\n"
        u"@Let total := total + i\n@Next\n");
    EXPECT_EQ(Global(u"total"), (0 + 2 + 4) + (1 + 3 + 9 + 27));
}

TEST_F(PreprocessorTest, ALoopMessageNamesTheBodyLine) {
    // The body runs when @Next is reached, so the report carries the line of @Next, and the 3 in
    // @For(3) counts within the body. A single report from a loop of two passes shows that the
    // error ends the loop.
    EXPECT_EQ(Run(u"@For as i := 1 to 2\n@Let total := i\n@Let total := 2\n@Let missing := 1\n"
                  u"@Next\n@For e\n@For as\n"),
              (Lines{"5: @For(3): 定数式の中で使用できないシンボル 'missing' があります。",
                     "6: 配列式が指定されていません。", "7: @For 構文が不正です。"}));
    EXPECT_EQ(Global(u"total"), 2);
}

TEST_F(PreprocessorTest, ForAroundCompileListsAsTheLinesWrittenOut) {
    CompileTarget written({u"x"});
    ASSERT_EQ(written.Compile(u"x\n\"1\"\nx\n\"2\"\nx\n\"3\"\n", "m", "p.mur"), 0);
    ASSERT_EQ(written.compiler.errors, std::vector<compilertest::Report>{});
    // Each line leaves code: the module is more than its entry and return.
    ASSERT_GT(ListCode(written.image).size(), 2u + 6u);
    EXPECT_EQ(Run(u"@For as n := 1 to 3\n@Compile \"x\"\n@Compile \"\\\"\" + String(n) + "
                  u"\"\\\"\"\n@Next\n"),
              Lines{});
    EXPECT_EQ(ListCode(target.image), ListCode(written.image));
}

TEST_F(PreprocessorTest, LiteralsReplaceWholeWordsOutsideQuotes) {
    // The value 12 for BAD is accepted here; its type is reported only when the word is expanded
    // below.
    EXPECT_EQ(Run(u"@Literal \"VER\" := \"1.\" + \"2\"\n@Literal \"BAD\" := 12\n"), Lines{});
    EXPECT_EQ(Expanded(u"Print(VER)"), "Print(1.2)");
    EXPECT_EQ(Expanded(u"Print(\"VER\", VERSION, 'VER')"), "Print(\"VER\", VERSION, 'VER')");
    EXPECT_EQ(Expanded(u"x := BAD"), "リテラルの評価値が文字列型でありません。");
    EXPECT_EQ(Expanded(u"a @<\"b\" + \"c\"> d"), "a bc d");
    EXPECT_EQ(Expanded(u"a @<\"b\""), "テキストマクロ演算子が '>' 括弧で閉じられていません。");
    EXPECT_EQ(Expanded(u"a @<1>"), "テキストマクロ演算子のパラメータが文字列型でありません。");
}

// Without literals a line is searched for the operator alone: it is found at every place
// in the line, and a lone '@' or a '<' before '@' leaves the line as it is.
TEST_F(PreprocessorTest, TextMacroOperatorFoundAnywhereWithoutLiterals) {
    for (std::size_t pad = 0; pad < 9; ++pad) {
        const std::u16string lead(pad, u'a');
        SCOPED_TRACE(pad);
        EXPECT_EQ(Expanded(lead + u" @<\"b\">c"), std::string(pad, 'a') + " bc");
        EXPECT_EQ(Expanded(lead + u" x@ <@"), std::string(pad, 'a') + " x@ <@");
        EXPECT_EQ(Expanded(lead + u"<@@"), std::string(pad, 'a') + "<@@");
    }
}

TEST_F(PreprocessorTest, LiteralDirectiveForms) {
    EXPECT_EQ(
        Run(u"@Literal VER := \"1\"\n@Literal \"+\" := \"1\"\n@Literal \"VER := \"1\"\n"
            u"@Literal \"VER\" \"1\"\n"),
        (Lines{"1: リテラル定数名が \" 記号で囲まれていません。", "2: リテラル定数名が不正です。",
               "3: リテラル定数名が \" 記号で閉じられていません。",
               "4: 文字列式が := 演算子で結び付けられていません。"}));
}

TEST_F(PreprocessorTest, MacroFunctionsTakeAtMostTheirParameters) {
    // A missing argument matters only when it is read: First(10) never uses b and works, while
    // Sum(1) fails inside its body. The failed @Let lines leave total at 3 + 10 = 13.
    EXPECT_EQ(Run(u"@Macro Sum(a, b)\n@ExitMacro a + b\n@EndMacro\n@Macro First(a, b)\n"
                  u"@ExitMacro a\n@EndMacro\n@Let total := Sum(1, 2) + First(10)\n"
                  u"@Let total := Sum(1, 2, 3)\n@Let total := Sum(1)\n@Let total := First\n"),
              (Lines{"8: マクロ関数の引数の数が多すぎます。",
                     "9: Sum(1): 定数式の中で使用できないシンボル 'b' があります。",
                     "10: マクロ引数が指定されていません。"}));
    EXPECT_EQ(Global(u"total"), 13);
}

TEST_F(PreprocessorTest, AMacroMessageNamesTheMacroAndItsLine) {
    EXPECT_EQ(Run(u"@Macro M(a)\n@Local b := a\n@Let b := nothing\n@EndMacro\n@Let total := M(1)\n"
                  u"@Macro F()\n@EndMacro\n@Let total := F()\n@Macro G()\nx := 1\n@EndMacro\n"
                  u"@Let total := G()\n"),
              (Lines{"5: M(2): 定数式の中で使用できないシンボル 'nothing' があります。",
                     "8: マクロ関数に返り値がありません。",
                     "12: G(1): マクロ関数内では擬似命令以外は使用できません。"}));
}

TEST_F(PreprocessorTest, StatementMacrosConsumeOrDeclineLines) {
    // Twice ends without a value and so consumes its line, adding 21 * 2 = 42. Audit returns 1,
    // which declines the line, so the @Let it matched still runs and makes 43. seen stops at 1
    // because directives inside the macro bodies are not matched again.
    EXPECT_EQ(Run(u"@Macro Twice: twice (%x)\n@Let total := total + @(@arg[0]) * 2\n@EndMacro\n"
                  u"@Macro Audit: @Let (%x)\n@Let seen := seen + 1\n@ExitMacro 1\n@EndMacro\n"
                  u"@Let @macromode := 1\ntwice 21\n@Let total := total + 1\n",
                  {{u"total", 0}, {u"seen", 0}}),
              Lines{});
    EXPECT_EQ(Global(u"total"), 43);
    EXPECT_EQ(Global(u"seen"), 1);
}

TEST_F(PreprocessorTest, AStatementMacroIsSwitchedOffByItsVariable) {
    const Lines reports = Run(u"@Macro Drop: drop (%x)\n@EndMacro\n@Let @macromode := 1\n"
                              u"drop this\n@Let Drop := 0\ndrop that\n");
    ASSERT_EQ(reports.size(), 1u);
    // With Drop at 0 the line falls through to the compiler, whose wording is not part of this
    // test.
    EXPECT_EQ(reports[0].substr(0, 3), "6: ");
    // Without mode bit 1 no statement macro is tried.
    EXPECT_EQ(Run(u"drop this\n").size(), 1u);
}

TEST_F(PreprocessorTest, MacrosAreRedefinedOnlyAfterUndef) {
    // The refused second definition of M opens no block, so its @EndMacro is reported as well.
    // Removing the unknown Nobody at the end is silent.
    EXPECT_EQ(Run(u"@Macro M()\n@ExitMacro 1\n@EndMacro\n@Macro M()\n@EndMacro\n@UndefMacro M\n"
                  u"@Macro M()\n@ExitMacro 2\n@EndMacro\n@Let total := M()\n@Macro -\n"
                  u"@Macro N(-)\n@Macro N(a\n@Macro N -\n@ExitMacro\n@UndefMacro Nobody\n"),
              (Lines{"4: マクロ 'M' はすでに定義されています。",
                     "5: @EndMacro に対応する @Macro 文がありません。", "11: マクロ名が不正です。",
                     "12: マクロ関数の引数名が不正です。",
                     "13: マクロ関数の引数が丸括弧で閉じられていません。",
                     "14: @Macro 文の書式が不正です。",
                     "15: @ExitMacro 文に対応するマクロブロックがありません。"}));
    EXPECT_EQ(Global(u"total"), 2);
}

TEST_F(PreprocessorTest, AMacroRemovedByItsOwnArgumentStillRuns) {
    // U removes M while the argument of M is being evaluated. The running call must keep the body
    // of M alive until it has returned 4 * 10 = 40; the next @Let no longer finds the macro.
    EXPECT_EQ(Run(u"@Macro M(x)\n@ExitMacro x * 10\n@EndMacro\n@Macro U()\n@UndefMacro M\n"
                  u"@ExitMacro 4\n@EndMacro\n@Let total := M(U())\n@Let total := M(1)\n"),
              (Lines{"9: 定数式の中で使用できないシンボル 'M' があります。"}));
    EXPECT_EQ(Global(u"total"), 40);
}

TEST_F(PreprocessorTest, PreprocessRewritesOrDropsLinesAndEpilogueEndsTheModule) {
    // Only the two lines after @macromode is set pass through @preprocess. The first is dropped,
    // the second becomes an @Let that adds 100, and the epilogue then reports once under the last
    // line of the script.
    EXPECT_EQ(Run(u"@Macro @preprocess\n@If @arg[0] == \"drop me\"\n@ExitMacro 0\n@EndIf\n"
                  u"@ExitMacro \"@Let total := total + 100\"\n@EndMacro\n"
                  u"@Macro @epilogue\n@Error \"bye \" + String(total)\n@EndMacro\n"
                  u"@Let @macromode := 1\ndrop me\nanything\n"),
              (Lines{"12: bye 100"}));
}

TEST_F(PreprocessorTest, SelfCallsStopAtTheNestingLimit) {
    const Lines reports = Run(u"@Macro R(n)\n@ExitMacro R(n + 1)\n@EndMacro\n@Let total := R(1)\n");
    ASSERT_EQ(reports.size(), 1u);
    std::string expected = "4: ";
    // Each of the 128 nested calls puts its own name and body line in front of the message.
    for (int call = 0; call < 128; ++call)
        expected += "R(1): ";
    EXPECT_EQ(reports[0], expected + kNestingTooDeep);
}

TEST_F(PreprocessorTest, ALiteralThatCompilesItsOwnNameStopsAtTheNestingLimit) {
    EXPECT_EQ(Run(u"@Literal \"X\" := \"@Compile \\\"X\\\"\"\nX\n"),
              (Lines{"2: " + kNestingTooDeep}));
}

TEST_F(PreprocessorTest, DeeplyNestedLoopsStopAtTheBlockLimit) {
    std::u16string nested;
    for (int i = 0; i < 10000; ++i)
        nested += u"@For as i := 1 to 1\n";
    for (int i = 0; i < 10000; ++i)
        nested += u"@Next\n";
    const Lines reports = Run(nested);
    ASSERT_EQ(reports.size(), 1u);
    // A loop runs when its @Next closes it, so the outermost one starts at the last line of the
    // script and its report carries the number 20000.
    EXPECT_EQ(reports[0].substr(0, 12), "20000: @For(");
    EXPECT_NE(reports[0].find(kNestingTooDeep), std::string::npos);
}

TEST_F(PreprocessorTest, AMacroThatCallsItselfTwiceSpendsTheBudget) {
    // D(20) nests only 21 calls deep, well below the nesting limit, but would make 2^21 - 1 =
    // 2097151 calls, so the work budget has to stop it.
    target.compiler.preprocessor.SetWorkBudget(2000);
    const Lines reports =
        Run(u"@Macro D(n)\n@If n > 0\n@Let total := total + D(n - 1) + D(n - 1)\n@EndIf\n"
            u"@ExitMacro 1\n@EndMacro\n@Let total := D(20)\n");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(kTooMuchWork), std::string::npos) << reports[0];
}

TEST_F(PreprocessorTest, AnEndlessLoopSpendsTheDefaultBudget) {
    EXPECT_EQ(Run(u"@For while 1\n@Let total := total + 1\n@Next\n"),
              (Lines{"3: " + kTooMuchWork}));
    // total counts the passes: 100000 were completed before the default budget ran out.
    EXPECT_EQ(Global(u"total"), 100000);
}

TEST_F(PreprocessorTest, BlocksLeftOpenAreReportedAndDropped) {
    EXPECT_EQ(Run(u"@If 0\n"), (Lines{"1: 制御ブロックが閉じられていません。"}));
    EXPECT_FALSE(target.compiler.preprocessor.HasOpenBlocks());
    // Had the false @If survived from the previous Run, this @Error would be skipped.
    EXPECT_EQ(Run(u"@Error \"seen\"\n"), (Lines{"1: seen"}));
}

TEST_F(PreprocessorTest, ErrorAndWarningGoToTheirHooks) {
    EXPECT_EQ(
        Run(u"@Warning \"careful\"\n@Error 1\n@Warning\n@Compile 1\n@Compile \"@Error "
            u"\\\"x\\\"\"\n"),
        (Lines{"2: エラーメッセージに文字列が指定されていません。",
               "3: 定数式の解析中に行末に到達しました。",
               "4: @Compile 文に文字列が指定されていません。", "5: x", "warning 1: careful"}));
    // The hook's answer stops the source without a second report.
    target.compiler.answer = 7;
    // Calls the compiler directly because Run discards the result of CompileSource.
    target.compiler.BeginCompile(&target.image, "m");
    ZUNSourceStream source = SourceOf(u"@Error \"stop\"\n@Error \"never\"\n");
    EXPECT_EQ(target.compiler.CompileSource(&source, "p.mur"), 7);
    EXPECT_EQ(target.compiler.errors, (std::vector<compilertest::Report>{{"stop", "p.mur", 1}}));
}

} // namespace
