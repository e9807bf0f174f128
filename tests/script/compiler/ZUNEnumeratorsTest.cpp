/*
 * Feeds Enumerator statements to a compiler one line at a time and checks the constants, class
 * records, warnings and messages that come of them. The fixture opens a module on an image, adds
 * the native value classes that enumerations derive from, and then looks items up by their
 * qualified names, such as Color::Red. Block state and the item counter live in the compiler
 * between lines, so an enumeration has to be closed by EndEnum before the next statement. The
 * final test goes further and runs a finished image in a context.
 */
#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/values/ZUNReal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using compilertest::Report;
using compilertest::SourceOf;

// The constructor opens module m on the fixture's own image, so a test can start with its first
// statement. A test that wants a second module ends the first and calls Begin with another image.
class EnumeratorsTest : public ::testing::Test {
protected:
    EnumeratorsTest() { Begin(&image, "m"); }

    // A module compiled into target, which gets the value classes enumerations build on.
    void Begin(ZUNExecutionImageCompiler* target, const char* module) {
        compiler.BeginCompile(target, module);
        // BeginCompile is given a bare image here, so the base classes have to be registered by
        // hand. A typed enumeration has its value class as its base: Color<Int8> below is found to
        // derive from Integer.
        for (const char16_t* name : {u"Integer", u"Real", u"String"}) {
            auto* info = new ZUNClassInfo;
            info->name = info->fullName = name;
            info->flags = ZUNClassFlag::Native;
            info->RebuildFromBases();
            target->AddClassInfo(info);
        }
    }

    // The statement's message, empty for none.
    std::string Line(const std::u16string& text) {
        ZUNSourceStream line = SourceOf(text);
        const char* message = compiler.CompileStatement(&line, ++lineNumber, "e.mur", true);
        return message ? message : "";
    }

    // A failed ASSERT leaves this function only and not the test that called it, so the test goes
    // on with whatever was declared up to then. The failing text is printed with the failure.
    void Lines(std::initializer_list<const char16_t*> texts) {
        for (const char16_t* text : texts)
            ASSERT_EQ("", Line(text)) << EString(text).GetBuffer();
    }

    // Null if the name is unknown, which the test on a new module uses to show that an old item is
    // gone.
    ZUNObject* Constant(const char16_t* name) { return compiler.FindMacroVariable(name); }

    // A missing constant or one of another type is reported here and then gives INT64_MIN, so
    // nothing is read through a null or wrongly cast pointer. A test that expects INT64_MIN itself
    // still fails in that case, through the checks made here.
    std::int64_t IntegerConstant(const char16_t* name) {
        ZUNObject* value = Constant(name);
        EXPECT_NE(value, nullptr) << EString(name).GetBuffer();
        EXPECT_EQ(value ? value->typeCode : -1, typeInteger);
        return value && value->typeCode == typeInteger ? static_cast<ZUNInteger*>(value)->value
                                                       : INT64_MIN;
    }

    // Names come in the order of the class's function table and overloads are repeated. An unknown
    // class gives an empty list.
    std::vector<std::u16string> FunctionNames(const char16_t* className) {
        std::vector<std::u16string> names;
        const ZUNClassInfo* info = image.FindClassInfo(className);
        for (unsigned i = 0; info && i < info->memberFunctions.GetCount(); ++i)
            names.push_back(info->memberFunctions.GetAt(i)->name.GetBuffer());
        return names;
    }

    // Declared ahead of the compiler that writes into it, so it is destroyed after the compiler.
    ZUNExecutionImageCompiler image;
    compilertest::RecordingCompiler compiler;
    int lineNumber = 0;
};

TEST_F(EnumeratorsTest, AnIntegerEnumerationCountsOnFromEachValue) {
    // The counter starts at 0 and an explicit value resets it: Red is 0, Green is set to 10, Blue
    // follows with 11 and Black, on the next line, with 12.
    Lines({u"Enumerator Color<Int8>", u"Red, Green := 10, Blue", u"Black", u"EndEnum"});
    EXPECT_EQ(IntegerConstant(u"Color::Red"), 0);
    EXPECT_EQ(IntegerConstant(u"Color::Green"), 10);
    EXPECT_EQ(IntegerConstant(u"Color::Blue"), 11);
    EXPECT_EQ(IntegerConstant(u"Color::Black"), 12) << "the counter goes on over lines";
    const ZUNClassInfo* info = image.FindClassInfo(u"Color");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->flags, 0x90000000u);
    ASSERT_EQ(info->bases.GetCount(), 1u);
    EXPECT_EQ(std::u16string(info->bases.GetAt(0)->classInfo->name.GetBuffer()), u"Integer");
    ASSERT_EQ(info->GetMemberCount(), 4);
    EXPECT_EQ(info->memberTypes.GetAt(1)->flags, ZUNTypeFlag::Constant);
    EXPECT_EQ(FunctionNames(u"Color"), (std::vector<std::u16string>{u"Color"}))
        << "the conversion constructor, and no assignments for a typed enumeration";
    EXPECT_GE(compiler.typeNames.Find(u"Color"), 0);
    EXPECT_EQ(compiler.blockKind, ZUN_NO_BLOCK);
}

// Inside its own enumeration an item is named without a prefix, from another one it needs the
// qualified name. An item can be used as soon as it is defined, even on the same line: Write is 1
// * 2 = 2 and Both is 1 + 2 = 3.
TEST_F(EnumeratorsTest, AValueMayNameEarlierItemsOfItsEnumeration) {
    Lines({u"Enumerator Access<Integer>", u"Read := 1, Write := Read * 2, Both := Read + Write",
           u"EndEnum", u"Enumerator Mode<Integer>", u"Initial := Access::Both", u"EndEnum"});
    EXPECT_EQ(IntegerConstant(u"Access::Write"), 2);
    EXPECT_EQ(IntegerConstant(u"Access::Both"), 3);
    EXPECT_EQ(IntegerConstant(u"Mode::Initial"), 3);
}

TEST_F(EnumeratorsTest, TheCounterWrapsInSixtyFourBits) {
    // One past the largest 64-bit value, 9223372036854775807, is the smallest, and counting on
    // from -1 gives 0 like any other step.
    Lines({u"Enumerator Big<Integer>", u"Last := 9223372036854775807, Wrapped",
           u"Minus := -1, Zero", u"EndEnum"});
    EXPECT_EQ(IntegerConstant(u"Big::Wrapped"), INT64_MIN);
    EXPECT_EQ(IntegerConstant(u"Big::Zero"), 0);
}

TEST_F(EnumeratorsTest, ItemsStayFoundByLastNameAsTheNameTablesGrow) {
    // Short names, each item's last part its own, so that both name tables grow many times
    // over while the names stay within a string's inline buffer.
    for (int n = 0; n < 300; ++n) {
        const std::u16string number(EWideString::FromInteger(n).GetBuffer());
        Lines({(u"Enumerator E" + number + u"<Integer>").c_str(),
               (u"K" + number + u" := " + number).c_str(), u"EndEnum"});
    }
    // Takes an early, a middle and the last item, so entries made before and after the tables grew
    // are looked up in one expression: 0 + 157 + 299 = 456.
    Lines({u"Enumerator Sum<Integer>", u"Total := E0::K0 + E157::K157 + E299::K299", u"EndEnum"});
    EXPECT_EQ(IntegerConstant(u"Sum::Total"), 456);
    EXPECT_EQ(IntegerConstant(u"E42::K42"), 42);
}

TEST_F(EnumeratorsTest, ANewModuleStartsWithoutTheItemsOfTheLast) {
    // Enough items for the name tables to grow well past their first memory.
    const auto items = [this](int first) {
        for (int n = 0; n < 300; ++n) {
            const std::u16string number(EWideString::FromInteger(n).GetBuffer());
            const std::u16string value(EWideString::FromInteger(first + n).GetBuffer());
            Lines({(u"Enumerator E" + number + u"<Integer>").c_str(),
                   (u"K" + number + u" := " + value).c_str(), u"EndEnum"});
        }
    };
    items(0);
    ASSERT_EQ(IntegerConstant(u"E299::K299"), 299);
    // The first module has to be ended before the same compiler begins another one on a different
    // image.
    compiler.EndCompile();
    ZUNExecutionImageCompiler second;
    Begin(&second, "n");
    EXPECT_EQ(Constant(u"E299::K299"), nullptr);
    // The same names are new to this module, and the tables grow again from nothing.
    items(1000);
    EXPECT_EQ(IntegerConstant(u"E0::K0"), 1000);
    EXPECT_EQ(IntegerConstant(u"E299::K299"), 1299);
    // The second image is a local and is destroyed before the fixture's compiler, so the module is
    // ended while its image still exists.
    compiler.EndCompile();
}

// Values that are not integers leave the counter alone: B follows the Real 1.5 and is still 0, and
// E follows 7 and is 8. The class also gets four assignment operators next to its constructor,
// which a typed enumeration does not have.
TEST_F(EnumeratorsTest, AnUntypedEnumerationTakesAnyValueAndCountsItsIntegers) {
    Lines({u"Enumerator Any", u"A := 1.5, B, C := \"c\", D := 7, E", u"EndEnum"});
    ASSERT_NE(Constant(u"Any::A"), nullptr);
    EXPECT_EQ(Constant(u"Any::A")->typeCode, typeReal);
    EXPECT_EQ(IntegerConstant(u"Any::B"), 0);
    EXPECT_EQ(Constant(u"Any::C")->typeCode, typeString);
    EXPECT_EQ(IntegerConstant(u"Any::E"), 8);
    EXPECT_EQ(FunctionNames(u"Any"),
              (std::vector<std::u16string>{u"Any", u"operator :=", u"operator :=", u"operator :=",
                                           u"operator :="}));
}

TEST_F(EnumeratorsTest, ItemsAreKeyedByTheirEnumerationsName) {
    Lines({u"Enumerator A", u"X, Y", u"EndEnum", u"Enumerator B", u"X", u"EndEnum"});
    // Stands in for an open class named Outer without compiling a class statement. The block and
    // blockKind must agree, as the compiler keeps both; PopBlock takes the block off again before
    // the lookups. The A declared meanwhile becomes Outer::A and does not clash with the first A.
    auto* outer = new ZUNCompileBlock;
    outer->kind = statementClass;
    outer->namespaceName = u"Outer";
    compiler.blocks.Add(outer);
    compiler.blockKind = statementClass;
    Lines({u"Enumerator A", u"X := 5", u"EndEnum"});
    compiler.PopBlock(nullptr);
    EXPECT_EQ(IntegerConstant(u"A::X"), 0);
    EXPECT_EQ(IntegerConstant(u"B::X"), 0);
    EXPECT_EQ(IntegerConstant(u"Outer::A::X"), 5);
    EXPECT_NE(image.FindClassInfo(u"Outer::A"), nullptr);
    // Within one enumeration a repeated item is refused, while A and B above could both hold an X.
    // The message names the item in its qualified form.
    EXPECT_EQ(Line(u"Enumerator C"), "");
    EXPECT_EQ(Line(u"X, X"), "列挙子 'C::X' は既に定義されています。");
}

// The enumeration statement itself succeeds in these cases and the item line fails. Values are not
// converted to fit: R is an enumeration of Real and refuses the integer 1. An array is refused
// even where the enumeration has no type.
TEST_F(EnumeratorsTest, ItemsThatDoNotFitTheirEnumerationAreRefused) {
    const struct {
        const char16_t* enumeration;
        const char16_t* items;
        const char* message;
    } cases[] = {
        {u"Enumerator S1<String>", u"A := \"a\", B", "整数でない列挙子の値が省略されています"},
        {u"Enumerator S2<String>", u"A B", "列挙子の値を := で結び付けてください。"},
        {u"Enumerator S3<String>", u"A, B := \"b\"", "列挙子の型が一致しません"},
        {u"Enumerator R<Real>", u"One := 1", "列挙子の型が一致しません"},
        {u"Enumerator U", u"A := {1, 2}", "列挙子に使用できない型が記述されています"},
        {u"Enumerator I1<Integer>", u"A B", "列挙子が , で区切られていません"},
        {u"Enumerator I2<Integer>", u"A,", "内部エラー：無名シンボルです。"},
        {u"Enumerator I3<Integer>", u"Function", "予約語がユーザー定義名に指定されています。"},
        // Past the line's first word, every name is checked against statements and
        // directives too.
        {u"Enumerator I4<Integer>", u"A, Function", "予約語がユーザー定義名に指定されています。"},
        {u"Enumerator I5<Integer>", u"A, @If", "予約マクロ名がユーザー定義名に指定されています。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.items).GetBuffer());
        // The enumeration is declared even though its items are refused, so the cases need
        // different names. Closing it with EndEnum leaves no open block for the next case.
        ASSERT_EQ("", Line(c.enumeration));
        EXPECT_EQ(c.message, Line(c.items));
        EXPECT_EQ("", Line(u"EndEnum"));
    }
}

TEST_F(EnumeratorsTest, EnumerationsThatCannotBeDeclaredAreRefused) {
    // Gives the redefinition case something to collide with.
    Lines({u"Enumerator Done", u"A", u"EndEnum"});
    const struct {
        const char16_t* statement;
        const char* message;
    } cases[] = {
        {u"Enumerator +", "列挙型名に不正な文字が使用されています。"},
        {u"Enumerator 3D", "数値シンボルがユーザー定義名として使用されています。"},
        {u"Enumerator Done", "既に定義されている列挙型を再定義しようとしています。"},
        {u"Enumerator E<Unknown>", "列挙子型の指定が不正です"},
        {u"Enumerator E<Array>", "列挙子型に指定することのできない型が指定されています"},
        {u"Enumerator E<Integer", "列挙子型が '>' で閉じられていません"},
        {u"EndEnum", "EndEnum 文が Enumerator 文と対応していません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.statement).GetBuffer());
        EXPECT_EQ(c.message, Line(c.statement));
        // A refused declaration must not leave a block open, or the next statement would be read
        // as a list of items. Three cases use the name E in turn and get their own messages, so a
        // refused declaration does not claim its name either.
        EXPECT_EQ(compiler.blockKind, ZUN_NO_BLOCK);
    }
}

// The class record that is already in the image is filled in and not replaced, so pointers taken
// to it earlier stay good. Its flags end up the same as those of an enumeration declared in one
// go.
TEST_F(EnumeratorsTest, AnEnumerationDeclaredAheadIsCompleted) {
    auto* declared = new ZUNClassInfo;
    declared->name = declared->fullName = u"Later";
    image.AddClassInfo(declared);
    Lines({u"Enumerator Later<Real>", u"Half := 0.5", u"EndEnum"});
    EXPECT_EQ(image.FindClassInfo(u"Later"), declared);
    EXPECT_EQ(declared->flags, 0x90000000u);
    ASSERT_NE(Constant(u"Later::Half"), nullptr);
    EXPECT_EQ(static_cast<ZUNReal*>(Constant(u"Later::Half"))->value, 0.5);
}

TEST_F(EnumeratorsTest, BindingByEqualDrawsAWarning) {
    Lines({u"Enumerator E", u"A = 1", u"EndEnum"});
    EXPECT_EQ(
        compiler.warnings,
        (std::vector<Report>{
            {"列挙子の定義に = が使われています。:= を使用してください（推奨）。", "e.mur", 2}}));
    // The option silences the warning for later lines; the one recorded before stays, so the count
    // remains 1.
    compiler.options |= optionNoWarningMoveByEqual;
    Lines({u"Enumerator F", u"A = 1", u"EndEnum"});
    EXPECT_EQ(compiler.warnings.size(), 1u);
}

} // namespace

namespace {

// A context makes a sample of every native class of the image it runs, enumerations
// included.
TEST_F(EnumeratorsTest, AnImageWithEnumerationsRunsInAContext) {
    compiler.options &= ~optionStrictType;
    Lines({u"Enumerator Color", u"Red, Green := 10, Blue", u"EndEnum", u"Enumerator Size<Integer>",
           u"Small := 1", u"EndEnum", u"Variable Reference g",
           u"g := Color::Blue * 10 + Size::Small"});
    // The image is run only after the module has been ended without an error. Blue is 11 and Small
    // is 1, so g becomes 11 * 10 + 1 = 111.
    ASSERT_EQ(compiler.EndCompile(), 0);
    std::unique_ptr<ZUNContext> context;
    ASSERT_EQ(compilertest::RunInNewContext(image, context), nullptr);
    EXPECT_EQ(compilertest::IntegerGlobal(image, u"g"), 111);
}

} // namespace
