// Object code run by the script context: a loop of integer adds on two local variables
// (every access a pooled reference to the variable, every constant a pooled Integer),
// beside Lua 5.4 running the same loop.
#include "LuaAnchor.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "tests/script/ScriptAssembler.h"

#include <cstdlib>
#include <string>

namespace {

// 10^7, or KMW_OBJECT_CODE_LOOPS (a shorter run under callgrind, which counts the
// instructions of both subjects).
std::int64_t LoopCount() {
    static const std::int64_t count = [] {
        const char* given = std::getenv("KMW_OBJECT_CODE_LOOPS");
        return given ? std::atoll(given) : 10000000;
    }();
    return count;
}

std::int64_t LoopSum() {
    return LoopCount() * (LoopCount() - 1) / 2;
}

// s := s + i for i from 0 below n, as the compiler writes it for locals.
std::string LoopListing() {
    return R"(
        obj.enter f( Integer s, Integer i )
    loop:
        obj.load stack[0]
        obj.load stack[1]
        obj.store.add.pop
        obj.free
        obj.load stack[1]
        obj.load 1
        obj.store.add.pop
        obj.load {Int64} )" +
           std::to_string(LoopCount()) + R"(
        obj.compare.lt.pop
        obj.cjump.nz.pop loop
        obj.load stack[0]
        obj.return 0
)";
}

void RunObjectCode(benchmark::State& state) {
    scripttest::AssembledScript script;
    if (!script.Load(LoopListing()).empty())
        std::abort();
    for (auto _ : state) {
        if (script.Run() || script.ResultInteger() != LoopSum())
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * LoopCount());
}

const int kRegistered = [] {
    const std::string family = "ObjectCode/1e7-integer-adds";
    benchmark::RegisterBenchmark((family + "/anchor:lua-5.4").c_str(), [](benchmark::State& state) {
        luaanchor::RunChunk(
            state, luaanchor::kIntegerAddLoop, LoopCount(),
            [](lua_State* lua, lua_Integer) { return lua_tointeger(lua, -1) == LoopSum(); });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/object-code").c_str(), &RunObjectCode)
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "object-code", 5.0, "<= 5.00");
    return 0;
}();

} // namespace
