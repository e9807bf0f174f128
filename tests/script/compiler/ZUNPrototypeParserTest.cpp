/*
 * Feeds prototype texts to the compiler's ParsePrototype and checks the parts it fills in, the
 * error text it returns and the warnings it records. The fixture holds one compiler, one image and
 * one prototype: Parse wraps a text in a source stream and parses it into the shared prototype,
 * and ArgumentTexts renders the argument lists for comparison. Parse does not reset the prototype,
 * so the table tests assign a fresh one before each row. Warnings pile up in the compiler until a
 * test clears them.
 */
#include "script/compiler/CompilerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compilertest::Narrow;
using compilertest::RecordingCompiler;
using compilertest::Report;
using compilertest::SourceOf;
using compilertest::TypeText;

// gtest builds a new fixture for each test, so options, warnings and classes set in one test do
// not reach another. Rows inside a single test do share them.
class PrototypeParserTest : public ::testing::Test {
protected:
    PrototypeParserTest() {
        compiler.BeginCompile(&image, "m");
        compiler.fileName = "p.mur";
        compiler.lineNumber = 3;
    }

    // The message, empty for none.
    std::string Parse(const std::u16string& text) {
        // The stream lives for this one call, and the message is copied into a std::string before
        // it goes.
        ZUNSourceStream source = SourceOf(text);
        const char* message = compiler.ParsePrototype(&prototype, &source);
        return message ? message : "";
    }

    // Pairs arguments and argumentNames by index, so both lists must be equally long and hold no
    // null entries. An unnamed argument leaves a trailing blank, as in "Integer ".
    std::vector<std::string> ArgumentTexts() const {
        std::vector<std::string> texts;
        for (unsigned i = 0; i < prototype.arguments.GetCount(); ++i)
            texts.push_back(TypeText(*prototype.arguments.GetAt(i)) + " " +
                            Narrow(*prototype.argumentNames.GetAt(i)));
        return texts;
    }

    // Declared before the compiler and therefore destroyed after it; the constructor hands the
    // compiler this object's address.
    ZUNExecutionImageCompiler image;
    RecordingCompiler compiler;
    ZUNPrototypeInfo prototype;
};

// Without optionExpresslyVirtual an ordinary function gets bit 0x08 unasked, so the const Draw
// reads 0x09. With the option the same text gives 0x01, and 0x08 needs a written virtual, as in
// Area, where static makes it 0x0A. The operators and the destructor read 0 even without the
// option.
TEST_F(PrototypeParserTest, PrototypesReadAsTheirParts) {
    const struct {
        const char16_t* text;
        std::uint32_t options;
        std::uint32_t flags;
        // Empty marks the row that must be refused; its flags and the other expected parts are
        // then not compared.
        const char* name;
        const char* qualified;
        const char* returnType;
    } cases[] = {
        {u"Integer Sprite::Draw(Integer x, Integer y) const", 0, 0x09, "Draw", "Sprite::Draw",
         "Integer"},
        {u"Integer Sprite::Draw(Integer x, Integer y) const", optionExpresslyVirtual, 0x01, "Draw",
         "Sprite::Draw", "Integer"},
        {u"Integer operator +(Integer x, Integer y)", 0, 0, "operator +", "operator +", "Integer"},
        {u"Integer A::operator [](Integer x, Integer y)", 0, 0, "operator []", "A::operator []",
         "Integer"},
        {u"operator Integer(Integer x, Integer y)", 0, 0, "operator Integer", "operator Integer",
         "Integer"},
        {u"virtual Real Area(Integer x, Integer y) static", optionExpresslyVirtual, 0x0A, "Area",
         "Area", "Real"},
        {u"A::~A(Integer x, Integer y)", 0, 0, "~A", "A::~A", "Reference"},
        {u"Integer f(Integer x, Integer y) naked inline abstract", 0, 0x18, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.text)));
        compiler.options = c.options;
        prototype = ZUNPrototypeInfo();
        const std::string message = Parse(c.text);
        if (!*c.name) {
            EXPECT_EQ("関数修飾子として abstract と inline は同時に指定することは出来ません。",
                      message);
            continue;
        }
        // ASSERT leaves the whole test when a parse fails, so the rows after it are not run
        // either.
        ASSERT_EQ("", message);
        EXPECT_EQ(prototype.flags, c.flags);
        EXPECT_EQ(Narrow(prototype.name), c.name);
        EXPECT_EQ(Narrow(prototype.qualifiedName), c.qualified);
        EXPECT_EQ(TypeText(prototype.returnType), c.returnType);
        // Each row spells the same two arguments, so one expected list serves the whole table.
        EXPECT_EQ(ArgumentTexts(), (std::vector<std::string>{"Integer x", "Integer y"}));
    }
}

// The flags are 0 although optionExpresslyVirtual is off: a function without a return type does
// not become virtual by default, whereas "Integer f()" reads 0x08.
TEST_F(PrototypeParserTest, AnOmittedReturnTypeIsAnUntypedReferenceAndWarnsUnderStrictTyping) {
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "loose");
        compiler.options = strict ? optionStrictType : 0;
        // Without this the loose pass would still count the warning of the strict pass before it.
        compiler.warnings.clear();
        prototype = ZUNPrototypeInfo();
        ASSERT_EQ("", Parse(u"Draw(Integer x)"));
        EXPECT_EQ(prototype.flags, 0u);
        EXPECT_TRUE(prototype.returnTypeOmitted);
        EXPECT_EQ(TypeText(prototype.returnType), "Reference");
        EXPECT_EQ(compiler.warnings.size(), strict ? 1u : 0u);
        if (strict)
            EXPECT_EQ(compiler.warnings[0], (Report{"関数の返り値型が省略されています", "", 0}));
    }
}

// The warning does not fail the parse: the message stays empty and the virtual bit is simply not
// set.
TEST_F(PrototypeParserTest, AVirtualOperatorIsWarnedAboutAndNotVirtual) {
    compiler.answer = 1;
    ASSERT_EQ("", Parse(u"virtual Integer operator +(Integer a)"));
    EXPECT_EQ(prototype.flags, 0u);
    EXPECT_EQ(compiler.warnings,
              (std::vector<Report>{{"operator 関数に virtual 指定されています", "p.mur", 3}}));
}

// An empty list and a lone void both give no arguments, and the ellipsis is not listed as one. Bit
// 0x08 is the default virtual bit; the first row's higher bits come from the ellipsis and native
// together.
TEST_F(PrototypeParserTest, ArgumentListsReadAsTheirArguments) {
    const struct {
        const char16_t* text;
        std::uint32_t flags;
        std::vector<std::string> arguments;
    } cases[] = {
        {u"Integer f(Integer a, ...) native", 0x80001008, {"Integer a"}},
        {u"Integer f(void)", 0x08, {}},
        {u"Integer f()", 0x08, {}},
        {u"Integer f(Integer, String& s, Int8*)", 0x08, {"Integer ", "String& s", "int8* "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.text)));
        prototype = ZUNPrototypeInfo();
        ASSERT_EQ("", Parse(c.text));
        EXPECT_EQ(prototype.flags, c.flags);
        EXPECT_EQ(ArgumentTexts(), c.arguments);
    }
}

// The position of void decides the text: after another argument it is refused as such, while as
// the first word it ends the list, so a following comma is reported as a missing parenthesis. A
// list that simply breaks off gets the same text as one separated by a semicolon.
TEST_F(PrototypeParserTest, MalformedPrototypesAreRefused) {
    const struct {
        const char16_t* text;
        const char* message;
    } cases[] = {
        {u"Integer f", "関数プロトタイプ構文に引数が見つかりません。"},
        {u"operator Integer", "関数プロトタイプ構文に引数が見つかりません。"},
        {u"Integer operator ?(Integer a)", "operator として使用できない演算子が指定されています。"},
        {u"Integer operator [(Integer a)", "[] 演算子の閉じ括弧 ] が見つかりません。"},
        {u"Integer f() fast", "不正な関数修飾子です。"},
        {u"Integer f() const static",
         "関数修飾子として const と static は同時に指定することは出来ません。"},
        {u"Integer f(Integer a, void)", "関数の引数に void が指定されています。"},
        {u"Integer f(void, Integer a)", "関数の引数構文の閉じ括弧 ) が見つかりません。"},
        {u"Integer f(Integer a, ... b)", "関数引数の閉じ括弧 ) が見つかりません。"},
        {u"Integer f(Integer a; Integer b)", "関数の引数が , 記号で区切られていません。"},
        {u"Integer f(Integer a", "関数の引数が , 記号で区切られていません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.text)));
        prototype = ZUNPrototypeInfo();
        EXPECT_EQ(c.message, Parse(c.text));
    }
}

// The default is a constant expression folded while parsing, so 2 * 3 is stored as the Integer 6.
// It must also fit the declared type: 100 fits an Int8, 300 does not, an Integer is accepted for a
// Real, and a String is refused for an Integer.
TEST_F(PrototypeParserTest, DefaultValuesAreKeptWhenTheirArgumentTakesThemWithoutLoss) {
    ASSERT_EQ("", Parse(u"Integer Sprite::Draw(Integer x, Integer y := 2 * 3) const"));
    EXPECT_EQ(prototype.flags, 0x09u);
    ASSERT_EQ(prototype.defaultArguments.GetCount(), 2u);
    // defaultArguments runs parallel to the arguments, with null for one that has no default.
    EXPECT_EQ(prototype.defaultArguments.GetAt(0), nullptr);
    ZUNObject* value = prototype.defaultArguments.GetAt(1);
    ASSERT_NE(value, nullptr);
    // The type code is asserted before the static_cast below, which checks nothing itself.
    ASSERT_EQ(value->typeCode, typeInteger);
    EXPECT_EQ(static_cast<ZUNInteger*>(value)->value, 6);
    const struct {
        const char16_t* text;
        const char* message;
    } cases[] = {
        {u"Integer f(Int8 a := 100)", ""},
        {u"Integer f(Int8 a := 300)", "引数初期値の型が適合しません。"},
        {u"Integer f(Integer a := \"text\")", "引数初期値の型が適合しません。"},
        {u"Integer f(Real a := 1, String b := \"b\")", ""},
        {u"Integer f(Integer a := )", "定数式の中で使用できないシンボル ')' があります。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.text)));
        prototype = ZUNPrototypeInfo();
        EXPECT_EQ(c.message, Parse(c.text));
    }
}

TEST_F(PrototypeParserTest, ADefaultBoundByEqualDrawsAWarning) {
    ASSERT_EQ("", Parse(u"Integer f(Integer a = 1)"));
    EXPECT_EQ(compiler.warnings,
              (std::vector<Report>{
                  {"引数のデフォルト値に = が用いられています。:= を使ってください（推奨）。",
                   "p.mur", 3}}));
    compiler.options |= optionNoWarningMoveByEqual;
    prototype = ZUNPrototypeInfo();
    ASSERT_EQ("", Parse(u"Integer f(Integer a = 1)"));
    // The list was not cleared, so a count still at 1 means that the second parse added nothing.
    EXPECT_EQ(compiler.warnings.size(), 1u);
}

// Only the plain class passed by value draws the warning; a reference to it and a Structure passed
// by value do not. Both classes are added to the image before the first parse, which has to know
// their names as types.
TEST_F(PrototypeParserTest, AClassObjectPassedByValueIsWarnedAbout) {
    auto* sprite = new ZUNClassInfo;
    sprite->name = sprite->fullName = u"Sprite";
    image.AddClassInfo(sprite);
    auto* point = new ZUNClassInfo;
    point->name = point->fullName = u"Point";
    point->flags = ZUNClassFlag::Structure;
    image.AddClassInfo(point);
    ASSERT_EQ("", Parse(u"Integer f(Sprite& a, Point b)"));
    EXPECT_TRUE(compiler.warnings.empty());
    ASSERT_EQ("", Parse(u"Integer f(Sprite a)"));
    EXPECT_EQ(compiler.warnings,
              (std::vector<Report>{
                  {"クラスオブジェクトは参照型で渡すことが推奨されます。", "p.mur", 3}}));
}

} // namespace
