// The optimiser's cost on source text: a generated module of naked functions (locals,
// While loops, arithmetic, an Int32 array through a pointer, calls) compiled into a fresh
// target with the optimiser on, beside the same compile with it off.
#include "ProgramCompileBench.h"
#include "script/compiler/ValueClassDeclarations.h"
#include "script/runtime/environment/LibraryEnvironment.h"

#include <cstdlib>
#include <string>

namespace {

constexpr int kFunctions = 1000;

// One function of about twenty lines; each calls the one before it.
std::string NakedFunction(int n) {
    const std::string id = std::to_string(n);
    const std::string k = std::to_string(1 + n % 7);
    std::string text = "Function Int64 g" + id + "(Int64 n) naked\n"
                       " Int64 s := " + k + "\n"
                       " Int64 i := 0\n"
                       " Int32* a\n"
                       " a := new Int32[8]\n"
                       " While i < n\n"
                       "  s := s + i * " + k + " - (s / 3)\n"
                       "  a[i mod 8] := i + s\n"
                       "  i := i + 1\n"
                       " EndWhile\n"
                       " If s > 100\n"
                       "  s := s - a[3]\n"
                       " Else\n"
                       "  s := (s + 1) * 2\n"
                       " EndIf\n"
                       " deselect [] a\n";
    if (n > 0)
        text += " s := s + g" + std::to_string(n - 1) + "(n - 1)\n";
    text += " Return s\nEndFunc\n";
    return text;
}

struct NakedModule {
    std::u16string source;
    int lines = 0;
};

const NakedModule& Module() {
    static const NakedModule module = [] {
        NakedModule built;
        std::string text;
        for (int n = 0; n < kFunctions; ++n)
            text += NakedFunction(n);
        built.source.assign(text.begin(), text.end());
        for (char c : text)
            built.lines += c == '\n';
        return built;
    }();
    return module;
}

void Compile(benchmark::State& state, bool optimize) {
    const NakedModule& module = Module();
    programbench::CompileModule(
        state, optimize ? "naked-optimised" : "naked-unoptimised", module.source, module.lines,
        [optimize](ZUNExecutionImageCompiler* target) {
            compilertest::CompileValueClasses(*target);
            target->optimizerEnabled = optimize;
        },
        [](const ZUNExecutionImageCompiler& target) {
            return target.functions.size() >= std::size_t(kFunctions);
        });
}

const int kRegistered = [] {
    // The gates into naked code find their built-in routines by name.
    if (BuildMemberNameTables(g_MemberNameRegistry))
        std::abort();
    const std::string family = "NakedSourceCompile/1000-naked-functions";
    benchmark::RegisterBenchmark((family + "/anchor:optimiser-off").c_str(),
                                 [](benchmark::State& state) { Compile(state, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/optimiser-on").c_str(),
                                 [](benchmark::State& state) { Compile(state, true); })
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "optimiser-on", 1.3, "<= 1.30");
    return 0;
}();

} // namespace
