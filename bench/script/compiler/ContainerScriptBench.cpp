// Scripts that build a String and fill a Hash, run in object mode beside Lua 5.4 doing the
// same in the same process: 10^6 appends of a two-character String (Lua: a table of the
// pieces and table.concat), and 10^6 inserts under String keys followed by a pass summing
// them back (Lua: a table set and get under tostring keys).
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
    benchsupport::SetTarget(family, "object-code", 3.0, "<= 3.00");
}

const int kRegistered = [] {
    Register("ScriptContainers/1e6-string-appends", &AppendScript, &LuaAppend, u"length",
             2 * std::int64_t(kCount));
    Register("ScriptContainers/1e6-hash-inserts-and-sum", &HashScript, &LuaHash, u"sum",
             std::int64_t(kCount) * (kCount + 1) / 2);
    return 0;
}();

} // namespace
