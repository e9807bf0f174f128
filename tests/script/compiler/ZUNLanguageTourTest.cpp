// The language tour: whole scripts under tests/data/script/tour, each compiled from its file
// and run in a new context, with the optimiser on and off. A script names what its globals
// hold after the run in comment lines of the form
//     ; expect name = value
// where the value is an Integer, a Real with a decimal point, a double-quoted String or an
// Array of such values in braces; the warnings its compilation gives, in order, in lines of
// the form
//     ; expect warning: text
#include "CompilerTestSupport.h"
#include "ValueClassDeclarations.h"

#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNConstantEvaluation.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace compilertest;

namespace {

// As the program's start-up does: String.Calculate answered by the compiler, the native
// members named.
const bool kEvaluatorInstalled =
    (ZUNInstallConstantEvaluator(), BuildMemberNameTables(g_MemberNameRegistry) == 0);

struct Expectation {
    std::string name;
    std::string value;
    int line;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every "; expect warning: text" line of the script: the warnings its compilation gives.
std::vector<std::string> ReadExpectedWarnings(const std::string& source) {
    static const std::regex kLine(R"(^\s*;\s*expect\s+warning:\s*(.*?)\s*$)");
    std::vector<std::string> warnings;
    std::istringstream lines(source);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kLine))
            warnings.push_back(match[1]);
    }
    return warnings;
}

// Every "; expect name = value" line of the script, the value as written.
std::vector<Expectation> ReadExpectations(const std::string& source) {
    static const std::regex kLine(R"(^\s*;\s*expect\s+(\S+)\s*=\s*(.*?)\s*$)");
    std::vector<Expectation> expectations;
    std::istringstream lines(source);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::smatch match;
        if (std::regex_match(line, match, kLine))
            expectations.push_back({match[1], match[2], number});
    }
    return expectations;
}

// The value as an expectation writes it; a type without a written form by its type code.
std::string Describe(ZUNObject* object, int depth = 0) {
    object = ZUNReference::Follow(object);
    if (!object)
        return "<nothing>";
    if (depth > 8)
        return "...";
    switch (object->typeCode) {
    case typeInteger:
        return std::to_string(static_cast<ZUNInteger*>(object)->value);
    case typeReal: {
        char text[64];
        const double value = static_cast<ZUNReal*>(object)->value;
        const auto written = std::to_chars(text, text + sizeof text, value);
        std::string shown(text, written.ptr);
        if (shown.find_first_of(".en") == std::string::npos)
            shown += ".0";
        return shown;
    }
    case typeString:
        return "\"" + Narrow(static_cast<ZUNString*>(object)->text) + "\"";
    case typeArray: {
        auto* array = static_cast<ZUNArray*>(object);
        std::string shown = "{";
        for (unsigned i = 0; i < array->elements.GetCount(); ++i)
            shown += (i ? ", " : "") + Describe(array->elements.GetAt(i), depth + 1);
        return shown + "}";
    }
    default:
        return "<type " + std::to_string(int(object->typeCode)) + ">";
    }
}

// The tour's files, by theme (tour-shared.inc is what preprocessor.mur includes).
const char* const kTourFiles[] = {
    "declarations.mur", "expressions.mur", "control.mur",      "functions.mur",
    "classes.mur",      "enumerators.mur", "preprocessor.mur", "calculate.mur",
};

class LanguageTour : public ::testing::TestWithParam<const char*> {};

// The script compiled from its file into a fresh image that declares the native value classes
// (as a program's library does), run in a new context; every expectation checked.
void ExpectTourRuns(const std::string& path, bool optimizer) {
    SCOPED_TRACE(optimizer ? "optimiser on" : "optimiser off");
    const std::string source = ReadFile(path);
    const std::vector<Expectation> expectations = ReadExpectations(source);
    ASSERT_FALSE(expectations.empty()) << path << " names no expected global";
    CompileTarget target;
    target.compiler.imageCompiler.optimizerEnabled = optimizer;
    CompileValueClasses(target.image);
    target.compiler.BeginCompile(&target.image, "tour");
    target.compiler.CompileFile(path.c_str());
    ASSERT_EQ(target.compiler.EndCompile(), 0);
    for (const Report& error : target.compiler.errors)
        ADD_FAILURE() << "compile error " << error;
    std::vector<std::string> warnings;
    for (const Report& warning : target.compiler.warnings)
        warnings.push_back(warning.text);
    EXPECT_EQ(warnings, ReadExpectedWarnings(source));
    if (!target.compiler.errors.empty())
        return;
    std::unique_ptr<ZUNContext> context;
    const char* message = RunInNewContext(target.image, context);
    ASSERT_EQ(message ? std::string(message) : "", "");
    for (const Expectation& expected : expectations) {
        SCOPED_TRACE("line " + std::to_string(expected.line));
        const EWideString name(expected.name.c_str());
        EXPECT_EQ(Describe(ReadGlobal(target.image, name.GetBuffer())), expected.value)
            << expected.name;
    }
}

TEST_P(LanguageTour, RunsToItsExpectedGlobals) {
    ASSERT_TRUE(kEvaluatorInstalled);
    const std::string path = kmwtest::TestDataPath("script/tour", GetParam());
    for (const bool optimizer : {true, false})
        ExpectTourRuns(path, optimizer);
}

INSTANTIATE_TEST_SUITE_P(Files, LanguageTour, ::testing::ValuesIn(kTourFiles),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
