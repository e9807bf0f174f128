// The Real's script member functions. Entry 0 of the argument list is the Real, script
// arguments follow; results come from the context's pools unless said otherwise.
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNMemberDispatch.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/object/ZUNStrTagArray.h"

#include <cmath>
#include <iterator>

// The position of a name is the function number that scripts call it by, so this order has to
// match kHandlers entry for entry: Log is third here and &Log is third there. The closing nullptr
// has no handler.
const char16_t* const g_RealMemberNames[] = {
    u"Pi",  u"Abs",  u"Log",  u"Power", u"Sqrt",  u"Sin",   u"Cos",
    u"Tan", u"ASin", u"ACos", u"ATan",  u"Round", u"Floor", nullptr,
};
ZUNStrTagArray* g_RealMemberTable = nullptr;

namespace {

// The factor of Pi: the double nearest to this decimal, not the full-precision pi.
constexpr double kPiFactor = 3.14159265359;
// Not the base of a call without arguments, which takes the natural logarithm. It is the default
// handed to GetRealArgument once an argument was given.
constexpr double kDefaultLogBase = 10.0;

using Handler = const char* (*)(ZUNReal&, ZUNContextCore*, EPtrArray*);

// The value is written only when the pool gave an object. An empty holder is still passed on, so
// what a failed allocation leads to is decided by PushResult alone.
const char* PushPooledReal(ZUNContextCore* context, double value) {
    ZUNHeld<ZUNReal> result = ZUNRealPool::Allocate(context);
    if (result)
        result->value = value;
    return context->PushResult(std::move(result));
}

// The functions of the value alone, without script arguments.
template <double (*Function)(double)>
const char* Unary(ZUNReal& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushPooledReal(context, Function(self.value));
}

// Pi is a multiplication, not a constant: a Real of 2.0 answers 6.28318530718.
double TimesPi(double value) {
    return value * kPiFactor;
}
double Absolute(double value) {
    return std::fabs(value);
}
// A negative value gives NaN, which is pushed like any other result and not answered as an error.
double SquareRoot(double value) {
    return std::sqrt(value);
}
double Sine(double value) {
    return std::sin(value);
}
double Cosine(double value) {
    return std::cos(value);
}
double Tangent(double value) {
    return std::tan(value);
}
// Defined for -1 to 1; outside that range std::asin gives NaN, and ArcCosine behaves alike.
double ArcSine(double value) {
    return std::asin(value);
}
double ArcCosine(double value) {
    return std::acos(value);
}

const char* Log(ZUNReal& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    // Without a script argument the base is e, and the result is a newly made Real, not one from
    // the pool.
    if (arguments->GetCount() == ZUN_NO_ARGUMENT)
        return context->PushResult(new ZUNReal(std::log(self.value)));
    double base = kDefaultLogBase;
    if (const char* error = ZUNContextCore::GetRealArgument(&base, arguments, 1, kDefaultLogBase))
        return error;
    // Change of base by division: a value of 8 with base 2 gives 2.0794 / 0.6931, which is 3.
    return PushPooledReal(context, std::log(self.value) / std::log(base));
}

const char* Power(ZUNReal& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    double exponent = 1.0;
    if (const char* error = ZUNContextCore::GetRealArgument(&exponent, arguments, 1, 1.0))
        return error;
    // The Real is the base and the argument the exponent: 2 with argument 10 gives 1024.
    return PushPooledReal(context, std::pow(self.value, exponent));
}

const char* ATan(ZUNReal& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (arguments->GetCount() == ZUN_NO_ARGUMENT)
        return PushPooledReal(context, std::atan(self.value));
    double x = 1.0;
    if (const char* error = ZUNContextCore::GetRealArgument(&x, arguments, 1, 1.0))
        return error;
    // The Real is y and the argument x, and both signs choose the quadrant: 1 with x = -1 gives
    // about 2.356, where the arctangent of the quotient -1 would give -0.785.
    return PushPooledReal(context, std::atan2(self.value, x));
}

const char* Round(ZUNReal& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The result is an Integer object, unlike the Real that the other functions except Floor push.
    return PushPooledInteger(context, ZUNReal::RoundToInteger(self.value));
}

const char* Floor(ZUNReal& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushPooledInteger(context, ZUNReal::FloorToInteger(self.value));
}

constexpr Handler kHandlers[] = {
    &Unary<TimesPi>,
    &Unary<Absolute>,
    &Log,
    &Power,
    &Unary<SquareRoot>,
    &Unary<Sine>,
    &Unary<Cosine>,
    &Unary<Tangent>,
    &Unary<ArcSine>,
    &Unary<ArcCosine>,
    &ATan,
    &Round,
    &Floor,
};
// Compares the counts only, 13 handlers and the nullptr against 14 entries. Two swapped handlers
// would still compile and answer under each other's names.
static_assert(std::size(kHandlers) + 1 == std::size(g_RealMemberNames),
              "one handler per member name");

} // namespace

// Answers the number that CallMemberFunction takes. A table that is not set up counts as an
// unknown name.
const char* ZUNReal::QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) {
    *function = g_RealMemberTable ? g_RealMemberTable->Find(name) : -1;
    return *function >= 0 ? nullptr : ZUNMessage(ZUNMessageId::UnknownMemberFunction);
}

const char* ZUNReal::CallMemberFunction(ZUNContextCore* context, int function,
                                        EPtrArray* arguments) {
    const unsigned count = g_RealMemberTable ? g_RealMemberTable->GetCount() : 0;
    // A negative number turns into a very large unsigned one, so the upper bounds below reject it
    // too.
    const auto index = static_cast<unsigned>(function);
    // Without a table the count is 0 and every call is refused; the second bound keeps a longer
    // table from indexing past the handlers.
    if (index >= count || index >= std::size(kHandlers))
        return ZUNMessage(ZUNMessageId::InvalidMemberCalling);
    return kHandlers[index](*this, context, arguments);
}
