// A script that constructs a String from each Integer of a loop, run in object mode beside
// Lua 5.4 doing the same with tostring in the same process: 10^6 constructions, their
// lengths summed on both sides so that each result is checked.
#include "CompiledScriptRun.h"

#include <string>

namespace {

constexpr int kCount = 1000000;
// The digits of 1 to 10^6.
constexpr std::int64_t kDigits = 9 * 1 + 90 * 2 + 900 * 3 + 9000 * 4 + 90000 * 5 + 900000 * 6 + 7;

std::u16string ConstructionScript() {
    return compiledrun::Wide("Option loose type\nVariable String text\nFor k := 1 To " +
                             std::to_string(kCount) +
                             "\n  text := String(k)\n  total += sizeof(text)\nNext\n");
}

std::string LuaConstruction() {
    return "local total = 0 for k = 1, " + std::to_string(kCount) +
           " do local text = tostring(k) total = total + #text end return total";
}

const int kRegistered = [] {
    const std::string family = "ScriptConstruction/1e6-string-from-integer";
    benchmark::RegisterBenchmark((family + "/anchor:lua-5.4").c_str(), [](benchmark::State& state) {
        compiledrun::RunLua(state, LuaConstruction(), kCount, kDigits);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/object-code").c_str(), [](benchmark::State& state) {
        compiledrun::CompiledScript compiled(ConstructionScript(), {u"total"});
        compiledrun::RunScript(state, compiled, kCount, [](compiledrun::CompiledScript& ran) {
            return ran.Global(u"total") == kDigits;
        });
    })->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "object-code", 5.0, "<= 5.00");
    return 0;
}();

} // namespace
