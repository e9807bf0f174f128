// A million two-unit pieces appended to one String through Operate, as a script's loop of
// s += piece runs, beside Lua 5.4 building the same text with table.concat.
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNString.h"
#include "LuaAnchor.h"
#include "support/BenchMain.h"

#include <cstdlib>
#include <string>

namespace {

constexpr int kPieces = 1000000;

const char* const kLuaBuild = R"(
local n = ...
local t = {}
for i = 1, n do t[i] = "ab" end
return table.concat(t)
)";

void LuaConcat(benchmark::State& state) {
    luaanchor::RunChunk(state, kLuaBuild, kPieces, [](lua_State* lua, lua_Integer n) {
        return lua_rawlen(lua, -1) == 2u * static_cast<lua_Unsigned>(n);
    });
}

// Each operand is a temporary reference to the piece variable, which Operate hands back
// to the context's pool.
void StringOperate(benchmark::State& state) {
    ZUNContext context;
    ZUNString piece(u"ab");
    for (auto _ : state) {
        ZUNString text(u"");
        for (int i = 0; i < kPieces; ++i) {
            ZUNHeld<ZUNReference> operand = ZUNReferencePool::Allocate(&context);
            operand->SetReferent(&piece, &context);
            if (text.Operate(&context, binaryAdd, operand.get()))
                std::abort();
            operand.release(); // the String gave it back to the pool
        }
        if (text.text.GetLength() != 2u * kPieces)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kPieces);
}

const int kRegistered = [] {
    const std::string family = "StringAppend/1M-two-unit-pieces";
    benchmark::RegisterBenchmark((family + "/anchor:lua-table.concat").c_str(), &LuaConcat);
    benchmark::RegisterBenchmark((family + "/string-operate").c_str(), &StringOperate);
    benchsupport::SetTarget(family, "string-operate", 1.5, "<= 1.50");
    return 0;
}();

} // namespace
