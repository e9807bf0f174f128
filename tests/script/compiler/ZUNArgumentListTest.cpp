// Argument lists: omitted arguments, defaults, variadic extras and the refusals, shown by
// the code a call of a declared function writes and by the descriptors the list gives.
#include "FunctionCallTestSupport.h"

#include <gtest/gtest.h>

namespace {

using calltest::IntegerConstant;
using compilertest::SourceOf;
using compilertest::TypeText;
using scripttest::IntegerOf;

using Lines = std::vector<std::string>;

const std::string kOmittedWithoutDefault = "デフォルト値の無い引数を省略しています。";

class ArgumentListTest : public calltest::CallTest {
protected:
    ArgumentListTest() {
        // f(a, b = 2, c = 3), g(a = 7): every omitted argument shows as its default.
        Declare(
            u"f",
            {{IntegerOf()}, {IntegerOf(), IntegerConstant(2)}, {IntegerOf(), IntegerConstant(3)}});
        Declare(u"g", {{IntegerOf(), IntegerConstant(7)}});
    }

    static Lines Loads(std::initializer_list<int> values, int count) {
        Lines lines;
        for (int value : values) {
            lines.push_back("obj.load " + std::to_string(value));
            lines.push_back("obj.duplicate");
        }
        lines.push_back("obj.ex.call #00000000," + std::to_string(count));
        return lines;
    }

    // The list after "(" read straight against the prototype.
    const char* ReadList(const std::u16string& text, ZUNPrototypeInfo* prototype,
                         std::vector<ZUNExpressionValue>* arguments) {
        ZUNSourceStream source = SourceOf(text);
        return compiler.ParseArgumentList(arguments, prototype, &source);
    }
};

TEST_F(ArgumentListTest, OmittedAndMissingArgumentsTakeTheirDefaults) {
    const struct {
        const char16_t* text;
        Lines lines;
    } cases[] = {
        {u"f(1)", Loads({1, 2, 3}, 3)},
        {u"f(1,)", Loads({1, 2, 3}, 3)},
        {u"f(1,,5)", Loads({1, 2, 5}, 3)},
        {u"f(1,,)", Loads({1, 2, 3}, 3)},
        {u"f( 4 , 5 , 6 )", Loads({4, 5, 6}, 3)},
        {u"g()", Loads({7}, 1)},
        // A comma alone leaves out one argument.
        {u"g(,)", Loads({7}, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        EXPECT_EQ(Parse(c.text), c.lines);
        EXPECT_EQ(message, "");
    }
}

TEST_F(ArgumentListTest, RefusedListsWriteNoCodeOfTheCall) {
    const struct {
        const char16_t* text;
        std::string message;
    } cases[] = {
        // Too short with no default: refused by the reading for the types.
        {u"f()", "f 関数の引数が適合しません。"},
        {u"f(1,2,3,4)", "f 関数の引数が適合しません。"},
        // A parameter without a default left out.
        {u"f(,)", kOmittedWithoutDefault},
        {u"f(,2)", kOmittedWithoutDefault},
        {u"f(1", "関数の引数が、, 記号で区切られていません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        EXPECT_EQ(Parse(c.text), Lines{});
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(ArgumentListTest, AVoidArgumentIsRefused) {
    Declare(u"nothing", {});
    Parse(u"g(nothing())");
    EXPECT_EQ(message, "関数の引数として void データを渡しています。");
}

TEST_F(ArgumentListTest, ArgumentsPastTheParametersAreRefusedUnlessVariadic) {
    ZUNPrototypeInfo* fixed = compiler.prototypes[u"g"].get();
    std::vector<ZUNExpressionValue> arguments;
    EXPECT_STREQ(ReadList(u"1, 2)", fixed, &arguments), "引数の数が多すぎます。");

    ZUNPrototypeInfo* variadic = Declare(u"v", {{IntegerOf()}}, ZUNFunctionFlag::VariableArguments);
    ASSERT_EQ(ReadList(u"1, \"s\", 2.5)", variadic, &arguments), nullptr);
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(TypeText(arguments[0]), "Integer");
    // Extra arguments keep their own types.
    EXPECT_EQ(TypeText(arguments[1]), "String");
    EXPECT_EQ(TypeText(arguments[2]), "Real");
}

TEST_F(ArgumentListTest, WithoutAPrototypeALeftOutArgumentIsAnEmptyReference) {
    std::vector<ZUNExpressionValue> arguments;
    const std::uint32_t start = compiler.codegen.target->GetCodeLength();
    ASSERT_EQ(ReadList(u",1)", nullptr, &arguments), nullptr);
    compiler.codegen.target->FinishCode();
    EXPECT_EQ(compilertest::ListCode(*compiler.codegen.target, start),
              (Lines{"obj.load Reference", "obj.load 1"}));
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_TRUE(arguments[0].IsUntypedReference());
    EXPECT_EQ(TypeText(arguments[1]), "Integer");
}

} // namespace
