/*
 * Calls the script's built-in functions by name against a bare ZUNContext. A name is resolved to
 * an index, the arguments go into the context's own list, and the answer is popped off the
 * context's stack into result, where the tests read it as an integer or a structure. Some
 * functions need an environment attached to the context and give a default answer without one. The
 * clock, the physical memory size and the debug output are set outside the context, so the tests
 * that replace them put them back before they end.
 */
#include "host/files.h"
#include "host/kernel.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/machine/ZUNIntrinsics.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/program/ZUNStructure.h"
#include "sprite/ERealFontImage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int32_t STATE_STOPPED = 0;
constexpr std::int32_t STATE_SUSPENDED = 3;
constexpr const char* COUNT_MESSAGE = "関数の引数の数が一致しません。";
constexpr const char* MEMMOVE_MESSAGE = "memmove で引数がヌルです";

class Intrinsics : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0); }

    // Calls the intrinsic as a call by name does: the list owns the arguments and loses
    // what is left of them afterwards. The result is in `result`.
    const char* Call(const char16_t* name, const std::vector<ZUNObject*>& arguments = {}) {
        EPtrArray& list = context.arguments.elements;
        for (ZUNObject* argument : arguments)
            list.Add(argument);
        const char* error = CallIntrinsicFunction(&context, FindIntrinsicFunction(name), &list);
        // Deletes the arguments the function left in the list. A function that hands an argument
        // back as its result, as memmove does, must have taken it out by now, or it would be freed
        // here and owned by result as well.
        context.arguments.elements.DeleteAll();
        // A failed call pushes nothing, and result is then null, which also drops the answer of
        // the call before.
        result.reset(static_cast<ZUNObject*>(context.stack.elements.PopLast()));
        return error;
    }
    std::int64_t Value() const {
        const ZUNInteger* integer = DynamicCastToInteger(result.get());
        EXPECT_NE(integer, nullptr);
        // EXPECT does not end the test, so a missing integer must not be dereferenced; -999 stands
        // for no value.
        return integer ? integer->value : -999;
    }
    std::int64_t CallForValue(const char16_t* name, const std::vector<ZUNObject*>& arguments) {
        EXPECT_EQ(Call(name, arguments), nullptr);
        return Value();
    }
    std::int32_t Member(const char16_t* name) const {
        auto* structure = DynamicCastToStructure(result.get());
        EXPECT_NE(structure, nullptr);
        return structure ? structure->GetInteger(name, -999) : -999;
    }

    // Declared before result so that it is destroyed after it: the last answer is released while
    // the context still exists.
    ZUNContext context;
    std::unique_ptr<ZUNObject> result;
};

// Allocates because Call's list deletes its arguments; an object on the stack must not be passed.
ZUNObject* Int(std::int64_t value) {
    return new ZUNInteger(value);
}

// The lookup respects case and answers -1 for an unknown name. memmove has the last valid index,
// so 12 is the first one to be refused.
TEST_F(Intrinsics, NamesAreFoundExactly) {
    EXPECT_EQ(FindIntrinsicFunction(u"GetSystemPerformance"), 0);
    EXPECT_EQ(FindIntrinsicFunction(u"memmove"), 11);
    EXPECT_EQ(FindIntrinsicFunction(u"Memmove"), -1);
    EXPECT_STREQ(CallIntrinsicFunction(&context, 12, &context.arguments.elements),
                 "不正な関数の呼び出しです。");
}

TEST_F(Intrinsics, GetSystemPerformanceAnswersTheProcessorInUse) {
    kmwtest::ForEachProcessorWord([&](int) {
        // Read inside the callback, so the comparison is with the word in force on that run.
        const std::int64_t enabled = kmwGetEnabledProcessorType();
        EXPECT_EQ(CallForValue(u"GetSystemPerformance", {}), enabled);
        EXPECT_EQ(CallForValue(u"GetSystemPerformance", {Int(0)}), enabled);
    });
    // Selector 3 asks for the processor count, and the unknown selector 7 answers 0 without an
    // error.
    EXPECT_EQ(CallForValue(u"GetSystemPerformance", {Int(3)}), GetProcessorCount());
    EXPECT_EQ(CallForValue(u"GetSystemPerformance", {Int(7)}), 0);
    EXPECT_STREQ(Call(u"GetSystemPerformance", {Int(0), Int(0)}), COUNT_MESSAGE);
}

TEST_F(Intrinsics, SetSystemPerformanceKeepsOnlyDetectedFeatures) {
    // The word read after this call serves as the detected set, the ceiling for the requests
    // below. Asking for all bits with -1 gives exactly this set, and asking for SSE2 gives 0 on a
    // machine that lacks it.
    kmwEnableProcessorType(0);
    const std::int64_t detected = kmwGetEnabledProcessorType();
    kmwtest::ForEachProcessorWord([&](int) {
        EXPECT_EQ(CallForValue(u"SetSystemPerformance", {Int(0), Int(0)}), 0);
        EXPECT_EQ(kmwGetEnabledProcessorType(), 0);
        EXPECT_EQ(CallForValue(u"SetSystemPerformance", {Int(0), Int(-1)}), detected);
        EXPECT_EQ(kmwGetEnabledProcessorType(), detected);
        const std::int64_t sse2 = detected & KMW_PROCESSOR_SSE2;
        EXPECT_EQ(CallForValue(u"SetSystemPerformance", {Int(0), Int(KMW_PROCESSOR_SSE2)}), sse2);
        EXPECT_EQ(kmwGetEnabledProcessorType(), sse2);
    });
    EXPECT_STREQ(Call(u"SetSystemPerformance", {Int(0)}), COUNT_MESSAGE);
}

// Setting answers the number passed in, but only its truth is kept: 5 comes back as 5, reads as -1
// afterwards and is 1 in the switch itself. Selector 2 lives in the environment, so without one
// the setting is accepted and lost.
TEST_F(Intrinsics, TheGlyphAndEnvironmentSwitchesReadBackAsSet) {
    EXPECT_EQ(CallForValue(u"SetSystemPerformance", {Int(1), Int(0)}), 0);
    EXPECT_EQ(CallForValue(u"GetSystemPerformance", {Int(1)}), 0);
    EXPECT_EQ(CallForValue(u"SetSystemPerformance", {Int(1), Int(5)}), 5);
    EXPECT_EQ(CallForValue(u"GetSystemPerformance", {Int(1)}), -1);
    EXPECT_EQ(GetGlyphSwitch(), 1);

    EXPECT_EQ(CallForValue(u"SetSystemPerformance", {Int(2), Int(1)}), 1);
    EXPECT_EQ(CallForValue(u"GetSystemPerformance", {Int(2)}), 0) << "no environment";
    ZUNEnvironment environment;
    context.environment = &environment;
    EXPECT_EQ(CallForValue(u"SetSystemPerformance", {Int(2), Int(9)}), 9);
    EXPECT_EQ(CallForValue(u"GetSystemPerformance", {Int(2)}), 1);
    EXPECT_EQ(environment.performanceSwitch, 1);
    // The environment is a local and dies before the fixture's context, so the pointer must not
    // outlive this test.
    context.environment = nullptr;
}

ULONGLONG g_clock = 0;
ULONGLONG TestClock(void*) {
    return g_clock;
}

// The answer is the distance from the stored reading, taken in 32 bits. After the wrap the clock's
// low half is 0x64, and 0x64 minus 0xFFFFFF00 modulo 2^32 is still 0x164.
TEST_F(Intrinsics, GetCurrentTimeCountsFromTheStoredReading) {
    HostSetClockHook(&TestClock, nullptr);
    g_clock = 0xFFFFFF00;
    context.StoreTimeReading();
    g_clock = 0xFFFFFF64;
    EXPECT_EQ(CallForValue(u"GetCurrentTime", {}), 100);
    g_clock = 0x100000064; // the 32-bit clock wrapped
    EXPECT_EQ(CallForValue(u"GetCurrentTime", {}), 0x164);
    HostSetClockHook(nullptr, nullptr);
}

// The time is read before and after the call, because a second may end in between; the answer then
// agrees with one of the two readings.
TEST_F(Intrinsics, GetLocalTimeIsTheHostsLocalTime) {
    SYSTEMTIME before{}, after{};
    GetLocalTime(&before);
    ASSERT_EQ(Call(u"GetLocalTime"), nullptr);
    GetLocalTime(&after);
    EXPECT_EQ(std::u16string(result->GetTypeName()), u"Time");
    const auto matches = [&](const SYSTEMTIME& t) {
        return Member(u"nYear") == t.wYear && Member(u"nMonth") == t.wMonth &&
               Member(u"nDay") == t.wDay && Member(u"nWeek") == t.wDayOfWeek &&
               Member(u"nHour") == t.wHour && Member(u"nMinute") == t.wMinute &&
               Member(u"nSecond") == t.wSecond;
    };
    EXPECT_TRUE(matches(before) || matches(after));
    std::tm calendar{};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &calendar);
    EXPECT_EQ(before.wDayOfWeek, calendar.tm_wday) << "0 is Sunday";
}

// The structure's fields have 32 bits, so 1 GB is reported as it is and 8 GB is held at 0xFFFFFFFF
// instead of wrapping to 0. Member returns a signed number, hence the casts before comparing.
TEST_F(Intrinsics, MemoryFiguresAboveFourGigabytesReadAsAllOnes) {
    const struct {
        ULONGLONG physical;
        std::uint32_t figure;
    } cases[] = {{1ull << 30, 1u << 30}, {8ull << 30, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.physical);
        HostSetPhysicalMemory(c.physical);
        ASSERT_EQ(Call(u"GetMemoryStatus"), nullptr);
        EXPECT_EQ(std::u16string(result->GetTypeName()), u"MemoryStatus");
        EXPECT_EQ(std::uint32_t(Member(u"nTotalPhys")), c.figure);
        EXPECT_LE(std::uint32_t(Member(u"nAvailPhys")), c.figure);
        EXPECT_EQ(std::uint32_t(Member(u"nTotalVirtual")), 0xFFFFFFFFu);
    }
    HostSetPhysicalMemory(0);
}

// AddModule answers 0 without an environment and 1 for the missing plug-in with one, so the two
// answers show whether the call reached the environment.
TEST_F(Intrinsics, EnvironmentCallsWithoutEnvironmentAnswerTheirDefaults) {
    EXPECT_EQ(CallForValue(u"AddModule", {new ZUNString(u"plugin.dll")}), 0);
    EXPECT_EQ(CallForValue(u"OpenToAddArchiveFile", {new ZUNString(u"a.lbt")}), 1);
    EXPECT_EQ(CallForValue(u"OpenToAddArchiveFile", {new ZUNString(u"a.lbt"), new ZUNString(u"k")}),
              1);
    EXPECT_STREQ(Call(u"AddModule"), COUNT_MESSAGE);
    ZUNEnvironment environment;
    context.environment = &environment;
    EXPECT_EQ(CallForValue(u"AddModule", {new ZUNString(u"missing.dll")}), 1)
        << "the environment's answer: no plug-in folder holds it";
    context.environment = nullptr;
}

// Sleep has to watch the context's state while it waits. It is stopped after about 200 ms of 2500,
// so a wait that ignored the state would end some 2300 ms after the stop, far beyond the limit.
TEST_F(Intrinsics, SleepEndsSoonAfterTheContextStops) {
    context.SetState(ZUN_STATE_RUNNING);
    std::chrono::steady_clock::time_point stoppedAt;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stoppedAt = std::chrono::steady_clock::now();
        context.SetState(STATE_STOPPED);
    });
    EXPECT_EQ(CallForValue(u"Sleep", {Int(2500)}), 0);
    // Taken before the join, so that waiting for the thread is not counted. The join has to come
    // before stoppedAt is read, because the other thread writes it.
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    // One slice of 100 ms at most, with room for a loaded machine.
    EXPECT_LT(ended - stoppedAt, std::chrono::milliseconds(600));
}

// A call with the wrong argument count must leave the state alone. Exit then takes the context
// from suspended to stopped.
TEST_F(Intrinsics, SuspendNeedsItsArgumentAndSuspends) {
    context.SetState(ZUN_STATE_RUNNING);
    EXPECT_STREQ(Call(u"Suspend"), COUNT_MESSAGE);
    EXPECT_EQ(context.state, ZUN_STATE_RUNNING);
    EXPECT_EQ(CallForValue(u"Suspend", {Int(0)}), 0);
    EXPECT_EQ(context.state, STATE_SUSPENDED);
    EXPECT_EQ(CallForValue(u"Exit", {}), 0);
    EXPECT_EQ(context.state, STATE_STOPPED);
}

// Appends instead of assigning, so text that arrives in several pieces is still collected whole.
void CollectTrace(const char* text, void* out) {
    *static_cast<std::string*>(out) += text;
}

TEST_F(Intrinsics, TraceWritesUtf8ToTheDebugOutput) {
    std::string traced;
    const HostDebugOutputHook previous = HostSetDebugOutputHook(&CollectTrace, &traced);
    EXPECT_EQ(CallForValue(u"Trace", {new ZUNString(u"開始 ok")}), 0);
    // The hook holds a pointer to the local string, so the previous one goes back before the
    // string is destroyed.
    HostSetDebugOutputHook(previous, nullptr);
    EXPECT_EQ(traced, "開始 ok");
}

// The size must fit both objects: 8 bytes fill an Integer exactly, and 16 are refused. The
// destination leaves the argument list to become the result, so target can still be read after the
// call. A null on either side gives the same message as a size that is too large.
TEST_F(Intrinsics, MemmoveCopiesOnlyWhatBothObjectsHold) {
    auto* target = new ZUNInteger(1);
    EXPECT_EQ(Call(u"memmove", {target, Int(0x1122334455667788), Int(8)}), nullptr);
    EXPECT_EQ(result.get(), target) << "the destination is the result";
    EXPECT_EQ(target->value, 0x1122334455667788);

    const struct {
        const char* name;
        std::vector<ZUNObject*> arguments;
    } refused[] = {
        {"16 bytes of 8-byte Integers", {Int(1), Int(2), Int(16)}},
        {"no source", {Int(1), nullptr, Int(8)}},
        {"no destination", {nullptr, Int(2), Int(8)}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(Call(u"memmove", c.arguments), MEMMOVE_MESSAGE);
        EXPECT_EQ(result, nullptr);
    }
}

} // namespace
