// 10,000 statements of calls nested six deep, f(f(f(f(f(f(1)))))), compiled into a fresh
// target image beside Lua 5.4 loading (luaL_loadbuffer, no run) the same calls. Each list is
// read once for its argument types, so the nesting costs no more than its length.
#include "ProgramCompileBench.h"

#include <string>

namespace {

constexpr int kStatements = 10000;
constexpr int kDepth = 6;

struct PreparedProgram {
    std::u16string source;
    std::string lua;
};

std::string NestedCall() {
    std::string text;
    for (int i = 0; i < kDepth; ++i)
        text += "f(";
    text += "1";
    for (int i = 0; i < kDepth; ++i)
        text += ")";
    return text + "\n";
}

PreparedProgram Prepare() {
    PreparedProgram program;
    // The prototype alone declares f: its body is no part of what is measured.
    // The prototype alone declares f: its body is no part of what is measured.
    std::string text = "Prototype Integer f(Integer a)\n";
    program.lua = "local function f(a) return a end\n";
    const std::string call = NestedCall();
    for (int n = 0; n < kStatements; ++n) {
        text += call;
        program.lua += call;
    }
    program.source.assign(text.begin(), text.end());
    return program;
}

const PreparedProgram& Program() {
    static const PreparedProgram program = Prepare();
    return program;
}

void LuaLoad(benchmark::State& state) {
    programbench::LoadLua(state, Program().lua, kStatements);
}

void Compile(benchmark::State& state) {
    programbench::CompileModule(
        state, "nested-calls", Program().source, kStatements, [](ZUNExecutionImageCompiler*) {},
        [](const ZUNExecutionImageCompiler&) { return true; });
}

const int kRegistered = [] {
    const std::string family = "ProgramCompile/10k-calls-nested-6-deep";
    benchmark::RegisterBenchmark((family + "/anchor:lua-loadbuffer").c_str(), &LuaLoad)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/compile").c_str(), &Compile)
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "compile", 3.0, "<= 3.00");
    return 0;
}();

} // namespace
