// 20 constant expressions (arithmetic, comparisons, texts, arrays, a macro function)
// evaluated by the compiler beside Lua 5.4 loading and running "return " and the same
// expression in its own syntax (luaL_loadbuffer and lua_pcall, in process).
#include "script/compiler/ZUNCompiler.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

// Evaluates a table of constant expressions, each written once in our script syntax and once in
// Lua's. LuaLoadAndRun loads and calls every Lua text as a chunk of its own, while Evaluate hands
// every script text to one compiler whose module stays open throughout. Both define the doubling
// function, as a Lua global or a macro, before their loop, because some rows call it. Each loop
// checks that evaluation succeeded, not what it gave, so the two sides of a row have to be kept
// equal by hand.
struct Expression {
    const char16_t* script;
    const char* lua;
};

// Lua counts array elements from one, so script index 1 is paired with Lua index 2, both meant to
// give 20. Lua also needs parentheses around a table or string literal before it can be indexed or
// have a method called on it.
const Expression kExpressions[] = {
    {u"1 + 2 * 3", "1 + 2 * 3"},
    {u"(1 + 2) * 3 - 8 mod 3", "(1 + 2) * 3 - 8 % 3"},
    {u"10 - 4 - 3", "10 - 4 - 3"},
    {u"1.5 * 2.25 + 0.5", "1.5 * 2.25 + 0.5"},
    {u"123456789 * 987654321", "123456789 * 987654321"},
    {u"(7 shift_left 3) or 5", "(7 << 3) | 5"},
    {u"3 < 4", "3 < 4"},
    {u"10 == 5 + 5", "10 == 5 + 5"},
    {u"\"abc\" == \"abd\"", "'abc' == 'abd'"},
    {u"2 >= 3", "2 >= 3"},
    {u"\"con\" + \"cat\" + \"enate\"", "'con' .. 'cat' .. 'enate'"},
    {u"\"ab\" * 4", "string.rep('ab', 4)"},
    {u"typeof 1.5", "math.type(1.5)"},
    {u"\"hello\".GetLength()", "('hello'):len()"},
    {u"{1, 2, 3}", "{1, 2, 3}"},
    {u"{10, 20, 30}[1]", "({10, 20, 30})[2]"},
    {u"{\"a\", \"b\", \"c\"}.GetLength()", "#{'a', 'b', 'c'}"},
    {u"Twice(21)", "twice(21)"},
    {u"Twice(Twice(5)) + 1", "twice(twice(5)) + 1"},
    {u"(1 < 2) land (3 > 2)", "(1 < 2) and (3 > 2)"},
};
// Follows the table's length, so the item rate stays per expression when rows are added; the 20 in
// the family name does not.
constexpr int kCount = int(sizeof kExpressions / sizeof kExpressions[0]);

void LuaLoadAndRun(benchmark::State& state) {
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    if (luaL_dostring(lua, "function twice(x) return x + x end") != LUA_OK)
        std::abort();
    // Joined ahead of the loop so that building the strings isn't timed.
    std::vector<std::string> chunks;
    for (const Expression& expression : kExpressions)
        chunks.push_back(std::string("return ") + expression.lua);
    for (auto _ : state) {
        for (const std::string& chunk : chunks) {
            if (luaL_loadbuffer(lua, chunk.data(), chunk.size(), "expression") != LUA_OK ||
                lua_pcall(lua, 0, 1, 0) != LUA_OK)
                std::abort();
            // Loading pushes the chunk and the call replaces it with one result; popping that
            // keeps the stack level over millions of passes.
            lua_pop(lua, 1);
        }
    }
    lua_close(lua);
    state.SetItemsProcessed(state.iterations() * kCount);
}

void Evaluate(benchmark::State& state) {
    if (BuildMemberNameTables(g_MemberNameRegistry) != 0)
        std::abort();
    // Declared before the compiler that is given its address, so it is destroyed after it.
    ZUNExecutionImageCompiler target;
    ZUNCompiler compiler;
    compiler.BeginCompile(&target, "bench");
    // Every evaluation counts against the one module's macro budget; millions of them are
    // not a runaway expansion.
    compiler.SetMacroWorkBudget(std::numeric_limits<std::int64_t>::max());
    ZUNSourceStream macros(u"@Macro Twice(x)\n@ExitMacro x + x\n@EndMacro\n");
    if (compiler.CompileSource(&macros, "bench.mur") != 0 || compiler.errorCount != 0)
        std::abort();
    for (auto _ : state) {
        for (const Expression& expression : kExpressions) {
            ZUNSourceStream source(expression.script);
            // Starts null so that a call reporting success without a value is caught too. The
            // object belongs to this loop, which deletes it within the timed part.
            ZUNObject* value = nullptr;
            if (compiler.EvaluateConstantExpression(&value, &source, 0, nullptr, true) || !value)
                std::abort();
            delete value;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

const int kRegistered = [] {
    const std::string family = "ConstantExpressions/20-mixed";
    benchmark::RegisterBenchmark((family + "/anchor:lua-load-and-run").c_str(), &LuaLoadAndRun)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((family + "/evaluate").c_str(), &Evaluate)
        ->Unit(benchmark::kMicrosecond);
    benchsupport::SetTarget(family, "evaluate", 2.0, "<= 2.00");
    return 0;
}();

} // namespace
