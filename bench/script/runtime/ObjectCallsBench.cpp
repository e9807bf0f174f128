// Calls in object code: a recursive fib(30) beside Lua 5.4 running the same function, and
// the host's foreign call (how plug-in functions are called) beside a direct call of the
// same C function. Ratios only: no target is set.
#include "LuaAnchor.h"
#include "host/foreigncall.h"
#include "script/runtime/machine/ZUNContext.h"
#include "tests/script/ScriptAssembler.h"

#include <cstdlib>
#include <string>

namespace {

// 30, or KMW_FIB_N (a smaller one under callgrind, which counts both subjects).
std::int64_t FibArgument() {
    // The environment is read once, at the first call, so the listing, the Lua call and the
    // expected value all use the same n. Text that isn't a number gives 0 from atoll, and fib(0)
    // is 0.
    static const std::int64_t n = [] {
        const char* given = std::getenv("KMW_FIB_N");
        return given ? std::atoll(given) : 30;
    }();
    return n;
}

// Gives the expected result, 832040 for n = 30; it is computed before the timed loops.
std::int64_t Fib(std::int64_t n) {
    return n < 2 ? n : Fib(n - 1) + Fib(n - 2);
}

const char* const kLuaFib = R"(
local n = ...
local function fib(k) if k < 2 then return k end return fib(k - 1) + fib(k - 2) end
return fib(n)
)";

// fib as the compiler writes a recursive function of one Integer.
std::string FibListing() {
    // Only the argument in main varies. In fib, the jump is taken when n < 2 is false: for n = 1
    // it falls through and returns 1, while for n = 5 it goes to recurse, which calls fib(4), then
    // fib(3), and adds the two results.
    return R"(
        .function fib fib
main:   obj.enter f()
        obj.load {Int64} )" +
           std::to_string(FibArgument()) + R"(
        obj.call fib,1
        obj.return 0
fib:    obj.enter fib( Integer n )
        obj.load stack.n
        obj.load 2
        obj.compare.lt.pop
        obj.cjump.z.pop recurse
        obj.load stack.n
        obj.return 0
recurse:
        obj.load stack.n
        obj.load 1
        obj.operate.sub.pop
        obj.call fib,1
        obj.load stack.n
        obj.load 2
        obj.operate.sub.pop
        obj.call fib,1
        obj.operate.add.pop
        obj.return 0
)";
}

// The script is assembled once, before timing; an empty string from Load means success. Each
// iteration compares the result, so a wrong or failed run aborts and doesn't count as a time.
void RunObjectCodeFib(benchmark::State& state) {
    scripttest::AssembledScript script;
    if (!script.Load(FibListing()).empty())
        std::abort();
    const std::int64_t expected = Fib(FibArgument());
    for (auto _ : state)
        if (script.Run("main") || script.ResultInteger() != expected)
            std::abort();
    // An item is one whole fib run here, while luaanchor::RunChunk counts n items per call;
    // compare the two by time per iteration.
    state.SetItemsProcessed(state.iterations());
}

extern "C" int AddOne(int value) {
    return value + 1;
}

constexpr int kCallsPerRound = 1000;

void RunDirectCalls(benchmark::State& state) {
    // The pointer is volatile, so it is read again for every call and the compiler can't inline
    // AddOne or reduce the loop to its result.
    int (*volatile function)(int) = &AddOne;
    for (auto _ : state) {
        int value = 0;
        for (int i = 0; i < kCallsPerRound; ++i)
            value = function(value);
        if (value != kCallsPerRound)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerRound);
}

// Makes the same chain of calls through the host. The argument's int32 is also where the result is
// written, so each call adds 1 to the previous result: 0 becomes 1, then 2, and 1000 after the
// round. A false return from the host aborts.
void RunForeignCalls(benchmark::State& state) {
    const FARPROC function = reinterpret_cast<FARPROC>(&AddOne);
    for (auto _ : state) {
        // Cleared for every round, so the count starts at 0 and the check after the loop holds for
        // each iteration.
        HOST_FOREIGN_ARGUMENT argument{};
        argument.kind = FOREIGN_ARGUMENT_INT32;
        for (int i = 0; i < kCallsPerRound; ++i)
            if (!HostCallForeignFunction(function, &argument, 1, &argument.int32))
                std::abort();
        if (argument.int32 != kCallsPerRound)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerRound);
}

const int kRegistered = [] {
    // A fixed label: it still says 30 when KMW_FIB_N sets another argument.
    const std::string fib = "ObjectCode/fib-30";
    benchmark::RegisterBenchmark((fib + "/anchor:lua-5.4").c_str(), [](benchmark::State& state) {
        // Computed once per benchmark run and captured by value, so the check after each Lua call
        // is a single comparison.
        const std::int64_t expected = Fib(FibArgument());
        luaanchor::RunChunk(state, kLuaFib, FibArgument(), [expected](lua_State* lua, lua_Integer) {
            return lua_tointeger(lua, -1) == expected;
        });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((fib + "/object-code").c_str(), &RunObjectCodeFib)
        ->Unit(benchmark::kMillisecond);
    const std::string call = "ForeignCall/1000-calls";
    benchmark::RegisterBenchmark((call + "/anchor:direct-call").c_str(), &RunDirectCalls);
    benchmark::RegisterBenchmark((call + "/libffi").c_str(), &RunForeignCalls);
    return 0;
}();

} // namespace
