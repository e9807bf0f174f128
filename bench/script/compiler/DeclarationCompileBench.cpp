// A generated 50,000-line module of declarations (prototypes, function definitions with
// default arguments, enumerations with and without values) compiled into a fresh target
// image, beside Lua 5.4 loading (luaL_loadbuffer, no run) the same declarations written in
// Lua: functions with their defaults and tables of constants. Bodies with loops, arithmetic
// and calls join the program as those statements arrive.
#include "ProgramCompileBench.h"

#include <string>

namespace {

constexpr int kLines = 50000;
// Lines per function (Prototype, Function, EndFunc) and per enumeration of 20 item lines.
constexpr int kFunctionLines = 3;
constexpr int kItemLines = 20;
constexpr int kEnumerationLines = kItemLines + 2;

struct PreparedProgram {
    std::u16string source;
    std::string lua;
    int functions = 0;
};

void AddFunction(PreparedProgram* program, int n) {
    const std::string name = "f" + std::to_string(n);
    const std::string text = "Prototype void " + name +
                             "(Integer a, Integer b := " + std::to_string(n) + ")\nFunction void " +
                             name + "(Integer a, Integer b)\nEndFunc\n";
    program->source.append(text.begin(), text.end());
    program->lua += "function " + name + "(a, b)\n  b = b or " + std::to_string(n) + "\nend\n";
    ++program->functions;
}

void AddEnumeration(PreparedProgram* program, int n) {
    std::string text = "Enumerator E" + std::to_string(n) + "<Integer>\n";
    program->lua += "E" + std::to_string(n) + " = {\n";
    for (int line = 0; line < kItemLines; ++line) {
        const std::string a = "A" + std::to_string(line);
        const std::string b = "B" + std::to_string(line);
        text += a + " := " + std::to_string(line * 10) + ", " + b + "\n";
        program->lua += "  " + a + " = " + std::to_string(line * 10) + ", " + b + " = " +
                        std::to_string(line * 10 + 1) + ",\n";
    }
    text += "EndEnum\n";
    program->lua += "}\n";
    program->source.append(text.begin(), text.end());
}

// Four functions to one enumeration, by lines.
PreparedProgram Prepare() {
    PreparedProgram program;
    int lines = 0;
    for (int n = 0; lines < kLines; ++n) {
        if (n % 5 == 4) {
            AddEnumeration(&program, n);
            lines += kEnumerationLines;
        } else {
            AddFunction(&program, n);
            lines += kFunctionLines;
        }
    }
    return program;
}

const PreparedProgram& Program() {
    static const PreparedProgram program = Prepare();
    return program;
}

void LuaLoad(benchmark::State& state) {
    programbench::LoadLua(state, Program().lua, kLines);
}

// The classes typed enumerations take their base from.
void AddValueClasses(ZUNExecutionImageCompiler* image) {
    for (const char16_t* name : {u"Integer", u"Real", u"String"}) {
        auto* info = new ZUNClassInfo;
        info->name = info->fullName = name;
        info->flags = ZUNClassFlag::Native;
        info->RebuildFromBases();
        image->AddClassInfo(info);
    }
}

void Compile(benchmark::State& state) {
    const PreparedProgram& program = Program();
    programbench::CompileModule(state, "declarations", program.source, kLines, &AddValueClasses,
                                [&](const ZUNExecutionImageCompiler& target) {
                                    return target.functions.size() ==
                                           std::size_t(program.functions);
                                });
}

const int kRegistered = [] {
    const std::string family = "ProgramCompile/50k-lines-of-declarations";
    benchmark::RegisterBenchmark((family + "/anchor:lua-loadbuffer").c_str(), &LuaLoad)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/compile").c_str(), &Compile)
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "compile", 3.0, "<= 3.00");
    return 0;
}();

} // namespace
