/*
 * Source text or bare statements are run through the compiler, and the checks then read what it
 * left behind: the code listing, the initializer positions, the reports and the tables. Most runs
 * go through CompileTarget::Compile, which pairs a recording compiler with an image. Runs that
 * need an open block or a chosen hook answer call BeginCompile, OpenBlock or CompileSource, and
 * EndCompile themselves, in that order. The keyword index is checked apart from this, against a
 * plain walk of a small table.
 */
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNKeywordIndex.h"

#include "runtime/EMemoryFile.h"
#include "runtime/QORResult.h"
#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using compilertest::CompileTarget;
using compilertest::ListCode;
using compilertest::ListInitializers;
using compilertest::Report;

// A module without statements still gets an initializer: its entry and its return are the whole
// listing. The recorded position 0 says that this entry is the very first thing in the code.
TEST(ZUNCompiler, EmptySourceIsTheInitializerEntryAndReturn) {
    CompileTarget target;
    EXPECT_EQ(target.Compile(u""), 0);
    EXPECT_EQ(ListCode(target.image),
              (std::vector<std::string>{"obj.enter @Initialize m(  )", "obj.return 1"}));
    EXPECT_EQ(target.image.initializers, (ZUNPositionList{0}));
    EXPECT_TRUE(target.compiler.errors.empty());
}

TEST(ZUNCompiler, ModulesInOneTargetAreInitialisedInLinkOrder) {
    CompileTarget target;
    ASSERT_EQ(target.Compile(u"", "first"), 0);
    // The option changes how later statements are read but emits nothing, so the second listing is
    // as short as that of the empty first module.
    ASSERT_EQ(target.Compile(u"Option loose type", "second"), 0);
    const auto modules = ListInitializers(target.image);
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0],
              (std::vector<std::string>{"obj.enter @Initialize first(  )", "obj.return 1"}));
    EXPECT_EQ(modules[1],
              (std::vector<std::string>{"obj.enter @Initialize second(  )", "obj.return 1"}));
    // Both scope names are constant strings of the target, in name order.
    ASSERT_EQ(target.image.constantStringReferences.size(), 2u);
    EXPECT_EQ(target.image.constantStrings.GetCount(), 2u);
}

TEST(ZUNCompiler, ModulesInOneTargetRunInANewContext) {
    // The global is declared on the target before either module is compiled, so the run has a
    // template from which to make its own instance.
    CompileTarget target({u"x"});
    ASSERT_EQ(target.Compile(u"", "first"), 0);
    ASSERT_EQ(target.Compile(u"", "second"), 0);
    std::unique_ptr<ZUNContext> context;
    EXPECT_EQ(compilertest::RunInNewContext(target.image, context), nullptr);
    EXPECT_EQ(context->state.load(), ZUN_STATE_STOPPED);
    // The declared global is now the run's own instance, no longer the template.
    ZUNObject* running = compilertest::ReadGlobal(target.image, u"x");
    ASSERT_NE(running, nullptr);
    EXPECT_NE(running, target.image.globalTemplates.elements.GetAt(0));
}

TEST(ZUNCompiler, ACompiledImageReadsBackFromItsFile) {
    CompileTarget target;
    ASSERT_EQ(target.Compile(u"", "first"), 0);
    ASSERT_EQ(target.Compile(u"", "second"), 0);
    EMemoryFile file;
    file.Create(0);
    ASSERT_EQ(target.image.Write(&file), 0);
    // Writing leaves the file position at the end, so it must go back to the start before the
    // image can be read from the same file.
    file.Seek(0, 0);
    ZUNExecutionImage read;
    ASSERT_EQ(read.Read(&file), 0);
    EXPECT_EQ(ListCode(read), ListCode(target.image));
    EXPECT_EQ(read.initializers, target.image.initializers);
    EXPECT_EQ(read.constantStringReferences, target.image.constantStringReferences);
}

TEST(ZUNCompiler, OnlyTheInnermostOpenBlockIsReported) {
    CompileTarget target;
    target.compiler.BeginCompile(&target.image, "m");
    target.OpenBlock(statementWhile);
    target.OpenBlock(statementFor);
    EXPECT_EQ(target.compiler.EndCompile(), 0);
    EXPECT_EQ(target.compiler.errors,
              (std::vector<Report>{{ZUNMessage(ZUNMessageId::ForBlockOpen), "", 0}}));
}

TEST(ZUNCompiler, OpenBlockMessagesFollowTheKindOfBlock) {
    // Several kinds share one message: ElseIf and Else are both reported as an open If block. The
    // table therefore pairs kinds with messages and does not assume one message for each kind.
    const std::pair<int, ZUNMessageId> cases[] = {
        {statementData, ZUNMessageId::DataBlockOpen},
        {statementStructure, ZUNMessageId::StructureBlockOpen},
        {statementFunction, ZUNMessageId::FunctionBlockOpen},
        {statementElseIf, ZUNMessageId::IfBlockOpen},
        {statementElse, ZUNMessageId::IfBlockOpen},
        {statementBegin, ZUNMessageId::BeginBlockOpen},
        {statementRepeat, ZUNMessageId::RepeatBlockOpen},
        {statementClass, ZUNMessageId::ControlBlockOpen},
    };
    for (const auto& [kind, id] : cases) {
        SCOPED_TRACE(kind);
        // A new target for each row keeps the reports of earlier rows out of the count of one
        // checked below.
        CompileTarget target;
        target.compiler.BeginCompile(&target.image, "m");
        target.OpenBlock(kind);
        target.compiler.EndCompile();
        ASSERT_EQ(target.compiler.errors.size(), 1u);
        EXPECT_EQ(target.compiler.errors[0].text, ZUNMessage(id));
    }
}

TEST(ZUNCompiler, ANonZeroHookAnswerAtTheOpenBlockIsReturned) {
    CompileTarget target;
    // The recording compiler gives this number back from its report hook. The open If block
    // triggers the hook, and the 7 then becomes the result of EndCompile before an initializer is
    // recorded.
    target.compiler.answer = 7;
    target.compiler.BeginCompile(&target.image, "m");
    target.OpenBlock(statementIf);
    EXPECT_EQ(target.compiler.EndCompile(), 7);
    EXPECT_TRUE(target.image.initializers.empty()) << "nothing is linked";
}

TEST(ZUNCompiler, StatementErrorsAreReportedWithFileAndLine) {
    CompileTarget target;
    EXPECT_EQ(target.Compile(u"Option strict type\nVariable x\n\nEndStruct\nx = 1\n"), 0);
    const std::string undefined = "定義されていない変数名 'x' が指定されています。";
    const std::string unmatched = "EndStruct 文が Structure 文と対応していません。";
    EXPECT_EQ(target.compiler.errors, (std::vector<Report>{{"不正な型指定です", "test.mur", 2},
                                                           {unmatched, "test.mur", 4},
                                                           {undefined, "test.mur", 5}}));
    EXPECT_EQ(target.compiler.errorCount, 3);
}

TEST(ZUNCompiler, TheHookAnswerStopsTheSource) {
    CompileTarget target;
    target.compiler.answer = 5;
    target.compiler.BeginCompile(&target.image, "m");
    // Both declarations lack a type, and BeginCompile turns strict typing on, so either line would
    // be reported. Exactly one report therefore shows that the second line was not compiled after
    // the hook answered 5.
    ZUNSourceStream source = compilertest::SourceOf(u"Variable x\nVariable y\n");
    EXPECT_EQ(target.compiler.CompileSource(&source, "s.mur"), 5);
    EXPECT_EQ(target.compiler.errors.size(), 1u);
}

TEST(ZUNCompiler, KeywordsFollowTheReservedWordOptions) {
    struct Case {
        const char16_t* option;
        // These three differ in case alone. Each says whether the keyword spelt in just that way
        // is recognised under the option.
        bool include, Include, INCLUDE;
    };
    const Case cases[] = {
        {u"Option small reserved word", true, false, false},
        {u"Option real reserved word", false, true, false},
        {u"Option no case reserved word", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(EString(c.option).GetBuffer()));
        // Options stay set in a compiler, so each row starts with a new one; otherwise the first
        // row's choice could mix with the next.
        ZUNCompiler compiler;
        ZUNSourceStream line = compilertest::SourceOf(c.option);
        ASSERT_EQ(compiler.CompileStatement(&line, 1, nullptr, true), nullptr);
        EXPECT_EQ(compiler.FindStatement(u"include") == statementInclude, c.include);
        EXPECT_EQ(compiler.FindStatement(u"Include") == statementInclude, c.Include);
        EXPECT_EQ(compiler.FindStatement(u"INCLUDE") == statementInclude, c.INCLUDE);
    }
}

// Case may differ, as in @endmacro, but length may not: @End begins several directives and is
// still not found.
TEST(ZUNCompiler, DirectivesAreFoundByTheirWholeWord) {
    ZUNCompiler compiler;
    EXPECT_EQ(compiler.FindDirective(u"@endmacro"), 13);
    EXPECT_EQ(compiler.FindDirective(u"@UndefMacro"), 15);
    EXPECT_EQ(compiler.FindDirective(u"@End"), ZUN_NOT_FOUND);
    EXPECT_EQ(compiler.FindStatement(u"_m_fence"), 47);
    EXPECT_EQ(compiler.FindStatement(u"EndFunction"), ZUN_NOT_FOUND);
}

// The index offers the same first accepted row as a walk of the whole table, for words that
// share first letters and lengths with rows, differ from them in case or in one unit, or
// match no row; rows spelt alike in two cases are offered in table order.
TEST(ZUNCompiler, KeywordIndexAgreesWithAWalkOfTheTable) {
    // Else and ELSE are equal once case is folded, which gives a word such as "else" two matching
    // rows, 2 and 4. The rows with @ become other rows when their first unit is dropped: @End
    // turns into End.
    const std::vector<std::u16string> table = {
        u"End", u"EndIf", u"Else", u"ElseIf", u"ELSE", u"Ex", u"e", u"\u00e9t\u00e9", u"Enum",
        u"EndEnum", u"@End", u"@EndIf", u"_m_fence", u"If", u"I"};
    const ZUNKeywordIndex index(int(table.size()), [&](int i) { return table[i].c_str(); });
    std::vector<std::u16string> words = {u"",     u"x",      u"E",           u"EN",
                                         u"Endi", u"EndIff", u"\u00c9t\u00e9"};
    for (const std::u16string& row : table) {
        std::u16string small = row, capitals = row, longer = row + u"f", last = row;
        for (char16_t& u : small)
            u = FoldAscii(u);
        // Just a to z are raised, by subtracting 32, so the accented letters keep their form in
        // the capital spelling.
        for (char16_t& u : capitals)
            u = u >= u'a' && u <= u'z' ? char16_t(u - 32) : u;
        // Replacing the last unit needs a row that is not empty, which holds for the whole table.
        // The result keeps the first letter and length of its row, so those two alone cannot tell
        // them apart.
        last.back() = u'q';
        words.insert(words.end(), {row, small, capitals, longer, last, row.substr(1)});
    }
    const auto sameFolded = [](const std::u16string& a, const std::u16string& b) {
        // Lengths are compared first because std::equal reads as many units from b as a has, and
        // would run past the end of a shorter b.
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
    };
    for (const std::u16string& word : words)
        for (const bool skipFirstMatch : {false, true}) {
            SCOPED_TRACE(std::string(word.begin(), word.end()) + (skipFirstMatch ? " 2" : ""));
            int seen = 0;
            // The counter moves only when the spelling matches, since the comparison stands before
            // it in the condition. For "else" without skipping, row 2 is accepted. With skipping,
            // row 2 is turned down while seen goes from 0 to 1, and row 4 is then accepted. This
            // checks that the index goes on to later rows after a refusal.
            const auto accepts = [&](int i) {
                return sameFolded(table[i], word) && (!skipFirstMatch || seen++ > 0);
            };
            int walked = -1;
            for (int i = 0; i < int(table.size()) && walked < 0; ++i)
                if (accepts(i))
                    walked = i;
            // The walk has already raised the counter. Without the reset the index would accept
            // the first match even when it is meant to skip it.
            seen = 0;
            EXPECT_EQ(index.Find(word.c_str(), accepts), walked);
        }
}

// The names are ready straight after BeginCompile, before a line is compiled. This target declares
// no globals, so looking up x gives null and not an object.
TEST(ZUNCompiler, BeginCompileFillsTheTypeAndStorageNames) {
    ZUNCompiler compiler;
    ZUNExecutionImageCompiler target;
    compiler.BeginCompile(&target, "m");
    EXPECT_EQ(compiler.typeNames.Find(u"String"), int(typeString));
    EXPECT_EQ(compiler.typeNames.Find(u"Reference"), int(typeReference));
    EXPECT_EQ(compiler.storageClassNames.Find(u"auto"), 5);
    EXPECT_EQ(compiler.options, std::uint32_t(optionStrictType));
    EXPECT_EQ(compilertest::ReadGlobal(target, u"x"), nullptr);
}

// A declared global starts as the integer 0, and compiling a module leaves it in place. A name
// that was not declared reads as null.
TEST(ZUNCompiler, DeclaredGlobalsOfTheTargetStayReadable) {
    CompileTarget target({u"x", u"y"});
    ASSERT_EQ(target.Compile(u""), 0);
    auto* x = dynamic_cast<ZUNInteger*>(compilertest::ReadGlobal(target.image, u"x"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->value, 0);
    EXPECT_EQ(compilertest::ReadGlobal(target.image, u"z"), nullptr);
}

TEST(ZUNCompiler, CommentsAreCutLateInLateCommentMode) {
    ZUNCompiler compiler;
    compiler.preprocessor.macroMode.value = macroLateComments;
    // The comment is still on the line when the statement is read in this mode, so it must not
    // disturb the option in front of it.
    ZUNSourceStream line = compilertest::SourceOf(u"Option naked new ; a comment");
    EXPECT_EQ(compiler.CompileStatement(&line, 1, nullptr, true), nullptr);
    EXPECT_TRUE(compiler.options & optionNakedNew);
}

} // namespace
