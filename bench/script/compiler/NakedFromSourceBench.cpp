// Naked functions compiled from source text and run on the native-register processor,
// beside Lua 5.4 running the same algorithm in the same process: recursive fib(30), a loop
// of 10^7 adds in locals, and an Int32 array filled and summed through a naked pointer.
// Object code calls the naked function once; everything after that is naked code. The
// image declares the native value classes as a library does.
#include "CompiledScriptRun.h"
#include "script/compiler/ValueClassDeclarations.h"
#include "script/runtime/LuaAnchor.h"
#include "script/runtime/environment/LibraryEnvironment.h"

#include <cstdlib>
#include <string>

namespace {

constexpr std::int64_t kFibArgument = 30;
constexpr std::int64_t kFib30 = 832040;
constexpr std::int64_t kAdds = 10000000;
// The array pass: kRounds times, every element is written and then read back.
constexpr std::int64_t kElements = 1000;
constexpr std::int64_t kRounds = 10000;

const char* const kFibFunction = R"(Function Int64 fib(Int64 n) naked
 If n < 2
  Return n
 EndIf
 Return fib(n - 1) + fib(n - 2)
EndFunc
)";

const char* const kAddLoopFunction = R"(Function Int64 Sum(Int64 n) naked
 Int64 s := 0
 Int64 i := 0
 While i < n
  s := s + i
  i := i + 1
 EndWhile
 Return s
EndFunc
)";

const char* const kArrayFunction = R"(Function Int64 Pass(Int64 n, Int64 rounds) naked
 Int32* a
 a := new Int32[n]
 Int64 s := 0
 Int64 r := 0
 While r < rounds
  Int64 i := 0
  While i < n
   a[i] := i + r
   i := i + 1
  EndWhile
  i := 0
  While i < n
   s := s + a[i]
   i := i + 1
  EndWhile
  r := r + 1
 EndWhile
 deselect [] a
 Return s
EndFunc
)";

// The function and the object-code line that calls it into the global `result`.
std::u16string Program(const char* function, const std::string& call) {
    return compiledrun::Wide(function + ("result := " + call + "\n"));
}

// The same passes over a Lua table (its array part after the first round).
const char* const kLuaArray = R"(
local n = ...
local rounds = 10000
local a = {}
local s = 0
local r = 0
while r < rounds do
  local i = 0
  while i < n do a[i + 1] = i + r i = i + 1 end
  i = 0
  while i < n do s = s + a[i + 1] i = i + 1 end
  r = r + 1
end
return s
)";

// Sum over rounds r of (sum of i below n) + n * r.
constexpr std::int64_t ArraySum() {
    return kRounds * (kElements * (kElements - 1) / 2) + kElements * (kRounds * (kRounds - 1) / 2);
}

void Register(const std::string& family, const char* luaChunk, lua_Integer luaArgument,
              std::int64_t expected, const std::u16string& script, std::int64_t items) {
    benchmark::RegisterBenchmark((family + "/anchor:lua-5.4").c_str(), [=](benchmark::State&
                                                                               state) {
        luaanchor::RunChunk(state, luaChunk, luaArgument, [=](lua_State* lua, lua_Integer) {
            return lua_tointeger(lua, -1) == expected;
        });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/naked-code").c_str(), [=](benchmark::State& state) {
        compiledrun::CompiledScript compiled(script, {u"result"},
                                             compilertest::CompileValueClasses);
        compiledrun::RunScript(state, compiled, items, [=](compiledrun::CompiledScript& ran) {
            return ran.Global(u"result") == expected;
        });
    })->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "naked-code", 1.0, "<= 1.00");
}

const int kRegistered = [] {
    // The gates into naked code find their built-in routines by name.
    if (BuildMemberNameTables(g_MemberNameRegistry))
        std::abort();
    Register("NakedFromSource/fib30", luaanchor::kFib, kFibArgument, kFib30,
             Program(kFibFunction, "fib(" + std::to_string(kFibArgument) + ")"), 1);
    Register("NakedFromSource/1e7-adds-in-locals", luaanchor::kIntegerAddLoop, kAdds,
             kAdds * (kAdds - 1) / 2,
             Program(kAddLoopFunction, "Sum(" + std::to_string(kAdds) + ")"), kAdds);
    Register("NakedFromSource/int32-array-1e7-writes-and-reads", kLuaArray, kElements, ArraySum(),
             Program(kArrayFunction,
                     "Pass(" + std::to_string(kElements) + ", " + std::to_string(kRounds) + ")"),
             kElements * kRounds);
    return 0;
}();

} // namespace
