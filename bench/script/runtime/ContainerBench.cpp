// A million prepared keys inserted into a Hash and looked up again through its own element
// operations, as subscripts h[key] = v and v = h[key] run, and a million Pushes onto an Array
// through its member function, each beside Lua 5.4 doing the same with a table.
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "LuaAnchor.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds and reads containers of a million elements, with a Lua chunk doing the same work as the
// anchor. The Hash and its Lua table share one set of keys and two orders, made once by Keys()
// outside the timed loops, so neither side pays for forming strings. The Array and its Lua table
// just append. On the C++ side each container is created and destroyed inside the iteration, so
// its teardown is part of the time. A failed step aborts the program, so no figure comes from
// partial work.
constexpr int kCount = 1000000;

// "key" and a number, inserted in one shuffled order and looked up in another.
struct PreparedKeys {
    std::vector<std::string> narrow;
    std::vector<std::u16string> wide;
    std::vector<int> insertOrder, lookupOrder;

    // The fixed seed gives the same two orders in each run. Entry 7 is "key7" in both narrow and
    // wide; the characters are ASCII, so widening them one by one is enough.
    PreparedKeys() {
        for (int i = 0; i < kCount; ++i) {
            narrow.push_back("key" + std::to_string(i));
            wide.emplace_back(narrow.back().begin(), narrow.back().end());
            insertOrder.push_back(i);
        }
        std::mt19937 random(11);
        std::shuffle(insertOrder.begin(), insertOrder.end(), random);
        lookupOrder = insertOrder;
        std::shuffle(lookupOrder.begin(), lookupOrder.end(), random);
    }
};

const PreparedKeys& Keys() {
    static const PreparedKeys keys;
    return keys;
}

// The three arguments are arrays counted from 1, and the orders hold positions in keys, so
// insert[1] = 5 stores under keys[5].
const char* const kLuaInsertLookup = R"(
local keys, insert, lookup = ...
local t = {}
for i = 1, #insert do t[keys[insert[i]]] = i end
local sum = 0
for i = 1, #lookup do sum = sum + t[keys[lookup[i]]] end
return sum
)";

// A Lua array of the values given, left on the stack.
template <class Value, class Push>
void PushLuaArray(lua_State* lua, const std::vector<Value>& values, Push push) {
    // Sized up front so that filling the array does not regrow it.
    lua_createtable(lua, static_cast<int>(values.size()), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        push(values[i]);
        // Pops the value just pushed and stores it in the table below it, so the stack is left
        // with the table alone on top; C++ index 0 becomes Lua index 1.
        lua_rawseti(lua, -2, static_cast<lua_Integer>(i + 1));
    }
}

void LuaInsertLookup(benchmark::State& state) {
    const PreparedKeys& keys = Keys();
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    if (luaL_loadstring(lua, kLuaInsertLookup) != LUA_OK)
        std::abort();
    // The stack now holds the chunk at 1; the keys, insert order and lookup order follow at 2, 3
    // and 4, and stay there for all iterations.
    PushLuaArray(lua, keys.narrow,
                 [&](const std::string& key) { lua_pushlstring(lua, key.data(), key.size()); });
    auto pushIndex = [&](int i) { lua_pushinteger(lua, i + 1); };
    PushLuaArray(lua, keys.insertOrder, pushIndex);
    PushLuaArray(lua, keys.lookupOrder, pushIndex);
    for (auto _ : state) {
        // lua_pcall consumes the function and its arguments, so copies are pushed and the
        // originals remain for the next iteration.
        for (int i = 1; i <= 4; ++i)
            lua_pushvalue(lua, i);
        if (lua_pcall(lua, 3, 1, 0) != LUA_OK)
            std::abort();
        lua_pop(lua, 1);
    }
    lua_close(lua);
    state.SetItemsProcessed(state.iterations() * kCount);
}

void HashInsertLookup(benchmark::State& state) {
    const PreparedKeys& keys = Keys();
    for (auto _ : state) {
        ZUNHash hash;
        int index = 0;
        for (int i = 0; i < kCount; ++i) {
            const char16_t* key = keys.wide[keys.insertOrder[i]].c_str();
            // The index is fetched first and then used for the store. The keys are distinct and
            // the hash starts empty, so each name is new to it here.
            if (hash.GetElementIndexByName(&index, key) ||
                !hash.SetElementAt(index, new ZUNInteger(i)))
                std::abort();
        }
        // The values 0 to 999999 add up to 499999500000, which does not fit in 32 bits.
        std::int64_t sum = 0;
        for (int i = 0; i < kCount; ++i) {
            const char16_t* key = keys.wide[keys.lookupOrder[i]].c_str();
            if (hash.GetElementIndexByName(&index, key))
                std::abort();
            // The cast is unchecked: the loop above stored an Integer under each of these keys.
            sum += static_cast<ZUNInteger*>(hash.GetElementAt(index))->value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

const char* const kLuaAppend = R"(
local n = ...
local t = {}
for i = 1, n do t[#t + 1] = i end
return #t
)";

void LuaAppend(benchmark::State& state) {
    luaanchor::RunChunk(state, kLuaAppend, kCount,
                        [](lua_State* lua, lua_Integer n) { return lua_tointeger(lua, -1) == n; });
}

// Each call as the virtual machine makes it: entry 0 a reference to the Array, entry 1 a
// new Integer that Push takes; the index it answers goes back to the context's pool.
void ArrayPush(benchmark::State& state) {
    BuildMemberNameTables(g_MemberNameRegistry);
    ZUNContext context;
    int push = -1;
    ZUNArray probe;
    // The member's index is resolved once, on a separate Array, so the timed calls go by number
    // and include no name lookup.
    if (probe.QueryMemberFunction(&context, &push, u"Push"))
        std::abort();
    for (auto _ : state) {
        ZUNArray array;
        EPtrArray& arguments = context.arguments.elements;
        arguments.Add(new ZUNReference(&array));
        arguments.Add(nullptr);
        for (int i = 0; i < kCount; ++i) {
            arguments.SetAt(1, new ZUNInteger(i));
            if (array.CallMemberFunction(&context, push, &arguments))
                std::abort();
            // Popping the answer after each call keeps the context's stack from growing by a
            // million entries.
            context.ReleaseObject(static_cast<ZUNObject*>(context.stack.elements.PopLast()));
        }
        // Empties the list so that the next iteration's two Adds land at entries 0 and 1 again; it
        // runs while the array that entry 0 refers to still exists.
        context.arguments.elements.DeleteAll();
        if (array.elements.GetCount() != unsigned(kCount))
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

const int kRegistered = [] {
    const std::string hash = "HashInsertLookup/1M-prepared-keys";
    benchmark::RegisterBenchmark((hash + "/anchor:lua-table").c_str(), &LuaInsertLookup)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((hash + "/hash-element-operations").c_str(), &HashInsertLookup)
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(hash, "hash-element-operations", 1.5, "<= 1.50");
    const std::string push = "ArrayPush/1M-elements";
    benchmark::RegisterBenchmark((push + "/anchor:lua-table-append").c_str(), &LuaAppend)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((push + "/array-push-member").c_str(), &ArrayPush)
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(push, "array-push-member", 1.5, "<= 1.50");
    return 0;
}();

} // namespace
