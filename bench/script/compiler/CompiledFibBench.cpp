// fib(30) compiled from source and run in object mode, beside Lua 5.4 running the same
// recursive function in the same process. Each call enters a frame, binds its argument,
// compares, and returns through the machine's call instructions.
#include "CompiledScriptRun.h"

#include <string>

namespace {

constexpr int kArgument = 30;
constexpr std::int64_t kFib30 = 832040;

std::u16string FibScript() {
    return compiledrun::Wide(
        "Option loose type\nFunction Integer fib(Integer n)\n If n < 2\n  Return n\n EndIf\n"
        " Return fib(n - 1) + fib(n - 2)\nEndFunc\nresult := fib(" +
        std::to_string(kArgument) + ")\n");
}

std::string LuaFib() {
    return "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) "
           "end return fib(" +
           std::to_string(kArgument) + ")";
}

const int kRegistered = [] {
    const std::string family = "CompiledFib/fib30";
    benchmark::RegisterBenchmark((family + "/anchor:lua-5.4").c_str(), [](benchmark::State& state) {
        compiledrun::RunLua(state, LuaFib(), 1, kFib30);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/object-code").c_str(), [](benchmark::State& state) {
        compiledrun::CompiledScript compiled(FibScript(), {u"result"});
        compiledrun::RunScript(state, compiled, 1, [](compiledrun::CompiledScript& ran) {
            return ran.Global(u"result") == kFib30;
        });
    })->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "object-code", 5.0, "<= 5.00");
    return 0;
}();

} // namespace
