// Arbitrary code bytes run by a script context, object and native instructions mixed, over
// an image with a few global variables, under a step budget and a branch budget for naked
// code shared by the whole run; buffers and elements the code makes are bounded.
#include "script/runtime/machine/Vintre2Processor.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/machine/ZUNProgramFunctions.h"
#include "script/runtime/values/ZUNString.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace {

constexpr int STEP_BUDGET = 20000;
constexpr std::uint64_t BRANCH_BUDGET = 20000;
constexpr std::int32_t BUFFER_LIMIT = 1 << 16;
constexpr std::int32_t ELEMENT_LIMIT = 1 << 12;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::StartLibrary();
    InitializeVintre2Globals();
    if (size > UINT32_MAX)
        return 0;
    ZUNExecutionImage image;
    fuzzsupport::Require(image.SetCode(data, std::uint32_t(size)) == 0, "code");
    image.globalTemplates.AddVariable(u"i", new ZUNInteger(3));
    image.globalTemplates.AddVariable(u"a", new ZUNArray);
    image.globalTemplates.AddVariable(u"h", new ZUNHash);
    image.dataTemplates.AddVariable(u"s", new ZUNString(u"text"));
    image.constantStrings.Add(new ZUNString(u"i"));
    // Something for calls by name and by native number to reach. The intrinsics stay out of
    // reach (their table is not built here): Sleep would hold a run for as long as it asks.
    RegisterProgramFunction("zun_Twice", [](ZUNContext* context, EPtrArray* arguments) {
        std::int64_t value = 0;
        if (const char* error = ZUNContext::GetInteger64Argument(&value, arguments, 0, 0))
            return error;
        return context->PushResult(new ZUNInteger(2 * value));
    });
    image.AddFunction(u"f", 0, 0);
    image.nativeNames.AddTagCopy(u"Twice");
    ZUNContext context;
    context.bufferSizeLimit = BUFFER_LIMIT;
    context.pendingElementLimit = ELEMENT_LIMIT;
    fuzzsupport::Require(context.Initialize(&image, true) == nullptr, "initialize");
    context.SetState(ZUN_STATE_RUNNING);
    // One branch budget for the whole run: naked code spends it across steps.
    context.stepBudget = BRANCH_BUDGET;
    for (int step = 0; step < STEP_BUDGET && context.state.load() == ZUN_STATE_RUNNING; ++step)
        if (context.Step() || context.stepBudget == 0)
            break;
    context.Reset(true);
    return 0;
}
