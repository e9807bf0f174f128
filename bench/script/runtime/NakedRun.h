// Runs the naked code of an image from position 0 on a context's processor once per
// iteration, until it leaves naked code with the expected value in acc.
#pragma once

#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "support/BenchMain.h"

#include <cstdlib>

namespace nakedrun {

// The image's segments are made and its code set (with the processor's padding behind it).
// `table` dispatches through the label table, else through the switch.
inline void RunImage(benchmark::State& state, ZUNExecutionImage& image, bool table,
                     std::int64_t expected, std::int64_t work) {
    InitializeVintre2Globals();
    ZUNContext context;
    context.image = &image;
    if (context.PrepareNakedMode())
        std::abort();
    const std::uint64_t sp = context.processor.registers[v2StackPointer];
    ZUNMemoryBlock stack{};
    context.nakedStack->GetMemoryBlock(&stack);
    stack.handle = std::uint32_t(context.nakedStackAddress >> 32);
    for (auto _ : state) {
        context.processor.registers[v2StackPointer] = sp;
        context.processor.Enter(image.code, image.codeSize, stack);
        context.processor.ip = 0;
        const std::uint32_t status =
            table ? context.processor.Run() : context.processor.RunSwitch();
        if (status != v2StatusLeftNaked ||
            std::int64_t(context.processor.registers[v2Accumulator]) != expected)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * work);
}

} // namespace nakedrun
