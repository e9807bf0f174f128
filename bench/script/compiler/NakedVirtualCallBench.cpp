// 10^7 virtual calls on a naked object from naked code: an override, reached through a
// pointer to its base, adds 1 to a member and returns it. Beside Lua 5.4 calling a method
// through a metatable that does the same.
#include "CompiledScriptRun.h"
#include "script/compiler/ValueClassDeclarations.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/LuaAnchor.h"

#include <cstdlib>
#include <string>

namespace {

constexpr std::int64_t kCalls = 10000000;

std::u16string NakedCallsScript() {
    return compiledrun::Wide("Class Naked Counter\n"
                             "Public\n"
                             "Int64 n\n"
                             "Prototype Int64 Bump() naked\n"
                             "EndClass\n"
                             "Class Naked Step : Public Counter\n"
                             "Public\n"
                             "Prototype Int64 Bump() naked\n"
                             "EndClass\n"
                             "Function Int64 Counter::Bump() naked\n"
                             " Return 0\n"
                             "EndFunc\n"
                             "Function Int64 Step::Bump() naked\n"
                             " n := n + 1\n"
                             " Return n\n"
                             "EndFunc\n"
                             "Function Int64 Run(Int64 calls) naked\n"
                             " Step s\n"
                             " Counter* c\n"
                             " c := &s\n"
                             " For i := 1 To calls\n"
                             "  c->Bump()\n"
                             " Next\n"
                             " Return s.n\n"
                             "EndFunc\n"
                             "result := Run(" +
                             std::to_string(kCalls) + ")\n");
}

const int kRegistered = [] {
    // The gates into naked code find their built-in routines by name.
    if (BuildMemberNameTables(g_MemberNameRegistry))
        std::abort();
    const std::string family = "NakedVirtualCall/1e7-naked-virtual-calls";
    luaanchor::RegisterAnchor(family, luaanchor::kMethodCalls, kCalls, kCalls);
    benchmark::RegisterBenchmark((family + "/naked-code").c_str(), [](benchmark::State& state) {
        compiledrun::CompiledScript compiled(NakedCallsScript(), {u"result"},
                                             compilertest::CompileValueClasses);
        compiledrun::RunScript(state, compiled, kCalls, [](compiledrun::CompiledScript& ran) {
            return ran.Global(u"result") == kCalls;
        });
    })->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "naked-code", 1.0, "<= 1.00");
    return 0;
}();

} // namespace
