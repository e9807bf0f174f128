// Inputs of the compiler's reader targets: the first byte holds option bits, the rest is
// source text in any of its encodings.
#pragma once

#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNSourceText.h"

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

// False when there is no option byte or the text does not decode.
inline bool DecodeOptionsAndSource(const std::uint8_t* data, std::size_t size,
                                   std::uint8_t* optionByte, ZUNSourceStream* source) {
    if (size == 0)
        return false;
    *optionByte = data[0];
    return DecodeSourceText(data + 1, size - 1, source);
}

// A compiler for any text, its module begun in a target of its own. Its preprocessor work,
// the size of its constants and the elements its assignments make are bounded, so every
// input ends quickly in small memory.
struct BoundedModule {
    static constexpr std::int64_t kWorkBudget = 200;
    static constexpr std::int64_t kSizeLimit = 4096;
    static constexpr std::int32_t kElementLimit = 1024;

    BoundedModule() {
        compiler.SetMacroWorkBudget(kWorkBudget);
        compiler.constantSizeLimit = kSizeLimit;
        compiler.context.pendingElementLimit = kElementLimit;
        compiler.BeginCompile(&target, "fuzz");
    }

    ZUNExecutionImageCompiler target;
    ZUNCompiler compiler;
};

} // namespace fuzzsupport
