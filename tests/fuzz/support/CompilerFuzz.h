// Inputs of the compiler's reader targets: the first byte holds option bits, the rest is
// source text in any of its encodings.
#pragma once

#include "host/kernel.h"
#include "host/user.h"
#include "runtime/QORHeap.h"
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

// The memory a fuzzed script's run may take from the library heap, which draws its pages from
// the host's regions: past it an allocation fails and the script gets the out-of-memory text
// (where a text asking for gigabytes would otherwise end the fuzzer on its memory limit).
constexpr SIZE_T kScriptHeapLimit = SIZE_T{256} << 20;

// Once per process.
inline void LimitScriptHeap() {
    HostSetVirtualMemoryLimit(kScriptHeapLimit);
    // A refused chunk fails at once; no prompt asks whether to try again.
    qorHeapHookNoMemory([](int) { return IDNO; });
}

// A compiler for any text, its module begun in a target of its own. Its preprocessor work,
// the size of its constants and the elements its assignments make are bounded, so every
// input ends quickly in small memory.
struct BoundedModule {
    static constexpr std::int64_t kWorkBudget = 200;
    static constexpr std::int64_t kSizeLimit = 4096;
    static constexpr std::int32_t kElementLimit = 1024;

    // `prepare` fills the target before the module begins.
    explicit BoundedModule(void (*prepare)(ZUNExecutionImageCompiler&) = nullptr) {
        if (prepare)
            prepare(target);
        compiler.preprocessor.SetWorkBudget(kWorkBudget);
        compiler.constantSizeLimit = kSizeLimit;
        compiler.context.pendingElementLimit = kElementLimit;
        compiler.BeginCompile(&target, "fuzz");
    }

    ZUNExecutionImageCompiler target;
    ZUNCompiler compiler;
};

} // namespace fuzzsupport
