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
#include <thread>

namespace librarytest {
namespace {

const std::string kCount = ZUNMessage(ZUNMessageId::ArgumentCount);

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

class ThreadTest : public LibraryTest {
protected:
    void SetUp() override {
        ASSERT_EQ(Run(kProgram, {u"total", u"handled", u"dropped", u"answer"}), "");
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
        EPtrArray list;
        list.Add(&object);
        for (ZUNObject* argument : rest)
            list.Add(argument);
        const unsigned before = context->stack.elements.GetCount();
        const char* error = object.CallMemberFunction(context.get(), index, &list);
        for (ZUNObject* argument : rest)
            delete argument;
        if (message)
            *message = error ? error : "";
        if (error || context->stack.elements.GetCount() != before + 1)
            return nullptr;
        auto* top = static_cast<ZUNObject*>(context->stack.elements.GetAt(before));
        context->stack.elements.SetSize(before);
        return top;
    }
    std::int64_t Call(ZUNObject& object, const char16_t* name, std::vector<ZUNObject*> rest = {},
                      std::string* message = nullptr) {
        ZUNObject* top = CallFor(object, name, std::move(rest), message);
        const std::int64_t value = top ? compilertest::IntegerValue(top) : INT64_MIN;
        if (top)
            context->ReleaseObject(top);
        return value;
    }
    // A script function run on this thread; its message, empty on success.
    std::string RunFunction(const char16_t* name) {
        const ZUNFunctionLocation* function = target->image.FindFunction(name);
        EXPECT_NE(function, nullptr) << "function";
        EPtrArray none;
        const char* message = function ? context->CallFunction(function->address, &none) : "";
        return message ? message : "";
    }
    int Begin(ZUNThread& worker, const char16_t* name, std::vector<ZUNObject*> arguments = {}) {
        EPtrArray list;
        for (ZUNObject* argument : arguments)
            list.Add(argument);
        const int answer = worker.BeginByName(name, &list);
        for (ZUNObject* argument : arguments)
            delete argument;
        return answer;
    }
    std::int64_t Global64(const char16_t* name) {
        return compilertest::IntegerGlobal(target->image, name);
    }

    ZUNThread* thread = nullptr;
    ZUNThreadEvent* event = nullptr;
    ZUNThreadMutex* mutex = nullptr;
};

TEST_F(ThreadTest, BeginByNameRunsTheFunctionAndGivesItsResult) {
    EXPECT_EQ(Call(*event, u"Create", {new ZUNInteger(0)}), 0);
    EXPECT_EQ(Call(*thread, u"BeginThread",
                   {new ZUNString(u"Work"), new ZUNInteger(4), new ZUNInteger(2)}),
              0);
    EXPECT_EQ(Call(*thread, u"IsThreadRunning"), -1);
    EXPECT_EQ(Call(*thread, u"BeginThread",
                   {new ZUNString(u"Work"), new ZUNInteger(1), new ZUNInteger(1)}),
              1)
        << "running already";
    ZUNObject* early = CallFor(*thread, u"GetThreadResult", {new ZUNInteger(0)});
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->typeCode, typeReference);
    EXPECT_EQ(ZUNReference::Follow(early), nullptr) << "an empty Reference while it runs";
    context->ReleaseObject(early);

    EXPECT_EQ(Call(*event, u"Set", {}), 0);
    ZUNObject* result = CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)});
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(compilertest::IntegerValue(result), 5);
    context->ReleaseObject(result);
    EXPECT_EQ(Global64(u"total"), 42);
    EXPECT_EQ(Call(*thread, u"IsThreadRunning"), 0);

    EXPECT_EQ(Call(*thread, u"BeginThread", {new ZUNString(u"Missing")}), 1);
    EXPECT_EQ(RunFunction(u"NoArguments"), kCount);
    int index = -1;
    EXPECT_EQ(thread->GetElementIndexByName(&index, u"stack"), nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(thread->GetElementAt(0), &thread->threadContext.stack);
}

std::string g_debugText;
void KeepDebugText(const char* text, void*) {
    g_debugText += text;
}

TEST_F(ThreadTest, AnUncaughtExceptionCallsTheHandlerAndWritesTheDebuggerText) {
    g_debugText.clear();
    HostDebugOutputHook previous = HostSetDebugOutputHook(&KeepDebugText, nullptr);
    EXPECT_EQ(Call(*thread, u"SetExceptionHandler", {new ZUNString(u"Handler")}), 0);
    EXPECT_EQ(Begin(*thread, u"Failing"), 0);
    ZUNObject* result = CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)});
    context->ReleaseObject(result);
    HostSetDebugOutputHook(previous, nullptr);
    EXPECT_EQ(Global64(u"handled"), 1);
    EXPECT_EQ(g_debugText.rfind("スレッドで例外が発生しました；\n", 0), 0u) << g_debugText;
    EXPECT_NE(g_debugText.find("\n\n"), std::string::npos);
    EXPECT_EQ(Call(*thread, u"IsThreadRunning"), 0);
}

TEST_F(ThreadTest, DestroyingARunningThreadStopsItAtItsWait) {
    EXPECT_EQ(Call(*event, u"Create", {new ZUNInteger(0)}), 0);
    auto* extra = new ZUNThread(context.get());
    EXPECT_EQ(Begin(*extra, u"Work", {new ZUNInteger(1), new ZUNInteger(2)}), 0);
    Sleep(100);
    EXPECT_TRUE(extra->IsThreadRunning());
    delete extra;
    EXPECT_EQ(Global64(u"total"), 12);
    EXPECT_EQ(event->value.load(), 0) << "the event was never set";
}

TEST_F(ThreadTest, AThreadDroppingItsOwnLastReferenceIsFreedByItsWorker) {
    auto* keeper = dynamic_cast<ZUNReference*>(Global(u"keeper"));
    ASSERT_NE(keeper, nullptr);
    auto* done = DynamicCastToThreadEvent(ZUNReference::Follow(Global(u"done")));
    ASSERT_NE(done, nullptr);
    ASSERT_EQ(done->CreateEvent(false, context.get()), 0);
    auto* self = new ZUNThread(context.get());
    keeper->TakeOver(self);
    EXPECT_EQ(Begin(*self, u"Drop"), 0);
    EXPECT_EQ(done->WaitEvent(INFINITE, nullptr), 0);
    EXPECT_EQ(Global64(u"dropped"), 1) << "the function ran on after the drop";
    // The worker frees the Thread as it ends; the sanitizers see any use after.
    Sleep(100);
}

TEST_F(ThreadTest, EventsAndMutexesTable) {
    EXPECT_EQ(Call(*event, u"Value"), -1) << "before Create";
    EXPECT_EQ(Call(*event, u"Create", {new ZUNInteger(1)}), 0);
    EXPECT_EQ(Call(*event, u"Create", {new ZUNInteger(1)}), 1) << "twice";
    EXPECT_EQ(Call(*event, u"Wait", {new ZUNInteger(0)}), 0);
    EXPECT_EQ(Call(*event, u"Reset"), 0);
    EXPECT_EQ(Call(*event, u"Wait", {new ZUNInteger(0)}), 4);
    EXPECT_EQ(event->Move(context.get(), new ZUNInteger(3)), nullptr);
    EXPECT_EQ(Call(*event, u"Value"), 1) << "assigning a non-zero Integer sets";
    EXPECT_EQ(event->Move(context.get(), new ZUNInteger(0)), nullptr);
    EXPECT_EQ(Call(*event, u"Value"), 0);
    ZUNString text(u"1");
    EXPECT_STREQ(event->Move(context.get(), &text), "定義されていない ThreadEvent への代入です");
    EXPECT_EQ(Call(*event, u"Delete"), 0);
    EXPECT_EQ(Call(*event, u"Value"), -1) << "after Delete";

    EXPECT_EQ(Call(*mutex, u"Create", {}), 0);
    EXPECT_EQ(Call(*mutex, u"Create", {}), 1);
    EXPECT_EQ(Call(*mutex, u"Wait", {new ZUNInteger(0)}), 0);
    EXPECT_EQ(Call(*mutex, u"Wait", {new ZUNInteger(0)}), 0) << "the owner again";
    EXPECT_EQ(Call(*mutex, u"Value"), 2);
    EXPECT_EQ(Call(*mutex, u"Set", {new ZUNInteger(1)}), 0);
    EXPECT_EQ(Call(*mutex, u"Value"), 2) << "Set(1) changes nothing";
    // Another thread that is no script Thread's worker shares the null owner.
    int other = -1;
    std::thread([&] { other = mutex->WaitEvent(0, nullptr); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(Call(*mutex, u"Value"), 3);
    EXPECT_EQ(Call(*mutex, u"Set", {new ZUNInteger(0)}), 0);
    EXPECT_EQ(Call(*mutex, u"Value"), 2) << "Set(0) releases one level";
    EXPECT_STREQ(mutex->Move(context.get(), &text), "定義されていない ThreadMutex への代入です");
    EXPECT_NE(mutex->CastToType(u"ThreadEvent"), nullptr);

    // A script Thread's Wait(100) times out while the main thread holds it twice, and
    // takes it once both holds are released.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Begin(*thread, u"Timed"), 0);
    context->ReleaseObject(CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)}));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Global64(u"answer"), 4);
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_EQ(Begin(*thread, u"Blocking"), 0);
    EXPECT_EQ(Call(*mutex, u"Reset"), 0);
    Sleep(50);
    EXPECT_EQ(Call(*thread, u"IsThreadRunning"), -1) << "one level is still held";
    EXPECT_EQ(Call(*mutex, u"Reset"), 0);
    context->ReleaseObject(CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)}));
    EXPECT_EQ(Global64(u"answer"), 0);
    EXPECT_EQ(Call(*mutex, u"Value"), 1) << "held by the ended worker's Thread";
    EXPECT_EQ(Call(*mutex, u"Reset"), 0);
    EXPECT_EQ(Call(*mutex, u"Value"), 1) << "only the owner unlocks";
    EXPECT_EQ(Call(*mutex, u"Delete"), 0);
    EXPECT_EQ(Call(*mutex, u"Value"), -1);
}

TEST_F(ThreadTest, AMutexSavedWhileHeldLoadsHeld) {
    EXPECT_EQ(Call(*mutex, u"Create", {new ZUNInteger(1)}), 0);
    EXPECT_EQ(Call(*mutex, u"Wait", {new ZUNInteger(0)}), 0);
    EMemoryFile record;
    record.Create(0);
    ASSERT_EQ(mutex->Save(&record, context.get()), nullptr);
    record.Seek(0, QOR_SEEK_BEGIN);
    auto* loaded = DynamicCastToThreadMutex(ZUNReference::Follow(Global(u"n")));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->Load(&record, context.get()), nullptr);
    EXPECT_EQ(Call(*loaded, u"Value"), 2);
    EXPECT_EQ(Begin(*thread, u"TryLoaded"), 0);
    context->ReleaseObject(CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)}));
    EXPECT_EQ(Global64(u"answer"), 4) << "its event starts reset";

    // A record with a count below 0 other than -1 loads free.
    const unsigned char negative[] = {0xFE, 0xFF, 0xFF, 0xFF};
    EMemoryFile forged;
    forged.Create(0);
    forged.Write(negative, 4);
    ZUNReference empty;
    empty.Save(&forged, context.get());
    forged.Seek(0, QOR_SEEK_BEGIN);
    ASSERT_EQ(loaded->Load(&forged, context.get()), nullptr);
    EXPECT_EQ(Call(*loaded, u"Value"), 0);
    EXPECT_EQ(Begin(*thread, u"TryLoaded"), 0);
    context->ReleaseObject(CallFor(*thread, u"GetThreadResult", {new ZUNInteger(-1)}));
    EXPECT_EQ(Global64(u"answer"), 0) << "a free mutex is taken at once";
}

} // namespace
} // namespace librarytest
