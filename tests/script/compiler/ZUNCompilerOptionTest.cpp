/*
 * Checks the Option statement, which sets and clears bits in the compiler's options, and the
 * keyword comparison that the reserved-word bits control. The statements are compiled one line at
 * a time with CompileStatement, which answers null when it accepts and a message when it refuses.
 * Options last from one statement to the next on the same compiler, so the spelling in force
 * decides how the following Option keyword must be written.
 */
#include "script/compiler/ZUNCompiler.h"

#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

namespace {

// A bit that none of the tested phrases may change. It is set before each phrase and expected
// after it, so a phrase that overwrites the whole word is noticed.
constexpr std::uint32_t kOther = optionClassImageFlag;

// The line's statement on a compiler whose options start as given; its result.
const char* Compile(ZUNCompiler& compiler, const std::u16string& text) {
    ZUNSourceStream line = compilertest::SourceOf(text);
    return compiler.CompileStatement(&line, 1, nullptr, true);
}

TEST(ZUNCompilerOption, EachPhraseSetsOrClearsItsBits) {
    struct Case {
        const char16_t* phrase;
        std::uint32_t before, after;
    };
    // Phrases that clear a bit start from all of these, 0x31117 together, to show that nothing
    // else is cleared: "loose type" must leave 0x31107. The small reserved-word bit 0x2000 is left
    // out, as it would also require a small keyword and excludes 0x1000.
    const std::uint32_t all = 0x1 | 0x2 | 0x4 | 0x10 | 0x100 | 0x1000 | 0x10000 | 0x20000;
    const Case cases[] = {
        {u"strict type", 0, 0x10},
        {u"loose type", all, all & ~0x10u},
        {u"no warning move by equal", 0, 0x100},
        {u"warning move by equal", all, all & ~0x100u},
        {u"c style number", 0, 0x1},
        {u"basic style number", all, all & ~0x1u},
        {u"no esc in single quote", 0, 0x2},
        {u"esc in single quote", all, all & ~0x2u},
        {u"character code by single quote", 0, 0x4},
        {u"string by single quote", all, all & ~0x4u},
        {u"real reserved word", 0x2000, 0x1000},
        {u"small reserved word", 0x1000, 0x2000},
        {u"no case reserved word", 0x1000, 0},
        {u"expressly virtual", 0, 0x10000},
        {u"tacitly virtual", all, all & ~0x10000u},
        {u"object new", all, all & ~0x20000u},
        {u"naked new", 0, 0x20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EString(c.phrase).GetBuffer());
        ZUNCompiler compiler;
        // Replaces the compiler's initial options entirely, so the result depends only on the row.
        compiler.options = c.before | kOther;
        // Under the small reserved-word option the keyword itself is written small.
        const char16_t* keyword = (c.before & optionSmallReservedWord) ? u"option " : u"Option ";
        // Stops at a refused phrase, because the bits would say nothing after that.
        ASSERT_EQ(Compile(compiler, std::u16string(keyword) + c.phrase), nullptr);
        EXPECT_EQ(compiler.options, c.after | kOther);
    }
}

TEST(ZUNCompilerOption, BlanksAndLetterCaseDoNotMatter) {
    const char16_t* lines[] = {u"Option   STRICT\tType  ", u"option Strict type",
                               u"OPTION strict    TYPE"};
    for (const char16_t* text : lines) {
        SCOPED_TRACE(EString(text).GetBuffer());
        ZUNCompiler compiler;
        // With no reserved-word option set, the keyword is accepted in any letter case. Starting
        // from zero also shows that the phrase sets its one bit and nothing more.
        compiler.options = 0;
        ASSERT_EQ(Compile(compiler, text), nullptr);
        EXPECT_EQ(compiler.options, std::uint32_t(optionStrictType));
    }
}

TEST(ZUNCompilerOption, AnIncompleteOrLongerPhraseIsRefused) {
    // The phrases are cut short, run on past their end, are absent, or have a hyphen where a blank
    // belongs. A phrase must match completely, so a correct beginning is not enough.
    const char16_t* lines[] = {u"Option strict",
                               u"Option strict type now",
                               u"Option",
                               u"Option no case",
                               u"Option warning move by equal sign",
                               u"Option strict-type"};
    for (const char16_t* text : lines) {
        SCOPED_TRACE(EString(text).GetBuffer());
        ZUNCompiler compiler;
        EXPECT_STREQ(Compile(compiler, text), ZUNMessage(ZUNMessageId::BadOptionArgument));
        // A refused statement must leave the options as they were, even when its first words fit a
        // valid phrase.
        EXPECT_EQ(compiler.options, ZUN_INITIAL_OPTIONS);
    }
}

TEST(ZUNCompilerOption, ReservedWordOptionsReplaceEachOther) {
    ZUNCompiler compiler;
    ASSERT_EQ(Compile(compiler, u"Option real reserved word"), nullptr);
    // Still written with a capital, because the real spelling is in force until this statement has
    // been carried out.
    ASSERT_EQ(Compile(compiler, u"Option small reserved word"), nullptr);
    // Both bits are looked at together, since the two spellings exclude each other and the earlier
    // bit has to go.
    EXPECT_EQ(compiler.options & (optionRealReservedWord | optionSmallReservedWord),
              std::uint32_t(optionSmallReservedWord));
    // Now only the small spelling is the statement.
    ASSERT_EQ(Compile(compiler, u"option no case reserved word"), nullptr);
    EXPECT_EQ(compiler.options & (optionRealReservedWord | optionSmallReservedWord), 0u);
}

// Keywords order as the text comparison orders them under each option: the case fold makes
// small letters capitals (so "Abc" sorts before "_bc"), and only ASCII letters fold.
TEST(ZUNCompilerOption, KeywordComparisonFollowsTheReservedWordOption) {
    struct Case {
        std::uint32_t option;
        const char16_t* keyword;
        const char16_t* word;
        int sign;
    };
    // Without an option both sides are folded to capitals: "Ab" against "a_" compares B (0x42)
    // with _ (0x5F) and is negative. The real spelling compares the units as they stand, so C
    // comes before c. The small spelling lowers the keyword but not the word, so "Class" becomes
    // "class" and sorts after "Class". A null word sorts before a keyword, as an empty one does.
    const Case cases[] = {
        {0, u"Class", u"class", 0},
        {0, u"Class", u"CLASS", 0},
        {0, u"Class", u"Clas", 1},
        {0, u"Class", u"Classes", -1},
        {0, u"Abc", u"_bc", -1},
        {0, u"Ab", u"a_", -1},
        {0, u"Class", u"cLASt", -1},
        {0, u"If", u"\uFF29\uFF46", -1},
        {0, u"If", nullptr, 1},
        {0, u"If", u"", 1},
        {optionRealReservedWord, u"Class", u"Class", 0},
        {optionRealReservedWord, u"Class", u"class", -1},
        {optionRealReservedWord, u"If", nullptr, 1},
        {optionSmallReservedWord, u"Class", u"class", 0},
        {optionSmallReservedWord, u"Class", u"Class", 1},
        {optionSmallReservedWord, u"EndIf", u"endif", 0},
        {optionSmallReservedWord, u"Abc", u"_bc", 1},
    };
    for (const Case& c : cases) {
        // The word may be null, so the row is named by its index, taken from its address within
        // the array.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        ZUNCompiler compiler;
        // Only the two reserved-word bits are replaced; the other options keep their initial
        // values.
        compiler.options = (compiler.options & ~(optionRealReservedWord | optionSmallReservedWord)) |
                           c.option;
        const int order = compiler.CompareKeyword(c.keyword, c.word);
        // Only the sign of the comparison is relied on, not its size: an order of 31 or of 1 both
        // become 1.
        EXPECT_EQ((order > 0) - (order < 0), c.sign);
    }
}

} // namespace
