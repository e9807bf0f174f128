// The two sides of a whole-program compile benchmark: Lua 5.4 loading (luaL_loadbuffer, no
// run) a chunk, and the script compiler compiling a module into a fresh target image. Only
// the loading and the compiling are timed.
#pragma once

#include "script/compiler/ZUNCompiler.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdlib>
#include <string>

namespace programbench {

inline void LoadLua(benchmark::State& state, const std::string& chunk, int items) {
    for (auto _ : state) {
        state.PauseTiming();
        lua_State* lua = luaL_newstate();
        state.ResumeTiming();
        if (luaL_loadbuffer(lua, chunk.data(), chunk.size(), "bench") != LUA_OK)
            std::abort();
        state.PauseTiming();
        lua_close(lua);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// prepare fills each fresh target before the compile; check answers whether the compiled
// target is what the program should give (a run that compiled wrongly aborts).
template <class Prepare, class Check>
void CompileModule(benchmark::State& state, const std::u16string& text, int items, Prepare prepare,
                   Check check) {
    for (auto _ : state) {
        state.PauseTiming();
        auto* target = new ZUNExecutionImageCompiler;
        prepare(target);
        auto* compiler = new ZUNCompiler;
        ZUNSourceStream source;
        if (!source.AppendUnits(text.data(), unsigned(text.size())))
            std::abort();
        state.ResumeTiming();
        compiler->BeginCompile(target, "bench");
        compiler->CompileSource(&source, "bench.mur");
        const QORRESULT result = compiler->EndCompile();
        state.PauseTiming();
        if (result != 0 || compiler->errorCount != 0 || !check(*target))
            std::abort();
        delete compiler;
        delete target;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

} // namespace programbench
