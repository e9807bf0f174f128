// The String's Find, Replace and Separate members on a text of a million units, called
// through the member dispatch as a script calls them, beside Lua 5.4's plain string.find,
// string.gsub with a pattern free of magic characters, and gmatch.
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNString.h"
#include "LuaAnchor.h"
#include "support/BenchMain.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// "abcdefgh," repeated, then "needle": a million units and a little more.
constexpr int kRepeats = 111112;
constexpr int kUnits = kRepeats * 9 + 6;
constexpr int kSeparators = kRepeats;

// The text is made once per state and kept in a global.
const char* const kLuaPrelude = R"(
local n = ...
TEXT = TEXT or string.rep("abcdefgh,", n) .. "needle"
)";

std::string LuaChunk(const char* body) {
    return std::string(kLuaPrelude) + body;
}

std::u16string Text() {
    std::u16string text;
    for (int i = 0; i < kRepeats; ++i)
        text += u"abcdefgh,";
    return text + u"needle";
}

// Calls the member the way the virtual machine does; the result goes back to the caller.
std::unique_ptr<ZUNObject> CallMember(ZUNContext& context, ZUNString& self, int function,
                                      const std::vector<ZUNObject*>& arguments) {
    EObjArray<ZUNObject> list;
    list.Add(new ZUNReference(&self));
    for (ZUNObject* argument : arguments)
        list.Add(argument);
    if (self.CallMemberFunction(&context, function, &list))
        std::abort();
    return std::unique_ptr<ZUNObject>(context.stack.PopObject());
}

// Runs `run` (context, text, member index) per iteration over the million-unit String,
// after a first run outside the timing (and so do the anchors): a first Separate makes the
// chunks of its hundred thousand pieces from fresh pages, and under a short minimum time
// that one run would be all the row showed.
template <class Run> void RunMember(benchmark::State& state, const char16_t* name, Run run) {
    static const int built = BuildMemberNameTables(g_MemberNameRegistry);
    if (built != 0)
        std::abort();
    ZUNContext context;
    ZUNString text;
    const std::u16string units = Text();
    if (!text.text.AppendUnits(units.data(), unsigned(units.size())))
        std::abort();
    int function = -1;
    if (text.QueryMemberFunction(&context, &function, name))
        std::abort();
    run(context, text, function);
    for (auto _ : state)
        run(context, text, function);
    state.SetItemsProcessed(state.iterations() * kUnits);
}

void LuaFind(benchmark::State& state) {
    static const std::string chunk = LuaChunk(R"(return (string.find(TEXT, "needle", 1, true)))");
    luaanchor::RunChunk(
        state, chunk.c_str(), kRepeats,
        [](lua_State* lua, lua_Integer) { return lua_tointeger(lua, -1) == kUnits - 5; }, true);
}

void StringFind(benchmark::State& state) {
    RunMember(state, u"Find", [](ZUNContext& context, ZUNString& text, int function) {
        auto found = CallMember(context, text, function, {new ZUNString(u"needle")});
        if (static_cast<ZUNInteger*>(found.get())->value != kUnits - 6)
            std::abort();
    });
}

void LuaReplace(benchmark::State& state) {
    static const std::string chunk = LuaChunk(R"(return (string.gsub(TEXT, ",", "::")))");
    luaanchor::RunChunk(
        state, chunk.c_str(), kRepeats,
        [](lua_State* lua, lua_Integer) {
            return lua_rawlen(lua, -1) == lua_Unsigned(kUnits + kSeparators);
        },
        true);
}

void StringReplace(benchmark::State& state) {
    RunMember(state, u"Replace", [](ZUNContext& context, ZUNString& text, int function) {
        auto replaced =
            CallMember(context, text, function, {new ZUNString(u","), new ZUNString(u"::")});
        if (static_cast<ZUNString*>(replaced.get())->text.GetLength() != kUnits + kSeparators)
            std::abort();
    });
}

void LuaSeparate(benchmark::State& state) {
    static const std::string chunk = LuaChunk(R"(
local count = 0
for piece in string.gmatch(TEXT, "[^,]*") do count = count + 1 end
return count)");
    luaanchor::RunChunk(
        state, chunk.c_str(), kRepeats,
        [](lua_State* lua, lua_Integer) { return lua_tointeger(lua, -1) == kSeparators + 1; },
        true);
}

void StringSeparate(benchmark::State& state) {
    ZUNArray pieces;
    RunMember(state, u"Separate", [&](ZUNContext& context, ZUNString& text, int function) {
        CallMember(context, text, function, {new ZUNReference(&pieces), new ZUNString(u",")});
        if (pieces.elements.GetCount() != kSeparators + 1u)
            std::abort();
        pieces.elements.DeleteAll();
    });
}

const int kRegistered = [] {
    const std::string family = "StringSearch/1M-units";
    const struct {
        const char* name;
        const char* anchor;
        void (*lua)(benchmark::State&);
        void (*string)(benchmark::State&);
    } cases[] = {
        {"find", "lua-string.find-plain", &LuaFind, &StringFind},
        {"replace", "lua-string.gsub-plain", &LuaReplace, &StringReplace},
        {"separate", "lua-gmatch", &LuaSeparate, &StringSeparate},
    };
    for (const auto& c : cases) {
        const std::string routine = family + "/" + c.name;
        benchmark::RegisterBenchmark((routine + "/anchor:" + c.anchor).c_str(), c.lua);
        benchmark::RegisterBenchmark((routine + "/string-member").c_str(), c.string);
        benchsupport::SetTarget(routine, "string-member", 1.5, "<= 1.50");
    }
    return 0;
}();

} // namespace
