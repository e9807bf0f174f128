/*
 * Constant expressions are evaluated from text and checked as text: Evaluate runs the compiler on
 * a string and frees the result, and Describe turns the value into one line that can be compared.
 * A case thus yields a message and a value, and a refused expression is expected to give "none" as
 * its value. Value mode, the default here, gives plain values and refuses assignment; the other
 * mode can change preprocessor variables. Several tests keep one compiler across evaluations on
 * purpose, to see what remains in it.
 */
#include "script/compiler/ZUNCompiler.h"

#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

using compilertest::CompileTarget;
using compilertest::Narrow;
using compilertest::SourceOf;

// The value's type and value in one line, elements included.
std::string Describe(ZUNObject* value) {
    // Null comes from a refused evaluation and also from an array slot that was never filled, so
    // "none" can stand inside an array, as in "Array[Integer 1, none, Integer 7]".
    if (!value)
        return "none";
    std::ostringstream out;
    // The type code decides the cast, so each static_cast below relies on the code matching the
    // object's real class.
    switch (value->typeCode) {
    case typeInteger: {
        auto* integer = static_cast<ZUNInteger*>(value);
        out << (integer->mask == ZUNIntegerMask::Boolean ? "Boolean " : "Integer ")
            << integer->value;
        // Masks other than those of Boolean and Integer are added in hexadecimal. std::hex stays
        // in force on the stream, which does no harm because this is the last number written, and
        // nested values are described through streams of their own.
        if (integer->mask != ZUNIntegerMask::Boolean && integer->mask != ZUNIntegerMask::Integer)
            out << " mask " << std::hex << integer->mask;
        break;
    }
    case typeReal:
        out << "Real " << static_cast<ZUNReal*>(value)->value;
        break;
    case typeString:
        out << "String " << Narrow(static_cast<ZUNString*>(value)->text);
        break;
    case typeArray: {
        auto* array = static_cast<ZUNArray*>(value);
        // Elements are described by recursion, so an array must not contain itself. The part after
        // "of" appears only when the array has a default element, which the tests show missing for
        // {} and for mixed elements such as {1, "a"}.
        out << "Array[";
        for (unsigned i = 0; i < array->elements.GetCount(); ++i)
            out << (i ? ", " : "") << Describe(array->elements.GetAt(i));
        out << "]";
        if (array->defaultElement)
            out << " of " << Narrow(EWideString(array->defaultElement->GetTypeName()));
        break;
    }
    case typeReference: {
        // An empty reference prints as the bare word, which is how null appears. A bound one also
        // shows its referent, as in "Reference to Integer 6".
        ZUNObject* target = static_cast<ZUNReference*>(value)->referent;
        out << "Reference" << (target ? " to " + Describe(target) : "");
        break;
    }
    default:
        out << Narrow(EWideString(value->GetTypeName()));
    }
    return out.str();
}

// Both parts are text, so they stay usable after the evaluated object is gone. An empty message
// means success.
struct Evaluation {
    std::string message;
    std::string value;
};

Evaluation Evaluate(ZUNCompiler& compiler, const std::u16string& text, bool valueMode = true) {
    ZUNSourceStream source = SourceOf(text);
    // Starting from null makes an evaluation that stores nothing read as "none" and gives the
    // owner below nothing to delete.
    ZUNObject* result = nullptr;
    const char* message =
        compiler.EvaluateConstantExpression(&result, &source, 0, nullptr, valueMode);
    // The caller owns the result. It is deleted on return, after Describe has made its text. With
    // value mode off the result may be a reference to a variable, and deleting that reference
    // leaves the variable itself in place.
    std::unique_ptr<ZUNObject> owned(result);
    return {message ? message : "", Describe(result)};
}

struct Case {
    const char16_t* text;
    const char* expected;
};

// Member calls find their functions in the tables the environment builds.
class ZUNConstantExpressionTest : public ::testing::Test {
protected:
    // This runs once, before the first test of the suite, and an answer other than 0 counts as a
    // failure. The GetLength row is the one that depends on it.
    static void SetUpTestSuite() { ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0); }
};

TEST_F(ZUNConstantExpressionTest, ValuesByTypeAndValue) {
    // Some rows fix rules that are easy to break. 10 - 4 - 3 groups from the left: 6 - 3 = 3. 7
    // mod 4 is 3 and 1 shift_left 4 is 16, which makes 19. Casting 300 to Int8 keeps 300 - 256 =
    // 44. True is -1, not 1. A comma after the last element adds nothing, and text of blanks
    // compiles to 0.
    const Case cases[] = {
        {u"1 + 2 * 3", "Integer 7"},
        {u"(1 + 2) * 3", "Integer 9"},
        {u"10 - 4 - 3", "Integer 3"},
        {u"2 * (3 + (4 - 1))", "Integer 12"},
        {u"1.5 * 2", "Real 3"},
        {u"7 mod 4 + (1 shift_left 4)", "Integer 19"},
        {u"\"ab\" + 'cd'", "String abcd"},
        {u"{1, 2, 3}", "Array[Integer 1, Integer 2, Integer 3] of Integer"},
        {u"{}", "Array[]"},
        {u"{1, 2,}", "Array[Integer 1, Integer 2] of Integer"},
        {u"{1, \"a\"}", "Array[Integer 1, String a]"},
        {u"{10, 20}[1]", "Integer 20"},
        {u"1 < 2", "Boolean -1"},
        {u"3 == 4", "Boolean 0"},
        {u"true", "Boolean -1"},
        {u"false", "Boolean 0"},
        {u"null", "Reference"},
        {u"- 5 + 1", "Integer -4"},
        {u"-(2 * 3)", "Integer -6"},
        {u"boolean 3", "Boolean -1"},
        {u"typeof \"x\"", "String String"},
        {u"sizeof(Int16)", "Integer 2"},
        {u"static_cast<Int8>(300)", "Integer 44 mask 800000000000007f"},
        {u"@Compile(\"2 * 3\")", "Integer 6"},
        {u"@(\"  \")", "Integer 0"},
        {u"@IsDefined(\"nothing\")", "Integer 0"},
        {u"{4, 5, 6}.GetLength()", "Integer 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.text)));
        ZUNCompiler compiler;
        const Evaluation result = Evaluate(compiler, c.text);
        EXPECT_EQ(result.message, "");
        EXPECT_EQ(result.value, c.expected);
    }
}

TEST(ZUNConstantExpression, MessagesLeaveNoValue) {
    // Integer(5) is refused here because BeginCompile has not run and no type names are known;
    // after BeginCompile the same text gives 5. Index 5 fails because the array is a literal,
    // whereas the same index into a variable's array reads as an empty reference.
    const Case cases[] = {
        {u"1 2", "演算子が指定されていません。"},
        {u"", "定数式の解析中に行末に到達しました。"},
        {u"1 +", "定数式の解析中に行末に到達しました。"},
        {u"(1 + 2", "'(' に対応する ')' が見つかりません。"},
        {u"{1, 2", "'{' に対応する '}' が見つかりません。"},
        {u"Integer(5)", "定数式の中で使用できないシンボル 'Integer' があります。"},
        {u"a::b", "定数式の中で使用できないシンボル 'a::b' があります。"},
        {u"1 ? 2 : 3", "定数式で使用できない不正な演算子です。"},
        {u"new 1", "定数式で使用できない単項演算子です。"},
        {u"1!", "定数式で不正な後置単項演算子です。"},
        {u"{1, \"a\"}[5]", "配列の指標が範囲を超えています。"},
        {u"{1}[1.5]", "整数でも文字列でもないオブジェクトが指標に指定されています。"},
        {u"@Compile 1", "@compile マクロ関数に引数がありません。"},
        {u"@Compile(1)", "@Compile マクロ関数の引数が文字列型でありません。"},
        {u"static_cast(1)", "static_cast に '<' 記号が見つかりません。"},
        {u"static_cast<Hash>(1)", "定数式で使用できない型へ型変換しようとしています。"},
        {u"\"a\".GetLength", "メンバ関数の引数が指定されていません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.text)));
        ZUNCompiler compiler;
        const Evaluation result = Evaluate(compiler, c.text);
        EXPECT_EQ(result.message, c.expected);
        EXPECT_EQ(result.value, "none");
    }
}

// Number operands by either rule set: radix suffixes, leading zeros, reals and the C rules'
// refusals, alone and before an operator.
TEST(ZUNConstantExpression, NumberOperandsByRuleSet) {
    // A suffix sets the radix under the default rules: 12h is 16 + 2 = 18, 17o is 8 + 7 = 15 and
    // 101B is 5. Too large a number wraps there: 18446744073709551617 is 2^64 + 1 and gives 1.
    // Under the C rules a leading zero means octal, so 017 is 15 and 019 has a bad digit. In 12h
    // the number ends at 12, and h stands where an operator is due.
    const struct {
        const char16_t* text;
        bool cStyle;
        const char* message;
        const char* value;
    } cases[] = {
        {u"190", false, "", "Integer 190"},
        {u"190 + 1", false, "", "Integer 191"},
        {u"007", false, "", "Integer 7"},
        {u"12h", false, "", "Integer 18"},
        {u"17o", false, "", "Integer 15"},
        {u"101B", false, "", "Integer 5"},
        {u"2.5", false, "", "Real 2.5"},
        {u"18446744073709551617", false, "", "Integer 1"},
        {u"017", true, "", "Integer 15"},
        {u"0x1F * 2", true, "", "Integer 62"},
        {u"12h", true, "演算子が指定されていません。", "none"},
        {u"019", true, ZUNMessage(ZUNMessageId::IntegerLiteralBadDigit), "none"},
        {u"99999999999999999999", true, ZUNMessage(ZUNMessageId::IntegerLiteralTooLarge), "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.text)) + (c.cStyle ? " (C)" : ""));
        ZUNCompiler compiler;
        // The option is set or cleared outright, so a row does not depend on which rule set a new
        // compiler starts with.
        compiler.options = c.cStyle ? compiler.options | optionCStyleNumber
                                    : compiler.options & ~std::uint32_t(optionCStyleNumber);
        const Evaluation result = Evaluate(compiler, c.text);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.value, c.value);
    }
}

TEST(ZUNConstantExpression, SingleQuotesGiveCharacterCodesUnderTheOption) {
    ZUNCompiler compiler;
    // The first character goes into the high 16 bits: 0x41 * 65536 + 0x42 = 4259906. Once the
    // option is cleared, the same compiler reads the same text as a string again.
    compiler.options |= optionCharacterCodeBySingleQuote;
    EXPECT_EQ(Evaluate(compiler, u"'AB'").value, "Integer 4259906"); // 0x410042
    EXPECT_EQ(Evaluate(compiler, u"'A'").value, "Integer 65");
    compiler.options &= ~optionCharacterCodeBySingleQuote;
    EXPECT_EQ(Evaluate(compiler, u"'AB'").value, "String AB");
}

TEST(ZUNConstantExpression, AssignmentChangesThePreprocessorVariableOutsideValueMode) {
    ZUNCompiler compiler;
    // The variable goes from 5 to 6 by the first assignment and to 16 by the second. Each step is
    // read back through FindMacroVariable, since the evaluation result alone would not prove that
    // the stored value changed.
    compiler.preprocessor.SetVariable(u"n", new ZUNInteger(5));
    EXPECT_EQ(Evaluate(compiler, u"n := n + 1", false).value, "Reference to Integer 6");
    EXPECT_EQ(Describe(compiler.FindMacroVariable(u"n")), "Integer 6");
    EXPECT_EQ(Evaluate(compiler, u"n += 10", false).message, "");
    EXPECT_EQ(Describe(compiler.FindMacroVariable(u"n")), "Integer 16");

    // Value mode refuses the assignment operator itself, and the variable must still be 16
    // afterwards, not 17.
    const Evaluation refused = Evaluate(compiler, u"n := n + 1", true);
    EXPECT_EQ(refused.message, "定数式で使用できない不正な演算子です。");
    EXPECT_EQ(Describe(compiler.FindMacroVariable(u"n")), "Integer 16");
    // A variable read in value mode is a copy.
    EXPECT_EQ(Evaluate(compiler, u"n").value, "Integer 16");
}

TEST(ZUNConstantExpression, AnElementMissingBehindAReferenceIsMadeByAssignment) {
    ZUNCompiler compiler;
    // The array starts with one element. Assigning to index 2 lengthens it to three and leaves
    // index 1 as an empty slot, shown as "none". Index 0 is then replaced by 7 * 2 = 14.
    auto* array = new ZUNArray;
    array->elements.Add(new ZUNInteger(1));
    compiler.preprocessor.SetVariable(u"a", array);
    EXPECT_EQ(Evaluate(compiler, u"a[2] := 7", false).message, "");
    EXPECT_EQ(Describe(compiler.FindMacroVariable(u"a")), "Array[Integer 1, none, Integer 7]");
    EXPECT_EQ(Evaluate(compiler, u"a[0] := a[2] * 2", false).message, "");
    EXPECT_EQ(Evaluate(compiler, u"a[0]").value, "Integer 14");
    // Read in value mode, the element that is not there is an empty reference.
    EXPECT_EQ(Evaluate(compiler, u"a[5]").value, "Reference");
}

TEST(ZUNConstantExpression, IndexesPastTheElementLimitAreRefusedBeforeAnythingGrows) {
    ZUNCompiler compiler;
    // With the limit at 100, writing to index 101 is refused. The array is read at the end because
    // a refusal that came after growing it would leave slots behind. The literal is indexed far
    // out as well, to cover reading.
    compiler.context.pendingElementLimit = 100;
    compiler.preprocessor.SetVariable(u"a", new ZUNArray);
    EXPECT_EQ(Evaluate(compiler, u"a[101] := 1", false).message,
              "配列の指標が範囲を超えています。");
    EXPECT_EQ(Evaluate(compiler, u"{1}[2000000000]").message, "配列の指標が範囲を超えています。");
    EXPECT_EQ(Describe(compiler.FindMacroVariable(u"a")), "Array[]");
}

TEST(ZUNConstantExpression, IsDefinedTellsWhatANameIs) {
    CompileTarget target({u"g"});
    ZUNCompiler& compiler = target.compiler;
    compiler.BeginCompile(&target.image, "m");
    compiler.preprocessor.SetVariable(u"v", new ZUNInteger(1));
    // The macro is defined by compiling its lines, so the error list is checked before the
    // lookups: a bad definition would otherwise show up as a wrong number for M.
    ZUNSourceStream body = SourceOf(u"@Macro M(x)\n@ExitMacro x\n@EndMacro\n");
    compiler.CompileSource(&body, "t.mur");
    ASSERT_TRUE(target.compiler.errors.empty());
    // Macros, variables, built-in names, types and globals of the target each have their own
    // number, and 0 means an unknown name. The directive is found in small letters too.
    const Case cases[] = {
        {u"@IsDefined(\"M\")", "Integer 7"},        {u"@IsDefined(\"v\")", "Integer 2"},
        {u"@IsDefined(\"@linenum\")", "Integer 1"}, {u"@isdefined(\"Real\")", "Integer 3"},
        {u"@IsDefined(\"g\")", "Integer 5"},        {u"@IsDefined(\"w\")", "Integer 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.text)));
        EXPECT_EQ(Evaluate(compiler, c.text).value, c.expected);
    }
}

TEST(ZUNConstantExpression, TypeNamesConstructOnlyBuiltInValues) {
    CompileTarget target;
    ZUNCompiler& compiler = target.compiler;
    // The type names come from here. Without them, Integer would be refused as an unusable symbol
    // before construction is tried.
    compiler.BeginCompile(&target.image, "m");
    EXPECT_EQ(Evaluate(compiler, u"Integer(5)").value, "Integer 5");
    EXPECT_EQ(Evaluate(compiler, u"String(12) + \"!\"").value, "String 12!");
    EXPECT_EQ(Evaluate(compiler, u"Array").value, "Array[]");
    EXPECT_EQ(Evaluate(compiler, u"Reference").message,
              "定数式で使用できない型のオブジェクトを構築しようとしています。");
    // A declared File type opens nothing.
    compiler.typeNames.AddTagCopy(u"File");
    EXPECT_EQ(Evaluate(compiler, u"File(\"x.txt\")").message,
              "定数式で使用できない型のオブジェクトを構築しようとしています。");
}

TEST(ZUNConstantExpression, TerminatorsAndPrecedenceStopWithoutConsuming) {
    ZUNCompiler compiler;
    ZUNSourceStream source = SourceOf(u"1 + 2, 3");
    ZUNObject* result = nullptr;
    // The comma is passed as a terminator: evaluation ends after 1 + 2 and leaves the comma in the
    // source for its caller.
    ASSERT_EQ(compiler.EvaluateConstantExpression(&result, &source, 0, u",", true), nullptr);
    std::unique_ptr<ZUNObject> owned(result);
    EXPECT_EQ(Describe(result), "Integer 3");
    EXPECT_EQ(source.Peek(), u',');

    source = SourceOf(u"2 * 3 + 4");
    ZUNOperatorToken plus;
    // The precedence of + is taken from the compiler and handed over as the limit. 2 * 3 binds
    // more tightly and is evaluated to 6, while the + that follows stops the evaluation and
    // remains to be read.
    ASSERT_EQ(compiler.ParseOperatorToken(&plus, u"+", false), nullptr);
    ASSERT_EQ(compiler.EvaluateConstantExpression(
                  &result, &source, compiler.GetOperatorPrecedence(plus), nullptr, true),
              nullptr);
    // The first value has stayed with its owner until now; the reset frees it and takes over the
    // second.
    owned.reset(result);
    EXPECT_EQ(Describe(result), "Integer 6");
    EXPECT_EQ(source.NextToken().GetBuffer(), std::u16string(u"+"));
}

TEST(ZUNConstantExpression, DeepNestingIsRefused) {
    ZUNCompiler compiler;
    // Brackets and prefix operators nest by different routes, so both are tried at 1000 levels. In
    // the second text x is an unknown name, and getting the depth message shows that the
    // evaluation stopped before reaching it.
    const std::u16string deep = std::u16string(1000, u'(') + u"1" + std::u16string(1000, u')');
    EXPECT_EQ(Evaluate(compiler, deep).message, ZUNMessage(ZUNMessageId::ExpressionTooDeep));
    std::u16string negations;
    for (int i = 0; i < 1000; ++i)
        negations += u"- ";
    EXPECT_EQ(Evaluate(compiler, negations + u"x").message,
              ZUNMessage(ZUNMessageId::ExpressionTooDeep));
    // The depth must be back at 0 after a refusal. If levels were left counted, the expression
    // with 100 brackets below could be refused in the same compiler.
    EXPECT_EQ(compiler.nestingDepth, 0);
    const std::u16string shallow = std::u16string(100, u'(') + u"1" + std::u16string(100, u')');
    EXPECT_EQ(Evaluate(compiler, shallow).value, "Integer 1");
}

} // namespace

namespace {

TEST(ZUNConstantExpression, NestedArraysTakeTheTypeOfTheirFirstElementNotItsContents) {
    ZUNCompiler compiler;
    EXPECT_EQ(
        Evaluate(compiler, u"{{1, 2}, {3}}").value,
        "Array[Array[Integer 1, Integer 2] of Integer, Array[Integer 3] of Integer] of Array");
    // The description of the outer array names just the type of its default element, so the
    // element is looked at directly. It is an empty array that still knows its own elements are
    // Integer; the 1 and 2 of the first element are not carried along.
    ZUNSourceStream source = SourceOf(u"{{1, 2}, {3}}");
    ZUNObject* result = nullptr;
    ASSERT_EQ(compiler.EvaluateConstantExpression(&result, &source, 0, nullptr, true), nullptr);
    std::unique_ptr<ZUNObject> owned(result);
    EXPECT_EQ(Describe(static_cast<ZUNArray*>(result)->defaultElement), "Array[] of Integer");
    // Sixty levels: a copy of every first element at every level would never end.
    const std::u16string deep = std::u16string(60, u'{') + u"1" + std::u16string(60, u'}');
    EXPECT_EQ(Evaluate(compiler, deep).message, "");
}

TEST(ZUNConstantExpression, TheSizeLimitBoundsEveryIntermediateValue) {
    ZUNCompiler compiler;
    compiler.constantSizeLimit = 100;
    const std::string outOfMemory = ZUNMessage(ZUNMessageId::OutOfMemory);
    // Fifty times "ab" is 100 characters, exactly the limit, and is accepted. Fifty-one times
    // would be 102. Two thousand million times would need 4000000000, more than a signed 32-bit
    // number can hold.
    std::string fifty;
    for (int i = 0; i < 50; ++i)
        fifty += "ab";
    EXPECT_EQ(Evaluate(compiler, u"\"ab\" * 50").value, "String " + fifty);
    // Refused before the text is made, whatever the count.
    EXPECT_EQ(Evaluate(compiler, u"\"ab\" * 51").message, outOfMemory);
    EXPECT_EQ(Evaluate(compiler, u"\"ab\" * 2000000000").message, outOfMemory);
    // Nested elements count too.
    compiler.preprocessor.SetVariable(u"a", new ZUNArray);
    // Each of the three elements counts as one unit plus its contents, so a size s becomes 3 * (1
    // + s): 0 gives 3, then 12, then 39, and 3 * 40 = 120 passes the limit of 100.
    std::u16string grow = u"a := {a, a, a}";
    // 3, 12 and 39 units; the fourth would hold 120.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Evaluate(compiler, grow, false).message, "");
    EXPECT_EQ(Evaluate(compiler, grow, false).message, outOfMemory);
}

} // namespace
