/*
 * Checks how the compiler turns a variable's name into an index, a type and a recorded code
 * position. FindGlobalVariable, FindDataVariable and FindLocalVariable are called directly, on an
 * image filled by hand or on blocks opened by hand. An index of zero or more means found and -1
 * means not found, while an optional ZUNExpressionValue receives the type. Global and data lookups
 * also leave the given position in the target, so expected positions build up over the calls of a
 * test.
 */
#include "CompilerTestSupport.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/values/ZUNGlobal.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using compilertest::CompileTarget;
using compilertest::RecordingCompiler;
using compilertest::ScopedCompiler;
using compilertest::TypeText;

class VariableLookupTest : public ::testing::Test {
protected:
    VariableLookupTest() {
        // The order of these calls fixes the indices the tests expect: a 0, b 1, C::x 2, N::x 3,
        // C::y 4 and s 5. A new name has to go after s, or the numbers below shift.
        for (const char16_t* name : {u"a", u"b", u"C::x", u"N::x", u"C::y"})
            image.globalTemplates.AddVariable(name, new ZUNInteger);
        image.globalTemplates.AddVariable(u"s", new ZUNString);
        compiler.BeginCompile(&image, "m");
    }

    ZUNExecutionImageCompiler image;
    ScopedCompiler compiler;
};

TEST_F(VariableLookupTest, AGlobalIsRecordedForTheLinkOrInTheTargetItself) {
    ZUNExpressionValue value;
    // Starts the value as a register operand, to show that the lookup replaces that state and not
    // just the type.
    value.SetRegister(1);
    EXPECT_EQ(5, compiler.FindGlobalVariable(u"s", 40, &value));
    EXPECT_EQ("String", TypeText(value));
    EXPECT_FALSE(value.IsInRegister());
    EXPECT_EQ((ZUNPositionMap{{u"s", {40}}}), compiler.codegen.target->globalReferences);
    // With the image itself as target, the position joins globalPositions without a name; with a
    // separate target it was filed under the name.
    compiler.codegen.target = &image;
    EXPECT_EQ(1, compiler.FindGlobalVariable(u"b", 48, nullptr));
    EXPECT_EQ((ZUNPositionList{48}), image.globalPositions);
    EXPECT_EQ(-1, compiler.FindGlobalVariable(u"nothing", 56, &value));
}

TEST_F(VariableLookupTest, ADeclaredGlobalAnswersZeroWithItsDeclaredType) {
    // A name in globalReferences without a template is declared but has no index yet. The answer 0
    // is also the index of a, so the test checks the type and the recorded name as well.
    image.globalReferences[u"later"] = {};
    ZUNTypeInfo declared;
    declared.SetPrototype(new ZUNInteger(0, ZUNIntegerMask::Uint16));
    compiler.declaredVariableTypes.emplace(u"later", declared);
    image.globalReferences[u"untyped"] = {};
    ZUNExpressionValue value;
    EXPECT_EQ(0, compiler.FindGlobalVariable(u"later", 12, &value));
    EXPECT_EQ("uint16", TypeText(value));
    EXPECT_EQ(0, compiler.FindGlobalVariable(u"untyped", 20, &value));
    EXPECT_TRUE(value.IsUntypedReference());
    EXPECT_EQ((ZUNPositionMap{{u"later", {12}}, {u"untyped", {20}}}),
              compiler.codegen.target->globalReferences);
}

// In N and C, x finds N::x (3) before C::x (2), and y falls through to C::y (4) as there is no
// N::y. With an empty namespace the class does not help either, so y gives -1 there.
TEST_F(VariableLookupTest, RetriesGoThroughTheNamespaceThenTheClass) {
    const struct {
        const char16_t* space;
        const char16_t* className;
        const char16_t* name;
        int index;
    } cases[] = {
        {u"N", u"C", u"x", 3},     {u"N", u"C", u"y", 4}, {u"", u"C", u"y", -1},
        {u"N", u"C", u"C::q", -1}, {u"N", u"C", u"a", 0}, {u"M", u"", u"y", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.name).GetBuffer());
        compiler.space = c.space;
        compiler.className = c.className;
        EXPECT_EQ(c.index, compiler.FindGlobalVariable(c.name, 0, nullptr));
    }
}

TEST_F(VariableLookupTest, DataBlocksAreStructuresOfTheGlobalClass) {
    auto* block = new ZUNGlobal;
    block->SetDefaultElement(new ZUNString);
    image.dataTemplates.AddVariable(u"table", block);
    image.dataTemplates.AddVariable(u"plain", new ZUNInteger);
    ZUNExpressionValue value;
    EXPECT_EQ(0, compiler.FindDataVariable(u"table", 8, &value));
    EXPECT_TRUE(value.IsUntypedReference()) << "no Global class yet";
    auto* dataClass = new ZUNClassInfo;
    dataClass->fullName = u"Global";
    image.AddClassInfo(dataClass);
    // The same name is looked up again once the class exists: the index stays 0, the type becomes
    // the structure, and 16 joins 8 in the name's position list.
    EXPECT_EQ(0, compiler.FindDataVariable(u"table", 16, &value));
    EXPECT_EQ(dataClass, value.GetClassInfo());
    ZUNObject* element = static_cast<ZUNArray*>(value.prototype)->defaultElement;
    ASSERT_NE(nullptr, element);
    EXPECT_EQ(typeString, element->typeCode);
    EXPECT_EQ(1, compiler.FindDataVariable(u"plain", 24, &value));
    EXPECT_EQ("Integer", TypeText(value));
    EXPECT_EQ((ZUNPositionMap{{u"plain", {24}}, {u"table", {8, 16}}}),
              compiler.codegen.target->dataReferences);
    EXPECT_EQ(-1, compiler.FindDataVariable(u"a", 32, &value)) << "globals are not data";
}

// Locals of blocks inside a function number after those of the blocks around them.
TEST(LocalVariableLookup, NestedLocalsCountTheEnclosingBlocksUpToTheFunction) {
    CompileTarget target;
    // This block lies outside the function, so its local must stay unreachable from within: the
    // search ends at the function.
    ZUNCompileBlock* outside = target.OpenBlock(statementBegin);
    target.compiler.AddLocalVariable(outside, u"hidden", new ZUNTypeInfo);
    target.OpenFunction(true,
                        {{u"a", new ZUNInteger}, {u"b", new ZUNReal}, {u"c", new ZUNInteger}});
    ZUNCompileBlock* ifBlock = target.OpenBlock(statementIf);
    auto* x = new ZUNTypeInfo;
    x->SetPrototype(new ZUNInteger(0, ZUNIntegerMask::Uint8));
    target.compiler.AddLocalVariable(ifBlock, u"x", x);
    auto* y = new ZUNTypeInfo;
    y->SetPrototype(new ZUNReal);
    target.compiler.AddLocalVariable(ifBlock, u"y", y);
    ZUNCompileBlock* inner = target.OpenBlock(statementBegin);
    auto* z = new ZUNTypeInfo;
    z->SetPrototype(new ZUNInteger);
    target.compiler.AddLocalVariable(inner, u"z", z);
    // The three arguments take 0 to 2, the If block's x and y follow at 3 and 4, and z in the
    // inner block is 3 + 2 + 0 = 5.
    const struct {
        const char16_t* name;
        int index;
    } cases[] = {{u"a", 0}, {u"c", 2},       {u"x", 3},       {u"y", 4},
                 {u"z", 5}, {u"hidden", -1}, {u"nothing", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.name).GetBuffer());
        EXPECT_EQ(c.index, target.compiler.FindLocalVariable(c.name, nullptr));
    }
    ZUNExpressionValue value;
    ASSERT_EQ(3, target.compiler.FindLocalVariable(u"x", &value));
    EXPECT_EQ("uint8", TypeText(value));
    EXPECT_NE(x->prototype, value.prototype) << "the descriptor owns a copy";
    EXPECT_TRUE(value.hasAddress);
    EXPECT_EQ(x->displacement, value.displacement);
}

// The inner v is the first local after two arguments, hence 2; the argument v would have answered
// 1 with type Integer.
TEST(LocalVariableLookup, AnInnerLocalHidesAnOuterOneOfTheSameName) {
    CompileTarget target;
    target.OpenFunction(false, {{u"a", new ZUNInteger}, {u"v", new ZUNInteger}});
    ZUNCompileBlock* ifBlock = target.OpenBlock(statementIf);
    auto* v = new ZUNTypeInfo;
    v->SetPrototype(new ZUNString);
    target.compiler.AddLocalVariable(ifBlock, u"v", v);
    ZUNExpressionValue value;
    EXPECT_EQ(2, target.compiler.FindLocalVariable(u"v", &value));
    EXPECT_EQ("String", TypeText(value));
}

} // namespace
