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

} // namespace
