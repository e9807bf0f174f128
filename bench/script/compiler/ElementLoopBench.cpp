// a[i] := a[i] + i for i from 0 below 10^6 over an open Array of Integer, compiled from its
// element references into object code and run by a new context, beside Lua 5.4 doing the
// same on a table (a missing element reads as 0 in both).
#include "script/compiler/ZUNCompiler.h"
#include "script/runtime/LuaAnchor.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/machine/ZUNContext.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr std::int64_t kLoops = 1000000;
constexpr std::uint8_t kPlainStore = 255;

const char* const kLuaElementLoop = R"(
local n = ...
local a = {}
local i = 0
while i < n do a[i] = (a[i] or 0) + i i = i + 1 end
return a[n - 1]
)";

void Parse(ZUNCompiler& compiler, const char16_t* text) {
    ZUNSourceStream source(text);
    ZUNExpressionValue value;
    if (compiler.ParseExpression(&value, &source, 0, nullptr))
        std::abort();
}

// The loop written through the compiler: the element references and variables from
// source, the add, stores and the jump through the emit helpers.
void CompileLoop(ZUNCompiler& compiler, ZUNExecutionImageCompiler& image) {
    image.globalTemplates.AddVariable(u"a", new ZUNArray);
    static_cast<ZUNArray*>(image.globalTemplates.elements.GetAt(0))
        ->SetDefaultElement(new ZUNInteger);
    image.globalTemplates.AddVariable(u"i", new ZUNInteger);
    if (compiler.BeginCompile(&image, "loop"))
        std::abort();
    const std::uint32_t loop = compiler.codegen.GetCodePosition();
    Parse(compiler, u"a[i]");
    Parse(compiler, u"a[i]");
    Parse(compiler, u"i");
    compiler.codegen.EmitOperate(binaryAdd);
    compiler.codegen.EmitStore(kPlainStore);
    compiler.codegen.EmitFreeTop();
    Parse(compiler, u"i");
    compiler.codegen.EmitLoadInteger(1);
    compiler.codegen.EmitStore(binaryAdd);
    compiler.codegen.EmitLoadInteger(kLoops);
    compiler.codegen.EmitCompare(compareLess);
    compiler.codegen.EmitConditionalJumpTo(loop, true, false);
    if (compiler.EndCompile() != 0 || compiler.errorCount != 0)
        std::abort();
}

std::int64_t LastElement(ZUNExecutionImage& image) {
    auto* array = static_cast<ZUNArray*>(image.GetGlobalObject(u"a"));
    ZUNObject* last = array ? array->GetElementAt(int(kLoops - 1)) : nullptr;
    return last && last->typeCode == typeInteger ? static_cast<ZUNInteger*>(last)->value : -1;
}

void RunCompiledLoop(benchmark::State& state) {
    ZUNCompiler compiler;
    ZUNExecutionImageCompiler image;
    compiler.targetImage = &image;
    CompileLoop(compiler, image);
    for (auto _ : state) {
        auto context = std::make_unique<ZUNContext>();
        if (context->Initialize(&image, true) || LastElement(image) != kLoops - 1)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kLoops);
}

const int kRegistered = [] {
    const std::string family = "ElementLoop/1e6-array-element-adds";
    benchmark::RegisterBenchmark((family + "/anchor:lua-5.4").c_str(), [](benchmark::State& state) {
        luaanchor::RunChunk(state, kLuaElementLoop, kLoops, [](lua_State* lua, lua_Integer n) {
            return lua_tointeger(lua, -1) == n - 1;
        });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((family + "/object-code").c_str(), &RunCompiledLoop)
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "object-code", 5.0, "<= 5.00");
    return 0;
}();

} // namespace
