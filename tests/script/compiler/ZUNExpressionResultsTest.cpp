// Random Integer expressions give the value they have in 64-bit arithmetic wherever they are
// compiled: in an object function, in a naked function called from object code through the
// gates, and folded from constants; and the statement optimiser changes the naked code, never
// its results.
#include "CompilerTestSupport.h"
#include "ValueClassDeclarations.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>

using namespace compilertest;

namespace {

// An expression over the Int64 parameters a, b and c, and its value.
struct Expression {
    std::string text;
    std::uint64_t value;
};

struct Arguments {
    std::int64_t a, b, c;
};

Expression RandomExpression(std::mt19937& random, const Arguments& x, int depth) {
    if (depth == 0 || random() % 4 == 0) {
        switch (random() % 4) {
        case 0:
            return {"a", std::uint64_t(x.a)};
        case 1:
            return {"b", std::uint64_t(x.b)};
        case 2:
            return {"c", std::uint64_t(x.c)};
        default: {
            const std::uint64_t k = random() % 300;
            return {std::to_string(k), k};
        }
        }
    }
    const Expression l = RandomExpression(random, x, depth - 1);
    if (random() % 5 == 0) {
        // Division and remainder by a constant: truncated toward zero, the remainder taking
        // the dividend's sign.
        const std::int64_t k = std::int64_t(random() % 9) + 1;
        const std::int64_t value = std::int64_t(l.value);
        return random() % 2 ? Expression{"(" + l.text + " / " + std::to_string(k) + ")",
                                         std::uint64_t(value / k)}
                            : Expression{"(" + l.text + " mod " + std::to_string(k) + ")",
                                         std::uint64_t(value % k)};
    }
    const Expression r = RandomExpression(random, x, depth - 1);
    if (random() % 6 == 0) {
        // A comparison is a Boolean: all ones for true.
        const std::int64_t a = std::int64_t(l.value), b = std::int64_t(r.value);
        const bool truth = random() % 2 ? a < b : a == b;
        const char* op = truth == (a < b) && a != b ? " < " : " == ";
        const bool value = std::string(op) == " < " ? a < b : a == b;
        return {"(" + l.text + op + r.text + ")", value ? ~std::uint64_t(0) : 0};
    }
    switch (random() % 6) {
    case 0:
        return {"(" + l.text + " + " + r.text + ")", l.value + r.value};
    case 1:
        return {"(" + l.text + " - " + r.text + ")", l.value - r.value};
    case 2:
        return {"(" + l.text + " * " + r.text + ")", l.value * r.value};
    case 3:
        return {"(" + l.text + " and " + r.text + ")", l.value & r.value};
    case 4:
        return {"(" + l.text + " or " + r.text + ")", l.value | r.value};
    default:
        return {"(" + l.text + " xor " + r.text + ")", l.value ^ r.value};
    }
}

// The expression with each parameter name replaced by its argument in brackets.
std::string WithArgumentsWritten(const std::string& expression, const Arguments& x) {
    std::string text;
    for (std::size_t at = 0; at < expression.size(); ++at) {
        const char c = expression[at];
        const bool alone =
            (at == 0 || !std::isalpha(static_cast<unsigned char>(expression[at - 1]))) &&
            (at + 1 == expression.size() ||
             !std::isalpha(static_cast<unsigned char>(expression[at + 1])));
        if (alone && (c == 'a' || c == 'b' || c == 'c'))
            text += "(" + std::to_string(c == 'a' ? x.a : c == 'b' ? x.b : x.c) + ")";
        else
            text += c;
    }
    return text;
}

// Where the expression is compiled.
enum class Place { ObjectFunction, NakedFunction, NakedFolded };

// Within F, a function of the place's mode, or with the arguments written in as constants;
// r after one call, or -1 with the failure in `failure`.
std::int64_t RunExpression(std::string expression, const Arguments& x, Place place, bool optimize,
                           std::string* failure) {
    if (place == Place::NakedFolded)
        expression = WithArgumentsWritten(expression, x);
    CompileTarget target({u"r"});
    CompileValueClasses(target.image);
    target.compiler.options &= ~optionStrictType;
    target.compiler.imageCompiler.optimizerEnabled = optimize;
    const std::string mode = place == Place::ObjectFunction ? "" : " naked";
    const std::string program = "Function Int64 F(Int64 a, Int64 b, Int64 c)" + mode +
                                "\n Return " + expression + "\nEndFunc\nr := F(" +
                                std::to_string(x.a) + ", " + std::to_string(x.b) + ", " +
                                std::to_string(x.c) + ")\n";
    target.Compile(std::u16string(program.begin(), program.end()));
    if (!target.compiler.errors.empty()) {
        *failure = target.compiler.errors[0].text;
        return -1;
    }
    std::unique_ptr<ZUNContext> context;
    if (const char* message = RunInNewContext(target.image, context)) {
        *failure = message;
        return -1;
    }
    return IntegerValue(ReadGlobal(target.image, u"r"));
}

TEST(ExpressionResults, EveryPlaceAndTheOptimiserAgreeWithTheModel) {
    std::mt19937 random(98);
    const struct {
        Place place;
        bool optimize;
        const char* name;
    } runs[] = {
        {Place::ObjectFunction, true, "object function"},
        {Place::NakedFunction, true, "naked function, optimised"},
        {Place::NakedFunction, false, "naked function, as written"},
        {Place::NakedFolded, true, "folded from constants"},
    };
    for (int round = 0; round < 40; ++round) {
        const Arguments x{std::int64_t(random() % 2000) - 1000, std::int64_t(random()),
                          -std::int64_t(random() % 77)};
        const Expression expression = RandomExpression(random, x, 4);
        SCOPED_TRACE(expression.text);
        for (const auto& run : runs) {
            SCOPED_TRACE(run.name);
            std::string failure;
            EXPECT_EQ(RunExpression(expression.text, x, run.place, run.optimize, &failure),
                      std::int64_t(expression.value));
            EXPECT_EQ(failure, "");
        }
    }
}

} // namespace
