// Functions' frames kept in place between calls: a stack run through the call path's own
// steps (OpenFunctionFrame, AddNextVariable, ReturnToCaller) against a twin run through the
// ordinary ones (PushNamespace, AddVariable, PopNamespace and UpdateFrameBase).
#include "script/runtime/machine/ZUNStack.h"

#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

int IndexOfCurrent(const ZUNStack& s) {
    for (unsigned i = 0; i < s.frames.GetCount(); ++i)
        if (s.frames.GetAt(i) == s.currentFrame)
            return int(i);
    return -1;
}

// Everything a later step, a dump or a saved context reads of the frames.
void ExpectSameFrames(const ZUNStack& a, const ZUNStack& b) {
    ASSERT_EQ(a.frames.GetCount(), b.frames.GetCount());
    ASSERT_EQ(a.elements.GetCount(), b.elements.GetCount());
    ASSERT_EQ(IndexOfCurrent(a), IndexOfCurrent(b));
    ASSERT_EQ(a.searchDepth, b.searchDepth);
    for (unsigned i = 0; i < a.frames.GetCount(); ++i) {
        SCOPED_TRACE(i);
        const ZUNStack::ENamespace& x = *a.frames.GetAt(i);
        const ZUNStack::ENamespace& y = *b.frames.GetAt(i);
        EXPECT_EQ(x.base, y.base);
        EXPECT_EQ(x.flags, y.flags);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.variableCount, y.variableCount);
        EXPECT_EQ(x.handlerAddress, y.handlerAddress);
        ASSERT_EQ(x.GetCount(), y.GetCount());
        for (unsigned n = 0; n < x.GetCount(); ++n)
            EXPECT_EQ(x.GetName(n), y.GetName(n)) << n;
    }
    for (unsigned i = 0; i < a.elements.GetCount(); ++i)
        EXPECT_EQ(static_cast<ZUNInteger*>(a.elements.GetAt(i))->value,
                  static_cast<ZUNInteger*>(b.elements.GetAt(i))->value);
}

// The answer of a lookup by name: the slot's value or the message.
std::string Lookup(ZUNStack& s, const char16_t* name) {
    int index = -1;
    if (const char* error = s.GetElementIndexByName(&index, name))
        return error;
    // A return with no frame to close takes the top slot, variable or not.
    const auto* slot = static_cast<ZUNInteger*>(s.elements.GetAt(unsigned(index)));
    return slot ? std::to_string(slot->value) : "slot gone";
}

// Random calls (of two functions with different parameters), blocks, temporaries, local
// variables, returns and exceptions unwinding several frames, deep enough to pass the kept
// frames' limit. The kept frames must leave nothing behind that a later call would see.
TEST(ZUNStackCallFramesTest, KeptFramesLeaveTheStackAsTheOrdinaryStepsDo) {
    ZUNContext context;
    ZUNStack stack, twin;
    const char16_t* const functions[] = {u"f", u"g"};
    const char16_t* const variables[] = {u"n", u"m", u"k"};
    std::uint32_t seed = 2024;
    const auto next = [&seed](unsigned range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    unsigned calls = 0, returns = 0, throws = 0, deepest = 0;
    std::int64_t value = 0;
    const auto both = [&](auto step) {
        step(stack);
        step(twin);
    };
    for (int round = 0; round < 4000; ++round) {
        SCOPED_TRACE(round);
        const unsigned depth = stack.frames.GetCount();
        // Phases that climb past the kept limit and come back down.
        const bool climbing = (round / 250) % 2 == 1;
        const unsigned pick = next(climbing ? 6 : 10);
        ++value;
        if (depth == 0 || pick < 3) {
            // A call: the caller's mark, a return address, the function's frame and its
            // parameters bound from arguments.
            if (depth > 0)
                both([](ZUNStack& s) {
                    s.frames.PeekFromTop(0)->flags |= ZUNStack::ENamespace::kCallMade;
                });
            both([&](ZUNStack& s) { s.elements.Add(new ZUNInteger(value)); });
            const unsigned which = next(2);
            ASSERT_EQ(stack.OpenFunctionFrame(functions[which]), nullptr);
            ASSERT_EQ(twin.PushNamespace(functions[which]), nullptr);
            for (unsigned i = 0; i <= which; ++i) {
                ASSERT_TRUE(stack.AddNextVariable(variables[i], new ZUNInteger(value + i)));
                ASSERT_EQ(twin.AddVariable(variables[i], new ZUNInteger(value + i)), nullptr);
            }
            ++calls;
        } else if (pick == 3) {
            both([&](ZUNStack& s) { ASSERT_EQ(s.PushNamespace(u""), nullptr); });
        } else if (pick == 4) {
            both([&](ZUNStack& s) { s.elements.Add(new ZUNInteger(value)); });
        } else if (pick == 5) {
            // A local declared after a temporary: the temporary's slot gets no name.
            both([&](ZUNStack& s) {
                ASSERT_EQ(s.AddVariable(u"k", new ZUNInteger(value)), nullptr);
            });
        } else if (pick == 6) {
            // The end of a block (or of a frame the code leaves).
            both([&](ZUNStack& s) {
                const char16_t* name = nullptr;
                ASSERT_EQ(s.PopNamespace(&name, &context), nullptr);
                s.UpdateFrameBase();
            });
        } else if (pick < 9) {
            stack.ReturnToCaller(&context);
            unsigned above = 0;
            while (ZUNStack::ENamespace* frame = twin.frames.PeekFromTop(above)) {
                if (frame->flags & ZUNStack::ENamespace::kCallMade) {
                    frame->flags &= ~ZUNStack::ENamespace::kCallMade;
                    break;
                }
                ++above;
            }
            for (; above > 0; --above) {
                const char16_t* name = nullptr;
                ASSERT_EQ(twin.PopNamespace(&name, &context), nullptr);
            }
            twin.UpdateFrameBase();
            // The return address the return takes.
            both([&](ZUNStack& s) { context.ReleaseObject(s.PopObject()); });
            ++returns;
        } else {
            // An exception caught some frames down: the frames above the handler go by
            // PopNamespace, the handler's mark is cleared.
            const unsigned keep = next(depth);
            both([&](ZUNStack& s) {
                while (s.frames.GetCount() > keep + 1) {
                    const char16_t* name = nullptr;
                    ASSERT_EQ(s.PopNamespace(&name, &context), nullptr);
                }
                s.FreeNamespace(&context);
                s.UpdateFrameBase();
                s.frames.PeekFromTop(0)->flags &= ~ZUNStack::ENamespace::kCallMade;
            });
            ++throws;
        }
        deepest = std::max(deepest, stack.frames.GetCount());
        ExpectSameFrames(stack, twin);
        for (const char16_t* name : variables)
            ASSERT_EQ(Lookup(stack, name), Lookup(twin, name));
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(calls, 1000u);
    EXPECT_GT(returns, 300u);
    EXPECT_GT(throws, 100u);
    EXPECT_GT(deepest, 80u) << "past the depth up to which frames are kept";
}

} // namespace
