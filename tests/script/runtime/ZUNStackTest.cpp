/*
 * Builds small stacks of values and named frames and checks what lookups, subscripts, swaps, pops
 * and the dump then give. Values go straight into the element list or in through AddVariable, and
 * PushNamespace opens a frame whose base is the element count at that moment. Pushes, pops and
 * lookups answer null on success and a message text otherwise. After a PopNamespace,
 * UpdateFrameBase runs before names are looked up again. Loops over cases share one stack and so
 * begin with DeleteAll.
 */
#include "script/runtime/machine/ZUNStack.h"

#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReference.h"
#include "ScriptValueSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using scripttest::Dump;

// The index is absolute, counted from the bottom of the element list. A null element or one of
// another type fails the cast and gives -999, a number no test here stores, so a wrong slot shows
// as a mismatch.
std::int64_t ValueAt(ZUNStack& stack, int index) {
    auto* integer = dynamic_cast<ZUNInteger*>(stack.GetElementAt(index));
    return integer ? integer->value : -999;
}

class ZUNStackTest : public ::testing::Test {
protected:
    // Goes round AddVariable: the slot gets no name, the frame's variable count stays as it is,
    // and no frame need be open.
    void Temporary(std::int64_t value) { stack.elements.Add(new ZUNInteger(value)); }

    // Needs an open frame. The fatal assertion leaves just this helper, so the calling test runs
    // on after a failure.
    void Variable(const char16_t* name, std::int64_t value) {
        ASSERT_EQ(stack.AddVariable(name, new ZUNInteger(value)), nullptr);
    }

    // The value of the variable the name finds, or the lookup's message.
    std::string Lookup(const char16_t* name) {
        int index = -1;
        if (const char* error = stack.GetElementIndexByName(&index, name))
            return error;
        return std::to_string(ValueAt(stack, index));
    }

    // Declared before the stack and therefore destroyed after it.
    ZUNContext context;
    ZUNStack stack;
};

// The search by name ends at the frame right above one marked kCallMade, and that frame is the
// current one. With the mark on B, C is searched alone: depth 1, current frame 2. Without a mark
// all three are searched: depth 3, current frame 0.
TEST_F(ZUNStackTest, NamesAreFoundInTheRunningFunctionsFramesOnly) {
    const std::string notFound = "スタック上に変数が見つかりませんでした。";
    struct Case {
        bool bMadeCall;
        std::int32_t searchDepth;
        std::string a, b, c;
        int currentFrame;
    } cases[] = {
        {true, 1, notFound, notFound, "3", 2},
        {false, 3, "1", "2", "3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bMadeCall);
        stack.DeleteAll();
        // Lifts the bases to 1, 2 and 3, so that a base mixed up with a frame number would show.
        Temporary(100);
        ASSERT_EQ(stack.PushNamespace(u"A"), nullptr);
        Variable(u"a", 1);
        ASSERT_EQ(stack.PushNamespace(u"B"), nullptr);
        Variable(u"b", 2);
        // The mark must be there before C is pushed: depth and current frame are read right after
        // the push, with no UpdateFrameBase between.
        if (c.bMadeCall)
            stack.frames.GetAt(1)->flags |= ZUNStack::ENamespace::kCallMade;
        ASSERT_EQ(stack.PushNamespace(u"C"), nullptr);
        Variable(u"c", 3);
        EXPECT_EQ(stack.searchDepth, c.searchDepth);
        EXPECT_EQ(stack.currentFrame, stack.frames.GetAt(unsigned(c.currentFrame)));
        EXPECT_EQ(Lookup(u"a"), c.a);
        EXPECT_EQ(Lookup(u"b"), c.b);
        EXPECT_EQ(Lookup(u"c"), c.c);
        int index = -1;
        ASSERT_EQ(stack.GetElementIndex(&index, 0), nullptr);
        EXPECT_EQ(index, stack.currentFrame->base) << "subscripts count from the current frame";
    }
}

// A negative subscript needs no frame. -1 is slot 0 when 42 is alone on the stack, and slot 2
// above two frames holding one temporary each.
TEST_F(ZUNStackTest, NegativeSubscriptsCountFromTheTop) {
    for (int frames : {0, 2}) {
        SCOPED_TRACE(frames);
        stack.DeleteAll();
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(stack.PushNamespace(u"f"), nullptr);
            Temporary(i);
        }
        Temporary(42);
        int index = -1;
        ASSERT_EQ(stack.GetElementIndex(&index, -1), nullptr);
        EXPECT_EQ(ValueAt(stack, index), 42);
    }
}

// Names are kept by offset from the frame's base. The second variable lands at offset 3, so
// offsets 1 and 2 need null names, or its name would lead to a temporary.
TEST_F(ZUNStackTest, AVariableAfterTemporariesNamesOnlyItsOwnSlot) {
    ASSERT_EQ(stack.PushNamespace(u"f"), nullptr);
    Variable(u"first", 1);
    Temporary(10);
    Temporary(11);
    Variable(u"second", 2);
    const ZUNStack::ENamespace& frame = *stack.frames.GetAt(0);
    ASSERT_EQ(frame.GetCount(), 4u);
    EXPECT_EQ(frame.GetName(1), nullptr);
    EXPECT_EQ(frame.GetName(2), nullptr);
    // Counts the slots up to the last variable, unnamed ones included: 4, though two variables
    // were added.
    EXPECT_EQ(frame.variableCount, 4);
    EXPECT_EQ(Lookup(u"second"), "2");
    EXPECT_EQ(Lookup(u"first"), "1");
}

TEST_F(ZUNStackTest, FreeNamespaceDropsOnlyWhatLiesAboveTheVariables) {
    Temporary(100);
    ASSERT_EQ(stack.PushNamespace(u"f"), nullptr);
    Variable(u"v", 1);
    // Sits at slot 2, above the variable's slot 1, so it is the one element FreeNamespace deletes;
    // the frame itself stays open.
    auto* temporary = new ZUNInteger(7);
    stack.elements.Add(temporary);
    ZUNReference toTemporary(temporary);
    ASSERT_EQ(stack.FreeNamespace(&context), nullptr);
    EXPECT_EQ(stack.elements.GetCount(), 2u);
    EXPECT_EQ(stack.frames.GetCount(), 1u);
    EXPECT_EQ(Lookup(u"v"), "1");
    EXPECT_EQ(toTemporary.referent, nullptr) << "the dropped object let its referrers go";
}

// Swap counts from the top: 0 is the temporary 3, 1 the temporary 2, and 2 is already the
// variable, hence the refusal of 0 with 2. Equal subscripts succeed and change nothing.
TEST_F(ZUNStackTest, OnlyTemporariesAboveTheVariablesSwap) {
    struct Case {
        int a, b, answer;
    } cases[] = {{0, 1, ZUN_SWAP_DONE},
                 {1, 0, ZUN_SWAP_DONE},
                 {0, 2, ZUN_SWAP_REFUSED},
                 {-1, 0, ZUN_SWAP_REFUSED},
                 {0, 0, ZUN_SWAP_DONE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
        stack.DeleteAll();
        EXPECT_EQ(stack.Swap(0, 1), ZUN_SWAP_REFUSED) << "no frame";
        ASSERT_EQ(stack.PushNamespace(u"f"), nullptr);
        Variable(u"v", 1);
        Temporary(2);
        Temporary(3);
        EXPECT_EQ(stack.Swap(c.a, c.b), c.answer);
        const bool swapped = c.answer == ZUN_SWAP_DONE && c.a != c.b;
        // ValueAt counts from the bottom, so the exchanged pair is slots 2 and 1 here. A refusal
        // must leave both as pushed.
        EXPECT_EQ(ValueAt(stack, 2), swapped ? 2 : 3);
        EXPECT_EQ(ValueAt(stack, 1), swapped ? 3 : 2);
        EXPECT_EQ(ValueAt(stack, 0), 1);
    }
}

// The name comes back as the very pointer given to PushNamespace: the comparison is of addresses,
// not letters. Of the elements 100, 1, 2 and 3 the inner frame owns the last two, and these reach
// the context's integer pool.
TEST_F(ZUNStackTest, PopNamespaceReturnsTheSlotsAndAnswersTheName) {
    Temporary(100);
    const char16_t* outer = u"outer";
    const char16_t* inner = u"inner";
    ASSERT_EQ(stack.PushNamespace(outer), nullptr);
    Variable(u"v", 1);
    ASSERT_EQ(stack.PushNamespace(inner), nullptr);
    Variable(u"w", 2);
    Temporary(3);
    const char16_t* name = nullptr;
    ASSERT_EQ(stack.PopNamespace(&name, &context), nullptr);
    EXPECT_EQ(name, inner);
    EXPECT_EQ(stack.elements.GetCount(), 2u);
    EXPECT_EQ(context.integerPool.GetCount(), 2u) << "the slots went back to the pool";
    // Belongs between the pop and the next lookup: it settles the current frame and search depth
    // for the frames that are left.
    stack.UpdateFrameBase();
    EXPECT_EQ(Lookup(u"v"), "1");
}

// Closed frames are used again: nothing of a closed frame reaches the next one.
TEST_F(ZUNStackTest, AFrameOpenedAfterOneClosedStartsEmpty) {
    ASSERT_EQ(stack.PushNamespace(u"outer"), nullptr);
    ASSERT_EQ(stack.PushNamespace(u"closed"), nullptr);
    Variable(u"gone", 1);
    ZUNStack::ENamespace* closed = stack.frames.PeekFromTop(0);
    // Values other than zero, so that anything left over in a reused frame would be seen below.
    closed->flags = ZUNStack::ENamespace::kCallMade | ZUNStack::ENamespace::kHandlerRegistered;
    closed->handlerAddress = 40;
    const char16_t* name = nullptr;
    ASSERT_EQ(stack.PopNamespace(&name, &context), nullptr);
    stack.UpdateFrameBase();
    Temporary(7);
    ASSERT_EQ(stack.PushNamespace(u"next"), nullptr);
    const ZUNStack::ENamespace* next = stack.frames.PeekFromTop(0);
    EXPECT_EQ(next->flags, 0);
    EXPECT_EQ(next->handlerAddress, 0);
    EXPECT_EQ(next->variableCount, 0);
    EXPECT_EQ(next->GetCount(), 0u);
    EXPECT_EQ(next->base, 1);
    EXPECT_EQ(std::u16string(next->name), u"next");
    EXPECT_EQ(stack.searchDepth, 2) << "the frame below made no call";
    EXPECT_EQ(next->Find(u"gone"), -1);
    Variable(u"fresh", 2);
    EXPECT_EQ(Lookup(u"fresh"), "2");
    EXPECT_EQ(Lookup(u"gone"), "スタック上に変数が見つかりませんでした。");
}

// The run loop's block frames (opened from the kept frames, closed when nothing lies above
// the base) leave the stack as PushNamespace, PopNamespace and UpdateFrameBase leave a twin,
// through calls made from blocks, returns and frames closed with temporaries above them.
TEST_F(ZUNStackTest, BlockFramesFindTheRunningFunctionAsTheWalkDoes) {
    ZUNStack twin;
    // The two stacks hold different frame objects, so positions are compared instead of pointers;
    // no match gives -1.
    const auto indexOf = [](const ZUNStack& s) {
        for (unsigned i = 0; i < s.frames.GetCount(); ++i)
            if (s.frames.GetAt(i) == s.currentFrame)
                return int(i);
        return -1;
    };
    std::uint32_t seed = 12345;
    unsigned opened = 0, closedFast = 0, deepest = 0;
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        seed = seed * 1103515245u + 12345u;
        const unsigned pick = (seed >> 16) % 8;
        const unsigned depth = stack.frames.GetCount();
        // Depth 0 forces an opening, so the later branches can rely on a top frame. Pick 3 opens
        // below three frames and closes otherwise; 6 and 7 close.
        if (depth == 0 || pick < 3 || (pick == 3 && depth < 3)) {
            // A block, or a call's frame when the frame below has made the call.
            if (depth > 0 && pick == 0) {
                stack.frames.PeekFromTop(0)->flags |= ZUNStack::ENamespace::kCallMade;
                twin.frames.PeekFromTop(0)->flags |= ZUNStack::ENamespace::kCallMade;
            }
            if (!stack.OpenKeptFrame(u""))
                ASSERT_EQ(stack.PushNamespace(u""), nullptr);
            ASSERT_EQ(twin.PushNamespace(u""), nullptr);
            ++opened;
        } else if (pick == 4) {
            // A temporary above the innermost frame's base.
            Temporary(step);
            twin.elements.Add(new ZUNInteger(step));
        } else if (pick == 5) {
            // Back in the frame that made a call.
            stack.frames.PeekFromTop(0)->flags &= ~ZUNStack::ENamespace::kCallMade;
            twin.frames.PeekFromTop(0)->flags &= ~ZUNStack::ENamespace::kCallMade;
        } else {
            // Worked out first, because CloseEmptyFrame takes the frame away when it succeeds.
            const bool empty =
                std::int64_t(stack.elements.GetCount()) <= stack.frames.PeekFromTop(0)->base;
            ASSERT_EQ(stack.CloseEmptyFrame(), empty);
            const char16_t* name = nullptr;
            if (!empty)
                ASSERT_EQ(stack.PopNamespace(&name, &context), nullptr);
            else
                ++closedFast;
            // The fast close gets no UpdateFrameBase: CloseEmptyFrame has to bring current frame
            // and search depth up to date itself, which the comparison with the twin checks.
            if (!empty)
                stack.UpdateFrameBase();
            ASSERT_EQ(twin.PopNamespace(&name, &context), nullptr);
            twin.UpdateFrameBase();
        }
        deepest = std::max(deepest, stack.frames.GetCount());
        ASSERT_EQ(stack.frames.GetCount(), twin.frames.GetCount());
        ASSERT_EQ(stack.elements.GetCount(), twin.elements.GetCount());
        ASSERT_EQ(indexOf(stack), indexOf(twin));
        ASSERT_EQ(stack.searchDepth, twin.searchDepth);
        for (unsigned i = 0; i < stack.frames.GetCount(); ++i) {
            EXPECT_EQ(stack.frames.GetAt(i)->base, twin.frames.GetAt(i)->base);
            EXPECT_EQ(stack.frames.GetAt(i)->flags, twin.frames.GetAt(i)->flags);
        }
    }
    // The walk went deep and both ways of closing ran.
    EXPECT_GT(deepest, 6u);
    EXPECT_GT(closedFast, 100u);
    EXPECT_GT(opened, 1000u);
}

// A failing call leaves its out parameters alone: the name still reads kept and the index is still
// 5.
TEST_F(ZUNStackTest, FrameOperationsWithoutAFrameAnswerTheirMessages) {
    Temporary(1);
    const char16_t* name = u"kept";
    auto* object = new ZUNInteger(2);
    int index = 5;
    EXPECT_STREQ(stack.PopNamespace(&name, &context), "解放する名前空間が存在しません。");
    EXPECT_STREQ(stack.FreeNamespace(&context), "名前空間が存在しません。");
    EXPECT_STREQ(stack.AddVariable(u"v", object), "スタック上に名前空間が存在しません。");
    EXPECT_STREQ(stack.GetElementIndexByName(&index, u"v"), "スタックに名前空間が存在しません。");
    // The refused AddVariable did not take the object, so it is still the test's to delete.
    delete object;
    EXPECT_EQ(std::u16string(name), u"kept");
    EXPECT_EQ(index, 5);
    EXPECT_EQ(stack.elements.GetCount(), 1u);
}

// The value 1 lies in slot 0, below the frame's base of 1. Once 2 is popped, the next call answers
// null although an element is left.
TEST_F(ZUNStackTest, PopObjectStopsAtTheInnermostBase) {
    Temporary(1);
    ASSERT_EQ(stack.PushNamespace(u"f"), nullptr);
    Temporary(2);
    std::unique_ptr<ZUNObject> top(stack.PopObject());
    EXPECT_EQ(dynamic_cast<ZUNInteger*>(top.get())->value, 2);
    EXPECT_EQ(stack.PopObject(), nullptr);
    EXPECT_EQ(stack.elements.GetCount(), 1u);
}

// Brings together a slot below the first frame, named variables, a null element and names outside
// ASCII.
TEST_F(ZUNStackTest, DumpShowsFramesAndNamedSlots) {
    Temporary(7);
    ASSERT_EQ(stack.PushNamespace(u"関数"), nullptr);
    Variable(u"x", 1);
    stack.elements.Add(nullptr);
    ASSERT_EQ(stack.PushNamespace(u"inner"), nullptr);
    Variable(u"名前", 2);
    EXPECT_EQ(Dump(stack, &context), scripttest::Fixture("stack-dump.txt"));
}

} // namespace
