// Calls compiled from source and run: arguments left out take their defaults, and a name
// with no prototype is found by the machine at run time.
#include "FunctionCallTestSupport.h"
#include "script/ScriptAssembler.h"
#include "script/runtime/machine/ZUNProgramFunctions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using calltest::IntegerConstant;
using scripttest::IntegerOf;

class FunctionCallRun : public calltest::CallTest {
protected:
    // The functions' code, in a module of its own: f(a, b) is a * 10 + b, twice(n) is 2 n.
    void LinkFunctions() {
        ZUNExecutionImage library;
        scripttest::ScriptAssembler assembler(&library);
        // Arguments are loaded by name and combined on the operand stack, so f(3, 4) makes 3 * 10
        // = 30 and then 30 + 4 = 34. The factor of ten keeps the two arguments apart in the
        // result: swapping them would give 43.
        ASSERT_TRUE(assembler.Assemble(R"(
f:      obj.enter f( Integer a, Integer b )
        obj.load stack.a
        obj.load 10
        obj.operate.mul.pop
        obj.load stack.b
        obj.operate.add.pop
        obj.return 0
twice:  obj.enter twice( Integer n )
        obj.load stack.n
        obj.load 2
        obj.operate.mul.pop
        obj.return 0
)")) << assembler.Error();
        ASSERT_EQ(library.AddFunction(u"f", assembler.Label("f"), 0), nullptr);
        ASSERT_EQ(library.AddFunction(u"twice", assembler.Label("twice"), 0), nullptr);
        // The library image is local to this method, so the tests depend on what Link brings into
        // target.image.
        ASSERT_EQ(target.image.Link(&library, linkSharedClasses), nullptr);
    }

    // Each global takes the value of its expression.
    void CompileStores(std::initializer_list<std::pair<const char16_t*, const char16_t*>> stores) {
        compiler.BeginCompile(&target.image, "m");
        // A call by name needs loose typing; under optionStrictType a name with no prototype is
        // refused.
        compiler.options &= ~optionStrictType;
        for (const auto& [name, expression] : stores) {
            SCOPED_TRACE(EString(expression).GetBuffer());
            ZUNSourceStream left = compilertest::SourceOf(name);
            ZUNSourceStream right = compilertest::SourceOf(expression);
            ZUNExpressionValue destination, result;
            // The destination is parsed first so that it lies below the value when the store is
            // written. What the store leaves on top is freed before the next pair.
            ASSERT_EQ(compiler.ParseExpression(&destination, &left, 0, nullptr), nullptr);
            ASSERT_EQ(compiler.ParseExpression(&result, &right, 0, nullptr), nullptr);
            compiler.codegen.EmitStore(kPlainStore);
            compiler.codegen.EmitFreeTop();
        }
        ASSERT_EQ(compiler.EndCompile(), 0);
        ASSERT_EQ(compiler.errorCount, 0);
    }

    std::int64_t Global(const char16_t* name) {
        return compilertest::IntegerValue(compilertest::ReadGlobal(target.image, name));
    }

    static constexpr std::uint8_t kPlainStore = 255;
    std::unique_ptr<ZUNContext> context;
};

TEST_F(FunctionCallRun, LeftOutArgumentsTakeTheirDefaults) {
    Declare(u"f", {{IntegerOf(), IntegerConstant(1)}, {IntegerOf(), IntegerConstant(2)}}, 0,
            IntegerOf());
    LinkFunctions();
    for (const char16_t* name : {u"a", u"b", u"c", u"d"})
        target.image.globalTemplates.AddVariable(name, new ZUNInteger);
    // f(3) fills b with 2 and gives 32; f(, 5) fills a with 1 and gives 15. In f(f()) the inner
    // call takes both defaults and gives 12, and the outer one makes 12 * 10 + 2 = 122.
    CompileStores({{u"a", u"f(3, 4)"}, {u"b", u"f(3)"}, {u"c", u"f(, 5)"}, {u"d", u"f(f())"}});
    ASSERT_EQ(compilertest::RunInNewContext(target.image, context), nullptr);
    EXPECT_EQ(Global(u"a"), 34);
    EXPECT_EQ(Global(u"b"), 32);
    EXPECT_EQ(Global(u"c"), 15);
    EXPECT_EQ(Global(u"d"), 122);
}

TEST_F(FunctionCallRun, ANameWithoutPrototypeIsFoundAtRunTime) {
    LinkFunctions();
    // Nothing is declared here, so the compiler has just the name to go by. The order of the pairs
    // matters: y reads the 42 that x has received and doubles it to 84.
    CompileStores({{u"x", u"twice(21)"}, {u"y", u"global.twice(x)"}});
    ASSERT_EQ(compilertest::RunInNewContext(target.image, context), nullptr);
    EXPECT_EQ(Global(u"x"), 42);
    EXPECT_EQ(Global(u"y"), 84);
}

// A function the program registers by name: its first argument tripled.
const char* Triple(ZUNContext* context, EPtrArray* arguments) {
    const std::int64_t n = compilertest::IntegerValue(static_cast<ZUNObject*>(arguments->GetAt(0)));
    return context->PushResult(new ZUNInteger(n * 3));
}

TEST_F(FunctionCallRun, AFunctionTheProgramRegistersIsCalledByName) {
    // The name is registered with the prefix zun_, while the source calls it without.
    RegisterProgramFunction("zun_Triple", &Triple);
    CompileStores({{u"x", u"Triple(14)"}});
    ASSERT_EQ(compilertest::RunInNewContext(target.image, context), nullptr);
    EXPECT_EQ(Global(u"x"), 42);
    // The registration is not held by the fixture, so the entry is set back to null for the tests
    // that follow.
    RegisterProgramFunction("zun_Triple", nullptr);
}

} // namespace
