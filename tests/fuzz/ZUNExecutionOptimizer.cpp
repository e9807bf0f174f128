// Optimises any bytes as one statement's code: the first byte chooses the first free
// register, the rest is the code. The optimiser must neither read outside the code nor
// make it longer.
#include "script/compiler/ZUNExecutionImageCompiler.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    constexpr int kFirstTemporary = 16, kEndOfTemporaries = 128;
    const int firstFree = kFirstTemporary + data[0] % (kEndOfTemporaries - kFirstTemporary + 1);
    ZUNExecutionImageCompiler image;
    image.WriteBytes(data + 1, size - 1);
    image.optimizeStart = 0;
    if (image.OptimizeCode(firstFree, kEndOfTemporaries) != nullptr ||
        image.GetCodeLength() > size - 1)
        std::abort();
    return 0;
}
