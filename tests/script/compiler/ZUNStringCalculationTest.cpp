// Scripts that evaluate texts with the String member Calculate, the compiler's evaluator
// installed as the program's start-up installs it.
#include "CompilerTestSupport.h"

#include "script/runtime/ZUNArray.h"
#include "script/runtime/ZUNConstantEvaluation.h"
#include "script/runtime/ZUNReference.h"
#include "script/runtime/ZUNString.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace compilertest;

namespace {

const bool kEvaluatorInstalled = (ZUNInstallConstantEvaluator(), true);

TEST(StringCalculate, ThreadsEvaluateAtOnce) {
    std::vector<std::thread> threads;
    std::vector<std::int64_t> results(8, -1);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &results] {
            ZUNString text;
            const std::u16string expression =
                u"(" + std::u16string(1, char16_t(u'0' + t)) + u" + 1) * 100";
            text.text.AppendUnits(expression.data(), unsigned(expression.size()));
            for (int round = 0; round < 50; ++round) {
                ZUNObject* value = nullptr;
                if (ZUNGetTextEvaluator()(&value, text.text))
                    return;
                if (auto* integer = dynamic_cast<ZUNInteger*>(value))
                    results[t] = integer->value;
                delete value;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(results[t], (t + 1) * 100);
}

} // namespace
