// A generated module of 10^5 assignments over 100 globals, compiled into a fresh image and
// run once by a new context, beside Lua 5.4 loading the same program (luaL_loadbuffer) and
// running the loaded chunk (lua_pcall).
#include "ModuleGenerator.h"
#include "ProgramCompileBench.h"
#include "script/compiler/ZUNCompiler.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Measures compiling and running one generated program, separately, in our compiler and in Lua.
// Prepared holds the program in both languages and is shared by all four benchmarks. Compile and
// LuaLoad build a fresh Target or Lua state for each iteration with the clock stopped, so only the
// translation is timed. Run and LuaRun translate once before their loop and time only execution.
constexpr int kStatements = 100000;
constexpr int kGlobals = 100;

struct PreparedModule {
    // `script` is widened from `module`, so `module` has to be declared, and thus initialised,
    // first.
    benchmodule::Module module = benchmodule::AssignmentModule(kStatements, kGlobals);
    std::u16string script{module.script.begin(), module.script.end()};
};

const PreparedModule& Prepared() {
    static const PreparedModule prepared;
    return prepared;
}

// A fresh target image with the module's globals, and its compiler.
struct Target {
    // The compiler is given the address of the image beside it, so a Target has to stay where it
    // was built; its users hold it as a local or through a unique_ptr.
    Target() {
        compiler.targetImage = &image;
        for (int i = 0; i < kGlobals; ++i) {
            const std::u16string name =
                u"g" + std::u16string(std::to_string(i).begin(), std::to_string(i).end());
            image.globalTemplates.AddVariable(name.c_str(), new ZUNInteger);
        }
    }

    // Aborts on a failing call or a counted error, so that a compile cut short never passes for a
    // fast one. EndCompile is reached only if CompileSource returned 0.
    void Compile(ZUNSourceStream* source) {
        compiler.BeginCompile(&image, "bench");
        if (compiler.CompileSource(source, "bench.mur") != 0 || compiler.EndCompile() != 0 ||
            compiler.errorCount != 0)
            std::abort();
    }

    ZUNCompiler compiler;
    ZUNExecutionImageCompiler image;
};

ZUNSourceStream SourceText() {
    const std::u16string& text = Prepared().script;
    ZUNSourceStream source;
    if (!source.AppendUnits(text.data(), unsigned(text.size())))
        std::abort();
    return source;
}

lua_State* NewLua() {
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    return lua;
}

// Leaves the loaded chunk on top of the stack without running it; LuaRun relies on finding it
// there.
void LoadLua(lua_State* lua) {
    const std::string& text = Prepared().module.lua;
    if (luaL_loadbuffer(lua, text.data(), text.size(), "bench") != LUA_OK)
        std::abort();
}

void LuaLoad(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        lua_State* lua = NewLua();
        state.ResumeTiming();
        LoadLua(lua);
        state.PauseTiming();
        lua_close(lua);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStatements);
}

void Compile(benchmark::State& state) {
    bool dumped = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Target>();
        ZUNSourceStream source = SourceText();
        state.ResumeTiming();
        target->Compile(&source);
        state.PauseTiming();
        // Dumped with the clock stopped, once per call of this function; the library may call it
        // several times while it settles the iteration count.
        if (!dumped)
            programbench::DumpImage("assignments", target->image);
        dumped = true;
        // Freed here, before the clock restarts, so that tearing down the image isn't counted as
        // compiling.
        target.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStatements);
}

void LuaRun(benchmark::State& state) {
    lua_State* lua = NewLua();
    LoadLua(lua);
    for (auto _ : state) {
        // lua_pcall pops the function it calls, so a copy is pushed and the original stays for the
        // next iteration. With no results asked for, the stack ends each pass at the same height.
        lua_pushvalue(lua, -1);
        if (lua_pcall(lua, 0, 0, 0) != LUA_OK)
            std::abort();
    }
    lua_close(lua);
    state.SetItemsProcessed(state.iterations() * kStatements);
}

// Each run is a new context initialised with the image, which runs the module's code.
void Run(benchmark::State& state) {
    Target target;
    ZUNSourceStream source = SourceText();
    target.Compile(&source);
    for (auto _ : state) {
        state.PauseTiming();
        auto context = std::make_unique<ZUNContext>();
        state.ResumeTiming();
        // A nonzero result means failure. Making and destroying the context fall outside the timed
        // part, but its initialisation is inside, since that is what runs the code.
        if (context->Initialize(&target.image, true))
            std::abort();
        state.PauseTiming();
        context.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStatements);
}

const int kRegistered = [] {
    const std::string compile = "AssignmentModule/100k-compile";
    benchmark::RegisterBenchmark((compile + "/anchor:lua-loadbuffer").c_str(), &LuaLoad)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((compile + "/compile").c_str(), &Compile)
        ->Unit(benchmark::kMillisecond);
    // The two strings are the halves of the name registered just above, so a rename has to change
    // both.
    benchsupport::SetTarget(compile, "compile", 5.0, "<= 5.00");
    const std::string run = "AssignmentModule/100k-run";
    benchmark::RegisterBenchmark((run + "/anchor:lua-pcall").c_str(), &LuaRun)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((run + "/run").c_str(), &Run)->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(run, "run", 5.0, "<= 5.00");
    return 0;
}();

} // namespace
