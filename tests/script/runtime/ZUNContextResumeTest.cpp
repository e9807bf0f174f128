// A run stopped in the middle of a loop, saved, loaded into another context over the same
// image and run from there to its end.
#include "script/runtime/machine/ZUNContext.h"

#include "script/runtime/machine/Vintre2Emitter.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNBuffer.h"

#include "ContextFileSupport.h"
#include "tests/script/ScriptAssembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace scripttest;

namespace {

constexpr unsigned kCounterRegister = 16;

// Naked code inside the loop: counts the turns in a register and pushes the count on the
// naked stack.
std::string NakedTurn() {
    Vintre2Emitter code;
    code.AddImmediate(kCounterRegister, kCounterRegister, 1).Op(v2Push, {kCounterRegister});
    std::string line = ".bytes";
    for (std::uint8_t byte : code.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        line += hex;
    }
    return line + "\n";
}

// For i from 1 to 9: list[i] = i through a pending element, list[0] += i through a
// reference to it held across the turn, total += i, and the naked turn. Each label is a
// place the run is stopped at.
std::string Listing() {
    return R"(
        .global Integer total 0
        .global Array list
        obj.enter f( Integer i )
        obj.load gloabl.list
        obj.element 0
        obj.load 100
        obj.store.pop
        obj.free
        obj.load stack.i
        obj.load 1
        obj.store.pop
        obj.free
    loop:
        obj.load gloabl.list
        obj.element 0
        obj.load gloabl.list
        obj.load stack.i
        obj.element.pop
    pending:
        obj.load stack.i
        obj.store.pop
        obj.free
    held:
        obj.load stack.i
        obj.store.add.pop
        obj.free
        obj.load gloabl.total
        obj.load stack.i
        obj.store.add.pop
        obj.free
    naked:
)" + NakedTurn() +
           R"(
    counted:
        obj.load stack.i
        obj.load 1
        obj.store.add.pop
        obj.free
        obj.load stack.i
        obj.load 10
        obj.compare.lt.pop
        obj.cjump.nz.pop loop
        obj.return 0
    )";
}

// What a run leaves behind: the globals, the counting register and the naked stack.
struct Outcome {
    std::int64_t total = 0;
    std::vector<std::int64_t> list;
    std::uint64_t counter = 0;
    std::string nakedStack;
};

Outcome OutcomeOf(ZUNExecutionImage& image, ZUNContext& context) {
    Outcome out;
    if (auto* total = static_cast<ZUNInteger*>(image.GetGlobalObject(u"total")))
        out.total = total->value;
    if (auto* list = static_cast<ZUNArray*>(image.GetGlobalObject(u"list")))
        for (unsigned i = 0; i < list->elements.GetCount(); ++i) {
            auto* element = static_cast<ZUNObject*>(list->elements.GetAt(i));
            out.list.push_back(element && element->typeCode == typeInteger
                                   ? static_cast<ZUNInteger*>(element)->value
                                   : -1);
        }
    out.counter = context.processor.registers[kCounterRegister];
    if (ZUNBuffer* block = context.nakedStack)
        out.nakedStack.assign(reinterpret_cast<const char*>(block->data), block->size);
    return out;
}

void ExpectSameOutcome(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.total, want.total);
    EXPECT_EQ(got.list, want.list);
    EXPECT_EQ(got.counter, want.counter);
    EXPECT_EQ(got.nakedStack, want.nakedStack);
}

// The loop stopped where CallFunction would have it, `passes` times at a label.
class StoppedLoop {
public:
    StoppedLoop(const char* label, int passes) {
        EXPECT_EQ(script.Load(Listing()), "");
        ZUNContext& context = script.context;
        context.position = 0;
        context.FlagCurrentFrame();
        context.SetState(ZUN_STATE_RUNNING);
        const std::uint32_t stop = script.assembler.Label(label);
        for (int met = 0; met < passes;) {
            const char* message = context.Step();
            EXPECT_EQ(message, nullptr);
            if (message || context.state.load() != ZUN_STATE_RUNNING)
                return;
            met += context.position == stop;
        }
        reached = true;
    }
    // A fresh context over the image, the stopped one's stack segment given up first.
    ZUNContext& Fresh() {
        ContextOverImage::Unmap(script.context);
        loaded = std::make_unique<ZUNContext>();
        AttachImage(*loaded, script.image);
        return *loaded;
    }

    AssembledScript script;
    std::unique_ptr<ZUNContext> loaded;
    // False when the run failed or ended before the stop.
    bool reached = false;
};

const struct StopPoint {
    const char* label;
    int passes;
} kStopPoints[] = {
    {"pending", 1}, {"pending", 4}, {"held", 5}, {"naked", 3}, {"counted", 6}, {"loop", 9},
};

// The stop whose file seeds the fuzz target: a pending element and a reference to an
// element on the stack, locals, globals and a naked stack in use.
constexpr std::size_t kSeedStop = 1;

// Writes tests/fuzz/corpus/ZUNContextLoad/seed-mid-loop.bin when asked to. The fuzz
// target's image has less code than the listing: the position moves to its start, so that
// the records after the context record are reached.
void WriteSeed(std::string bytes) {
    const char* seed = std::getenv("KMW_WRITE_MID_LOOP_SEED");
    if (!seed)
        return;
    Patch(bytes, RecordData(bytes, "context "), std::uint32_t(0));
    std::ofstream(seed, std::ios::binary) << bytes;
}

Outcome Uninterrupted() {
    AssembledScript script;
    EXPECT_EQ(script.Load(Listing()), "");
    EXPECT_EQ(script.Run(), nullptr);
    return OutcomeOf(script.image, script.context);
}

} // namespace

TEST(ZUNContextResume, ARunStoppedMidLoopEndsAsAnUninterruptedOne) {
    const Outcome want = Uninterrupted();
    ASSERT_EQ(want.total, 45);
    ASSERT_EQ(want.counter, 9u);
    for (const StopPoint& stop : kStopPoints) {
        SCOPED_TRACE(std::string(stop.label) + " pass " + std::to_string(stop.passes));
        StoppedLoop run(stop.label, stop.passes);
        ASSERT_TRUE(run.reached);
        const std::string bytes = ContextOverImage::SaveContextBytes(run.script.context);
        ZUNContext& context = run.Fresh();
        ASSERT_STREQ(LoadContextBytes(context, bytes), nullptr);
        EXPECT_EQ(context.Execute(ZUN_STATE_RUNNING), nullptr);
        ExpectSameOutcome(OutcomeOf(run.script.image, context), want);
    }
}

TEST(ZUNContextResume, SavingALoadedStopGivesTheSameBytes) {
    for (const StopPoint& stop : kStopPoints) {
        SCOPED_TRACE(std::string(stop.label) + " pass " + std::to_string(stop.passes));
        StoppedLoop run(stop.label, stop.passes);
        ASSERT_TRUE(run.reached);
        const std::string bytes = ContextOverImage::SaveContextBytes(run.script.context);
        if (&stop == &kStopPoints[kSeedStop])
            WriteSeed(bytes);
        ZUNContext& context = run.Fresh();
        ASSERT_STREQ(LoadContextBytes(context, bytes), nullptr);
        EXPECT_EQ(ContextOverImage::SaveContextBytes(context), bytes);
    }
}
