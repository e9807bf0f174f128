// Scripts under a limit on the host regions the library heap takes its pages from: texts and
// programs asking for more memory than that get the out-of-memory text, and the process goes
// on as before.
#include "CompilerTestSupport.h"

#include "host/kernel.h"
#include "host/user.h"
#include "runtime/QORHeap.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/object/ZUNConstantEvaluation.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace compilertest;

namespace {

constexpr SIZE_T kLimit = SIZE_T{256} << 20;

class ScriptHeapLimit : public ::testing::Test {
protected:
    void SetUp() override {
        ZUNInstallConstantEvaluator();
        ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0);
        HostSetVirtualMemoryLimit(kLimit);
        previousHook_ = qorHeapHookNoMemory([](int) { return IDNO; });
    }
    void TearDown() override {
        HostSetVirtualMemoryLimit(0);
        qorHeapHookNoMemory(previousHook_);
    }

    // The message of evaluating the text, empty when it gave a value.
    static std::string Calculate(const char16_t* text) {
        ZUNSourceStream source(text);
        ZUNObject* value = nullptr;
        const char* message = ZUNGetTextEvaluator()(&value, source);
        EXPECT_NE(!message, !value);
        delete value;
        return message ? message : "";
    }

private:
    QORNoMemoryHook previousHook_ = nullptr;
};

TEST_F(ScriptHeapLimit, CalculateAskingForGigabytesAnswersOutOfMemory) {
    const std::string outOfMemory = ZUNMessage(ZUNMessageId::OutOfMemory);
    EXPECT_EQ(Calculate(u"'abcdefgh' * 100000000"), outOfMemory) << "1.6 GB of units";
    EXPECT_EQ(Calculate(u"('abcdefgh' * 10000000).GetLength()"), "") << "160 MB fits";
}

TEST_F(ScriptHeapLimit, AProgramDoublingAStringEndsWithOutOfMemory) {
    CompileTarget target;
    target.compiler.options &= ~optionStrictType;
    ASSERT_EQ(target.Compile(u"Variable String s := 'abcdefgh'\nWhile 1\n s := s + s\nEndWhile\n"),
              0);
    for (const Report& error : target.compiler.errors)
        ADD_FAILURE() << error;
    auto context = std::make_unique<ZUNContext>();
    // A backstop: the heap ends the run long before.
    context->stepBudget = 100000;
    const char* message = context->Initialize(&target.image, true);
    EXPECT_STREQ(message, ZUNMessage(ZUNMessageId::OutOfMemory));
    EXPECT_GT(context->stepBudget, 0u);
}

// A Hash's pairs come from the same heap as its values: a program adding pairs for ever
// meets the limit and ends with the text (after the element it was adding), the process
// going on. Filling the heap takes a minute under the sanitizers.
class ScriptHeapLimitSlow : public ScriptHeapLimit {};

TEST_F(ScriptHeapLimitSlow, AProgramGrowingAHashEndsWithOutOfMemory) {
    CompileTarget target;
    target.compiler.options &= ~optionStrictType;
    // Long tags, told apart at their start: the pairs' blocks, which hold the tags, are what
    // fills the heap.
    ASSERT_EQ(target.Compile(u"Variable Hash h\nVariable Integer i := 0\nVariable String k\n"
                             u"Variable String long := 'abcdefgh' * 4096\n"
                             u"While 1\n k := i\n h[k + long] := i\n i := i + 1\nEndWhile\n"),
              0);
    for (const Report& error : target.compiler.errors)
        ADD_FAILURE() << error;
    auto context = std::make_unique<ZUNContext>();
    context->stepBudget = 10000000;
    const char* message = context->Initialize(&target.image, true);
    ASSERT_NE(message, nullptr);
    const std::string text = message;
    const std::string outOfMemory = ZUNMessage(ZUNMessageId::OutOfMemory);
    ASSERT_GE(text.size(), outOfMemory.size());
    EXPECT_EQ(text.substr(text.size() - outOfMemory.size()), outOfMemory);
    EXPECT_GT(context->stepBudget, 0u);
}

} // namespace
