// Classes declared in source, compiled and run: what the run leaves in the globals.
#include "script/compiler/ProgramRunSupport.h"
#include "script/runtime/ZUNReference.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using compilertest::CompileTarget;

using compilertest::IntegerValue;

class ClassRunTest : public ::testing::Test {
protected:
    // Compiles the text with the globals named and runs it; the errors reported, if any.
    void CompileAndRun(const std::u16string& text, std::vector<std::u16string> globals) {
        target = std::make_unique<CompileTarget>(globals);
        target->compiler.options &= ~optionStrictType;
        ASSERT_EQ(target->Compile(u"Option loose type\n" + text), 0);
        for (const auto& r : target->compiler.errors)
            ADD_FAILURE() << r;
        ASSERT_EQ(compilertest::RunInNewContext(target->image, context), nullptr);
    }

    std::int64_t Global(const char16_t* name) {
        return IntegerValue(compilertest::ReadGlobal(target->image, name));
    }

    std::unique_ptr<CompileTarget> target;
    std::unique_ptr<ZUNContext> context;
};

TEST_F(ClassRunTest, AnObjectClassIsConstructedWhenDeclared) {
    CompileAndRun(u"Class Counter\n"
                  u"Public\n"
                  u"Integer n\n"
                  u"Prototype Counter()\n"
                  u"Prototype Integer Add(Integer k)\n"
                  u"EndClass\n"
                  u"Function Counter::Counter()\n"
                  u"n = 10\n"
                  u"EndFunc\n"
                  u"Function Integer Counter::Add(Integer k)\n"
                  u"n = n + k\n"
                  u"Return n\n"
                  u"EndFunc\n"
                  u"Counter c\n"
                  u"result = c.n\n",
                  {u"result"});
    EXPECT_EQ(Global(u"result"), 10);
}

// Inherited members come first in the derived object; the image written out and read back
// runs the same.
TEST_F(ClassRunTest, ADerivedClassRunsTheSameFromAStoredImage) {
    CompileAndRun(u"Class Base\n"
                  u"Public\n"
                  u"Integer a\n"
                  u"EndClass\n"
                  u"Class Derived : Public Base\n"
                  u"Public\n"
                  u"Integer b\n"
                  u"Prototype Derived()\n"
                  u"EndClass\n"
                  u"Function Derived::Derived()\n"
                  u"a = 3\n"
                  u"b = a * 7\n"
                  u"EndFunc\n"
                  u"Derived d\n"
                  u"result = d.a + d.b\n",
                  {u"result"});
    EXPECT_EQ(Global(u"result"), 24);
    std::unique_ptr<ZUNExecutionImage> image = compilertest::ReadBackImage(target->image);
    ASSERT_TRUE(image);
    std::unique_ptr<ZUNContext> again;
    ASSERT_EQ(compilertest::RunInNewContext(*image, again), nullptr);
    EXPECT_EQ(IntegerValue(compilertest::ReadGlobal(*image, u"result")), 24);
}

} // namespace
