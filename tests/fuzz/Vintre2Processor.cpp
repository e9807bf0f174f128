// Arbitrary code bytes, object and native instructions mixed, run on a context's native
// processor with a branch budget; object instructions are stepped over.
#include "script/runtime/machine/Vintre2Processor.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace {

constexpr std::uint64_t BRANCH_BUDGET = 20000;
constexpr int ENTRY_LIMIT = 256;
constexpr std::int32_t DATA_BLOCK_SIZE = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::StartLibrary();
    InitializeVintre2Globals();
    if (size > UINT32_MAX)
        return 0;
    ZUNExecutionImage image;
    image.InitSegments();
    fuzzsupport::Require(image.SetCode(data, std::uint32_t(size)) == 0, "code");
    ZUNContext context;
    context.image = &image;
    // A block naked code can name: handle 0x07000001 after the stack block's 0x07000000.
    auto* block = new ZUNBuffer;
    fuzzsupport::Require(block->Create(DATA_BLOCK_SIZE, 0) == 0, "data block");
    if (!image.AllocateHandle(block))
        delete block;
    for (int entry = 0; entry < ENTRY_LIMIT && context.position < image.codeSize; ++entry) {
        if (image.code[context.position] < 0x80) {
            const std::uint32_t length = GetInstructionLength(image.code + context.position,
                                                              image.codeSize - context.position);
            if (!length)
                break;
            context.position += length;
            continue;
        }
        context.stepBudget = BRANCH_BUDGET;
        const std::uint32_t status = context.RunNakedCode();
        context.GetNakedStatusMessage(status);
        if (status != v2StatusLeftNaked)
            break;
    }
    return 0;
}
