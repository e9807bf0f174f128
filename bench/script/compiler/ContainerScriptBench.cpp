// Scripts that build a String, fill a Hash and push onto an Array, run in object mode beside
// Lua 5.4 doing the same in the same process: 10^6 appends of a two-character String (Lua: a
// table of the pieces and table.concat), 10^6 inserts under String keys followed by a pass
// summing them back (Lua: a table set and get under tostring keys), and 10^6 Pushes of an
// Integer (Lua: t[#t + 1] = k).
#include "CompiledScriptRun.h"

#include <string>

namespace {

constexpr int kCount = 1000000;

std::u16string AppendScript() {
    return compiledrun::Wide("Option loose type\nVariable String text\nFor k := 1 To " +
                             std::to_string(kCount) + "\n  text += \"ab\"\nNext\n" +
                             "length := sizeof(text)\n");
}

std::string LuaAppend() {
    return "local t = {} for k = 1, " + std::to_string(kCount) +
           " do t[#t + 1] = 'ab' end return #table.concat(t)";
}

std::u16string HashScript() {
    const std::string count = std::to_string(kCount);
    return compiledrun::Wide(
        "Option loose type\nVariable Hash<Integer> table\nVariable String key\n"
        "For k := 1 To " +
        count +
        "\n  key := k\n  table[key] := k\nNext\n"
        "For k := 1 To " +
        count + "\n  key := k\n  sum += table[key]\nNext\n");
}

std::string LuaHash() {
    const std::string count = std::to_string(kCount);
    return "local t = {} for k = 1, " + count + " do t[tostring(k)] = k end local sum = 0 " +
           "for k = 1, " + count + " do sum = sum + t[tostring(k)] end return sum";
}

std::u16string PushScript() {
    return compiledrun::Wide("Option loose type\nVariable Array list\nFor k := 1 To " +
                             std::to_string(kCount) + "\n  list.Push(k)\nNext\n" +
                             "length := sizeof(list)\n");
}

std::string LuaPush() {
    return "local t = {} for k = 1, " + std::to_string(kCount) + " do t[#t + 1] = k end return #t";
}

void Register(const std::string& family, std::u16string (*script)(), std::string (*lua)(),
              const char16_t* global, std::int64_t expected) {
    benchmark::RegisterBenchmark(
        (family + "/anchor:lua-5.4").c_str(),
        [=](benchmark::State& state) { compiledrun::RunLua(state, lua(), kCount, expected); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/object-code").c_str(), [=](benchmark::State& state) {
        compiledrun::CompiledScript compiled(script(), {u"length", u"sum"});
        compiledrun::RunScript(state, compiled, kCount, [=](compiledrun::CompiledScript& ran) {
            return ran.Global(global) == expected;
        });
    })->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "object-code", 1.5, "<= 1.50");
}

const int kRegistered = [] {
    Register("ScriptContainers/1e6-string-appends", &AppendScript, &LuaAppend, u"length",
             2 * std::int64_t(kCount));
    Register("ScriptContainers/1e6-hash-inserts-and-sum", &HashScript, &LuaHash, u"sum",
             std::int64_t(kCount) * (kCount + 1) / 2);
    Register("ScriptContainers/1e6-array-pushes", &PushScript, &LuaPush, u"length", kCount);
    return 0;
}();

} // namespace
