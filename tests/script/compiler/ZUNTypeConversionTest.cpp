#include "UnaryTestSupport.h"
#include "script/runtime/values/ZUNArray.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using compilertest::CompileTarget;
using compilertest::TypeText;
using scripttest::ArrayOf;
using scripttest::TypeOf;
using unarytest::Constant;
using unarytest::DirectCalls;
using unarytest::InRegister;
using unarytest::PointerTo;
using unarytest::ReferenceTo;

using Lines = std::vector<std::string>;

ZUNObject* Boolean() {
    return new ZUNInteger(0, ZUNIntegerMask::Boolean);
}

// An Array without a given size.
constexpr std::int32_t kOpenLimit = -1;

const char* const kNoMessage = nullptr;
const char* const kNoWarning = nullptr;

// One case of a table: the typing chosen, then the code written and the one warning, if any.
class CheckedCalls : public DirectCalls {
protected:
    void Prepare(bool strict) {
        compiler.warnings.clear();
        compiler.options =
            strict ? compiler.options | optionStrictType : compiler.options & ~optionStrictType;
        start = compiler.codegen.GetCodePosition();
    }
    void ExpectCode(const Lines& code, const char* warning) {
        EXPECT_EQ(Listing(), code);
        if (warning) {
            ASSERT_EQ(compiler.warnings.size(), 1u);
            EXPECT_EQ(compiler.warnings[0].text, warning);
        } else {
            EXPECT_TRUE(compiler.warnings.empty()) << compiler.warnings.front();
        }
    }
};

struct Route {
    const char* name;
    std::function<ZUNObject*()> target;
    std::function<ZUNExpressionValue()> value;
    int flags;
    bool strict;
    const char* message;
    Lines code;
    const char* warning;
};

class TypeConversion : public CheckedCalls {
protected:
    void Check(const Route& route) {
        SCOPED_TRACE(route.name);
        Prepare(route.strict);
        const ZUNTypeInfo target = TypeOf(route.target());
        ZUNExpressionValue value = route.value();
        ZUNExpressionValue result;
        const char* message = compiler.ConvertValueType(&result, target, &value, route.flags, 0);
        EXPECT_STREQ(message, route.message);
        ExpectCode(route.code, route.warning);
    }
};

// A value of the type on the object stack (or in r16 in naked code).
std::function<ZUNExpressionValue()> Value(std::function<ZUNObject*()> type) {
    return [type] { return InRegister(type(), 16); };
}

std::function<ZUNExpressionValue()> ConstantOf(std::function<ZUNObject*()> value) {
    return [value] { return Constant(value()); };
}

const auto kInteger = [] { return static_cast<ZUNObject*>(new ZUNInteger); };
const auto kReal = [] { return static_cast<ZUNObject*>(new ZUNReal); };
const auto kString = [] { return static_cast<ZUNObject*>(new ZUNString); };
const auto kNull = [] { return static_cast<ZUNObject*>(new ZUNReference); };
const auto kNothing = []() -> ZUNObject* { return nullptr; };
const auto kIntegerPointer = [] { return PointerTo(new ZUNInteger); };
const auto kIntegerReference = [] { return ReferenceTo(new ZUNInteger); };
const auto kIntegerArray = [] { return ArrayOf(kOpenLimit, new ZUNInteger); };

TEST_F(TypeConversion, ObjectCodeRoutes) {
    const Route routes[] = {
        {"Integer to Real",
         kReal,
         ConstantOf([] { return new ZUNInteger(5); }),
         0,
         true,
         kNoMessage,
         {"obj.duplicate"},
         kNoWarning},
        {"Real to Integer, strict",
         kInteger,
         Value(kReal),
         0,
         true,
         kNoMessage,
         {"obj.duplicate"},
         "Real から Integer への型変換はルーズな型変換です。"},
        {"Real to Integer, cast",
         kInteger,
         Value(kReal),
         conversionExplicit,
         true,
         kNoMessage,
         {"obj.duplicate"},
         kNoWarning},
        {"Real to Integer, loose",
         kInteger,
         Value(kReal),
         0,
         false,
         kNoMessage,
         {"obj.duplicate"},
         kNoWarning},
        {"void to void",
         kNothing,
         [] { return ZUNExpressionValue(); },
         0,
         true,
         kNoMessage,
         {},
         kNoWarning},
        {"Integer to void",
         kNothing,
         Value(kInteger),
         0,
         true,
         "void 型へは型変換できません",
         {},
         kNoWarning},
        {"void to Integer",
         kInteger,
         [] { return ZUNExpressionValue(); },
         0,
         true,
         "void 型から型変換できません",
         {},
         kNoWarning},
        {"null to a reference",
         kIntegerReference,
         ConstantOf(kNull),
         0,
         true,
         kNoMessage,
         {},
         kNoWarning},
        {"null to a pointer",
         kIntegerPointer,
         ConstantOf(kNull),
         0,
         true,
         kNoMessage,
         {},
         kNoWarning},
        {"null to Integer, strict",
         kInteger,
         ConstantOf(kNull),
         0,
         true,
         "純粋 Reference 型から Integer へ変換しています。",
         {},
         kNoWarning},
        {"null to Integer, loose",
         kInteger,
         ConstantOf(kNull),
         0,
         false,
         kNoMessage,
         {},
         kNoWarning},
        {"0 to a pointer",
         kIntegerPointer,
         ConstantOf(kInteger),
         0,
         true,
         kNoMessage,
         {},
         kNoWarning},
        {"1 to a pointer",
         kIntegerPointer,
         ConstantOf([] { return new ZUNInteger(1); }),
         0,
         true,
         "整数からポインタ型へ変換できません",
         {},
         kNoWarning},
        // Only a naked pointer takes an address; the code is written all the same.
        {"1 to a pointer by a cast",
         kIntegerPointer,
         ConstantOf([] { return new ZUNInteger(1); }),
         conversionExplicit,
         true,
         "Integer から Integer* へ型変換できません。",
         {"obj.pointer.address.pop"},
         kNoWarning},
        {"dynamic_cast to an Array",
         [] { return ReferenceTo(ArrayOf(kOpenLimit, new ZUNInteger)); },
         Value(kIntegerArray),
         conversionDynamicCast,
         true,
         "配列型へ dynamic_cast することは出来ません。",
         {},
         kNoWarning},
        {"dynamic_cast to a value",
         kInteger,
         Value(kInteger),
         conversionDynamicCast,
         true,
         "dynamic_cast は参照型で受け取らなければなりません。",
         {},
         kNoWarning},
        {"dynamic_cast to a reference",
         kIntegerReference,
         Value(kReal),
         conversionDynamicCast,
         true,
         kNoMessage,
         {"obj.dynamic_cast Integer"},
         kNoWarning},
        {"Integer to String",
         kString,
         Value(kInteger),
         0,
         true,
         "Integer から String へ型変換できません。",
         {"obj.duplicate"},
         kNoWarning},
        {"Integer[] to Real[]",
         [] { return ArrayOf(kOpenLimit, new ZUNReal); },
         Value(kIntegerArray),
         0,
         true,
         "Integer[] から Real[] へ型変換できません。",
         {},
         kNoWarning},
        {"an Array variable to Integer[]",
         kIntegerArray,
         [] { return ZUNExpressionValue(ReferenceTo(new ZUNArray), 0); },
         0,
         true,
         kNoMessage,
         {"obj.duplicate"},
         "Array& から Integer[] への型変換はルーズな型変換です。"},
        {"an Integer[] variable to Integer[]",
         kIntegerArray,
         [] { return ZUNExpressionValue(ReferenceTo(ArrayOf(kOpenLimit, new ZUNInteger)), 0); },
         0,
         true,
         kNoMessage,
         {"obj.duplicate"},
         kNoWarning},
    };
    for (const Route& route : routes)
        Check(route);
}

TEST_F(TypeConversion, NakedRoutes) {
    Naked();
    const Route routes[] = {
        {"Integer to Real",
         kReal,
         Value(kInteger),
         0,
         true,
         kNoMessage,
         {"cvt.i2f r16,r16"},
         kNoWarning},
        {"Real to Integer",
         kInteger,
         Value(kReal),
         conversionExplicit,
         true,
         kNoMessage,
         {"cvt.f2i r16,r16"},
         kNoWarning},
        {"Integer to Boolean",
         Boolean,
         Value(kInteger),
         0,
         false,
         kNoMessage,
         {"cmp.ne r16,#zero"},
         kNoWarning},
        {"an untyped reference",
         kInteger,
         Value(kNull),
         0,
         false,
         "純粋 Reference 型から Integer へ変換しています。",
         {},
         kNoWarning},
        {"null to a reference",
         kIntegerReference,
         ConstantOf(kNull),
         0,
         false,
         kNoMessage,
         {},
         kNoWarning},
        {"to an untyped reference",
         kNull,
         Value(kInteger),
         0,
         false,
         "naked モードで抽象型へ変換出来ません",
         {},
         kNoWarning},
        {"dynamic_cast",
         kIntegerReference,
         Value(kInteger),
         conversionDynamicCast,
         false,
         "naked モードで dynamic_cast することは出来ません",
         {},
         kNoWarning},
    };
    for (const Route& route : routes) {
        Check(route);
        compiler.codegen.tempCount = 0;
    }
}

TEST_F(TypeConversion, ANakedConversionAnswersInTheValuesRegister) {
    Naked();
    compiler.codegen.tempCount = 1;
    ZUNExpressionValue value = InRegister(new ZUNInteger, 16);
    ZUNExpressionValue result;
    ASSERT_STREQ(compiler.ConvertValueType(&result, TypeOf(new ZUNReal), &value, 0, 0), nullptr);
    EXPECT_EQ(TypeText(result), "Real");
    EXPECT_EQ(result.GetRegister(), 16);
    EXPECT_EQ(compiler.codegen.tempCount, 1);
}

// An address becomes a naked pointer by a cast, without code in object code.
TEST_F(TypeConversion, AnIntegerCastToANakedPointer) {
    ZUNTypeInfo pointer = TypeOf(PointerTo(new ZUNInteger));
    pointer.flags = ZUNTypeFlag::Naked;
    ZUNExpressionValue address = InRegister(new ZUNInteger, 16);
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.ConvertValueType(&result, pointer, &address, 0, 0),
                 "整数からポインタ型へ変換できません");
    EXPECT_STREQ(compiler.ConvertValueType(&result, pointer, &address, conversionExplicit, 0),
                 nullptr);
    EXPECT_TRUE(Listing().empty());
}

// A hook that stops on warnings turns the loose conversion into an error.
TEST(TypeConversionHook, AStoppingWarningIsTheAnswer) {
    struct StoppingCompiler : compilertest::RecordingCompiler {
        int OnCompileWarning(const char* message, const char* file, int line) override {
            RecordingCompiler::OnCompileWarning(message, file, line);
            return 1;
        }
    } compiler;
    ZUNExpressionValue real = InRegister(new ZUNReal, 16);
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.ConvertValueType(&result, TypeOf(new ZUNInteger), &real, 0, 0),
                 "Real から Integer への型変換はルーズな型変換です。");
}

struct Condition {
    const char* name;
    std::function<ZUNExpressionValue()> value;
    bool naked;
    bool strict;
    bool explicitConversion;
    const char* message;
    Lines code;
    const char* warning;
};

class BooleanConversion : public CheckedCalls {
protected:
    void Check(const Condition& c) {
        SCOPED_TRACE(c.name);
        compiler.codegen.naked = c.naked;
        compiler.codegen.tempCount = c.naked ? 1 : 0;
        Prepare(c.strict);
        const ZUNExpressionValue value = c.value();
        EXPECT_STREQ(compiler.ConvertToBoolean(value, c.explicitConversion), c.message);
        ExpectCode(c.code, c.warning);
    }
};

constexpr char kIntegerWarning[] = "暗黙の変換：Integer を Boolean に変換します。";
constexpr char kReferenceWarning[] = "動的な変換：Reference を Boolean に変換します。";

TEST_F(BooleanConversion, ConditionsByTypeAndTyping) {
    const auto integer = [](std::int64_t n) {
        return ConstantOf([n] { return new ZUNInteger(n); });
    };
    const Condition conditions[] = {
        {"Real, loose", Value(kReal), false, false, false, kNoMessage, {}, kNoWarning},
        {"Real, strict",
         Value(kReal),
         false,
         true,
         false,
         "Boolean に変換できません。",
         {},
         kNoWarning},
        {"the constant 1", integer(1), false, true, false, kNoMessage, {}, kIntegerWarning},
        {"the constant -1", integer(-1), false, true, false, kNoMessage, {}, kNoWarning},
        {"the constant 0", integer(0), false, true, false, kNoMessage, {}, kNoWarning},
        {"a Boolean", Value(Boolean), false, true, false, kNoMessage, {}, kNoWarning},
        {"an Integer", Value(kInteger), false, true, false, kNoMessage, {}, kIntegerWarning},
        {"a String",
         Value(kString),
         false,
         true,
         false,
         kNoMessage,
         {},
         "暗黙の変換：String を Boolean に変換します。"},
        {"a String, boolean", Value(kString), false, true, true, kNoMessage, {}, kNoWarning},
        {"void",
         [] { return ZUNExpressionValue(); },
         false,
         true,
         false,
         kNoMessage,
         {},
         kReferenceWarning},
        {"an untyped reference",
         Value(kNull),
         false,
         true,
         false,
         kNoMessage,
         {},
         kReferenceWarning},
        {"an untyped reference, boolean",
         Value(kNull),
         false,
         true,
         true,
         kNoMessage,
         {},
         kNoWarning},
        {"a pointer",
         Value(kIntegerPointer),
         false,
         true,
         false,
         kNoMessage,
         {"obj.boolean"},
         kNoWarning},
        {"a naked pointer",
         Value(kIntegerPointer),
         true,
         false,
         false,
         kNoMessage,
         {"cmp.ne r16,#zero"},
         kNoWarning},
        {"a naked Integer", Value(kInteger), true, false, false, kNoMessage, {}, kIntegerWarning},
        {"a naked Real",
         Value(kReal),
         true,
         false,
         false,
         "Boolean に変換できません。",
         {},
         kNoWarning},
    };
    for (const Condition& c : conditions)
        Check(c);
}

// The naked jump tests the top register: a constant condition is loaded into one.
TEST_F(BooleanConversion, ANakedConstantIsLoaded) {
    Naked();
    ZUNExpressionValue truth = Constant(new ZUNInteger(-1, ZUNIntegerMask::Boolean));
    ASSERT_STREQ(compiler.ConvertToBoolean(truth, false), nullptr);
    EXPECT_EQ(Listing(), Lines{"move r16,#fill"});
    EXPECT_EQ(compiler.codegen.tempCount, 1);
    EXPECT_TRUE(compiler.warnings.empty());
}

// The conditional operator asks for its condition; "boolean" converts explicitly.
TEST(BooleanConversionInText, StrictTypingWarnsOnlyOnImplicitConversions) {
    const struct {
        const char16_t* text;
        std::vector<std::string> warnings;
    } cases[] = {
        {u"1 ? 2 : 3", {kIntegerWarning}},
        {u"-1 ? 2 : 3", {}},
        {u"s ? 2 : 3", {"暗黙の変換：String を Boolean に変換します。"}},
        {u"(boolean s)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        unarytest::RunTarget target;
        target.Declare(u"s", new ZUNString);
        ASSERT_EQ(target.Compile(c.text), 0);
        EXPECT_TRUE(target.compiler.errors.empty()) << target.compiler.errors.front();
        std::vector<std::string> warnings;
        for (const auto& warning : target.compiler.warnings)
            warnings.push_back(warning.text);
        EXPECT_EQ(warnings, c.warnings);
    }
}

} // namespace
