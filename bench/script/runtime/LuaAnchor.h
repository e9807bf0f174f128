// The Lua 5.4 anchors of the script runtime's benchmarks: a chunk loaded once and called
// every iteration with n, its one result checked.
#pragma once

#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdlib>
#include <string>

namespace luaanchor {

// s := s + i for i from 0 below n; the loop the script benchmarks run in their own code.
inline const char* const kIntegerAddLoop = R"(
local n = ...
local s = 0
local i = 0
while i < n do s = s + i i = i + 1 end
return s
)";

// fib(n), the call-heavy program the benchmarks run in their own code.
inline const char* const kFib = R"(
local n = ...
local function fib(k) if k < 2 then return k end return fib(k - 1) + fib(k - 2) end
return fib(n)
)";

// n calls of a method through a metatable: bump adds 1 to a field and returns it; the result
// is the field, n.
inline const char* const kMethodCalls = R"(
local n = ...
local Counter = {}
Counter.__index = Counter
function Counter.bump(self) self.n = self.n + 1 return self.n end
local c = setmetatable({n = 0}, Counter)
local i = 0
while i < n do c:bump() i = i + 1 end
return c.n
)";

// Runs `chunk` (n) per iteration; `check` (lua, n) looks at the result on the stack top.
// With `warmUp`, a first call runs before the timing, as the subject beside it does.
template <class Check>
void RunChunk(benchmark::State& state, const char* chunk, lua_Integer n, Check check,
              bool warmUp = false) {
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    if (luaL_loadstring(lua, chunk) != LUA_OK)
        std::abort();
    auto call = [&] {
        lua_pushvalue(lua, -1);
        lua_pushinteger(lua, n);
        if (lua_pcall(lua, 1, 1, 0) != LUA_OK || !check(lua, n))
            std::abort();
        lua_pop(lua, 1);
    };
    if (warmUp)
        call();
    for (auto _ : state)
        call();
    lua_close(lua);
    state.SetItemsProcessed(state.iterations() * n);
}

// Registers family/anchor:lua-5.4: `chunk` (n), whose one result must be `expected`.
inline void RegisterAnchor(const std::string& family, const char* chunk, lua_Integer n,
                           lua_Integer expected) {
    benchmark::RegisterBenchmark((family + "/anchor:lua-5.4").c_str(),
                                 [=](benchmark::State& state) {
                                     RunChunk(state, chunk, n, [=](lua_State* lua, lua_Integer) {
                                         return lua_tointeger(lua, -1) == expected;
                                     });
                                 })
        ->Unit(benchmark::kMillisecond);
}

} // namespace luaanchor
