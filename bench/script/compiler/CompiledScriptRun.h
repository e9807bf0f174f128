// Running compiled scripts beside Lua 5.4 chunks: the script is compiled once into an image
// and every iteration runs the image in a fresh context; the chunk is loaded once and called
// every iteration. Each side's result is checked by the caller's test.
#pragma once

#include "script/compiler/ZUNCompiler.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionReverseAssembler.h"
#include "script/runtime/values/ZUNInteger.h"
#include "support/BenchMain.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace compiledrun {

inline std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The script compiled into an image whose named Integer globals start at 0; `prepare` adds
// what else the image must declare first.
struct CompiledScript {
    CompiledScript(const std::u16string& text, const std::vector<const char16_t*>& globals,
                   void (*prepare)(ZUNExecutionImageCompiler&) = nullptr) {
        for (const char16_t* name : globals)
            image.globalTemplates.AddVariable(name, new ZUNInteger);
        if (prepare)
            prepare(image);
        compiler.BeginCompile(&image, "bench");
        ZUNSourceStream source(text.c_str());
        if (compiler.CompileSource(&source, "bench.mur") || compiler.EndCompile() ||
            compiler.errorCount)
            std::abort();
        ListCode();
    }

    // With KMW_BENCH_LIST_CODE set, the compiled code goes to stderr an instruction a line,
    // to read what a row runs; its number is where the listing starts (data may lie before
    // the first instruction).
    void ListCode() {
        const char* from = std::getenv("KMW_BENCH_LIST_CODE");
        if (!from)
            return;
        const ZUNExecutionReverseAssembler lister(&image);
        ZUNDecodedInstruction decoded;
        for (std::uint32_t at = std::uint32_t(std::strtoul(from, nullptr, 10));
             at < image.codeSize; at += decoded.length) {
            lister.DecodeInstruction(&decoded, image.code + at, image.codeSize - at, at, true);
            std::fprintf(stderr, "%6u  %s %s\n", at, decoded.mnemonic.c_str(),
                         decoded.operands.c_str());
        }
    }

    // The Integer global's value after a run.
    std::int64_t Global(const char16_t* name) {
        auto* integer = dynamic_cast<ZUNInteger*>(image.GetGlobalObject(name));
        return integer ? integer->value : -1;
    }

    ZUNCompiler compiler;
    ZUNExecutionImageCompiler image;
};

// Runs the image once per iteration; `check` (script) looks at its globals.
template <class Check>
void RunScript(benchmark::State& state, CompiledScript& script, std::int64_t items, Check check) {
    for (auto _ : state) {
        auto context = std::make_unique<ZUNContext>();
        if (context->Initialize(&script.image, true) || !check(script))
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// Calls the chunk once per iteration; its one result must be `expected`.
inline void RunLua(benchmark::State& state, const std::string& chunk, std::int64_t items,
                   lua_Integer expected) {
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    if (luaL_loadstring(lua, chunk.c_str()) != LUA_OK)
        std::abort();
    for (auto _ : state) {
        lua_pushvalue(lua, -1);
        if (lua_pcall(lua, 0, 1, 0) != LUA_OK || lua_tointeger(lua, -1) != expected)
            std::abort();
        lua_pop(lua, 1);
    }
    lua_close(lua);
    state.SetItemsProcessed(state.iterations() * items);
}

} // namespace compiledrun
