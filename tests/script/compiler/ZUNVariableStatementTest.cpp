// The Variable and Constant statements: where each name goes, what it starts as, and the
// refusals.
#include "CompilerTestSupport.h"

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNGlobal.h"
#include "script/runtime/values/ZUNReal.h"

#include <gtest/gtest.h>

#include <string>

using namespace compilertest;

namespace {

using VariableTest = StatementTest;

// Int8 keeps the low eight bits as a signed number, so 300 becomes 300 - 256 = 44. The values are
// read only after EndCompile has linked the image and a context has run it.
TEST_F(VariableTest, GlobalsHoldTheirConstantConvertedToTheirType) {
    EXPECT_EQ(Statement(u"Variable Int8 small := 300, plain, sum := 2 + 3"), "");
    EXPECT_EQ(Statement(u"Integer direct := 7"), "");
    EXPECT_EQ(target.compiler.EndCompile(), 0);
    std::unique_ptr<ZUNContext> context;
    ASSERT_EQ(RunInNewContext(target.image, context), nullptr);
    EXPECT_EQ(IntegerGlobal(target.image, u"small"), 44);
    EXPECT_EQ(IntegerGlobal(target.image, u"plain"), 0);
    EXPECT_EQ(IntegerGlobal(target.image, u"sum"), 5);
    EXPECT_EQ(IntegerGlobal(target.image, u"direct"), 7);
}

TEST_F(VariableTest, DimensionsBelongToTheNameTheyFollow) {
    EXPECT_EQ(Statement(u"Variable Integer table[3], single"), "");
    EXPECT_EQ(ReadGlobal(target.image, u"table")->typeCode, typeArray);
    EXPECT_EQ(ReadGlobal(target.image, u"single")->typeCode, typeInteger);
    EXPECT_EQ(Statement(u"Variable Integer"), "");
}

TEST_F(VariableTest, InitialiserByEqualWarnsUnlessTheOptionSaysOtherwise) {
    EXPECT_EQ(Statement(u"Variable Integer warned = 1"), "");
    // The warnings list keeps the entries of earlier statements, so the second statement is shown
    // to be quiet by the count staying at 1.
    ASSERT_EQ(target.compiler.warnings.size(), 1u);
    EXPECT_EQ(target.compiler.warnings[0],
              (Report{"変数の初期値の指定に = が用いられています。:= を使ってください（推奨）。",
                      "test.mur", 3}));
    target.compiler.options |= optionNoWarningMoveByEqual;
    EXPECT_EQ(Statement(u"Variable Integer quiet = 1"), "");
    EXPECT_EQ(target.compiler.warnings.size(), 1u);
}

// The wording depends on where the variable lives, not on where the line stands: a static inside a
// function is refused with the global's message, a plain local with another.
TEST_F(VariableTest, ConstantOfAnotherTypeIsRefusedByPlace) {
    EXPECT_EQ(Statement(u"Variable Integer g := 2.5"),
              "参照型変数に不正な初期値が指定されています。");
    // The refused global must not remain in the image under its name.
    EXPECT_EQ(ReadGlobal(target.image, u"g"), nullptr);
    target.OpenFunction(false);
    EXPECT_EQ(Statement(u"Variable Integer l := 2.5"), "初期値が変数の型と一致しません。");
    EXPECT_EQ(Statement(u"Variable static Integer s := 2.5"),
              "参照型変数に不正な初期値が指定されています。");
}

TEST_F(VariableTest, StaticInsideAFunctionIsAGlobalOfItsNamespace) {
    EXPECT_EQ(Statement(u"Variable static Integer top := 1"), "");
    ASSERT_EQ(target.compiler.warnings.size(), 1u);
    EXPECT_EQ(target.compiler.warnings[0].text, "グローバルな変数に static 修飾されています");

    // The static's full name is built from the block's namespaceName, so the value is found as
    // Shape::Area::calls and the second declaration clashes under that same name.
    target.OpenFunction(false)->namespaceName = u"Shape::Area";
    EXPECT_EQ(Statement(u"Variable static Integer calls := 4"), "");
    EXPECT_EQ(IntegerGlobal(target.image, u"Shape::Area::calls"), 4);
    // Still the one warning from the top-level static; inside a function the modifier draws none.
    EXPECT_EQ(target.compiler.warnings.size(), 1u);
    EXPECT_EQ(Statement(u"Variable static Integer calls"),
              "大域変数 'Shape::Area::calls' は既に定義されています。");
}

TEST_F(VariableTest, LocalNamesByBlock) {
    target.OpenFunction(false);
    EXPECT_EQ(Statement(u"Variable Integer x"), "");
    EXPECT_EQ(Statement(u"Variable Integer x"), "局所変数 'x' は既に定義されています。");
    // Names are unique per block, so a nested block may declare x again.
    target.OpenBlock(statementBegin);
    EXPECT_EQ(Statement(u"Variable Integer x"), "");
    // The flag is set by hand, so no Goto statement has to be compiled first.
    target.OpenBlock(statementBegin)->gotoSeen = 1;
    EXPECT_EQ(Statement(u"Variable Integer late"),
              "局所名前空間の中で Goto 文の後に局所変数が定義されています。");
    target.OpenBlock(statementSwitch);
    EXPECT_EQ(Statement(u"Variable Integer inSwitch"),
              "Switch ブロック内で変数を生成しようとしています");
}

TEST_F(VariableTest, DeclarationRefusals) {
    // The refusals come from different parts of the line: the type, the name, the separator
    // between names, and the initialiser, where "1 2" lacks an operator.
    const struct {
        const char16_t* line;
        const char* message;
    } cases[] = {
        {u"Variable void nothing", "void 変数を定義しようとしています。"},
        {u"Variable Integer +", "変数名に不正な文字が使われています。"},
        {u"Variable Integer a b", "変数が , 記号で区切られていません。"},
        {u"Variable Integer y := 1 2", "演算子が指定されていません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.line).GetBuffer());
        EXPECT_EQ(Statement(c.line), c.message);
    }
    EXPECT_EQ(Statement(u"DeclareDef declared : String"), "");
    EXPECT_EQ(Statement(u"Variable Integer declared"),
              "大域変数 'declared' の型が宣言と異なっています。");
}

TEST_F(VariableTest, MembersOfADeclaredClassTakeTheBlocksAccess) {
    EXPECT_EQ(Statement(u"DeclareType Shape As Class"), "");
    // The block is opened by hand: namespaceName names the class its lines add members to, and
    // accessFlags is what each new member's flags start from.
    ZUNCompileBlock* block = target.OpenBlock(statementClass);
    block->namespaceName = u"Shape";
    block->accessFlags = ZUNTypeFlag::Private;
    EXPECT_EQ(Statement(u"Variable Integer width, height := 2"), "");
    ZUNClassInfo* info = target.image.FindClassInfo(u"Shape");
    ASSERT_NE(info, nullptr);
    // memberNames gives the index that memberTypes is read with, so the two lists have to stay in
    // step; a negative index means no such member.
    const int width = info->memberNames.Find(u"width");
    const int height = info->memberNames.Find(u"height");
    ASSERT_GE(width, 0);
    ASSERT_GE(height, 0);
    EXPECT_EQ(info->memberTypes.GetAt(unsigned(width))->flags, ZUNTypeFlag::Private);
    // An initialiser makes the member constant as well: height := 2 gains the Constant flag, width
    // does not.
    EXPECT_EQ(info->memberTypes.GetAt(unsigned(height))->flags,
              ZUNTypeFlag::Private | ZUNTypeFlag::Constant);
    EXPECT_EQ(Statement(u"Variable Integer width"), "width は既に定義されているメンバ変数です。");
}

TEST_F(VariableTest, ConstantsAreNamedValuesOfTheCompiler) {
    // HEIGHT is computed from the WIDTH of the same statement, so each constant must be known
    // before the next value is compiled: 4 * 2 = 8.
    EXPECT_EQ(Statement(u"Constant WIDTH := 4, HEIGHT := WIDTH * 2"), "");
    ASSERT_NE(target.compiler.FindMacroVariable(u"HEIGHT"), nullptr);
    EXPECT_EQ(static_cast<ZUNInteger*>(target.compiler.FindMacroVariable(u"HEIGHT"))->value, 8);
    // The value runs on up to a "," and takes the next name for an operator.
    EXPECT_EQ(Statement(u"Constant DEPTH := 1 SIZE := 2"), "演算子が指定されていません。");
    // A refused statement leaves no constant behind, even though 1 on its own would have been a
    // valid value.
    EXPECT_EQ(target.compiler.FindMacroVariable(u"DEPTH"), nullptr);
    EXPECT_EQ(Statement(u"Constant WIDTH := 5"), "大域定数 'WIDTH' は既に定義されています。");
    EXPECT_NE(Statement(u"Constant BAD := undefinedName"), "");
    EXPECT_EQ(target.compiler.FindMacroVariable(u"BAD"), nullptr);
    EXPECT_EQ(Statement(u"Constant := 3"),
              "Data ブロックの外の Constant 文では、定数名を省略できません。");
    EXPECT_EQ(Statement(u"Constant LENGTH 3"), "定数値を := で結び付けてください。");

    // Within a structure block the constant is stored under the qualified name Box::SIDE. The =
    // form still defines it and merely warns.
    ZUNCompileBlock* block = target.OpenBlock(statementStructure);
    block->namespaceName = u"Box";
    EXPECT_EQ(Statement(u"Constant SIDE = 3"), "");
    EXPECT_NE(target.compiler.FindMacroVariable(u"Box::SIDE"), nullptr);
    EXPECT_EQ(target.compiler.warnings.back().text,
              "定数値の定義に = が使われています。:= を使用してください（推奨）。");
}

TEST_F(VariableTest, DataBlockLinesAreTableElements) {
    // With strict typing on, the integer in a String table draws a warning, but the element is
    // added all the same, as the count of 3 shows.
    target.compiler.options |= optionStrictType;
    EXPECT_EQ(Statement(u"Data names<String>"), "");
    EXPECT_EQ(Statement(u"first := \"one\", := \"two\""), "");
    // Lines of a Data block are read as elements, so Constant is rejected as a reserved word used
    // for a name and adds nothing to the table.
    EXPECT_EQ(Statement(u"Constant := 3"), "予約語がユーザー定義名に指定されています。");
    EXPECT_EQ(Statement(u"odd := 3"), "");
    ASSERT_EQ(target.compiler.warnings.size(), 1u);
    EXPECT_EQ(target.compiler.warnings[0],
              (Report{"Data テーブル要素の型が一致しません", "test.mur", 3}));
    EXPECT_EQ(Statement(u"EndData"), "");
    int index = -1;
    target.image.dataTemplates.GetElementIndexByName(&index, u"names");
    auto* table =
        dynamic_cast<ZUNGlobal*>(target.image.dataTemplates.elements.GetAt(unsigned(index)));
    ASSERT_NE(table, nullptr);
    // These are first, the unnamed "two" and odd: an element without a name still takes a
    // position.
    ASSERT_EQ(table->elements.GetCount(), 3u);
    int first = -1;
    table->GetElementIndexByName(&first, u"first");
    EXPECT_EQ(first, 0);
}

} // namespace

namespace {

// Lines compiled at top level of a module whose globals the test reads back after a run;
// `local` lines inside an open block, where declared names are locals. Typing is loose: the
// test image has no classes for the value types.
struct LocalRunTest : StatementTest {
    // The flag is cleared after the base SetUp, so that nothing done there can set it again.
    void SetUp() override {
        StatementTest::SetUp();
        target.compiler.options &= ~optionStrictType;
    }

    // Compiles the global lines, then the local ones inside one block, links and runs. The answer
    // is the first message from any stage, or empty on success, so a test needs just one
    // comparison.
    std::string RunLines(std::vector<std::u16string> globals, std::vector<std::u16string> local) {
        for (const std::u16string& line : globals)
            if (std::string message = Statement(line); !message.empty())
                return message;
        target.OpenBlock(statementBegin);
        for (const std::u16string& line : local)
            if (std::string message = Statement(line); !message.empty())
                return message;
        // Closes the block opened above, so that no block is left open when the program is linked.
        target.compiler.PopBlock(nullptr);
        if (target.compiler.EndCompile() != 0)
            return "link failed";
        const char* message = RunInNewContext(target.image, context);
        return message ? message : "";
    }

    // Kept in the fixture so that the context still exists while the test reads the globals. As a
    // member of the derived class it is destroyed before the base's target, whose image it ran.
    std::unique_ptr<ZUNContext> context;
};

// x = 2 gives y = 6 and g = 7; 300 stored in an Int8 local becomes 44, which h then takes.
TEST_F(LocalRunTest, LocalsTakeExpressionInitialisersAsAssignments) {
    ASSERT_EQ(
        RunLines({u"Variable Integer g, h"}, {u"Variable Integer x := 2, y := x * 3",
                                              u"Int8 small := 300", u"g := y + 1", u"h := small"}),
        "");
    EXPECT_EQ(IntegerGlobal(target.image, u"g"), 7);
    EXPECT_EQ(IntegerGlobal(target.image, u"h"), 44);
}

TEST_F(LocalRunTest, AConstLocalTakesItsValueOnceAndRefusesAssignments) {
    // The block makes the name a local. It can stay open because this test neither links nor runs
    // the program.
    target.OpenBlock(statementBegin);
    EXPECT_EQ(Statement(u"Variable const Integer fixed := 5"), "");
    EXPECT_NE(Statement(u"fixed := 6"), "");
}

// r starts out holding 5 rather than referring to a named variable, so r + 1 is 6.
TEST_F(LocalRunTest, AReferenceLocalFromAnIntegerIsAnAssignment) {
    ASSERT_EQ(
        RunLines({u"Variable Integer g"}, {u"Variable Reference<Integer> r := 5", u"g := r + 1"}),
        "");
    EXPECT_EQ(IntegerGlobal(target.image, u"g"), 6);
}

} // namespace
namespace {

// EndData closes the table before the assignments, which would otherwise be read as elements.
// Index 1 is the second element, 20; "first" and .second reach 10 and 20 by name.
TEST_F(LocalRunTest, ADataTableIsReadByIndexAndByName) {
    ASSERT_EQ(
        RunLines({u"Variable Integer g, h, k", u"Data nums<Integer>", u"first := 10, second := 20",
                  u"EndData", u"g := nums[1]", u"h := nums[\"first\"]", u"k := nums.second"},
                 {}),
        "");
    EXPECT_EQ(IntegerGlobal(target.image, u"g"), 20);
    EXPECT_EQ(IntegerGlobal(target.image, u"h"), 10);
    EXPECT_EQ(IntegerGlobal(target.image, u"k"), 20);
}

} // namespace
