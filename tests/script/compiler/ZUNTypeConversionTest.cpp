/*
 * Checks how the compiler converts a value to another type and a condition to Boolean, by the code
 * written, the message returned and the warnings raised. Most cases compile statements below a
 * list of declarations and compare listings. Conversions no statement reaches are built by hand as
 * Route rows, which the fixtures pass straight to ConvertValueType. The cases contrast strict with
 * loose typing, implicit conversions with casts, and object code, which works on a stack of
 * objects, with naked code, which works in registers.
 */
#include "SourceListingSupport.h"
#include "UnaryTestSupport.h"
#include "script/runtime/values/ZUNArray.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using scripttest::ArrayOf;
using scripttest::TypeOf;
using unarytest::Constant;
using unarytest::DirectCalls;
using unarytest::InRegister;
using unarytest::PointerTo;
using unarytest::ReferenceTo;

using Lines = std::vector<std::string>;

// An Array without a given size.
constexpr std::int32_t kOpenLimit = -1;

// EXPECT_STREQ takes a null as equal to a null alone, so a row with this expects the conversion to
// succeed.
const char* const kNoMessage = nullptr;
const char* const kNoWarning = nullptr;

// One case of a table: the typing chosen, then the code written and the one warning, if any.
class CheckedCalls : public DirectCalls {
protected:
    // Brings the shared compiler to a known state before a row: warnings of earlier rows are
    // dropped, and only the typing option changes, the other options being kept.
    void Prepare(bool strict) {
        compiler.warnings.clear();
        compiler.options =
            strict ? compiler.options | optionStrictType : compiler.options & ~optionStrictType;
        // The listing begins here, so code written by an earlier row is not counted against this
        // one.
        start = compiler.codegen.GetCodePosition();
    }
    // A null warning means that there must be none, not that warnings are ignored.
    void ExpectCode(const Lines& code, const char* warning) {
        EXPECT_EQ(Listing(), code);
        if (warning) {
            // Stops this function before the first element is read from an empty list.
            ASSERT_EQ(compiler.warnings.size(), 1u);
            EXPECT_EQ(compiler.warnings[0].text, warning);
        } else {
            // The front is read only when the check fails, and then the list has an element.
            EXPECT_TRUE(compiler.warnings.empty()) << compiler.warnings.front();
        }
    }
};

// One conversion and what it must give. The target and the value are functions, so their objects
// are built anew when the row is checked, after the compiler has been prepared.
struct Route {
    const char* name;
    std::function<ZUNObject*()> target;
    std::function<ZUNExpressionValue()> value;
    // The conversion flags, 0 for an implicit conversion.
    int flags;
    bool strict;
    // Null when the conversion succeeds; a refusal may still have written code, so code is
    // compared either way.
    const char* message;
    Lines code;
    const char* warning;
};

class TypeConversion : public CheckedCalls {
protected:
    // Prepare must come first, as it sets the typing and marks where the listing starts. The
    // message is compared before the code and the warning, and a failure in one does not hide the
    // others.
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

// The same for a value known at compile time, which needs no register.
std::function<ZUNExpressionValue()> ConstantOf(std::function<ZUNObject*()> value) {
    return [value] { return Constant(value()); };
}

const auto kInteger = [] { return static_cast<ZUNObject*>(new ZUNInteger); };
const auto kReal = [] { return static_cast<ZUNObject*>(new ZUNReal); };
// A Reference to nothing serves both as the value null and, used as a target, as the untyped
// reference.
const auto kNull = [] { return static_cast<ZUNObject*>(new ZUNReference); };
// No object at all, which is the type void.
const auto kNothing = []() -> ZUNObject* { return nullptr; };
const auto kIntegerReference = [] { return ReferenceTo(new ZUNInteger); };
const auto kIntegerArray = [] { return ArrayOf(kOpenLimit, new ZUNInteger); };

// Source text in, listing out.
const char* const kLooseAssignment = "Real& から Integer への型変換はルーズな型変換です。";

// A value is converted by loading a fresh object of the target type, swapping it below the source
// and storing the source into it. "Return 5" in a Real function thus loads 5, loads 0., swaps and
// stores. The operand of obj.ex.return is 1 with a value and 0 without. Where a conversion is
// refused, the listing ends with the code that loaded the value.
TEST(TypeConversionFromSource, ReturnedValuesAreConverted) {
    using compilertest::ExpectListings;
    // V stands before F so that F can return the result of a void call.
    const std::vector<std::u16string> integerFunction = {
        u"Function void V()", u"EndFunc", u"Function Integer F()", u" Real r", u" Integer n"};
    ExpectListings(integerFunction,
                   {
                       {u"Return r",
                        {"obj.load stack[0]", "obj.load 0", "obj.swap 0,1", "obj.store.pop",
                         "obj.ex.return 1"}},
                       {u"Return static_cast<Integer>(r)",
                        {"obj.load stack[0]", "obj.load 0", "obj.swap 0,1", "obj.store.pop",
                         "obj.ex.return 1"}},
                       {u"Return null",
                        {"obj.load Reference"},
                        "純粋 Reference 型から Integer へ変換しています。"},
                       {u"Return V()", {"obj.ex.call V,0"}, "void 型から型変換できません"},
                   });
    // Strict typing warns of the loose conversion unless it is written as a cast.
    compilertest::ExpectWarnings(integerFunction, {
                                                      {u"Return r", {kLooseAssignment}},
                                                      {u"Return static_cast<Integer>(r)", {}},
                                                  });
    // Under loose typing the null that was refused above is returned as it is, without a
    // conversion, and returning a Real draws no warning.
    const std::vector<std::u16string> loose = {u"Option loose type", u"Function Integer F()",
                                               u" Real r"};
    ExpectListings(loose, {
                              {u"Return null", {"obj.load Reference", "obj.ex.return 1"}},
                          });
    compilertest::ExpectWarnings(loose, {{u"Return r", {}}});
    ExpectListings({u"Function Real F()"}, {{u"Return 5",
                                             {"obj.load 5", "obj.load 0.", "obj.swap 0,1",
                                              "obj.store.pop", "obj.ex.return 1"}}});
    ExpectListings({u"Function void F()"},
                   {
                       {u"Return", {"obj.ex.return 0"}},
                       {u"Return 1", {"obj.load 1"}, "void 型へは型変換できません"},
                   });
    // A class target is reached through its constructors, and String has none that takes an
    // Integer&, so the message names the constructor search and not the conversion.
    ExpectListings({u"Function String F()", u" Integer n"},
                   {{u"Return n",
                     {"obj.load stack[0]"},
                     "String クラスには Integer& に一致する構築関数が見つかりませんでした。"}});
    // null serves a reference or a pointer; of the integers only 0 is a pointer.
    ExpectListings({u"Function Integer& F()"},
                   {{u"Return null", {"obj.load Reference", "obj.ex.return 1"}}});
    // The 0 is passed on as an Integer, with no code to turn it into a pointer, while 1 is refused
    // after it has been loaded.
    ExpectListings({u"Function Integer* F()", u" Integer* ip"},
                   {
                       {u"Return null", {"obj.load Reference", "obj.ex.return 1"}},
                       {u"Return 0", {"obj.load 0", "obj.ex.return 1"}},
                       {u"Return 1", {"obj.load 1"}, "整数からポインタ型へ変換できません"},
                       // Only a naked pointer takes an address; the code is written all the same.
                       {u"ip := static_cast<Integer*>(1)",
                        {"obj.load stack[0]", "obj.load 1", "obj.pointer.address.pop"},
                        "Integer から Integer* へ型変換できません。"},
                   });
}

// Arrays of the same element type are stored directly. An Array without an element type is
// accepted for a typed one with a warning for each such argument: H(a, a) gives two, and H(a, ib)
// only the first, since ib already matches.
TEST(TypeConversionFromSource, ArraysAndArguments) {
    const std::vector<std::u16string> head = {u"Function void H(Array<Real> rr, Array<Integer> ii)",
                                              u"EndFunc",
                                              u"Function void F()",
                                              u" Array<Integer> ib",
                                              u" Array<Integer> ib2",
                                              u" Array a"};
    compilertest::ExpectListings(
        head,
        {{u"ib := ib2", {"obj.load stack[0]", "obj.load stack[1]", "obj.store.pop", "obj.free"}}});
    compilertest::ExpectWarnings(
        head, {{u"H(a, a)",
                {"Array& から Real[] への型変換はルーズな型変換です。",
                 "Array& から Integer[] への型変換はルーズな型変換です。"}},
               {u"H(a, ib)", {"Array& から Real[] への型変換はルーズな型変換です。"}}});
}

// Naked code converts in the value's own register.
TEST(TypeConversionFromSource, NakedCode) {
    // The arguments take eight bytes each from bp+16, so y is at bp+24. A Boolean is made by
    // comparing with zero, so a nonzero x such as 5 is not cut down to its low byte. Loose typing
    // does not help the last two rows: a variable is not the constant 0 that may become a pointer,
    // and the Reference that object code lets through under loose typing is refused here.
    compilertest::ExpectListings(
        {u"Option loose type", u"Function void F(Int64 x, Real y, Int64* p) naked", u" Int64 z",
         u" Real q", u" Boolean b", u" Reference rf", u" Int64* w"},
        {
            {u"q := x", {"load.64 r1,[bp+16]", "move r16,r1", "cvt.i2f r16,r16", "move r2,r16"}},
            {u"z := static_cast<Int64>(y)",
             {"load.64 r1,[bp+24]", "move r16,r1", "cvt.f2i r16,r16", "move r2,r16"}},
            {u"b := x",
             {"load.64 r1,[bp+16]", "move r16,r1", "cmp.ne r16,#zero", "store.int8 [bp-24],r16"}},
            {u"w := null", {"move r1,#zero"}},
            {u"w := x", {}, "整数からポインタ型へ変換できません"},
            {u"z := rf", {}, "純粋 Reference 型から Integer へ変換しています。"},
        });
}

// Routes no statement takes: the dynamic_cast flag (the parser checks its casts its own way),
// an Array converted to another element type (a call refuses the overload first), and a
// naked value bound to an untyped reference (an assignment refuses first).
TEST_F(TypeConversion, HandBuiltRoutes) {
    // The order of the fields is that of Route. In the row from Real to an Integer reference the
    // types differ, yet it compiles without a message: the check is left to the instruction it
    // writes. The casts refused at once are those whose target is an Array or is no reference.
    const Route routes[] = {
        {"void to void",
         kNothing,
         [] { return ZUNExpressionValue(); },
         0,
         true,
         kNoMessage,
         {},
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
        {"Integer[] to Real[]",
         [] { return ArrayOf(kOpenLimit, new ZUNReal); },
         Value(kIntegerArray),
         0,
         true,
         "Integer[] から Real[] へ型変換できません。",
         {},
         kNoWarning},
    };
    for (const Route& route : routes)
        Check(route);
}

TEST_F(TypeConversion, NakedRoutes) {
    // Must precede the rows, since the same conversions are answered differently in object code:
    // there a dynamic_cast to a reference writes an instruction, here it is refused.
    Naked();
    const Route routes[] = {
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
        // A temporary counted by one row would otherwise be carried into the next, as all rows
        // share one compiler.
        compiler.codegen.tempCount = 0;
    }
}

// An address becomes a naked pointer by a cast, without code in object code; object code
// declares no naked pointer type, so the target type is built by hand.
TEST_F(TypeConversion, AnIntegerCastToANakedPointer) {
    ZUNTypeInfo pointer = TypeOf(PointerTo(new ZUNInteger));
    // Replaces the flags instead of adding to them, so Naked is the only one left.
    pointer.flags = ZUNTypeFlag::Naked;
    ZUNExpressionValue address = InRegister(new ZUNInteger, 16);
    ZUNExpressionValue result;
    // The same value is converted twice, first implicitly and then as a cast; the refusal must
    // leave it usable. The listing at the end covers both calls.
    EXPECT_STREQ(compiler.ConvertValueType(&result, pointer, &address, 0, 0),
                 "整数からポインタ型へ変換できません");
    EXPECT_STREQ(compiler.ConvertValueType(&result, pointer, &address, conversionExplicit, 0),
                 nullptr);
    EXPECT_TRUE(Listing().empty());
}

// A hook that stops on warnings turns the loose conversion into an error (the hook is the
// compiler's own, so the compiler is built by hand).
TEST(TypeConversionHook, AStoppingWarningIsTheAnswer) {
    struct StoppingCompiler : compilertest::RecordingCompiler {
        int OnCompileWarning(const char* message, const char* file, int line) override {
            RecordingCompiler::OnCompileWarning(message, file, line);
            // A result other than zero is what stops the compilation; the base class's own answer
            // is dropped after it has recorded the warning.
            return 1;
        }
    } compiler;
    ZUNExpressionValue real = InRegister(new ZUNReal, 16);
    ZUNExpressionValue result;
    // The text of the warning comes back as the error. It says Real and not Real&, as the value is
    // built as a plain Real, unlike the local variable in the statements above.
    EXPECT_STREQ(compiler.ConvertValueType(&result, TypeOf(new ZUNInteger), &real, 0, 0),
                 "Real から Integer への型変換はルーズな型変換です。");
}

constexpr char kIntegerWarning[] = "暗黙の変換：Integer を Boolean に変換します。";
constexpr char kStringWarning[] = "暗黙の変換：String を Boolean に変換します。";
// Raised where the type is not known until the run, which here includes the result of the void
// function V.
constexpr char kReferenceWarning[] = "動的な変換：Reference を Boolean に変換します。";

// A condition converts to Boolean: strict typing warns of implicit conversions and refuses a
// Real; "boolean" converts explicitly; only a pointer needs code of its own.
TEST(BooleanConversion, ConditionsByTypeAndTyping) {
    // The order of F's variables fixes the stack numbers in the listings: n is 0, r 1, s 2, ip 3,
    // rf 4 and bo 5. A variable put in between shifts those after it.
    const std::vector<std::u16string> head = {
        u"Function void V()", u"EndFunc",      u"Function void F()", u" Integer n", u" Real r",
        u" String s",         u" Integer* ip", u" Reference rf",     u" Boolean bo"};
    // The listing of "n := condition ? 1 : 2". The first jump skips to the load of 2 when the
    // condition is zero; the second, after the load of 1, skips over that load to the store.
    const auto chosen = [](const char* load, const char* jump, const char* after) {
        return Lines{"obj.load stack[0]", load,      jump, "obj.load 1", after, "obj.load 2",
                     "obj.store.pop",     "obj.free"};
    };
    // The conditions tested without code of their own share their jump targets. The pointer's row
    // has obj.boolean before the jump, which moves both targets by two, from 7E to 80 and from 85
    // to 87.
    const auto plain = [&](const char* load) {
        return chosen(load, "obj.cjump.z.pop #0000007E", "obj.jump #00000085");
    };
    compilertest::ExpectListings(
        head,
        {
            {u"n := r ? 1 : 2",
             {"obj.load stack[0]", "obj.load stack[1]"},
             "Boolean に変換できません。"},
            {u"n := 1 ? 1 : 2", plain("obj.load 1")},
            {u"n := bo ? 1 : 2", plain("obj.load stack[5]")},
            {u"n := s ? 1 : 2", plain("obj.load stack[2]")},
            {u"n := ip ? 1 : 2",
             {"obj.load stack[0]", "obj.load stack[3]", "obj.boolean", "obj.cjump.z.pop #00000080",
              "obj.load 1", "obj.jump #00000087", "obj.load 2", "obj.store.pop", "obj.free"}},
        });
    // Of the Integer constants, 0 and -1 pass as truth values without a warning, while 1 and the
    // variable n draw one. Writing "boolean" makes the conversion explicit and silences it for s
    // and rf.
    compilertest::ExpectWarnings(head, {
                                           {u"n := 1 ? 1 : 2", {kIntegerWarning}},
                                           {u"n := -1 ? 1 : 2", {}},
                                           {u"n := 0 ? 1 : 2", {}},
                                           {u"n := bo ? 1 : 2", {}},
                                           {u"n := n ? 1 : 2", {kIntegerWarning}},
                                           {u"n := s ? 1 : 2", {kStringWarning}},
                                           {u"n := (boolean s) ? 1 : 2", {}},
                                           {u"n := V() ? 1 : 2", {kReferenceWarning}},
                                           {u"n := rf ? 1 : 2", {kReferenceWarning}},
                                           {u"n := (boolean rf) ? 1 : 2", {}},
                                           {u"n := ip ? 1 : 2", {}},
                                       });
    // Loose typing takes the Real condition without a warning, though naked code below refuses one
    // under the same option.
    compilertest::ExpectWarnings(
        {u"Option loose type", u"Function void F()", u" Integer n", u" Real r"},
        {{u"n := r ? 1 : 2", {}}});
}

// Naked code tests the top register: a pointer is compared with zero, a constant is loaded.
TEST(BooleanConversion, NakedConditions) {
    // Jump distances count from the end of the jump: +8 passes the move of 1 and the jump after
    // it, landing on the add at 0x34, and 7 more passes that add and reaches 0x3B. For the
    // constant true nothing is loaded into r1, so z itself gets r1 instead of r2.
    const std::vector<std::u16string> head = {
        u"Option loose type", u"Function void F(Int64 x, Real y, Int64* p) naked", u" Int64 z"};
    compilertest::ExpectListings(
        head, {
                  {u"z := p ? 1 : 2",
                   {"load.64 r1,[bp+32]", "add r16,r1,0", "cmp.ne r16,#zero",
                    "cnjump r16,+8 (0x00000034)", "move r16,#one", "jump 7 (0x0000003B)",
                    "add r16,#zero,2", "move r2,r16"}},
                  {u"z := true ? 1 : 2",
                   {"move r16,#fill", "cnjump r16,+8 (0x00000026)", "move r16,#one",
                    "jump 7 (0x0000002D)", "add r16,#zero,2", "move r1,r16"}},
                  {u"z := y ? 1 : 2",
                   {"load.64 r1,[bp+24]", "move r16,r1"},
                   "Boolean に変換できません。"},
              });
    // The Integer warning comes even though the head chooses loose typing; a pointer is tested
    // without one.
    compilertest::ExpectWarnings(head,
                                 {{u"z := x ? 1 : 2", {kIntegerWarning}}, {u"z := p ? 1 : 2", {}}});
}

} // namespace
