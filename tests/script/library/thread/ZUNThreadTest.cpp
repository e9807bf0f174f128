// Script Threads started by name, their results, failures, stop and destruction, and the
// ThreadEvent and ThreadMutex between them and the main thread.
#include "../LibraryTestSupport.h"
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/thread/ZUNThread.h"
#include "script/library/thread/ZUNThreadEvent.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace librarytest {
namespace {

// The text expected when a member is called with the wrong number of arguments; RunFunction hands
// it back when the script calls BeginThread with none.
const std::string kCount = ZUNMessage(ZUNMessageId::ArgumentCount);

// Work stores a * 10 + b before it waits, so total shows that the worker started and which
// argument came first: 4 and 2 give 42. Timed, Blocking and TryLoaded leave their wait's answer in
// a shared global, so a test ends one worker before it starts the next. Drop rebinds the Reference
// that holds its own Thread and sets done last, after dropped is written.
const char16_t kProgram[] = u"Thread t\n"
                            u"ThreadEvent go\n"
                            u"ThreadEvent done\n"
                            u"ThreadMutex m\n"
                            u"ThreadMutex n\n"
                            u"Variable Reference keeper\n"
                            u"Function Integer Work(Integer a, Integer b)\n"
                            u" total := a * 10 + b\n"
                            u" go.Wait(-1)\n"
                            u" Return 5\n"
                            u"EndFunc\n"
                            u"Function void Timed()\n"
                            u" answer := m.Wait(100)\n"
                            u"EndFunc\n"
                            u"Function void Blocking()\n"
                            u" answer := m.Wait(-1)\n"
                            u"EndFunc\n"
                            u"Function void TryLoaded()\n"
                            u" answer := n.Wait(0)\n"
                            u"EndFunc\n"
                            u"Function void Failing()\n"
                            u" Throw(\"broken\")\n"
                            u"EndFunc\n"
                            u"Function void Handler(String text)\n"
                            u" handled := 1\n"
                            u"EndFunc\n"
                            u"Function void Drop()\n"
                            u" keeper ::= go\n"
                            u" dropped := 1\n"
                            u" done.Set(1)\n"
                            u"EndFunc\n"
                            u"Function void NoArguments()\n"
                            u" t.BeginThread()\n"
                            u"EndFunc\n";

// Fixture whose program has already run when a test starts. The script members are called through
// CallFor and Call as the interpreter would call them, with an argument list and a result on the
// context's stack; Begin goes straight to BeginByName.
class ThreadTest : public LibraryTest {
protected:
    // The names given to Run are those the program assigns without declaring them. An empty answer
    // means that it ran, and only then do the globals hold the objects looked up below.
    void SetUp() override {
        ASSERT_EQ(Run(kProgram, {u"total", u"handled", u"dropped", u"answer"}), "");
        // Follow leads from the global to the object behind it, and the cast gives null for
        // another type, which the assertions below turn into a failed set-up.
        thread = DynamicCastToThread(ZUNReference::Follow(Global(u"t")));
        event = DynamicCastToThreadEvent(ZUNReference::Follow(Global(u"go")));
        mutex = DynamicCastToThreadMutex(ZUNReference::Follow(Global(u"m")));
        ASSERT_NE(thread, nullptr);
        ASSERT_NE(event, nullptr);
        ASSERT_NE(mutex, nullptr);
    }

    // The member's pushed result, which the caller releases; null with the message.
    ZUNObject* CallFor(ZUNObject& object, const char16_t* name, std::vector<ZUNObject*> rest,
                       std::string* message = nullptr) {
        int index = -1;
        EXPECT_EQ(object.QueryMemberFunction(context.get(), &index, name), nullptr) << "member";
        // The object itself is element 0 of a member's argument list, and the script's own
        // arguments start at 1.
        EPtrArray list;
        list.Add(&object);
        for (ZUNObject* argument : rest)
            list.Add(argument);
        // The depth before the call tells afterwards whether the member pushed exactly one result.
        const unsigned before = context->stack.elements.GetCount();
        const char* error = object.CallMemberFunction(context.get(), index, &list);
        // The helper owns the arguments and deletes them whether the call failed or not, so
        // callers pass fresh heap objects and don't touch them again.
        for (ZUNObject* argument : rest)
            delete argument;
        if (message)
            *message = error ? error : "";
        // Null stands both for an error and for a call that left no single result; only the
        // message tells the two apart.
        if (error || context->stack.elements.GetCount() != before + 1)
            return nullptr;
        // With 3 elements before the call the result sits at index 3. It is read first, then the
        // stack is cut back to 3, so that the next call finds the same depth.
        auto* top = static_cast<ZUNObject*>(context->stack.elements.GetAt(before));
        context->stack.elements.SetSize(before);
        return top;
    }
    // For members that answer an Integer. INT64_MIN means no result came, which can't be mistaken
    // for the answers the tests expect, such as -1, 0, 1 or 4.
    std::int64_t Call(ZUNObject& object, const char16_t* name, std::vector<ZUNObject*> rest = {},
                      std::string* message = nullptr) {
        ZUNObject* top = CallFor(object, name, std::move(rest), message);
        const std::int64_t value = top ? compilertest::IntegerValue(top) : INT64_MIN;
        if (top)
            context->ReleaseObject(top);
        return value;
    }
    // Starts a worker without the script member, so the list holds the function's arguments only,
    // with no object at its head. They are deleted as soon as BeginByName returns, when the worker
    // may still be running, so nothing here keeps them alive for it.
    int Begin(ZUNThread& worker, const char16_t* name, std::vector<ZUNObject*> arguments = {}) {
        EPtrArray list;
        for (ZUNObject* argument : arguments)
            list.Add(argument);
        const int answer = worker.BeginByName(name, &list);
        for (ZUNObject* argument : arguments)
            delete argument;
        return answer;
    }
    // Reads from the image, not the context, so it still works after a test has replaced the
    // context. The read takes no lock: the worker writing the global has to be ended, paused or
    // waiting by then.
    std::int64_t Global64(const char16_t* name) {
        return compilertest::IntegerGlobal(target->image, name);
    }

    // These three point into the program's globals and own nothing. A test that runs another
    // program or loads a context has to look its objects up again.
    ZUNThread* thread = nullptr;
    ZUNThreadEvent* event = nullptr;
    ZUNThreadMutex* mutex = nullptr;
};

// The event holds Work in the middle, so the running state can be looked at without racing the
// worker, and setting it lets the function finish.
TEST_F(ThreadTest, BeginByNameRunsTheFunctionAndGivesItsResult) {
    // Created reset, so Work stays in its endless wait until Set is called below.
    EXPECT_EQ(Call(*event, u"Create", {new ZUNInteger(0)}), 0);
    EXPECT_EQ(Call(*thread, u"BeginThread",
                   {new ZUNString(u"Work"), new ZUNInteger(4), new ZUNInteger(2)}),
              0);
    // Scripts get -1 for true and 0 for false.
    EXPECT_EQ(Call(*thread, u"IsThreadRunning"), -1);
    // The refused start must leave the running call alone: total is 42 at the end, where arguments
    // 1 and 1 would have made it 11.
    EXPECT_EQ(Call(*thread, u"BeginThread",
                   {new ZUNString(u"Work"), new ZUNInteger(1), new ZUNInteger(1)}),
              1)
        << "running already";
    // A time of 0 asks without waiting. The answer is still a pushed object that has to be
    // released, though it refers to nothing.
    ZUNObject* early = CallFor(*thread, u"GetThreadResult", {new ZUNInteger(0)});
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->typeCode, typeReference);
    EXPECT_EQ(ZUNReference::Follow(early), nullptr) << "an empty Reference while it runs";
    context->ReleaseObject(early);

    EXPECT_EQ(Call(*event, u"Set", {}), 0);
    // A time of -1 waits for the worker's end, so total can be read afterwards.
    ZUNObject* result = CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)});
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(compilertest::IntegerValue(result), 5);
    context->ReleaseObject(result);
    EXPECT_EQ(Global64(u"total"), 42);
    EXPECT_EQ(Call(*thread, u"IsThreadRunning"), 0);

    // An unknown function name is an ordinary answer of 1, while a missing name argument is a
    // script error with a message.
    EXPECT_EQ(Call(*thread, u"BeginThread", {new ZUNString(u"Missing")}), 1);
    EXPECT_EQ(RunFunction(u"NoArguments"), kCount);
    int index = -1;
    EXPECT_EQ(thread->GetElementIndexByName(&index, u"stack"), nullptr);
    EXPECT_EQ(index, 0);
    // The element is the Thread's own stack object, not a copy, hence the comparison of addresses.
    EXPECT_EQ(thread->GetElementAt(0), &thread->threadContext.stack);
}

// The hook is a plain function, so the text gathers in a global. It appends, as the output may
// come in several pieces, and each test using it clears it first and reads it only once the worker
// has ended.
std::string g_debugText;
void KeepDebugText(const char* text, void*) {
    g_debugText += text;
}

TEST_F(ThreadTest, AnUncaughtExceptionCallsTheHandlerAndWritesTheDebuggerText) {
    g_debugText.clear();
    // The earlier hook is kept and put back only after the result has been waited for, since the
    // worker may write its text at any time until then.
    HostDebugOutputHook previous = HostSetDebugOutputHook(&KeepDebugText, nullptr);
    EXPECT_EQ(Call(*thread, u"SetExceptionHandler", {new ZUNString(u"Handler")}), 0);
    EXPECT_EQ(Begin(*thread, u"Failing"), 0);
    ZUNObject* result = CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)});
    context->ReleaseObject(result);
    HostSetDebugOutputHook(previous, nullptr);
    EXPECT_EQ(Global64(u"handled"), 1);
    // Searching backwards from position 0 can match only at 0, so this checks that the text begins
    // with the heading.
    EXPECT_EQ(g_debugText.rfind("スレッドで例外が発生しました；\n", 0), 0u) << g_debugText;
    EXPECT_NE(g_debugText.find("\n\n"), std::string::npos);
    EXPECT_EQ(Call(*thread, u"IsThreadRunning"), 0);
}

// The wait in Work has no time limit and nobody sets the event, so a destructor that merely waited
// for the worker would hang here.
TEST_F(ThreadTest, DestroyingARunningThreadStopsItAtItsWait) {
    EXPECT_EQ(Call(*event, u"Create", {new ZUNInteger(0)}), 0);
    // Held by no script variable, so the test deletes it itself.
    auto* extra = new ZUNThread(context.get());
    EXPECT_EQ(Begin(*extra, u"Work", {new ZUNInteger(1), new ZUNInteger(2)}), 0);
    // Time for the worker to store total and reach its wait; the value 12 below (1 * 10 + 2) shows
    // that it got that far before it was stopped.
    Sleep(100);
    EXPECT_TRUE(extra->IsThreadRunning());
    delete extra;
    EXPECT_EQ(Global64(u"total"), 12);
    EXPECT_EQ(event->value.load(), 0) << "the event was never set";
}

TEST_F(ThreadTest, AThreadDroppingItsOwnLastReferenceIsFreedByItsWorker) {
    // The Reference variable itself is wanted here, not what it refers to, so it isn't followed.
    auto* keeper = dynamic_cast<ZUNReference*>(Global(u"keeper"));
    ASSERT_NE(keeper, nullptr);
    auto* done = DynamicCastToThreadEvent(ZUNReference::Follow(Global(u"done")));
    ASSERT_NE(done, nullptr);
    // Created before the worker starts, as Drop sets it and the test waits on it.
    ASSERT_EQ(done->CreateEvent(false, context.get()), 0);
    auto* self = new ZUNThread(context.get());
    // From here the script variable owns the Thread. Once Drop has begun it may be freed at any
    // moment, so the test doesn't touch self after Begin.
    keeper->TakeOver(self);
    EXPECT_EQ(Begin(*self, u"Drop"), 0);
    // Waits on the event, not on the Thread's result, because the Thread may be gone already. Drop
    // sets it after writing dropped, so the read below comes after that write.
    EXPECT_EQ(done->WaitEvent(INFINITE, nullptr), 0);
    EXPECT_EQ(Global64(u"dropped"), 1) << "the function ran on after the drop";
    // The worker frees the Thread as it ends; the sanitizers see any use after.
    Sleep(100);
}

// Scripts declare the procedure class themselves; member 0 runs, member 1 hears failures.
const char16_t kProcedures[] = u"Class ThreadProcedure\n"
                               u"Public\n"
                               u"Prototype Integer Run()\n"
                               u"Prototype void Failed(String text)\n"
                               u"EndClass\n"
                               u"Function Integer ThreadProcedure::Run()\n Return 0\nEndFunc\n"
                               u"Function void ThreadProcedure::Failed(String text)\nEndFunc\n"
                               u"Class Counter : Public ThreadProcedure\n"
                               u"Public\n"
                               u"Integer start\n"
                               u"Prototype Integer Run()\n"
                               u"Prototype void Failed(String text)\n"
                               u"EndClass\n"
                               u"Function Integer Counter::Run()\n"
                               u" total := start * 3\n"
                               u" Return 7\n"
                               u"EndFunc\n"
                               u"Function void Counter::Failed(String text)\n"
                               u" handled := 1\n"
                               u"EndFunc\n"
                               u"Class Breaker : Public Counter\n"
                               u"Public\n"
                               u"Prototype Integer Run()\n"
                               u"EndClass\n"
                               u"Function Integer Breaker::Run()\n"
                               u" Throw(\"broken\")\n"
                               u" Return 0\n"
                               u"EndFunc\n"
                               u"Class Unrelated\n"
                               u"Public\n"
                               u"Integer start\n"
                               u"EndClass\n"
                               u"Thread t\n"
                               u"Counter job\n"
                               u"Breaker broken\n"
                               u"Unrelated other\n"
                               u"job.start := 4\n";

// Counter overrides both members of ThreadProcedure, and Breaker overrides only Run, so a failure
// in Breaker has to reach the Failed it inherits from Counter.
TEST_F(ThreadTest, BeginWithAProcedureObjectRunsItsFirstMemberOnTheObject) {
    // A second program takes the place of the one from SetUp, so the Thread is looked up anew; the
    // fixture's event and mutex aren't used in this test.
    ASSERT_EQ(Run(kProcedures, {u"total", u"handled"}), "");
    thread = DynamicCastToThread(ZUNReference::Follow(Global(u"t")));
    ASSERT_NE(thread, nullptr);
    ZUNObject* job = ZUNReference::Follow(Global(u"job"));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(Call(*thread, u"BeginThread", {new ZUNReference(job)}), 0);
    ZUNObject* result = CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)});
    ASSERT_NE(result, nullptr);
    // 7 comes from Counter's Run; the base class's Run would have given 0.
    EXPECT_EQ(compilertest::IntegerValue(result), 7);
    context->ReleaseObject(result);
    // start was set to 4 by the script, and Run stores start * 3.
    EXPECT_EQ(Global64(u"total"), 12) << "the object's own member was read";
    // Index -1 reaches the reference to the procedure object, which is still there after the run.
    EXPECT_EQ(ZUNReference::Follow(thread->GetElementAt(-1)), job) << "the procedure reference";

    g_debugText.clear();
    HostDebugOutputHook previous = HostSetDebugOutputHook(&KeepDebugText, nullptr);
    // No function has this name, yet setting it answers 0, and the failure below still reaches the
    // procedure's own member.
    EXPECT_EQ(Call(*thread, u"SetExceptionHandler", {new ZUNString(u"NoSuchHandler")}), 0);
    EXPECT_EQ(
        Call(*thread, u"BeginThread", {new ZUNReference(ZUNReference::Follow(Global(u"broken")))}),
        0);
    // The wait matters here, not the value: handled and the debugger text are complete only once
    // the worker has ended.
    context->ReleaseObject(CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)}));
    HostSetDebugOutputHook(previous, nullptr);
    EXPECT_EQ(Global64(u"handled"), 1) << "the procedure's second member heard the failure";
    EXPECT_EQ(g_debugText.rfind("スレッドで例外が発生しました；\n", 0), 0u) << g_debugText;

    // Unrelated has a start member just as Counter does, so only its missing base class can be the
    // ground for the refusal.
    EXPECT_EQ(
        Call(*thread, u"BeginThread", {new ZUNReference(ZUNReference::Follow(Global(u"other")))}),
        1)
        << "no ThreadProcedure part";
    ZUNThreadEvent library;
    EXPECT_EQ(Call(*thread, u"BeginThread", {new ZUNReference(&library)}), 1) << "a library object";
}

// Long enough that a save lands in the middle of the loop.
constexpr int kCountTo = 200000;
// total is a global and i a local on the Thread's own stack, so a restored run reaches exactly
// 200000 only if both were saved at the same point of the loop. Quick serves both as the function
// of the Thread that ends early and as a handler name to find again after loading.
const char16_t kSaved[] = u"Thread t\n"
                          u"Thread ended\n"
                          u"Function Integer Count()\n"
                          u" Variable Integer i\n"
                          u" For i := 1 To 200000\n"
                          u"  total := total + 1\n"
                          u" Next\n"
                          u" Return 9\n"
                          u"EndFunc\n"
                          u"Function Integer Quick()\n"
                          u" Return 1\n"
                          u"EndFunc\n";

TEST_F(ThreadTest, ARunningThreadSavedGoesOnWhereItWasInTheLoadingContext) {
    ASSERT_EQ(Run(kSaved, {u"total"}), "");
    auto* counting = DynamicCastToThread(ZUNReference::Follow(Global(u"t")));
    auto* ended = DynamicCastToThread(ZUNReference::Follow(Global(u"ended")));
    ASSERT_NE(counting, nullptr);
    ASSERT_NE(ended, nullptr);
    // Run to its end before the save, so the saved context holds one ended Thread beside the
    // running one.
    ASSERT_EQ(Begin(*ended, u"Quick"), 0);
    context->ReleaseObject(CallFor(*ended, u"GetThreadResult", {new ZUNInteger(-1)}));
    EXPECT_EQ(Call(*counting, u"SetExceptionHandler", {new ZUNString(u"Quick")}), 0);
    ASSERT_EQ(Begin(*counting, u"Count"), 0);
    // The worker writes the global unguarded: look at it only while the worker is paused.
    for (;;) {
        ASSERT_EQ(counting->Suspend(INFINITE), 0);
        const bool countingStarted = Global64(u"total") != 0;
        ASSERT_EQ(counting->Resume(), 0);
        if (countingStarted)
            break;
        Sleep(1);
    }
    EMemoryFile saved;
    saved.Create(0);
    ASSERT_EQ(context->SaveContext(&saved), nullptr);
    // If the loop had already ended, the rest of the test would prove nothing about going on from
    // the middle.
    ASSERT_TRUE(counting->IsThreadRunning()) << "saved in the middle of its loop";
    // The first run is left to finish, so its worker is done before its context is replaced and
    // total shows what an unbroken run gives.
    context->ReleaseObject(CallFor(*counting, u"GetThreadResult", {new ZUNInteger(-1)}));
    ASSERT_EQ(Global64(u"total"), kCountTo) << "the uninterrupted run";

    // The saving context goes first: its stack's place in the image is the loaded stack's.
    context = std::make_unique<ZUNContext>();
    ZUNContext& loading = *context;
    // The new context gets its environment before Initialize, and works on the same image, so the
    // globals are found under the same names.
    loading.environment = &environment;
    ASSERT_EQ(loading.Initialize(&target->image, false), nullptr);
    saved.Seek(0, QOR_SEEK_BEGIN);
    const char* loadMessage = loading.LoadContext(&saved);
    ASSERT_EQ(loadMessage, nullptr) << loadMessage;
    auto* restarted = DynamicCastToThread(ZUNReference::Follow(Global(u"t")));
    auto* stillEnded = DynamicCastToThread(ZUNReference::Follow(Global(u"ended")));
    ASSERT_NE(restarted, nullptr);
    ASSERT_NE(stillEnded, nullptr);
    ASSERT_NE(restarted, counting);
    EXPECT_FALSE(stillEnded->IsThreadRunning()) << "a Thread that had ended stays ended";
    EXPECT_EQ(std::u16string(restarted->handlerName.GetBuffer()), u"Quick");
    // Polls with a limit, so a worker that never ends fails the test after some 30 seconds instead
    // of hanging it.
    for (int i = 0; i < 30000 && restarted->IsThreadRunning(); ++i)
        Sleep(1);
    ASSERT_FALSE(restarted->IsThreadRunning());
    // Saved at 5000, say, the loop has 195000 passes left and ends at 200000; begun anew on the
    // saved total it would end at 205000.
    EXPECT_EQ(Global64(u"total"), kCountTo) << "went on from the saved pass, not from the start";
    ASSERT_NE(restarted->threadContext.result, nullptr);
    EXPECT_EQ(compilertest::IntegerValue(restarted->threadContext.result), 9);
    // A pause left over from the save would show here as a count above 0.
    EXPECT_EQ(restarted->suspensionCount.load(), 0);

    // Loading over a context whose Thread runs: the suspended Thread is deleted with the
    // globals it lived in, and the load ends.
    auto* running = DynamicCastToThread(ZUNReference::Follow(Global(u"ended")));
    ASSERT_NE(running, nullptr);
    // The Thread that had ended now runs Count too, adding to total while the load below replaces
    // the globals.
    ASSERT_EQ(Begin(*running, u"Count"), 0);
    saved.Seek(0, QOR_SEEK_BEGIN);
    EXPECT_EQ(loading.LoadContext(&saved), nullptr);
    auto* again = DynamicCastToThread(ZUNReference::Follow(Global(u"t")));
    ASSERT_NE(again, nullptr);
    for (int i = 0; i < 30000 && again->IsThreadRunning(); ++i)
        Sleep(1);
    // Exactly 200000 again: total went back to its saved value, and the deleted Thread's worker
    // added nothing after that.
    EXPECT_EQ(Global64(u"total"), kCountTo);
}

// A record naming more handler text than it holds fails before reading any; a whole one
// reads back through the context's object reader.
TEST_F(ThreadTest, AThreadRecordClaimingMoreThanItHoldsFailsAndStaysStopped) {
    // Saved from a Thread that is gone before the record is read: its stack's place in the
    // image is free again for the copy.
    auto original = std::make_unique<ZUNThread>(context.get());
    original->handlerName = u"Handler";
    EMemoryFile whole;
    whole.Create(0);
    ASSERT_EQ(context->WriteObject(&whole, original.get()), nullptr);
    original.reset();
    whole.Seek(0, QOR_SEEK_BEGIN);
    ZUNObject* read = nullptr;
    const char* readMessage = context->ReadObject(&whole, &read);
    ASSERT_EQ(readMessage, nullptr) << readMessage;
    // ReadObject hands over a new object, which the test owns from here on.
    std::unique_ptr<ZUNObject> held(read);
    auto* copy = DynamicCastToThread(read);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy->handlerName.GetBuffer()), u"Handler");
    // The object is read by itself and not by LoadContext, so the steps after reading are called
    // by hand, references first.
    EXPECT_EQ(copy->CommitAllReference(context.get()), nullptr);
    copy->OnContextLoaded();
    EXPECT_FALSE(copy->IsThreadRunning()) << "it was not running when saved";
    // The fuzz target's seed: the record after its head (type byte, name length and name).
    if (const char* seed = std::getenv("KMW_THREAD_RECORD_SEED")) {
        // 17 bytes: one for the type, four for the length, and six two-byte characters of name.
        const std::size_t head = 1 + 4 + 2 * 6;
        std::ofstream out(seed, std::ios::binary);
        out.put(2);
        out.write(static_cast<const char*>(whole.GetBuffer()) + head,
                  std::streamsize(whole.GetLength() - head));
    }

    // The largest signed 32-bit value, the first that turns negative when signed (and whose
    // doubled byte count wraps to 0 in 32 bits), and 3, which is just a little more than the
    // single character supplied.
    for (std::uint32_t claimed : {0x7FFFFFFFu, 0x80000000u, 3u}) {
        SCOPED_TRACE(claimed);
        EMemoryFile record;
        record.Create(0);
        // The record says that the Thread was running, so a load that failed but kept this state
        // could start a worker.
        const std::uint32_t words[3] = {ZUN_STATE_RUNNING, 1, claimed};
        record.Write(words, sizeof words);
        // Two bytes, one UTF-16 character, however many the record claims.
        record.Write("a\0", 2);
        record.Seek(0, QOR_SEEK_BEGIN);
        ZUNThread loaded(context.get());
        EXPECT_NE(loaded.Load(&record, context.get()), nullptr);
        // Called in spite of the failed load, to show that the step after loading starts nothing
        // from a broken record.
        loaded.OnContextLoaded();
        EXPECT_FALSE(loaded.IsThreadRunning());
    }
}

TEST_F(ThreadTest, EventsAndMutexesTable) {
    // -1 means there is no event behind the object, which sets it apart from 0 for reset and 1 for
    // set.
    EXPECT_EQ(Call(*event, u"Value"), -1) << "before Create";
    EXPECT_EQ(Call(*event, u"Create", {new ZUNInteger(1)}), 0);
    EXPECT_EQ(Call(*event, u"Create", {new ZUNInteger(1)}), 1) << "twice";
    EXPECT_EQ(Call(*event, u"Wait", {new ZUNInteger(0)}), 0);
    EXPECT_EQ(Call(*event, u"Reset"), 0);
    // 4 is the answer of a wait whose time ran out; with a time of 0 that happens at once.
    EXPECT_EQ(Call(*event, u"Wait", {new ZUNInteger(0)}), 4);
    // The Integer is handed over with the assignment; nothing here deletes it.
    EXPECT_EQ(event->Move(context.get(), new ZUNInteger(3)), nullptr);
    EXPECT_EQ(Call(*event, u"Value"), 1) << "assigning a non-zero Integer sets";
    EXPECT_EQ(event->Move(context.get(), new ZUNInteger(0)), nullptr);
    EXPECT_EQ(Call(*event, u"Value"), 0);
    ZUNString text(u"1");
    // A String is refused even when its text is a number.
    EXPECT_STREQ(event->Move(context.get(), &text), "定義されていない ThreadEvent への代入です");
    EXPECT_EQ(Call(*event, u"Delete"), 0);
    EXPECT_EQ(Call(*event, u"Value"), -1) << "after Delete";

    // Created without an argument the mutex starts free, so the first Wait takes it.
    EXPECT_EQ(Call(*mutex, u"Create", {}), 0);
    EXPECT_EQ(Call(*mutex, u"Create", {}), 1);
    EXPECT_EQ(Call(*mutex, u"Wait", {new ZUNInteger(0)}), 0);
    EXPECT_EQ(Call(*mutex, u"Wait", {new ZUNInteger(0)}), 0) << "the owner again";
    // The value counts the owner's holds: two Waits make 2, and each needs its own release.
    EXPECT_EQ(Call(*mutex, u"Value"), 2);
    EXPECT_EQ(Call(*mutex, u"Set", {new ZUNInteger(1)}), 0);
    EXPECT_EQ(Call(*mutex, u"Value"), 2) << "Set(1) changes nothing";
    // Another thread that is no script Thread's worker shares the null owner.
    int other = -1;
    // Ownership goes by the script Thread set for the running thread, not by the system's thread.
    // This one has none, just like the main thread, so it adds a third hold instead of timing out.
    std::thread([&] { other = mutex->WaitEvent(0, nullptr); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(Call(*mutex, u"Value"), 3);
    EXPECT_EQ(Call(*mutex, u"Set", {new ZUNInteger(0)}), 0);
    EXPECT_EQ(Call(*mutex, u"Value"), 2) << "Set(0) releases one level";
    EXPECT_STREQ(mutex->Move(context.get(), &text), "定義されていない ThreadMutex への代入です");
    EXPECT_NE(mutex->CastToType(u"ThreadEvent"), nullptr);
    // The mutex answers with the event's texts, save for assignment.
    int index = -1;
    EXPECT_STREQ(mutex->QueryMemberFunction(context.get(), &index, u"Missing"),
                 "定義されていない ThreadEvent のメンバ関数への参照です");
    EXPECT_STREQ(mutex->CallMemberFunction(context.get(), 99, nullptr),
                 "定義されていない ThreadEvent のメンバ関数を呼び出しています");
    EXPECT_STREQ(mutex->UnaryOperate(context.get(), 0),
                 "定義されていない ThreadEvent の単項演算子です");

    // A script Thread's Wait(100) times out while the main thread holds it twice, and
    // takes it once both holds are released.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Begin(*thread, u"Timed"), 0);
    context->ReleaseObject(CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)}));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Global64(u"answer"), 4);
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    // The main thread still holds two levels here. The first Reset leaves 1 and the worker goes on
    // waiting; the second leaves 0 and lets it in.
    EXPECT_EQ(Begin(*thread, u"Blocking"), 0);
    EXPECT_EQ(Call(*mutex, u"Reset"), 0);
    // Time for a worker let in too early to finish, so that the check below would catch it.
    Sleep(50);
    EXPECT_EQ(Call(*thread, u"IsThreadRunning"), -1) << "one level is still held";
    EXPECT_EQ(Call(*mutex, u"Reset"), 0);
    context->ReleaseObject(CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)}));
    EXPECT_EQ(Global64(u"answer"), 0);
    // Blocking returns without releasing, and the hold belongs to the Thread object, so it
    // outlasts the worker.
    EXPECT_EQ(Call(*mutex, u"Value"), 1) << "held by the ended worker's Thread";
    // A Reset by someone other than the owner still answers 0; only the value shows that nothing
    // was released.
    EXPECT_EQ(Call(*mutex, u"Reset"), 0);
    EXPECT_EQ(Call(*mutex, u"Value"), 1) << "only the owner unlocks";
    EXPECT_EQ(Call(*mutex, u"Delete"), 0);
    EXPECT_EQ(Call(*mutex, u"Value"), -1);
}

TEST_F(ThreadTest, AMutexSavedWhileHeldLoadsHeld) {
    // With 1 the mutex is created already held, which counts as the first level; the Wait below
    // makes it 2.
    EXPECT_EQ(Call(*mutex, u"Create", {new ZUNInteger(1)}), 0);
    EXPECT_EQ(Call(*mutex, u"Wait", {new ZUNInteger(0)}), 0);
    EMemoryFile record;
    record.Create(0);
    ASSERT_EQ(mutex->Save(&record, context.get()), nullptr);
    record.Seek(0, QOR_SEEK_BEGIN);
    // The record is loaded into n, a mutex the script never created, so its state comes from the
    // record alone.
    auto* loaded = DynamicCastToThreadMutex(ZUNReference::Follow(Global(u"n")));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->Load(&record, context.get()), nullptr);
    EXPECT_EQ(Call(*loaded, u"Value"), 2);
    // The worker's Thread isn't the owner, so its Wait(0) has to fail while the loaded count is 2.
    EXPECT_EQ(Begin(*thread, u"TryLoaded"), 0);
    context->ReleaseObject(CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)}));
    EXPECT_EQ(Global64(u"answer"), 4) << "its event starts reset";

    // A record with a count below 0 other than -1 loads free.
    const unsigned char negative[] = {0xFE, 0xFF, 0xFF, 0xFF};
    EMemoryFile forged;
    forged.Create(0);
    // The four bytes are -2 in little-endian order. An empty owner reference follows the count,
    // completing the record.
    forged.Write(negative, 4);
    ZUNReference empty;
    empty.Save(&forged, context.get());
    forged.Seek(0, QOR_SEEK_BEGIN);
    // Loaded over the mutex still held twice, so the 0 below also shows that the earlier count is
    // gone.
    ASSERT_EQ(loaded->Load(&forged, context.get()), nullptr);
    EXPECT_EQ(Call(*loaded, u"Value"), 0);
    EXPECT_EQ(Begin(*thread, u"TryLoaded"), 0);
    context->ReleaseObject(CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)}));
    EXPECT_EQ(Global64(u"answer"), 0) << "a free mutex is taken at once";
}

// The holder's Thread goes while it holds: what it held passes to the null owner, as its
// owner reference is detached. Each step runs through the lock-free and the locked roads.
TEST_F(ThreadTest, AMutexWhoseHolderGoesPassesToTheNullOwner) {
    EXPECT_EQ(Call(*mutex, u"Create", {}), 0);
    // This Thread never runs a function; it only lends its identity to the plain thread below.
    auto* holder = new ZUNThread;
    std::thread([&] {
        ZUNContext own;
        SetCurrentScriptThread(holder);
        EXPECT_EQ(mutex->WaitEvent(0, &own), 0);
        EXPECT_EQ(mutex->WaitEvent(0, &own), 0);
        // Two holds less one leave a count of 1, so the mutex is still held when this thread ends.
        EXPECT_EQ(mutex->ResetEvent(&own), 0);
        SetCurrentScriptThread(nullptr);
    }).join();
    EXPECT_EQ(mutex->owner.referent, holder);
    EXPECT_EQ(Call(*mutex, u"Reset"), 0);
    EXPECT_EQ(Call(*mutex, u"Value"), 1) << "held by the other Thread";
    // The main thread has no script Thread, and the owner is still holder, so it can't get in.
    EXPECT_EQ(Call(*mutex, u"Wait", {new ZUNInteger(0)}), 4);
    // Deleting the holder releases nothing: the count stays 1 and only the owner changes.
    delete holder;
    EXPECT_EQ(Call(*mutex, u"Wait", {new ZUNInteger(0)}), 0) << "the null owner's now";
    // The remaining hold and the new one together; had the count been cleared with the holder,
    // this would be 1.
    EXPECT_EQ(Call(*mutex, u"Value"), 2);
    EXPECT_EQ(Call(*mutex, u"Reset"), 0);
    EXPECT_EQ(Call(*mutex, u"Reset"), 0);
    EXPECT_EQ(Call(*mutex, u"Value"), 0);
    // One Reset too many must leave 0. Counting down to -1 would make the mutex look as if it had
    // been deleted.
    EXPECT_EQ(Call(*mutex, u"Reset"), 0);
    EXPECT_EQ(Call(*mutex, u"Value"), 0) << "a free mutex stays free";
}

} // namespace
} // namespace librarytest
