#include "script/runtime/ZUNGlobal.h"

#include "script/runtime/ZUNInteger.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ZUNGlobal, VariablesAreFoundByNameAndIndex) {
    ZUNGlobal space;
    auto* first = new ZUNInteger(1);
    auto* second = new ZUNInteger(2);
    ASSERT_EQ(space.AddVariable(u"alpha", first), 0);
    ASSERT_EQ(space.AddVariable(u"beta", second), 0);
    int index = 7;
    EXPECT_EQ(space.GetElementIndexByName(&index, u"beta"), nullptr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(space.GetElementAt(index), second);
    EXPECT_STREQ(space.GetElementIndexByName(&index, u"gamma"), "指標が範囲外です。");
    EXPECT_EQ(index, -1);
    EXPECT_EQ(space.GetElementIndex(&index, 5), nullptr);
    EXPECT_EQ(index, 5);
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

} // namespace
