/*
 * Checks the container of named script variables, whose values and names lie in two parallel lists
 * joined by index. A lookup first turns a name into an index and then fetches the element at it,
 * so the lists must grow, empty and be copied together. Some tests use the C++ methods directly;
 * those on the fixture also go through the script-visible members, which push their answer or
 * return an error text and push nothing.
 */
#include "script/runtime/values/ZUNGlobal.h"

#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"
#include "ScriptValueSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using scripttest::Dump;
using scripttest::Text;

class ZUNGlobalMembers : public scripttest::ScriptValueTest {
protected:
    void SetUp() override {
        ASSERT_EQ(space.AddVariable(u"alpha", new ZUNInteger(1)), 0);
        // A variable may exist without a value. This one shows that the members count and find it
        // all the same.
        ASSERT_EQ(space.AddVariable(u"beta", nullptr), 0);
    }

    ZUNGlobal space;
};

TEST(ZUNGlobal, VariablesAreFoundByNameAndIndex) {
    ZUNGlobal space;
    auto* first = new ZUNInteger(1);
    auto* second = new ZUNInteger(2);
    ASSERT_EQ(space.AddVariable(u"alpha", first), 0);
    ASSERT_EQ(space.AddVariable(u"beta", second), 0);
    // Starts at a value no lookup here should answer, so an index that was never written would
    // show.
    int index = 7;
    EXPECT_EQ(space.GetElementIndexByName(&index, u"beta"), nullptr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(space.GetElementAt(index), second);
    EXPECT_STREQ(space.GetElementIndexByName(&index, u"gamma"), "指標が範囲外です。");
    // A failed lookup by name overwrites the index with -1 and does not leave the 1 found before.
    EXPECT_EQ(index, -1);
    // A numeric index is handed through as it is: 5 is accepted although there are only two
    // variables.
    EXPECT_EQ(space.GetElementIndex(&index, 5), nullptr);
    EXPECT_EQ(index, 5);
    // The type code is that of an array, so code that tests only the code treats this object as
    // one; the type name is what differs.
    EXPECT_EQ(space.typeCode, typeArray);
    EXPECT_EQ(std::u16string(space.GetTypeName()), u"Global");
}

TEST(ZUNGlobal, DeleteAllForgetsVariablesAndNames) {
    ZUNGlobal space;
    ASSERT_EQ(space.AddVariable(u"a", new ZUNInteger), 0);
    ASSERT_EQ(space.AddVariable(u"b", nullptr), 0);
    space.DeleteAll();
    EXPECT_EQ(space.elements.GetCount(), 0u);
    EXPECT_EQ(space.variableNames.GetCount(), 0u);
    int index = 0;
    EXPECT_NE(space.GetElementIndexByName(&index, u"a"), nullptr);
    ASSERT_EQ(space.AddVariable(u"c", new ZUNInteger), 0);
    EXPECT_EQ(space.GetElementIndexByName(&index, u"c"), nullptr);
    // Proves that the names were cleared along with the values. Had "a" and "b" stayed in the name
    // list, "c" would be found at 2 while its value sits at 0.
    EXPECT_EQ(index, 0);
}

TEST(ZUNGlobal, OperatorsAreUndefined) {
    ZUNGlobal space;
    ZUNInteger operand(1);
    int result = 0;
    EXPECT_STREQ(space.Move(nullptr, &operand), "定義されていない代入操作です。");
    EXPECT_STREQ(space.UnaryOperate(nullptr, unaryNegate), "定義されていない単項演算子です。");
    EXPECT_STREQ(space.Operate(nullptr, binaryAdd, &operand), "定義されていない演算操作です。");
    EXPECT_STREQ(space.Compare(nullptr, &result, compareEqual, &operand),
                 "定義されていない比較操作です。");
}

// An index outside 0 to 1 is no error on either side: the call succeeds and pushes an empty
// string.
TEST_F(ZUNGlobalMembers, GetTagNameAnswersTheNameOrAnEmptyString) {
    struct Case {
        std::int64_t index;
        std::u16string name;
    } cases[] = {{0, u"alpha"}, {1, u"beta"}, {2, u""}, {-1, u""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(Call(space, u"GetTagName", {new ZUNInteger(c.index)}), nullptr);
        ASSERT_EQ(pushed, 1u);
        auto* name = dynamic_cast<ZUNString*>(result.get());
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(Text(name->text), c.name);
    }
}

// IsEmpty asks whether the name is unknown, not whether the variable lacks a value: "beta" holds
// nothing and still answers 0, which is false, while -1 is true. Names are case-sensitive, so
// "Beta" is unknown.
TEST_F(ZUNGlobalMembers, IsEmptyAndGetLengthAnswerIntegers) {
    struct Case {
        const char16_t* member;
        ZUNObject* argument;
        std::int64_t answer;
    } cases[] = {{u"IsEmpty", new ZUNString(u"beta"), 0},
                 {u"IsEmpty", new ZUNString(u"Beta"), -1},
                 {u"IsEmpty", new ZUNString(u""), -1},
                 {u"GetLength", nullptr, 2}};
    for (const Case& c : cases) {
        // Five characters are enough to tell the members apart, and both names are longer than
        // that, so the range stays inside the literal.
        SCOPED_TRACE(std::string(c.member, c.member + 5));
        // GetLength needs the overload without arguments, since a list holding a null pointer
        // would still count as one argument.
        ASSERT_EQ(c.argument ? Call(space, c.member, {c.argument}) : Call(space, c.member),
                  nullptr);
        ASSERT_EQ(pushed, 1u);
        auto* answer = dynamic_cast<ZUNInteger*>(result.get());
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->value, c.answer);
    }
}

TEST_F(ZUNGlobalMembers, MembersPassOnTheArgumentCheckersTexts) {
    EXPECT_STREQ(Call(space, u"GetTagName"), "関数の引数の数が一致しません。");
    EXPECT_STREQ(Call(space, u"IsEmpty", {new ZUNString(u"a"), new ZUNString(u"b")}),
                 "関数の引数の数が一致しません。");
    EXPECT_STREQ(Call(space, u"GetTagName", {new ZUNArray}),
                 "整数型引数に不正な型のオブジェクトが渡されました。");
    EXPECT_EQ(pushed, 0u);
    int function = 9;
    // Member names are case-sensitive as well. A failed query leaves the caller's index untouched,
    // as the 9 below shows, unlike the failed variable lookup that writes -1.
    EXPECT_STREQ(space.QueryMemberFunction(&context, &function, u"getlength"),
                 "定義されていない関数の呼び出しです。");
    EXPECT_EQ(function, 9);
    EXPECT_STREQ(CallIndex(space, 3), "定義されていない関数の呼び出しです。");
}

TEST_F(ZUNGlobalMembers, DuplicateCopiesVariablesAndNames) {
    auto* referred = new ZUNInteger(5);
    ASSERT_EQ(space.AddVariable(u"ref", new ZUNReference(referred)), 0);
    std::unique_ptr<ZUNGlobal> copy(dynamic_cast<ZUNGlobal*>(space.Duplicate()));
    ASSERT_NE(copy, nullptr);
    int index = -1;
    ASSERT_EQ(copy->GetElementIndexByName(&index, u"alpha"), nullptr);
    // The copy holds its own Integer with the same value 1, so changing a variable in one space
    // does not affect the other.
    EXPECT_NE(copy->GetElementAt(index), space.GetElementAt(index));
    EXPECT_EQ(dynamic_cast<ZUNInteger*>(copy->GetElementAt(index))->value, 1);
    ASSERT_EQ(copy->GetElementIndexByName(&index, u"ref"), nullptr);
    // Duplicating a reference copies only the link: both spaces refer to the same Integer.
    EXPECT_EQ(static_cast<ZUNReference*>(copy->GetElementAt(index))->referent, referred);
    EXPECT_NE(copy->variableNames.GetName(0), space.variableNames.GetName(0));
    // Destroying the copy must leave the referent alive, because a reference does not own it and
    // the test deletes it on the next line.
    copy.reset();
    delete referred;
}

// The stored text depends on the two variables from SetUp, so changing their names, order or
// values means changing the fixture file too.
TEST_F(ZUNGlobalMembers, DumpListsEveryVariableByName) {
    EXPECT_EQ(Dump(space, &context), scripttest::Fixture("global-dump.txt"));
}

} // namespace
