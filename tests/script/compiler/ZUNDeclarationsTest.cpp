// Declarable names and the statements that declare names ahead of their definition.
#include "CompilerTestSupport.h"

#include "script/runtime/values/ZUNGlobal.h"
#include "script/runtime/program/ZUNStructure.h"

#include <gtest/gtest.h>

#include <string>

using namespace compilertest;

namespace {

// The test framework builds a new fixture for each test, so names declared in one do not reach the
// next. Within a test the statements share one compiler and their order matters.
struct DeclarationTest : StatementTest {
    bool IsTypeName(const char16_t* name) { return target.compiler.typeNames.Find(name) >= 0; }

    // An undeclared name gives an empty text, so comparing with IntegerText also fails when the
    // declaration is missing.
    std::string DeclaredType(const char16_t* name) {
        const auto found = target.compiler.declaredVariableTypes.find(name);
        return found == target.compiler.declaredVariableTypes.end() ? "" : TypeText(found->second);
    }

    // The expected text comes from the same TypeText as the actual one, which keeps the tests free
    // of how a type is printed.
    static std::string IntegerText() {
        ZUNTypeInfo integer;
        integer.SetPrototype(new ZUNInteger);
        return TypeText(integer);
    }
};

TEST_F(DeclarationTest, UserNameRules) {
    // A null message marks an acceptable name. Letter case counts for the operator, since mod is
    // refused and Mod is not. An @ inside a name is allowed, as at@mark shows, while @If is
    // refused for being a macro name.
    const struct {
        const char16_t* name;
        const char* message;
    } cases[] = {
        {u"", "内部エラー：無名シンボルです。"},
        {u"1st", "数値シンボルがユーザー定義名として使用されています。"},
        {u"a-b", "ユーザー定義名に使用できない文字が使用されています。"},
        {u"Variable", "予約語がユーザー定義名に指定されています。"},
        {u"@If", "予約マクロ名がユーザー定義名に指定されています。"},
        {u"global", "予約語がユーザー定義名に指定されています。"},
        {u"mod", "演算子がユーザー定義名に使用されています。"},
        {u"Int32", "予約語がユーザー定義名に指定されています。"},
        {u"Mod", nullptr},
        {u"outer::inner", nullptr},
        {u"at@mark", nullptr},
        {u"変数名", nullptr},
    };
    for (const auto& c : cases) {
        // The first row has an empty name, for which GetBuffer may answer null, and the trace
        // needs a text.
        SCOPED_TRACE(EString(c.name).GetBuffer() ? EString(c.name).GetBuffer() : "");
        const char* message = target.compiler.CheckUserName(c.name);
        // EXPECT_STREQ compares contents and takes two null pointers as equal, so accepted and
        // refused names fit one table.
        EXPECT_STREQ(message, c.message);
    }
}

TEST_F(DeclarationTest, DeclareTypeEntersNamesAndClassInfosOnlyWithAs) {
    // A comma after the last name is accepted. Both names become type names, but the class info
    // comes with As Class, so Point has none.
    EXPECT_EQ(Statement(u"DeclareType Shape As Class, Point,"), "");
    EXPECT_TRUE(IsTypeName(u"Shape"));
    EXPECT_TRUE(IsTypeName(u"Point"));
    EXPECT_NE(target.image.FindClassInfo(u"Shape"), nullptr);
    EXPECT_EQ(target.image.FindClassInfo(u"Point"), nullptr);

    EXPECT_EQ(Statement(u"DeclareType Odd As Thing"), "型宣言の書式が不正です。");
    // The name is entered before the word after As is checked, so it stays known although the
    // statement was refused.
    EXPECT_TRUE(IsTypeName(u"Odd"));
    EXPECT_EQ(Statement(u"DeclareType A B"), "型名が , 記号で区切られていません。");
    EXPECT_EQ(Statement(u"DeclareType +"), "型名に不正な文字が使われています。");
}

TEST_F(DeclarationTest, DeclareDefRecordsTypesAndLinkNames) {
    EXPECT_EQ(Statement(u"DeclareDef count : Integer, name : String,"), "");
    EXPECT_EQ(DeclaredType(u"count"), IntegerText());
    // The link name is recorded in the image and in the image compiler as well, and both are
    // checked.
    EXPECT_EQ(target.image.globalReferences.count(u"name"), 1u);
    EXPECT_EQ(target.compiler.imageCompiler.globalReferences.count(u"name"), 1u);

    // Repeating a declaration with the same type is harmless; the next line shows that another
    // type is refused.
    EXPECT_EQ(Statement(u"DeclareDef count : Integer"), "");
    EXPECT_EQ(Statement(u"DeclareDef count : String"), "count が二重に定義されています。");
    EXPECT_EQ(Statement(u"DeclareDef a b"), "変数名が , 記号で区切られていません。");
    EXPECT_EQ(Statement(u"DeclareDef 9lives"),
              "数値シンボルがユーザー定義名として使用されています。");
}

TEST_F(DeclarationTest, DeclareDefDataTableNeedsTheGlobalClass) {
    // The reference is entered even though the statement is refused for want of the Global class.
    // After the DeclareType below, the next declaration gets as far as its missing > and the last
    // one is accepted. The word Data counts in lower, mixed and upper case.
    EXPECT_EQ(Statement(u"DeclareDef data table<Integer>"),
              "Data 型の利用には Global 型の宣言が必要です");
    EXPECT_EQ(target.image.dataReferences.count(u"table"), 1u);
    EXPECT_EQ(Statement(u"DeclareType Global As Class"), "");
    EXPECT_EQ(Statement(u"DeclareDef Data table<Integer"),
              "Data テーブル要素型の指定が '>' 記号で閉じられていません。");
    EXPECT_EQ(Statement(u"DeclareDef DATA other<Integer>"), "");
    const auto found = target.compiler.declaredVariableTypes.find(u"other");
    ASSERT_NE(found, target.compiler.declaredVariableTypes.end());
    // The table's type is a structure whose defaultElement stands for the element type given in
    // the angle brackets. The cast gives null for another kind of object, which the assertion
    // stops at.
    auto* structure = dynamic_cast<ZUNStructure*>(found->second.prototype);
    ASSERT_NE(structure, nullptr);
    ASSERT_NE(structure->defaultElement, nullptr);
    EXPECT_EQ(structure->defaultElement->typeCode, typeInteger);
}

TEST_F(DeclarationTest, RepeatedExternDefKeepsTheFirstTypeAndRefusesAnother) {
    EXPECT_EQ(Statement(u"ExternDef shared : Integer, other"), "");
    EXPECT_GE(target.compiler.externNames.Find(u"shared"), 0);
    EXPECT_GE(target.compiler.externNames.Find(u"other"), 0);
    EXPECT_EQ(Statement(u"ExternDef shared : Integer"), "");
    EXPECT_EQ(Statement(u"ExternDef shared : String"), "shared が二重に定義されています。");
    // The refused String declaration must not have replaced the first type.
    EXPECT_EQ(DeclaredType(u"shared"), IntegerText());
}

TEST_F(DeclarationTest, TypeDefQualifiesInsideANamespaceAndRefusesTakenNames) {
    ZUNCompileBlock* block = target.OpenBlock(statementStructure);
    // The namespace is set by hand on the open block. Names defined inside it are stored
    // qualified, so Size becomes Shape::Size in both typeDefs and typeNames, and the message for a
    // repeated name uses that form too.
    block->namespaceName = u"Shape";
    EXPECT_EQ(Statement(u"TypeDef Size := Int32"), "");
    EXPECT_EQ(target.compiler.typeDefs.count(u"Shape::Size"), 1u);
    EXPECT_TRUE(IsTypeName(u"Shape::Size"));
    EXPECT_EQ(Statement(u"TypeDef Size := Int16"), "'Shape::Size' は既に定義されています。");

    // The block has to go before the next lines, or their names would be qualified with Shape.
    target.compiler.PopBlock(nullptr);
    EXPECT_EQ(Statement(u"TypeDef Width Int32"), "TypeDef で := 記号が見つかりません。");
    // A name that was merely declared as a type already counts as taken for TypeDef.
    EXPECT_EQ(Statement(u"DeclareType Later"), "");
    EXPECT_EQ(Statement(u"TypeDef Later := Int32"), "'Later' は既に定義されています。");
}

} // namespace

namespace {

ZUNObject* DataTemplate(CompileTarget& target, const char16_t* name) {
    // The index stays at -1 unless the name is found, and the helper then answers null.
    int index = -1;
    target.image.dataTemplates.GetElementIndexByName(&index, name);
    return index < 0 ? nullptr : target.image.dataTemplates.elements.GetAt(unsigned(index));
}

TEST_F(DeclarationTest, DataDeclaresAVariableOrOpensATableBlock) {
    // With a type after the colon, Data makes a single variable and opens nothing. The form with
    // angle brackets further down opens a block that lasts until EndData.
    EXPECT_EQ(Statement(u"Data limit : Integer"), "");
    ASSERT_NE(DataTemplate(target, u"limit"), nullptr);
    EXPECT_EQ(DataTemplate(target, u"limit")->typeCode, typeInteger);
    EXPECT_EQ(target.compiler.blockKind, ZUN_NO_BLOCK);

    EXPECT_EQ(Statement(u"Data names<String>"), "");
    auto* table = dynamic_cast<ZUNGlobal*>(DataTemplate(target, u"names"));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->defaultElement, nullptr);
    EXPECT_EQ(table->defaultElement->typeCode, typeString);
    EXPECT_EQ(target.compiler.blockKind, statementData);
    EXPECT_EQ(target.compiler.imageCompiler.dataReferences.count(u"names"), 1u);
    EXPECT_EQ(Statement(u"EndData"), "");
    EXPECT_EQ(target.compiler.blockKind, ZUN_NO_BLOCK);
}

TEST_F(DeclarationTest, DataAndEndDataMessages) {
    // The rows share one target. The last, a lone EndData, is refused because none of the refused
    // Data lines before it left a Data block open.
    const struct {
        const char16_t* line;
        const char* message;
    } cases[] = {
        {u"Data +", "定数テーブル名に不正な文字が使用されています。"},
        {u"Data 7up", "数値シンボルがユーザー定義名として使用されています。"},
        {u"Data If", "予約語がユーザー定義名に指定されています。"},
        {u"Data table = 1", "Data 文に不正なトークン '=' が記述されています。"},
        {u"Data table : void", "void 変数が定義されています。"},
        {u"Data table<Integer", "Data テーブル要素型が '>' で閉じられていません。"},
        {u"EndData", "EndData 文が Data 文と対応していません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.line).GetBuffer());
        EXPECT_EQ(Statement(c.line), c.message);
    }
    EXPECT_EQ(Statement(u"Data taken : Integer"), "");
    EXPECT_EQ(Statement(u"Data taken"), "定数テーブル名 'taken' は既に定義されています。");
    // A declaration ahead of the definition fixes the type, so defining the same name as a String
    // is refused.
    EXPECT_EQ(Statement(u"DeclareDef Data declared : Integer"), "");
    EXPECT_EQ(Statement(u"Data declared : String"),
              "大域変数 'declared' の型が宣言と異なっています。");
}

TEST_F(DeclarationTest, DataInsideAFunctionIsRefusedAndStaysOpen) {
    target.OpenFunction(false);
    // The refused Data still opens its block, so the EndData that follows finds its partner and
    // gives the function back as the current block, with no second message.
    EXPECT_EQ(Statement(u"Data inner"), "Data 構文が他の制御ブロックの中に記述されています。");
    EXPECT_EQ(target.compiler.blockKind, statementData);
    EXPECT_EQ(Statement(u"EndData"), "");
    EXPECT_EQ(target.compiler.blockKind, statementFunction);
}

} // namespace
