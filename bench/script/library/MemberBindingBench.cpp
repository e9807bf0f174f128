// A library class's member reached by name and called by index through the binding, on a
// class of 91 names (as many as the sprite has), beside Lua 5.4 finding a registered C
// function in a table of 91 with lua_getfield and calling it with lua_call. Both add the
// same two integers and hand back one result.
#include "script/library/ZUNLibraryBinding.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <array>
#include <cstdlib>
#include <string>

namespace {

// Times the two halves of a member call, finding one of 91 names and calling by index, through
// ZUNClassMembers and through a Lua table. Panel is a small script object that passes its query
// and call on to kPanel. kPanel refers to g_PanelTable, which is null until BuildPanelTable has
// filled it, so both Panel benchmarks call that first. In both systems all the names lead to one
// adding function, and the expected index or sum is checked for all but the Lua lookup.
constexpr int kNames = 91;
// The member asked for: the middle of the sorted index.
constexpr int kAsked = 45;

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "member binding bench: %s failed\n", what);
        std::abort();
    }
}

// "Member00" .. "Member90", null-terminated.
struct PanelNames {
    PanelNames() {
        for (int i = 0; i < kNames; ++i) {
            // Two digits make text order the same as number order; without the zero, Member10
            // would sort before Member2 and the index would no longer match the number.
            narrow[i] = "Member" + std::string(i < 10 ? "0" : "") + std::to_string(i);
            wide[i] = std::u16string(narrow[i].begin(), narrow[i].end());
            // Points into the string held by this same object, so a copied or moved PanelNames
            // would carry pointers to the old one. Names keeps a single static instance for this
            // reason.
            list[i] = wide[i].c_str();
        }
        // The null marks the end of the list and is why it has one slot more than there are names.
        list[kNames] = nullptr;
    }
    std::array<std::string, kNames> narrow;
    std::array<std::u16string, kNames> wide;
    std::array<const char16_t*, kNames + 1> list;
};

PanelNames& Names() {
    static PanelNames names;
    return names;
}

ZUNStrTagArray* g_PanelTable = nullptr;

// Declared early because the handler and kPanel name the class, while the class's own methods need
// kPanel.
class Panel;

// Add(a, b): a + b.
const char* Add(Panel&, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t a = 0, b = 0;
    // The count is 3 because slot 0 holds the object itself; the two integers are in slots 1 and
    // 2. A null return means success, and an error text is passed on to the caller at once.
    if (const char* error = ZUNContextCore::VerifyArgumentCount(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&a, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&b, arguments, 2, 0))
        return error;
    // Widened before adding, so two 32-bit values cannot overflow: 2,147,483,647 + 1 gives
    // 2,147,483,648.
    return PushPooledInteger(context, std::int64_t(a) + b);
}

const auto kHandlers = [] {
    std::array<ZUNLibraryHandler<Panel>, kNames> handlers;
    handlers.fill(&Add);
    return handlers;
}();

// Has to stay below kHandlers: objects in one source file are initialised in order, and this one
// takes a pointer to that array. It takes the address of g_PanelTable, not its value, which is
// still null here.
const ZUNClassMembers<Panel> kPanel{&g_PanelTable, kHandlers.data(), kNames,
                                    ZUNMessage(ZUNMessageId::UnknownMemberFunction),
                                    ZUNMessage(ZUNMessageId::InvalidMemberCalled)};

class Panel : public ZUNObject {
public:
    const char16_t* GetTypeName() const override { return u"Panel"; }
    ZUNObject* Duplicate() override { return nullptr; }
    const char* Move(ZUNContextCore*, ZUNObject*) override { return nullptr; }
    const char* UnaryOperate(ZUNContextCore*, int) override { return nullptr; }
    const char* Operate(ZUNContextCore*, int, ZUNObject*) override { return nullptr; }
    const char* Compare(ZUNContextCore*, int*, int, ZUNObject*) override { return nullptr; }
    const char* QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) override {
        return kPanel.Query(function, name);
    }
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override {
        return kPanel.Call(*this, context, function, arguments);
    }
};

void BuildPanelTable() {
    // Both benchmarks call this, and the static keeps the table from being built twice. A failure
    // is remembered as false and aborts below.
    static const bool built = [] {
        InitializeLibraryEnvironment(0, nullptr);
        // The row of two nulls ends the list of rows.
        const ZUNMemberNameRow rows[] = {{&g_PanelTable, Names().list.data()}, {nullptr, nullptr}};
        return BuildMemberNameTables(rows) == 0;
    }();
    Require(built, "name table");
}

void QueryByName(benchmark::State& state) {
    BuildPanelTable();
    Panel panel;
    ZUNContext context;
    const char16_t* name = Names().list[kAsked];
    for (auto _ : state) {
        int index = -1;
        // Both the returned error and the index are kept alive, or the compiler could drop a
        // lookup whose result goes unused.
        benchmark::DoNotOptimize(panel.QueryMemberFunction(&context, &index, name));
        benchmark::DoNotOptimize(index);
    }
    int index = -1;
    // Checked once, after the loop, so the check is not timed.
    Require(!panel.QueryMemberFunction(&context, &index, name) && index == kAsked, "query");
}

void CallByIndex(benchmark::State& state) {
    BuildPanelTable();
    Panel panel;
    ZUNContext context;
    ZUNInteger a(2), b(3);
    EPtrArray arguments;
    // The object goes in first, since the handler counts it as argument 0.
    arguments.Add(&panel);
    arguments.Add(&a);
    arguments.Add(&b);
    std::int64_t sum = 0;
    for (auto _ : state) {
        Require(!panel.CallMemberFunction(&context, kAsked, &arguments), "call");
        // The call leaves its result as the last element of the context's stack.
        const unsigned top = context.stack.elements.GetCount() - 1;
        auto* result = static_cast<ZUNInteger*>(context.stack.elements.GetAt(top));
        sum += result->value;
        // The value is read first, then the element is taken off the stack and the object given
        // back to the context. Without this the stack would grow by one element with each call.
        context.stack.elements.SetSize(top);
        context.ReleaseObject(result);
    }
    Require(sum == 5 * std::int64_t(state.iterations()), "result");
}

int LuaAdd(lua_State* lua) {
    lua_pushinteger(lua, luaL_checkinteger(lua, 1) + luaL_checkinteger(lua, 2));
    // Tells Lua that one value on the stack is the result.
    return 1;
}

// A table of the 91 names, each the registered C function; left on the stack.
lua_State* LuaPanel() {
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    // Room for all the names is reserved at once, so filling the table needs no rehash.
    lua_createtable(lua, 0, kNames);
    for (const std::string& name : Names().narrow) {
        lua_pushcfunction(lua, &LuaAdd);
        // The function just pushed is on top, so the table is at -2; lua_setfield pops the
        // function again.
        lua_setfield(lua, -2, name.c_str());
    }
    return lua;
}

void LuaQueryByName(benchmark::State& state) {
    lua_State* lua = LuaPanel();
    const char* name = Names().narrow[kAsked].c_str();
    for (auto _ : state) {
        // The table stays at stack index 1. Each lookup pushes one value, and the pop below brings
        // the stack back to the table alone.
        lua_getfield(lua, 1, name);
        benchmark::DoNotOptimize(lua_tocfunction(lua, -1));
        lua_pop(lua, 1);
    }
    lua_close(lua);
}

void LuaCallByIndex(benchmark::State& state) {
    lua_State* lua = LuaPanel();
    // The function is looked up once and kept at index 2, so the loop times the call without the
    // search by name, as the call by index does.
    lua_getfield(lua, 1, Names().narrow[kAsked].c_str());
    lua_Integer sum = 0;
    for (auto _ : state) {
        lua_pushvalue(lua, 2);
        lua_pushinteger(lua, 2);
        lua_pushinteger(lua, 3);
        // Takes the function copy and both arguments off the stack and leaves one result, which
        // the pop below removes.
        lua_call(lua, 2, 1);
        sum += lua_tointeger(lua, -1);
        lua_pop(lua, 1);
    }
    Require(sum == 5 * lua_Integer(state.iterations()), "lua result");
    lua_close(lua);
}

const int kRegistered = [] {
    const std::string query = "MemberBinding/query-by-name-of-91";
    benchmark::RegisterBenchmark((query + "/anchor:lua-5.4").c_str(), &LuaQueryByName);
    benchmark::RegisterBenchmark((query + "/binding").c_str(), &QueryByName);
    benchsupport::SetTarget(query, "binding", 2.0, "<= 2.00");
    const std::string call = "MemberBinding/call-by-index-two-integers";
    benchmark::RegisterBenchmark((call + "/anchor:lua-5.4").c_str(), &LuaCallByIndex);
    benchmark::RegisterBenchmark((call + "/binding").c_str(), &CallByIndex);
    benchsupport::SetTarget(call, "binding", 2.0, "<= 2.00");
    return 0;
}();

} // namespace
