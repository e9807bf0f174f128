// Scripts that evaluate texts with the String member Calculate, the compiler's evaluator
// installed as the program's start-up installs it.
#include "CompilerTestSupport.h"

#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNConstantEvaluation.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace compilertest;

namespace {

// As the program's start-up does: the evaluator installed and the native members named.
const bool kEvaluatorInstalled =
    (ZUNInstallConstantEvaluator(), BuildMemberNameTables(g_MemberNameRegistry) == 0);

std::string Utf8(const ZUNString* string) {
    if (!string)
        return "<none>";
    const EString narrow(string->text.GetBuffer() ? string->text.GetBuffer() : u"");
    return narrow.GetBuffer() ? narrow.GetBuffer() : "";
}

// What a script saw: the run's message (or the first compile error), the value's type code
// and Integer value or element count, and the error text the member wrote.
struct Outcome {
    std::string message;
    // Stays -1 when r refers to nothing, which is how a failed evaluation is told from a value.
    int typeCode = -1;
    // Stays -1 for a value that is neither an Integer nor an Array, such as the String 'AB' in the
    // table below.
    std::int64_t value = -1;
    std::string errorText;
};

// Runs "e := "old"" and then the lines over the globals r (Reference), e and t (Strings).
Outcome RunScript(const std::u16string& lines) {
    // Declared before the context, so the image the context runs on is destroyed after it.
    CompileTarget target;
    target.image.globalTemplates.AddVariable(u"r", new ZUNReference);
    target.image.globalTemplates.AddVariable(u"e", new ZUNString);
    target.image.globalTemplates.AddVariable(u"t", new ZUNString);
    target.compiler.options &= ~optionStrictType;
    Outcome outcome;
    // The first line puts a known text in e, so a test can tell an argument that was emptied from
    // one that was never written.
    EXPECT_EQ(target.Compile(u"e := \"old\"\n" + lines), 0);
    if (!target.compiler.errors.empty()) {
        outcome.message = target.compiler.errors[0].text;
        return outcome;
    }
    std::unique_ptr<ZUNContext> context;
    const char* message = RunInNewContext(target.image, context);
    outcome.message = message ? message : "";
    outcome.errorText = Utf8(dynamic_cast<ZUNString*>(ReadGlobal(target.image, u"e")));
    // r holds a Reference, so the value is what it leads to. With nothing at the end, both numbers
    // keep their -1.
    ZUNObject* value = ZUNReference::Follow(ReadGlobal(target.image, u"r"));
    if (!value)
        return outcome;
    outcome.typeCode = value->typeCode;
    if (auto* integer = dynamic_cast<ZUNInteger*>(value))
        outcome.value = integer->value;
    if (auto* array = dynamic_cast<ZUNArray*>(value))
        outcome.value = array->elements.GetCount();
    return outcome;
}

// The text is pasted between double quotes, so it must hold none itself; strings inside it use
// single quotes.
Outcome Calculate(const std::u16string& text) {
    return RunScript(u"t := \"" + text + u"\"\nr ::= t.Calculate(e)");
}

// 10 - 4 - 3 gives 3 only when grouped from the left; from the right it would be 9. The row with a
// nested Calculate has the evaluator entered again while it is evaluating: 2 * 3 is 6. For the
// Array the value is its element count.
TEST(StringCalculate, ValuesAsCompiledCodeComputesThem) {
    const struct {
        const char16_t* text;
        int typeCode;
        std::int64_t value;
    } cases[] = {
        {u"1 + 2 * 3", typeInteger, 7},
        {u"(1 + 2) * 3", typeInteger, 9},
        {u"10 - 4 - 3", typeInteger, 3},
        {u"'abc'.GetLength()", typeInteger, 3},
        {u"'1 + 1'.Calculate() * 3", typeInteger, 6},
        {u"{1, 2, 3}", typeArray, 3},
        {u"'AB'", typeString, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        const Outcome outcome = Calculate(c.text);
        ASSERT_EQ(outcome.message, "");
        EXPECT_EQ(outcome.typeCode, c.typeCode);
        EXPECT_EQ(outcome.value, c.value);
        EXPECT_EQ(outcome.errorText, "") << "the argument is emptied on success";
    }
}

// A text that cannot be evaluated does not end the script: the run's own message stays empty, and
// the reason arrives only in e.
TEST(StringCalculate, AFailureGivesAnEmptyReferenceAndTheMessage) {
    const struct {
        const char16_t* text;
        const char* message;
    } cases[] = {
        {u"1 2", "演算子が指定されていません。"},
        {u"", "定数式の解析中に行末に到達しました。"},
        {u"x := 1", "定数式の中で使用できないシンボル 'x' があります。"},
        {u"Integer(5)", "定数式の中で使用できないシンボル 'Integer' があります。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        const Outcome outcome = Calculate(c.text);
        ASSERT_EQ(outcome.message, "");
        EXPECT_EQ(outcome.typeCode, -1) << "a Reference to nothing";
        EXPECT_EQ(outcome.errorText, c.message);
    }
}

// NextToken moves the String's position past "skip", so what is left to evaluate is "4 * 5".
TEST(StringCalculate, TheTextIsReadFromTheStringsPosition) {
    const Outcome outcome = RunScript(u"t := \"skip 4 * 5\"\nt.NextToken()\nr ::= t.Calculate()");
    ASSERT_EQ(outcome.message, "");
    EXPECT_EQ(outcome.value, 20);
}

TEST(StringCalculate, ThreadsEvaluateAtOnce) {
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes its own element alone, so no lock is
    // needed.
    std::vector<std::int64_t> results(8, -1);
    // The index becomes a single digit in the text, so it must stay below 10. Thread 7 evaluates
    // "(7 + 1) * 100" and stores 800.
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
                // The evaluator hands the value over to its caller, so each round frees its own.
                delete value;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(results[t], (t + 1) * 100);
}

} // namespace
