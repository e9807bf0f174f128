/*
 * Runs script contexts through start-up, reset, waiting, suspension by host threads, attached
 * child threads, object creation and the global context. Most tests assemble a small script, where
 * Load answers an empty string on success and Run answers a message pointer that is null on
 * success. Tests that need a live run use LoopRun: the script loops on a worker thread while the
 * test thread suspends, resumes and at last stops it through the shared context. The worker must
 * be seen running before it is suspended, and joined before its message is read.
 */
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "tests/script/ScriptAssembler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using scripttest::AssembledScript;

// A std::string must not be built from a null pointer, so the null that stands for success becomes
// "(null)". Comparing strings also compares the text and not the addresses.
std::string Text(const char* message) {
    return message ? message : "(null)";
}

// A loop that runs until another thread changes the state.
constexpr const char* kEndlessLoop = "obj.enter f()\nloop: obj.load 1\nobj.free\nobj.jump loop";

// Runs the endless loop on a thread of its own.
class LoopRun {
public:
    // Returns once the state is RUNNING, so a caller may suspend at once. A context that is not
    // running would answer ZUN_WAIT_FAILED.
    LoopRun() {
        // An ASSERT returns from its function and cannot be used in a constructor, so this is an
        // EXPECT.
        EXPECT_EQ(script_.Load(kEndlessLoop), "");
        thread_ = std::thread([this] { message_ = script_.Run(); });
        while (script_.context.state.load() != ZUN_STATE_RUNNING)
            std::this_thread::yield();
    }
    // Destroying a std::thread that is still joinable terminates the program, so a test that
    // leaves early through a failed ASSERT is joined here.
    ~LoopRun() { Stop(); }

    ZUNContext& Context() { return script_.context; }
    // Ends the run and answers what Execute answered.
    std::string Stop() {
        // Makes Stop repeatable: the destructor calls it again after a test has, and then the kept
        // message is simply read once more.
        if (thread_.joinable()) {
            script_.context.SetState(ZUN_STATE_STOPPED);
            // The join orders the worker's write to message_ before the read below, so the plain
            // pointer needs no atomic.
            thread_.join();
        }
        return Text(message_);
    }

private:
    AssembledScript script_;
    std::thread thread_;
    // Gets its null before the constructor body starts the thread, so the worker's answer cannot
    // be overwritten by it.
    const char* message_ = nullptr;
};

TEST(ZUNContextExecuteTest, InitializeBuildsTheNameSpacesAndRunsTheStartUpList) {
    AssembledScript script;
    ASSERT_EQ(script.Load(R"(
        .global Integer counter 10
        .data String name "x"
        .startup first
        .startup second
    first:
        obj.enter f()
        obj.load gloabl.counter
        obj.load 2
        obj.store.mul.pop
        obj.return 1
    second:
        obj.enter g()
        obj.load gloabl.counter
        obj.load 1
        obj.store.add.pop
        obj.return 1
    )"),
              "");
    auto* counter = static_cast<ZUNInteger*>(script.image.GetGlobalObject(u"counter"));
    ASSERT_NE(counter, nullptr);
    // In list order 10 * 2 + 1 gives 21; the other order would give (10 + 1) * 2 = 22.
    EXPECT_EQ(counter->value, 21) << "first, then second";
    EXPECT_NE(script.image.data.elements.GetCount(), 0u);
    EXPECT_EQ(script.context.state.load(), ZUN_STATE_STOPPED);
}

// The store finds nothing to take its value from. The run-time message comes out of Load because
// the start-up list runs as part of it.
TEST(ZUNContextExecuteTest, AFailingStartUpFunctionEndsInitialize) {
    AssembledScript script;
    EXPECT_EQ(script.Load(".startup bad\nbad: obj.enter f()\nobj.store.pop"),
              ZUNMachineText::StoreWithoutSource);
}

TEST(ZUNContextExecuteTest, ResetEmptiesTheNameSpaces) {
    AssembledScript script;
    ASSERT_EQ(script.Load(".global Integer g 1\nobj.free"), "");
    // Shows that the global was there, so the zero below is the work of Reset.
    ASSERT_EQ(script.image.globals.elements.GetCount(), 1u);
    script.context.Reset(true);
    EXPECT_EQ(script.image.globals.elements.GetCount(), 0u);
    EXPECT_EQ(script.context.position, 0u);
}

TEST(ZUNContextExecuteTest, ExecuteKeepsASuspendedState) {
    AssembledScript script;
    ASSERT_EQ(script.Load(kEndlessLoop), "");
    // Run blocks the test thread, so the thread that ends it has to be started first. It waits for
    // RUNNING so that the change meets a run in progress.
    std::thread suspender([&] {
        while (script.context.state.load() != ZUN_STATE_RUNNING)
            std::this_thread::yield();
        script.context.SetState(ZUN_STATE_SUSPENDED);
    });
    EXPECT_EQ(Text(script.Run()), "(null)");
    suspender.join();
    // The run ends without a message and leaves SUSPENDED in place, whereas a run that finishes by
    // itself leaves STOPPED.
    EXPECT_EQ(script.context.state.load(), ZUN_STATE_SUSPENDED);
}

TEST(ZUNContextExecuteTest, WaitWithoutHandleSleepsAndTimesOut) {
    ZUNContext context;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(context.Wait(nullptr, 20, 0), ZUN_WAIT_TIMED_OUT);
    // The steady clock cannot be set back, so the measured span is not upset by a change of the
    // system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(ZUNContextExecuteTest, WaitEndsOnTheHandleOrTheSignal) {
    AssembledScript script;
    ASSERT_EQ(script.Load("obj.free"), "");
    ZUNContext& context = script.context;
    // A manual-reset event, not signalled at first: once set it stays set through a wait, which is
    // why it is reset by hand before the last one.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Sets the context's own event, not the handle. The handle is still unset, so the signal is
    // what can end the infinite wait.
    std::thread signaller([&] { context.SetEvent(); });
    EXPECT_EQ(context.Wait(event, INFINITE, ZUN_WAIT_FOR_SIGNAL), ZUN_WAIT_INTERRUPTED);
    signaller.join();
    // Without this the earlier signal would still be pending, and the next wait could answer
    // INTERRUPTED instead of DONE.
    context.ResetEvent();
    ::SetEvent(event);
    EXPECT_EQ(context.Wait(event, INFINITE, ZUN_WAIT_FOR_SIGNAL), ZUN_WAIT_DONE);
    ::ResetEvent(event);
    EXPECT_EQ(context.Wait(event, 10, 0), ZUN_WAIT_TIMED_OUT);
    CloseHandle(event);
}

TEST(ZUNContextExecuteTest, SuspendingAStoppedContextFailsWithoutTheMutex) {
    AssembledScript script;
    ASSERT_EQ(script.Load("obj.free"), "");
    EXPECT_EQ(script.context.SuspendExecution(INFINITE), ZUN_WAIT_FAILED);
    int locked = -1;
    // Another thread has to try the lock: a thread that already holds the context can enter it
    // again, as nested suspensions do, so a try from here would prove nothing.
    std::thread other([&] {
        locked = script.context.LockContext(0);
        script.context.UnlockContext();
    });
    other.join();
    EXPECT_EQ(locked, ZUN_WAIT_DONE) << "the mutex was not kept";
}

// Host threads stop a running loop between instructions: nested suspensions need as many
// resumptions, and the context mutex is held the whole time.
TEST(ZUNContextExecuteTest, NestedSuspensionsPauseTheRunUntilTheLastResume) {
    LoopRun run;
    ZUNContext& context = run.Context();
    ASSERT_EQ(context.SuspendExecution(INFINITE), ZUN_WAIT_DONE);
    ASSERT_EQ(context.SuspendExecution(INFINITE), ZUN_WAIT_DONE);
    EXPECT_EQ(context.state.load(), ZUN_STATE_PAUSING);
    // Can be read without a lock because the loop is paused and does not move the position.
    const std::uint32_t paused = context.position;
    int lockedByOther = -1;
    std::thread other([&] { lockedByOther = context.LockContext(20); });
    other.join();
    EXPECT_EQ(lockedByOther, ZUN_WAIT_TIMED_OUT);
    // The other thread's 20 ms wait gave the loop time to move on if it had not been paused.
    EXPECT_EQ(context.position, paused) << "no instruction runs while paused";
    // Two suspensions are open, so the first resumption leaves one and the state stays PAUSING;
    // the second lets the loop go on.
    context.ResumeExecution();
    EXPECT_EQ(context.state.load(), ZUN_STATE_PAUSING);
    context.ResumeExecution();
    EXPECT_EQ(context.state.load(), ZUN_STATE_RUNNING);
    EXPECT_EQ(run.Stop(), "(null)");
    // The worker is already joined, so a timeout of zero is enough.
    EXPECT_EQ(context.WaitForStop(0), ZUN_WAIT_DONE);
}

TEST(ZUNContextExecuteTest, SuspensionTimesOutWhileAnotherThreadHoldsTheContext) {
    LoopRun run;
    ZUNContext& context = run.Context();
    ASSERT_EQ(context.SuspendExecution(INFINITE), ZUN_WAIT_DONE);
    int suspended = -1;
    std::thread other([&] { suspended = context.SuspendExecution(20); });
    other.join();
    EXPECT_EQ(suspended, ZUN_WAIT_TIMED_OUT);
    // One resumption brings RUNNING back, which shows that the attempt that timed out added no
    // nesting level.
    context.ResumeExecution();
    EXPECT_EQ(context.state.load(), ZUN_STATE_RUNNING);
    EXPECT_EQ(run.Stop(), "(null)");
}

// A child context on a thread of its own, as the script Thread class attaches them.
class ChildThread : public ZUNThreadContext {
public:
    explicit ChildThread(LoopRun& run) : run_(run) {}
    // PAUSING counts as running too, because a paused loop is still alive on its thread and has to
    // be resumed.
    bool IsThreadRunning() override {
        const std::int32_t state = run_.Context().state.load();
        return state == ZUN_STATE_RUNNING || state == ZUN_STATE_PAUSING;
    }
    void SuspendThread() override { run_.Context().SuspendExecution(INFINITE); }
    void ResumeThread() override { run_.Context().ResumeExecution(); }

private:
    // Not owned: the LoopRun must outlive this child, so tests declare the run first and it is
    // destroyed last.
    LoopRun& run_;
};

TEST(ZUNContextExecuteTest, SuspendAllThreadsStopsEveryAttachedChild) {
    ZUNContext parent;
    LoopRun first, second;
    ChildThread one(first), two(second);
    parent.AttachThreadContext(&one);
    parent.AttachThreadContext(&two);
    // Attaching puts a child at the head of the list, so the latest comes first.
    EXPECT_EQ(parent.firstThread, &two);
    parent.SuspendAllThreads();
    EXPECT_EQ(first.Context().state.load(), ZUN_STATE_PAUSING);
    EXPECT_EQ(second.Context().state.load(), ZUN_STATE_PAUSING);
    parent.ResumeAllThreads();
    EXPECT_EQ(first.Context().state.load(), ZUN_STATE_RUNNING);
    EXPECT_EQ(second.Context().state.load(), ZUN_STATE_RUNNING);
    // Removes the head, after which the list begins with the child attached before it.
    parent.DetachThreadContext(&two);
    EXPECT_EQ(parent.firstThread, &one);
    EXPECT_EQ(two.parentContext, nullptr);
    EXPECT_EQ(first.Stop(), "(null)");
    EXPECT_EQ(second.Stop(), "(null)");
}

TEST(ZUNContextExecuteTest, AChildLeavesItsOldParentWhenAttachedElsewhere) {
    ZUNContext a, b;
    LoopRun run;
    ChildThread child(run);
    a.AttachThreadContext(&child);
    b.AttachThreadContext(&child);
    // Attaching to b also took the child out of a's list; otherwise two parents would both suspend
    // it.
    EXPECT_EQ(a.firstThread, nullptr);
    EXPECT_EQ(b.firstThread, &child);
    EXPECT_EQ(child.parentContext, &b);
    b.DetachThreadContext(&child);
}

TEST(ZUNContextExecuteTest, CreateObjectFindsBuiltInTypesIgnoringCase) {
    struct Case {
        const char16_t* name;
        ZUNObjectType type;
        std::uint64_t mask;
    };
    const Case cases[] = {
        {u"uint8", typeInteger, ZUNIntegerMask::Uint8},
        {u"INT16", typeInteger, ZUNIntegerMask::Int16},
        {u"Boolean", typeInteger, ZUNIntegerMask::Boolean},
        {u"Int", typeInteger, ZUNIntegerMask::Integer},
        {u"Object", typeReference, 0},
        {u"pointerreference", typePointerReference, 0},
        {u"Real", typeReal, 0},
        {u"array", typeArray, 0},
    };
    ZUNContext context;
    for (const Case& c : cases) {
        SCOPED_TRACE(scripttest::Narrow(c.name));
        // Starts at 0 so that ZUN_NO_CONSTRUCTOR below must have been written by the call.
        std::int32_t constructor = 0;
        ZUNObject* object = context.CreateObject(typeObject, c.name, &constructor);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->typeCode, c.type);
        EXPECT_EQ(constructor, ZUN_NO_CONSTRUCTOR);
        if (c.type == typeInteger)
            EXPECT_EQ(static_cast<ZUNInteger*>(object)->mask, c.mask);
        delete object;
    }
    // An unknown name without a script constructor gives null, and the constructor argument may be
    // null as well.
    EXPECT_EQ(context.CreateObject(typeObject, u"Widget", nullptr), nullptr);
    // A specific type code needs no name; typeObject above is the code that has the name looked
    // up.
    ZUNObject* exact = context.CreateObject(typeInt16, nullptr, nullptr);
    EXPECT_EQ(static_cast<ZUNInteger*>(exact)->mask, ZUNIntegerMask::Int16);
    delete exact;
}

TEST(ZUNContextExecuteTest, ANameWithAScriptConstructorIsAStructure) {
    AssembledScript script;
    ASSERT_EQ(script.Load(".function Thing::Thing ctor\nobj.free\nctor: obj.return 1"), "");
    std::int32_t constructor = 0;
    ZUNObject* object = script.context.CreateObject(typeObject, u"Thing", &constructor);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(scripttest::Narrow(object->GetTypeName()), "Thing");
    // The answer is the code position of the constructor's label, which the caller needs to run
    // it.
    EXPECT_EQ(constructor, std::int32_t(script.assembler.Label("ctor")));
    delete object;
}

TEST(ZUNContextExecuteTest, PrototypesMakeTheirValues) {
    ZUNContext context;
    ZUNObject* made = nullptr;
    EXPECT_EQ(Text(context.CreateFromPrototype(&made, nullptr)), ZUNMachineText::VoidObject);
    ZUNInteger small(-3, ZUNIntegerMask::Int8);
    ASSERT_EQ(Text(context.CreateFromPrototype(&made, &small)), "(null)");
    EXPECT_EQ(static_cast<ZUNInteger*>(made)->value, -3);
    EXPECT_EQ(static_cast<ZUNInteger*>(made)->mask, ZUNIntegerMask::Int8);
    delete made;
    ZUNArray nested;
    nested.SetDefaultElement(new ZUNString(u"e"));
    ASSERT_EQ(Text(context.CreateFromPrototype(&made, &nested)), "(null)");
    auto* element = static_cast<ZUNString*>(static_cast<ZUNArray*>(made)->defaultElement);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(scripttest::Narrow(element->text.GetBuffer()), "e");
    delete made;
    ZUNPointerReference element21;
    EXPECT_EQ(Text(context.CreateFromPrototype(&made, &element21)),
              ZUNMachineText::InvalidTypeInfo);
    // made still held the address of the deleted array, so the null shows that a failing call
    // clears the answer.
    EXPECT_EQ(made, nullptr);
}

} // namespace

namespace {

TEST(ZUNContextExecuteTest, AContextThatGoesIsNoLongerTheGlobalOne) {
    // The check needs the script's context to become the global one, which it would not if another
    // already were.
    if (GetGlobalContext())
        GTEST_SKIP() << "another context is the global one";
    {
        AssembledScript script;
        ASSERT_EQ(script.Load("obj.free"), "");
        EXPECT_EQ(GetGlobalContext(), &script.context);
    }
    EXPECT_EQ(GetGlobalContext(), nullptr);
}

} // namespace
