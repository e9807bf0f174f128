// Generated programs of 10,000, 20,000 and 40,000 lines (classes with a member function,
// functions with locals, For and While loops, If/Else and arithmetic) compiled into a fresh
// target image with the optimiser on, beside Lua 5.4 loading (luaL_loadbuffer, no run) the
// same program written in Lua (a class is a table with a metatable and a method). The last
// row holds the time per line of 40,000 lines against 10,000: linear when they cost the same.
#include "ProgramCompileBench.h"

#include <string>

namespace {

struct PreparedProgram {
    std::u16string source;
    std::string lua;
    int lines = 0;
    int functions = 0;
};

int CountLines(const std::string& text) {
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

// One unit: a class with a field and a member function, and a function of loops and
// branches over its argument.
void AddUnit(PreparedProgram* program, int n) {
    const std::string id = std::to_string(n);
    const std::string k = std::to_string(1 + n % 7);
    const std::string script = "Class C" + id +
                               "\n"
                               "Public\n"
                               " Integer a\n"
                               " Prototype Integer Get(Integer k)\n"
                               "EndClass\n"
                               "Function Integer C" +
                               id +
                               "::Get(Integer k)\n"
                               " Return a + k * " +
                               k +
                               "\n"
                               "EndFunc\n"
                               "Function Integer f" +
                               id +
                               "(Integer x)\n"
                               " Variable Integer s := " +
                               k +
                               "\n"
                               " For i := 0 To x\n"
                               "  s := s + i * 2 - (x mod 3)\n"
                               " Next\n"
                               " While s > 100\n"
                               "  s := s - 7\n"
                               " EndWhile\n"
                               " If s < 5\n"
                               "  s := s + 1\n"
                               " Else\n"
                               "  s := (s - 1) * 2\n"
                               " EndIf\n"
                               " Return s\n"
                               "EndFunc\n";
    program->source.append(script.begin(), script.end());
    program->lines += CountLines(script);
    program->functions += 2;
    program->lua += "C" + id + " = {}\nC" + id + ".__index = C" + id +
                    "\n"
                    "function C" +
                    id +
                    ":Get(k)\n"
                    " return self.a + k * " +
                    k +
                    "\n"
                    "end\n"
                    "function f" +
                    id +
                    "(x)\n"
                    " local s = " +
                    k +
                    "\n"
                    " for i = 0, x do\n"
                    "  s = s + i * 2 - (x % 3)\n"
                    " end\n"
                    " while s > 100 do\n"
                    "  s = s - 7\n"
                    " end\n"
                    " if s < 5 then\n"
                    "  s = s + 1\n"
                    " else\n"
                    "  s = (s - 1) * 2\n"
                    " end\n"
                    " return s\n"
                    "end\n";
}

PreparedProgram Prepare(int lines) {
    PreparedProgram program;
    const std::string head = "Option loose type\n";
    program.source.assign(head.begin(), head.end());
    program.lines = 1;
    for (int n = 0; program.lines < lines; ++n)
        AddUnit(&program, n);
    return program;
}

const PreparedProgram& Program(int lines) {
    static const PreparedProgram programs[] = {Prepare(10000), Prepare(20000), Prepare(40000)};
    return programs[lines == 10000 ? 0 : lines == 20000 ? 1 : 2];
}

// Each iteration compiles the program `copies` times, each into a fresh target.
void Compile(benchmark::State& state, int lines, int copies = 1) {
    const PreparedProgram& program = Program(lines);
    programbench::CompileModule(
        state, "program-" + std::to_string(lines / 1000) + "k", program.source, program.lines,
        [](ZUNExecutionImageCompiler*) {},
        [&](const ZUNExecutionImageCompiler& target) {
            return target.functions.size() >= std::size_t(program.functions);
        },
        copies);
}

const int kRegistered = [] {
    for (int lines : {10000, 20000, 40000}) {
        const std::string family =
            "ProgramCompile/" + std::to_string(lines / 1000) + "k-line-program";
        benchmark::RegisterBenchmark((family + "/anchor:lua-loadbuffer").c_str(),
                                     [lines](benchmark::State& state) {
                                         programbench::LoadLua(state, Program(lines).lua,
                                                               Program(lines).lines);
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((family + "/compile").c_str(), [lines](
                                                                        benchmark::State& state) {
            Compile(state, lines);
        })->Unit(benchmark::kMillisecond);
        benchsupport::SetTarget(family, "compile", 3.0, "<= 3.00");
    }
    // Four times the lines in four times the time: the 10k program compiled four times
    // against the 40k program once.
    const std::string linear = "ProgramCompile/40k-lines-or-4x10k";
    benchmark::RegisterBenchmark((linear + "/anchor:four-10k-programs").c_str(),
                                 [](benchmark::State& state) { Compile(state, 10000, 4); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((linear + "/one-40k-program").c_str(),
                                 [](benchmark::State& state) { Compile(state, 40000, 1); })
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(linear, "one-40k-program", 1.3, "<= 1.30 (linear)");
    return 0;
}();

} // namespace
