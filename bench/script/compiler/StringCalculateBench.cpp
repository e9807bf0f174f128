// String.Calculate of "1 + 2 * 3" per call (a compiler of its own, the text evaluated in value
// mode), beside Lua 5.4 loading and running "return 1 + 2 * 3" (luaL_loadbuffer and
// lua_pcall) in the same process.
//
// Where the time goes: about half is making and destroying the compiler (its image
// compiler's tables and its script context, freed on the library heap), a third the
// evaluation itself (number scanning, the Integer operations through the value objects).
#include "script/compiler/ZUNCompiler.h"
#include "script/runtime/object/ZUNConstantEvaluation.h"
#include "script/runtime/values/ZUNInteger.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kLuaChunk[] = "return 1 + 2 * 3";

void LuaLoadAndRun(benchmark::State& state) {
    lua_State* lua = luaL_newstate();
    for (auto _ : state) {
        if (luaL_loadbuffer(lua, kLuaChunk, std::strlen(kLuaChunk), "calc") != LUA_OK ||
            lua_pcall(lua, 0, 1, 0) != LUA_OK || lua_tointeger(lua, -1) != 7)
            std::abort();
        lua_pop(lua, 1);
    }
    lua_close(lua);
    state.SetItemsProcessed(state.iterations());
}

void Calculate(benchmark::State& state) {
    ZUNInstallConstantEvaluator();
    const ZUNSourceStream text(u"1 + 2 * 3");
    for (auto _ : state) {
        ZUNObject* value = nullptr;
        if (ZUNGetTextEvaluator()(&value, text) || static_cast<ZUNInteger*>(value)->value != 7)
            std::abort();
        delete value;
    }
    state.SetItemsProcessed(state.iterations());
}

const int kRegistered = [] {
    const std::string family = "StringCalculate/1+2*3";
    benchmark::RegisterBenchmark((family + "/anchor:lua-load-and-run").c_str(), &LuaLoadAndRun)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((family + "/calculate").c_str(), &Calculate)
        ->Unit(benchmark::kMicrosecond);
    benchsupport::SetTarget(family, "calculate", 3.0, "<= 3.00");
    return 0;
}();

} // namespace
