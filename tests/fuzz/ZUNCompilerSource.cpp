// Compiles any bytes as the source text of a module into a fresh target image. Text from
// memory has no include folder, so no Include reaches a file.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNSourceText.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZUNSourceStream source;
    if (!DecodeSourceText(data, size, &source))
        return 0;
    ZUNExecutionImageCompiler target;
    ZUNCompiler compiler;
    compiler.BeginCompile(&target, "fuzz");
    if (compiler.CompileSource(&source, "fuzz.mur") != 0)
        std::abort();
    if (compiler.EndCompile() != 0 || target.initializers.size() != 1)
        std::abort();
    return 0;
}
