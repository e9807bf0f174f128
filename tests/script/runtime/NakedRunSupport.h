// A context whose image holds emitted naked code, ready to run it.
#pragma once

#include "script/runtime/machine/Vintre2Emitter.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"

#include <gtest/gtest.h>

namespace scripttest {

struct NakedRun {
    ZUNExecutionImage image;
    ZUNContext context;

    explicit NakedRun(const Vintre2Emitter& code, bool prepare = true) {
        image.InitSegments();
        EXPECT_EQ(image.SetCode(code.bytes.data(), code.Here()), 0);
        context.image = &image;
        if (prepare)
            EXPECT_EQ(context.PrepareNakedMode(), 0);
    }
    // The run's message, null when it left naked code.
    const char* Run() { return context.GetNakedStatusMessage(context.RunNakedCode()); }
};

} // namespace scripttest
