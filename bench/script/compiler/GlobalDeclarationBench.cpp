// A module declaring 10^5 initialised globals ("Variable Integer gN := N") compiled into an
// image, beside Lua 5.4 loading the same assignments ("gN = N", luaL_loadbuffer).
#include "script/compiler/ZUNCompiler.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Count of generated declarations and also the items credited per iteration, so both benchmarks
// report a rate per declaration.
constexpr int kLines = 100000;

struct Programs {
    std::string lua;
    std::u16string script;

    // One loop writes both texts, so they declare the same names and values: n = 7 gives "g7 = 7"
    // and "Variable Integer g7 := 7".
    Programs() {
        for (int n = 0; n < kLines; ++n) {
            const std::string number = std::to_string(n);
            lua += "g" + number + " = " + number + "\n";
            const std::string line = "Variable Integer g" + number + " := " + number + "\n";
            // Widening char by char is enough because the generated text is plain ASCII.
            script.append(line.begin(), line.end());
        }
    }
};

const Programs& Sources() {
    static const Programs programs;
    return programs;
}

void LuaLoad(benchmark::State& state) {
    // The first call to Sources() generates the texts, so it stays ahead of the timed loop.
    const std::string& text = Sources().lua;
    for (auto _ : state) {
        state.PauseTiming();
        lua_State* lua = luaL_newstate();
        state.ResumeTiming();
        // Loading only parses the chunk; it is not run, so no global is assigned.
        if (luaL_loadbuffer(lua, text.data(), text.size(), "globals") != LUA_OK)
            std::abort();
        state.PauseTiming();
        lua_close(lua);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

void CompileDeclarations(benchmark::State& state) {
    const std::u16string& text = Sources().script;
    for (auto _ : state) {
        state.PauseTiming();
        // A new compiler and image each time, so no iteration meets globals declared by the one
        // before.
        auto compiler = std::make_unique<ZUNCompiler>();
        auto image = std::make_unique<ZUNExecutionImageCompiler>();
        ZUNSourceStream source;
        source.AppendUnits(text.data(), unsigned(text.size()));
        state.ResumeTiming();
        compiler->BeginCompile(image.get(), "globals");
        compiler->CompileSource(&source, "globals.mur");
        if (compiler->EndCompile() != 0 || compiler->errorCount != 0)
            std::abort();
        state.PauseTiming();
        // The compiler was handed a raw pointer to the image, so it is destroyed first, outside
        // the timing.
        compiler.reset();
        image.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

const int kRegistered = [] {
    const std::string family = "CompileDeclarations/100k-globals";
    benchmark::RegisterBenchmark((family + "/anchor:lua-loadbuffer").c_str(), &LuaLoad)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/compile").c_str(), &CompileDeclarations)
        ->Unit(benchmark::kMillisecond);
    // "compile" repeats the suffix registered above; rename both together.
    benchsupport::SetTarget(family, "compile", 5.0, "<= 5.00");
    return 0;
}();

} // namespace
