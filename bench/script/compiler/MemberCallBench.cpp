// 10^6 calls of a member function of an object-mode class declared in source (the function
// adds 1 to a member and returns it), the loop around them written through the emit
// helpers and run by a new context, beside Lua 5.4 calling a method through a metatable.
//
// Where the time goes: a pass is 19 object instructions (9 of the loop, 10 of the member
// function with its frame), and about twelve reference binds and releases, each taking and
// giving back the environment lock: those two atomic operations are some 30% of the run.
// The rest is spread over the handlers: the stack pushes, the pools, operand decoding and
// the virtual operations of the values.
#include "script/compiler/ZUNCompiler.h"
#include "script/runtime/LuaAnchor.h"
#include "script/runtime/machine/ZUNContext.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr std::int64_t kCalls = 1000000;

const char16_t* const kCounterClass = u"Option loose type\n"
                                      u"Class Counter\n"
                                      u"Public\n"
                                      u"Integer n\n"
                                      u"Prototype Integer Bump()\n"
                                      u"EndClass\n"
                                      u"Function Integer Counter::Bump()\n"
                                      u"n = n + 1\n"
                                      u"Return n\n"
                                      u"EndFunc\n"
                                      u"Counter c\n";

// Setting up the run cannot fail; when it does, what failed is printed before the abort.
void Require(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "MemberCall: %s\n", what);
    std::abort();
}

void Parse(ZUNCompiler& compiler, const char16_t* text, ZUNExpressionValue* value) {
    ZUNSourceStream source(text);
    Require(!compiler.ParseExpression(value, &source, 0, nullptr), "operand");
}

ZUNFunctionInfo* FindFunction(const ZUNClassInfo& info, const char16_t* name) {
    for (unsigned i = 0; i < info.memberFunctions.GetCount(); ++i)
        if (std::u16string(info.memberFunctions.GetAt(i)->name.GetBuffer()) == name)
            return info.memberFunctions.GetAt(i);
    std::abort();
}

// The class from source; then `c.Bump()` in a loop on i, and result = c.n.
void CompileCalls(ZUNCompiler& compiler, ZUNExecutionImageCompiler& image) {
    Require(!compiler.BeginCompile(&image, "calls"), "module");
    ZUNSourceStream source(kCounterClass);
    Require(!compiler.CompileSource(&source, "calls.mur") && !compiler.errorCount, "class");
    ZUNClassInfo* counter = image.FindClassInfo(u"Counter");
    Require(counter, "class info");
    ZUNFunctionInfo* bump = FindFunction(*counter, u"Bump");
    const std::uint32_t loop = compiler.codegen.GetCodePosition();
    ZUNExpressionValue object, counterValue;
    Parse(compiler, u"c", &object);
    const char* call = compiler.CompileMemberFunctionCall(counter, &object, bump, 0, 0, false);
    Require(!call, call);
    compiler.codegen.EmitFreeTop();
    Parse(compiler, u"i", &counterValue);
    compiler.codegen.EmitLoadInteger(1);
    compiler.codegen.EmitStore(binaryAdd);
    compiler.codegen.EmitLoadInteger(kCalls);
    compiler.codegen.EmitCompare(compareLess);
    compiler.codegen.EmitConditionalJumpTo(loop, true, false);
    ZUNSourceStream result(u"result = c.n\n");
    Require(!compiler.CompileSource(&result, "calls.mur") && !compiler.errorCount, "result");
    Require(compiler.EndCompile() == 0, "link");
}

std::int64_t Result(ZUNExecutionImage& image) {
    auto* integer = dynamic_cast<ZUNInteger*>(image.GetGlobalObject(u"result"));
    return integer ? integer->value : -1;
}

void RunCompiledCalls(benchmark::State& state) {
    ZUNCompiler compiler;
    ZUNExecutionImageCompiler image;
    image.globalTemplates.AddVariable(u"i", new ZUNInteger);
    image.globalTemplates.AddVariable(u"result", new ZUNInteger);
    CompileCalls(compiler, image);
    for (auto _ : state) {
        auto context = std::make_unique<ZUNContext>();
        Require(!context->Initialize(&image, true), "run");
        Require(Result(image) == kCalls, "result value");
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

const int kRegistered = [] {
    const std::string family = "MemberCall/1e6-object-member-calls";
    luaanchor::RegisterAnchor(family, luaanchor::kMethodCalls, kCalls, kCalls);
    benchmark::RegisterBenchmark((family + "/object-code").c_str(), &RunCompiledCalls)
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "object-code", 5.0, "<= 5.00");
    return 0;
}();

} // namespace
