// Compiles any bytes as the source text of a module into a fresh target image. Text from
// memory has no include folder, so no Include reaches a file. The preprocessor's work, the
// size of its values and the elements its assignments make are bounded.
#include "support/CompilerFuzz.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZUNSourceStream source;
    if (!DecodeSourceText(data, size, &source))
        return 0;
    fuzzsupport::BoundedModule module;
    ZUNCompiler& compiler = module.compiler;
    if (compiler.CompileSource(&source, "fuzz.mur") != 0)
        std::abort();
    if (compiler.EndCompile() != 0 || module.target.initializers.size() != 1 ||
        compiler.preprocessor.HasOpenBlocks())
        std::abort();
    return 0;
}
