// 10,000 statements of calls nested six deep, f(f(f(f(f(f(1)))))), compiled into a fresh
// target image beside Lua 5.4 loading (luaL_loadbuffer, no run) the same calls. Each list is
// read once for its argument types, so the nesting costs no more than its length.
#include "script/compiler/ZUNCompiler.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdlib>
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
    const PreparedProgram& program = Program();
    for (auto _ : state) {
        state.PauseTiming();
        lua_State* lua = luaL_newstate();
        state.ResumeTiming();
        if (luaL_loadbuffer(lua, program.lua.data(), program.lua.size(), "bench") != LUA_OK)
            std::abort();
        state.PauseTiming();
        lua_close(lua);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStatements);
}

void Compile(benchmark::State& state) {
    const PreparedProgram& program = Program();
    for (auto _ : state) {
        state.PauseTiming();
        auto* target = new ZUNExecutionImageCompiler;
        auto* compiler = new ZUNCompiler;
        ZUNSourceStream source;
        if (!source.AppendUnits(program.source.data(), unsigned(program.source.size())))
            std::abort();
        state.ResumeTiming();
        compiler->BeginCompile(target, "bench");
        compiler->CompileSource(&source, "bench.mur");
        const QORRESULT result = compiler->EndCompile();
        state.PauseTiming();
        if (result != 0 || compiler->errorCount != 0)
            std::abort();
        delete compiler;
        delete target;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStatements);
}

const int kRegistered = [] {
    const std::string family = "ProgramCompile/10k-calls-nested-6-deep";
    benchmark::RegisterBenchmark((family + "/anchor:lua-loadbuffer").c_str(), &LuaLoad)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/compile").c_str(), &Compile)
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "compile", 5.0, "<= 5.00");
    return 0;
}();

} // namespace
