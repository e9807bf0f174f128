// Paint contexts owned by a test, and the processor words that choose between the plain
// forms, the forms the original ran on MMX, and those it ran on SSE.
#pragma once

#include "image/PainterContext.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace imagetest {

struct DestroyContext {
    void operator()(PainterContext* context) const { context->Destroy(context); }
};
using ContextPtr = std::unique_ptr<PainterContext, DestroyContext>;

inline ContextPtr MakeContext() {
    return ContextPtr(CreatePainterContext());
}

struct DrawPath {
    const char* name;
    int word; // 0: no processor features at all
    bool mmx, sse;
};

inline const DrawPath kDrawPaths[] = {
    {"plain", 0, false, false},
    {"MMX", KMW_PROCESSOR_MMX, true, false},
    {"SSE without MMX", KMW_PROCESSOR_SSE, false, true},
    {"MMX, SSE, SSE2", KMW_PROCESSOR_MMX | KMW_PROCESSOR_SSE | KMW_PROCESSOR_SSE2, true, true},
};

inline void UsePath(const DrawPath& path) {
    kmwEnableProcessorType(path.word ? path.word : KMW_PROCESSOR_MMX);
    if (!path.word)
        kmwDisableProcessorType(-1);
}

// Runs body under each path, then restores the detected processor.
inline void ForEachDrawPath(const std::function<void(const DrawPath&)>& body) {
    for (const DrawPath& path : kDrawPaths) {
        SCOPED_TRACE(path.name);
        UsePath(path);
        body(path);
    }
    kmwEnableProcessorType(0);
}

// Prepare and, when it answers 0, draw; the prepare's answer.
inline std::int32_t PrepareAndDraw(PainterContext* c, const PaintRequest& request) {
    const std::int32_t prepared = c->PrepareDraw(c, &request);
    if (prepared == 0) {
        EXPECT_EQ(c->Draw(c), 0);
    }
    return prepared;
}

} // namespace imagetest
