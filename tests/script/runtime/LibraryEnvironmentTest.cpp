/*
 * Checks the process-wide script environment: what the first InitializeLibraryEnvironment makes,
 * and that later or simultaneous calls leave it as it stands. What that call makes outlives the
 * test that asked for it, so tests of the first call rerun themselves in a fresh process and
 * return at once in the parent. The remaining tests cover the context slots, the member name
 * tables and the two locks, and put back or delete what they set up.
 */
#include "script/runtime/environment/LibraryEnvironment.h"

#include "image/GdiplusStartup.h"
#include "runtime/KMWLibrary.h"
#include "script/runtime/machine/Vintre2Processor.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

// The environment is made once for the process: a test of its making runs alone in a fresh
// process when an earlier test has made it, or has made the native processors' events (a
// suspension of the processors makes them, and may leave the pause event signalled). True
// when it did (the caller returns).
bool RanWhereTheEnvironmentIsToBeMade() {
    // Either sign is enough, since the events can exist without the environment. With neither
    // present no process is started and the caller's body runs right here.
    return (IsLibraryEnvironmentInitialized() || g_Vintre2Globals.pauseEvent) &&
           kmwtest::RanInFreshProcess();
}

// The address of a local int stands in for a context, so the result may be stored and compared but
// never dereferenced. Different ints give different pointers.
ZUNContext* FakeContext(int& object) {
    return reinterpret_cast<ZUNContext*>(&object);
}

} // namespace

TEST(LibraryEnvironment, StartsOnceWhateverLaterCallsAsk) {
    if (RanWhereTheEnvironmentIsToBeMade())
        return;
    // This call alone must leave the environment unmade, so the two checks after it fix the
    // starting point for the rest of the test.
    kmwInitializeLibrary();
    EXPECT_FALSE(IsLibraryEnvironmentInitialized());
    EXPECT_EQ(GetSoundResourceList(), nullptr);

    InitializeLibraryEnvironment(2, nullptr);
    ASSERT_TRUE(IsLibraryEnvironmentInitialized());
    const QORHEAP heap = GetScriptStringHeap();
    EXPECT_NE(heap, nullptr) << "flags without a heap make one";
    EXPECT_EQ(GetGdiplusUseCount(), 1);
    EPtrArray* sounds = GetSoundResourceList();
    ASSERT_NE(sounds, nullptr);
    EXPECT_EQ(sounds->GetCount(), 0u);
    // The native processors' events: pause not signalled, resume signalled and staying so.
    EXPECT_EQ(WaitForSingleObject(g_Vintre2Globals.pauseEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(g_Vintre2Globals.resumeEvent, 0), WAIT_OBJECT_0);
    // A successful wait clears an auto-reset event, so only this second wait shows that the event
    // stays signalled.
    EXPECT_EQ(WaitForSingleObject(g_Vintre2Globals.resumeEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(g_Vintre2Globals.flags, 0);
    EXPECT_EQ(g_Vintre2Globals.running, 0);
    const HANDLE pause = g_Vintre2Globals.pauseEvent;

    // Both calls ask for something else than the first one did: no flags and no heap, then a heap
    // of the caller's. The heap, list and event must remain the same objects, and a GDI+ count
    // still at 1 shows that startup was not repeated.
    InitializeLibraryEnvironment(0, nullptr);
    InitializeLibraryEnvironment(4, qorGetGlobalHeap());
    EXPECT_EQ(GetScriptStringHeap(), heap);
    EXPECT_EQ(GetGdiplusUseCount(), 1);
    EXPECT_EQ(GetSoundResourceList(), sounds);
    EXPECT_EQ(g_Vintre2Globals.pauseEvent, pause);
}

TEST(LibraryEnvironment, HeapIsTheGivenOneOrTheGlobalOne) {
    // Always alone: an earlier test may have made the registry's tables without the
    // environment, and then none would be made on the heap given here.
    if (kmwtest::RanInFreshProcess())
        return;
    QORHEAP mine = qorHeapCreate(0, 0, 0, nullptr);
    // The same flags make a new heap when none is given; here the given heap has to win.
    InitializeLibraryEnvironment(2, mine);
    EXPECT_EQ(GetScriptStringHeap(), mine);
    QORHeapCensus census{};
    ASSERT_EQ(CheckHeapBlocks(mine, &census), nullptr);
    // The registry's tables already occupy blocks, so later counts are measured against this
    // number and not against zero.
    const auto classTables = census.usedBlocks;
    EXPECT_GT(classTables, 0u) << "the registry's tables are made there";
    ZUNStrTagArray* table = new ZUNStrTagArray;
    ASSERT_EQ(CheckHeapBlocks(mine, &census), nullptr);
    // One block more for an empty table means the object itself is allocated on this heap, and the
    // delete below must bring the count back.
    EXPECT_EQ(census.usedBlocks, classTables + 1) << "name tables live on the script string heap";
    delete table;
    ASSERT_EQ(CheckHeapBlocks(mine, &census), nullptr);
    EXPECT_EQ(census.usedBlocks, classTables);
}

TEST(LibraryEnvironment, NoFlagsAndNoHeapMeanTheGlobalHeap) {
    if (RanWhereTheEnvironmentIsToBeMade())
        return;
    InitializeLibraryEnvironment(0, nullptr);
    // The heap getter answers null here, just as it could with nothing made, so the flag is what
    // proves that initialization ran.
    EXPECT_TRUE(IsLibraryEnvironmentInitialized());
    EXPECT_EQ(GetScriptStringHeap(), nullptr);
}

// Every caller returns with the environment made, also one that came while another
// thread was making it.
TEST(LibraryEnvironment, ConcurrentFirstCallsAllFindItMade) {
    if (RanWhereTheEnvironmentIsToBeMade())
        return;
    std::atomic<bool> go{false};
    std::atomic<int> unmade{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // The threads spin until all eight have been created, which brings their first calls
            // close together; without the gate an early thread could finish before the next one
            // starts.
            while (!go.load()) {
            }
            InitializeLibraryEnvironment(2, nullptr);
            // Checked straight after this thread's own call: a caller let through while another
            // was still at work could find the list or the event null.
            if (!GetSoundResourceList() || !g_Vintre2Globals.resumeEvent)
                ++unmade;
        });
    }
    go.store(true);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(unmade.load(), 0);
    EXPECT_EQ(GetGdiplusUseCount(), 1);
}

// The viewer asks for a heap without locking; script threads share it all the same.
TEST(LibraryEnvironment, ScriptStringHeapSurvivesThreadsSharingIt) {
    if (RanWhereTheEnvironmentIsToBeMade())
        return;
    InitializeLibraryEnvironment(2, nullptr);
    QORHeapCensus census{};
    // Taken before the threads start, as the count to which the heap must return after 4 times
    // 3000 tables have come and gone.
    ASSERT_EQ(CheckHeapBlocks(GetScriptStringHeap(), &census), nullptr);
    const auto classTables = census.usedBlocks;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 3000; ++i) {
                ZUNStrTagArray* table = new ZUNStrTagArray;
                ASSERT_NE(table, nullptr);
                table->AddTag(u"name");
                delete table;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // The heap is walked only after the joins, when these threads no longer change it. The null
    // answer checks its structure, the block count below checks for leaks.
    EXPECT_EQ(CheckHeapBlocks(GetScriptStringHeap(), &census), nullptr);
    EXPECT_EQ(census.usedBlocks, classTables);
}

TEST(LibraryEnvironment, CurrentContextIsPerThreadAndGlobalContextIsShared) {
    int a = 0, b = 0, g = 0;
    EXPECT_EQ(GetCurrentContext(), nullptr);
    EXPECT_EQ(GetGlobalContext(), nullptr);
    InitializeLibraryEnvironment(2, nullptr);
    SetCurrentContext(FakeContext(a));
    SetGlobalContext(FakeContext(g));
    // Starts out non-null, so the null expected later can only come from the new thread's own
    // read.
    ZUNContext* seenBefore = FakeContext(b);
    ZUNContext* seenAfter = nullptr;
    ZUNContext* globalThere = nullptr;
    std::thread([&] {
        seenBefore = GetCurrentContext();
        SetCurrentContext(FakeContext(b));
        seenAfter = GetCurrentContext();
        globalThere = GetGlobalContext();
    }).join();
    EXPECT_EQ(seenBefore, nullptr);
    EXPECT_EQ(seenAfter, FakeContext(b));
    EXPECT_EQ(globalThere, FakeContext(g));
    EXPECT_EQ(GetCurrentContext(), FakeContext(a));
    // Both slots point at locals of this test, and other tests expect to find them null.
    SetCurrentContext(nullptr);
    SetGlobalContext(nullptr);
}

TEST(LibraryEnvironment, MemberNameTablesFollowTheRegistryRows) {
    static const char16_t* const reference[] = {u"Detach", u"Attach", u"IsValid", nullptr};
    static const char16_t* const events[] = {u"Create", u"Delete", u"Wait", nullptr};
    static const char16_t* const mutexes[] = {u"Wait", u"Set", nullptr};
    static const char16_t* const none[] = {nullptr};
    ZUNStrTagArray* referenceTable = nullptr;
    ZUNStrTagArray* sharedTable = nullptr;
    ZUNStrTagArray* emptyTable = nullptr;
    // Each row pairs a cell with a null-terminated name list. The rows cover a plain list, two
    // lists for one cell, a list with no names, and a null cell beside a real list.
    const ZUNMemberNameRow rows[] = {
        {&referenceTable, reference}, {&sharedTable, events}, {&sharedTable, mutexes},
        {&emptyTable, none},          {nullptr, reference},
    };
    ASSERT_EQ(BuildMemberNameTables(rows), 0);

    ASSERT_NE(referenceTable, nullptr);
    // A name's index is its place in the list: Detach 0, Attach 1, IsValid 2.
    for (int i = 0; reference[i]; ++i) {
        EXPECT_EQ(referenceTable->Find(reference[i]), i);
        EXPECT_EQ(referenceTable->GetName(i), reference[i]);
    }
    ASSERT_NE(sharedTable, nullptr);
    EXPECT_EQ(sharedTable->GetCount(), 2u) << "a shared cell holds its last row's table";
    EXPECT_EQ(sharedTable->Find(u"Set"), 1);
    EXPECT_EQ(sharedTable->Find(u"Create"), -1);
    // A list holding nothing but its terminator still yields a table, with a count of 0, and not a
    // null cell.
    ASSERT_NE(emptyTable, nullptr);
    EXPECT_EQ(emptyTable->GetCount(), 0u);

    delete referenceTable;
    delete sharedTable;
    delete emptyTable;
}

// Held twice by this thread, the lock keeps another thread out until the second unlock.
void ExpectReentrantLock(const std::function<void()>& lock, const std::function<void()>& unlock) {
    lock();
    // A lock that is not reentrant would hang here, on the thread that already holds it.
    lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock();
        entered.store(true);
        unlock();
    });
    unlock();
    // Gives the other thread time to get in if one unlock had released the lock completely. A slow
    // thread can only hide such a failure, not cause a false one.
    Sleep(30);
    EXPECT_FALSE(entered.load()) << "still held once";
    // Must come before the join: the other thread cannot finish while this one holds the lock.
    unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(LibraryEnvironment, LocksAreReentrantAndWorkBeforeTheEnvironment) {
    // Exclusion means something only if every call hands out the same lock object.
    EXPECT_EQ(&GetScriptEngineLock(), &GetScriptEngineLock());
    ExpectReentrantLock([] { GetScriptEngineLock().Lock(); },
                        [] { GetScriptEngineLock().Unlock(); });
    ExpectReentrantLock([] { EXPECT_EQ(LockEnvironment(), 1); },
                        [] { EXPECT_EQ(UnlockEnvironment(), 1); });
}
