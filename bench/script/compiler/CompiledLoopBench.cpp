// Compiled loops run in object mode: a For loop and a While loop each adding the integers
// from 0 below 10^7 into a global, and a While loop adding them in a function's locals,
// beside Lua 5.4 running the same loops on its globals (or locals).
// The script is compiled once; every iteration runs the image in a fresh context, whose
// making is small beside the loop.
//
// Where the time goes: the loops compile to the instruction shapes of object code (a For
// pass is 16 instructions with the body's scope entered and left, a While pass 15), and
// the virtual machine spends most of each one outside the operation itself: locking and
// unlocking the environment per instruction (about a quarter of the time), decoding
// instruction lengths, and making and freeing the pooled references of every variable
// load. The runtime's own loop of local adds stands as far from Lua (see
// ObjectCode/1e7-integer-adds), so the ratio is the machine's, not the loop shapes'.
#include "CompiledScriptRun.h"

#include <cstdlib>
#include <string>

namespace {

// 10^7, or KMW_COMPILED_LOOPS (a shorter run under callgrind).
std::int64_t LoopCount() {
    static const std::int64_t count = [] {
        const char* given = std::getenv("KMW_COMPILED_LOOPS");
        return given ? std::atoll(given) : 10000000;
    }();
    return count;
}

std::int64_t LoopSum() {
    return LoopCount() * (LoopCount() - 1) / 2;
}

using compiledrun::Wide;

std::u16string ForScript() {
    return Wide("Option loose type\nFor k := 0 To " + std::to_string(LoopCount() - 1) +
                "\n  s := s + k\nNext\n");
}

std::u16string WhileScript() {
    return Wide("Option loose type\nWhile i < " + std::to_string(LoopCount()) +
                "\n  s := s + i\n  i := i + 1\nEndWhile\n");
}

std::u16string LocalsScript() {
    return Wide("Option loose type\nFunction Integer Sum()\n Integer t\n Integer k\n While k < " +
                std::to_string(LoopCount()) +
                "\n  t := t + k\n  k := k + 1\n EndWhile\n Return t\nEndFunc\ns := Sum()\n");
}

std::string LuaLocals() {
    return "local t = 0 local k = 0 while k < " + std::to_string(LoopCount()) +
           " do t = t + k k = k + 1 end return t";
}

std::string LuaFor() {
    return "s = 0 for k = 0, " + std::to_string(LoopCount() - 1) + " do s = s + k end return s";
}

std::string LuaWhile() {
    return "s = 0 i = 0 while i < " + std::to_string(LoopCount()) +
           " do s = s + i i = i + 1 end return s";
}

void RunScript(benchmark::State& state, const std::u16string& text) {
    compiledrun::CompiledScript script(text, {u"s", u"i"});
    compiledrun::RunScript(state, script, LoopCount(), [](compiledrun::CompiledScript& ran) {
        return ran.Global(u"s") == LoopSum();
    });
}

void RunLua(benchmark::State& state, const std::string& chunk) {
    compiledrun::RunLua(state, chunk, LoopCount(), LoopSum());
}

void Register(const std::string& family, std::u16string (*script)(), std::string (*lua)()) {
    benchmark::RegisterBenchmark((family + "/anchor:lua-5.4").c_str(),
                                 [lua](benchmark::State& state) { RunLua(state, lua()); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/object-code").c_str(), [script](
                                                                        benchmark::State& state) {
        RunScript(state, script());
    })->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "object-code", 5.0, "<= 5.00");
}

const int kRegistered = [] {
    Register("CompiledLoop/for-1e7-adds-into-a-global", &ForScript, &LuaFor);
    Register("CompiledLoop/while-1e7-adds-into-a-global", &WhileScript, &LuaWhile);
    Register("CompiledLoop/while-1e7-adds-in-locals", &LocalsScript, &LuaLocals);
    return 0;
}();

} // namespace
