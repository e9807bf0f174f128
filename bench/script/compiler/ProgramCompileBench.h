// The two sides of a whole-program compile benchmark: Lua 5.4 loading (luaL_loadbuffer, no
// run) a chunk, and the script compiler compiling a module into a fresh target image. Only
// the loading and the compiling are timed.
#pragma once

#include "runtime/EMemoryFile.h"
#include "script/compiler/ZUNCompiler.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdlib>
#include <fstream>
#include <string>

namespace programbench {

inline void LoadLua(benchmark::State& state, const std::string& chunk, int items) {
    for (auto _ : state) {
        state.PauseTiming();
        lua_State* lua = luaL_newstate();
        state.ResumeTiming();
        if (luaL_loadbuffer(lua, chunk.data(), chunk.size(), "bench") != LUA_OK)
            std::abort();
        state.PauseTiming();
        lua_close(lua);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// With KMW_BENCH_IMAGE_DUMP naming a folder, the image compiled first is written there as
// <name>.img, so that two builds of the compiler can be shown to give the same bytes.
inline void DumpImage(const std::string& name, ZUNExecutionImage& image) {
    const char* folder = std::getenv("KMW_BENCH_IMAGE_DUMP");
    if (!folder)
        return;
    EMemoryFile file;
    if (file.Create(0) != 0 || image.Write(&file) != 0)
        std::abort();
    std::ofstream out(std::string(folder) + "/" + name + ".img", std::ios::binary);
    out.write(static_cast<const char*>(file.GetBuffer()), file.GetLength());
}

// prepare fills each fresh target before the compile; check answers whether the compiled
// target is what the program should give (a run that compiled wrongly aborts). Each
// iteration compiles the text `copies` times.
template <class Prepare, class Check>
void CompileModule(benchmark::State& state, const std::string& name, const std::u16string& text,
                   int items, Prepare prepare, Check check, int copies = 1) {
    bool dumped = false;
    for (auto _ : state)
        for (int copy = 0; copy < copies; ++copy) {
            state.PauseTiming();
            auto* target = new ZUNExecutionImageCompiler;
            prepare(target);
            auto* compiler = new ZUNCompiler;
            ZUNSourceStream source;
            if (!source.AppendUnits(text.data(), unsigned(text.size())))
                std::abort();
            state.ResumeTiming();
            compiler->BeginCompile(target, "bench");
            compiler->CompileSource(&source, "bench.mur");
            const QORRESULT result = compiler->EndCompile();
            state.PauseTiming();
            if (result != 0 || compiler->errorCount != 0 || !check(*target))
                std::abort();
            if (!dumped)
                DumpImage(name, *target);
            dumped = true;
            delete compiler;
            delete target;
            state.ResumeTiming();
        }
    state.SetItemsProcessed(state.iterations() * items * copies);
}

} // namespace programbench
