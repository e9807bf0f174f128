// Evaluates any text as a constant expression in value mode. Preprocessor variables and a
// macro function are there to be used; the work, the size of values and the elements made
// by assignment are bounded, so every input ends quickly in small memory.
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/values/ZUNArray.h"
#include "support/CompilerFuzz.h"

#include <cstdint>
#include <cstdlib>

namespace {

// A macro function and a statement macro, defined as a script would define them.
constexpr char16_t kMacros[] = u"@Macro Twice(x)\n@ExitMacro x + x\n@EndMacro\n"
                               u"@Macro Drop: drop (%x)\n@EndMacro\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool tables = BuildMemberNameTables(g_MemberNameRegistry) == 0;
    if (!tables)
        std::abort();
    ZUNSourceStream source;
    if (!DecodeSourceText(data, size, &source))
        return 0;
    fuzzsupport::BoundedModule module;
    ZUNCompiler& compiler = module.compiler;
    ZUNSourceStream macros(kMacros);
    if (compiler.CompileSource(&macros, "macros.mur") != 0 || compiler.errorCount != 0)
        std::abort();
    compiler.SetMacroVariable(u"n", new ZUNInteger(5));
    compiler.SetMacroVariable(u"a", new ZUNArray);
    ZUNObject* result = nullptr;
    const char* message = compiler.EvaluateConstantExpression(&result, &source, 0, nullptr, true);
    // A message leaves no value, and every level and block opened is closed again.
    if ((message && result) || compiler.nestingDepth != 0 || !compiler.macroBlocks.empty())
        std::abort();
    delete result;
    return 0;
}
