/*
 * These tests check that starts and closes of the library and of its per-thread tasks are counted,
 * and that processor detection, the image heap and render contexts follow those counts. The first
 * start returns 0 and detects the processor, a later one returns the running count, and the close
 * that balances the first start ends everything. Starting also opens a task on the calling thread,
 * so that thread may close one task without having opened it itself. Processor word, heap and
 * count are shared by the whole process, which is why the tests derive from a fixture instead of
 * standing alone.
 */
#include "host/kernel.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <thread>
#include <vector>

class Library : public kmwtest::ClosedLibraryTest {};

TEST_F(Library, VersionIs200864) {
    // In decimal 0x310A0 is 3 * 65536 + 4256 = 200864, the number in the test's name.
    EXPECT_EQ(kmwGetLibraryVersion(), 0x310A0);
}

TEST_F(Library, NestedStartsOnlyCountAndOnlyTheLastCloseEnds) {
    const int detected = kmwGetEnabledProcessorType();
    // A word planted before the start makes detection visible: if the start did not detect, 0x02
    // would still be there afterwards.
    kmwEnableProcessorType(0x02);
    EXPECT_EQ(kmwInitializeLibrary(), 0);
    EXPECT_EQ(kmwGetEnabledProcessorType(), detected) << "the first start detects";
    QORHEAP imageHeap = kmwGetImageGlobalHeap();
    ASSERT_NE(imageHeap, nullptr);

    kmwEnableProcessorType(0x02);
    EXPECT_EQ(kmwInitializeLibrary(), 2);
    EXPECT_EQ(kmwGetEnabledProcessorType(), 0x02) << "a nested start must not detect again";
    EXPECT_EQ(kmwInitializeLibrary(), 3);

    // Two closes bring the count from 3 to 1, so the heap must still be the same one. The third
    // close reaches 0.
    kmwCloseLibrary();
    kmwCloseLibrary();
    EXPECT_EQ(kmwGetImageGlobalHeap(), imageHeap);
    kmwCloseLibrary();

    // Closed: a new start does the whole work again.
    kmwEnableProcessorType(0x02);
    EXPECT_EQ(kmwInitializeLibrary(), 0);
    EXPECT_EQ(kmwGetEnabledProcessorType(), detected);
    kmwCloseLibrary();
}

TEST_F(Library, AFaultWhileReleasingTheHeapsIsReportedAndTheCloseStillEnds) {
    ASSERT_EQ(kmwInitializeLibrary(), 0);
    QORHEAP imageHeap = kmwGetImageGlobalHeap();
    ASSERT_NE(imageHeap, nullptr);
    // The heap's own record made unreadable under the library: its release faults.
    void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(imageHeap) &
                                         ~std::uintptr_t(getpagesize() - 1));
    // Protection works on whole pages, so the heap's address was first rounded down: with
    // 4096-byte pages, 0x12345 becomes 0x12000.
    ASSERT_EQ(mprotect(page, getpagesize(), PROT_NONE), 0);
    {
        kmwtest::DebugOutputCapture capture;
        kmwCloseLibrary();
        EXPECT_NE(capture.Text().find("kmwCloseLibrary 内で例外エラーが発生しました。\n"),
                  std::string::npos)
            << capture.Text();
    }
    // Access has to come back before the heap is touched again. The library's own release was cut
    // short by the fault, so the test destroys the heap itself.
    ASSERT_EQ(mprotect(page, getpagesize(), PROT_READ | PROT_WRITE), 0);
    qorHeapDestroy(imageHeap);

    // Closed all the same: the next start does the whole work with a new image heap.
    EXPECT_EQ(kmwInitializeLibrary(), 0);
    void* block = qorHeapAllocate(kmwGetImageGlobalHeap(), 64, 0);
    EXPECT_NE(block, nullptr);
    qorHeapFree(kmwGetImageGlobalHeap(), block, 0);
    {
        kmwtest::DebugOutputCapture capture;
        kmwCloseLibrary();
        EXPECT_EQ(capture.Text().find("例外"), std::string::npos) << "a sound close is quiet";
    }
}

TEST_F(Library, ImageHeapIsMadeOnDemandAndZeroFills) {
    QORHEAP heap = kmwGetImageGlobalHeap();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(kmwGetImageGlobalHeap(), heap);
    auto* block = static_cast<unsigned char*>(qorHeapAllocate(heap, 256, 0));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + 256, [](unsigned char b) { return b == 0; }));
    qorHeapFree(heap, block, 0);
}

TEST_F(Library, ConcurrentStartsReturnOnlyOnceTheLibraryIsUp) {
    constexpr int kThreads = 8;
    std::vector<int> results(kThreads), wordSeen(kThreads);
    std::vector<std::thread> threads;
    // The event is manual-reset and starts unsignalled, so one SetEvent releases all the threads
    // together and they compete for the first start.
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            WaitForSingleObject(go, INFINITE);
            // Each thread writes only its own element of vectors sized beforehand, so the results
            // need no lock. They are read after the joins.
            results[i] = kmwInitializeLibrary();
            wordSeen[i] = kmwGetEnabledProcessorType();
            kmwCloseTask(); // ends the task of whichever thread did the start
        });
    SetEvent(go);
    for (auto& t : threads)
        t.join();
    CloseHandle(go);
    // Which thread wins is not fixed, so the results are sorted first. Eight starts must give 0,
    // 2, 3 and so on up to 8, with no value missing or repeated.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results.front(), 0);
    for (int i = 1; i < kThreads; ++i)
        EXPECT_EQ(results[i], i + 1);
#if defined(__x86_64__)
    for (int word : wordSeen)
        EXPECT_NE(word & KMW_PROCESSOR_SSE, 0) << "a start returned before detection ran";
#endif
}

TEST_F(Library, TasksNestPerThreadAndIgnoreUnbalancedCloses) {
    kmwInitializeTask(); // before the library: nothing to do
    kmwCloseTask();
    ASSERT_EQ(kmwInitializeLibrary(), 0);
    kmwInitializeTask();
    kmwCloseTask();
    kmwCloseTask(); // the start's own task ends here
    kmwCloseTask(); // no task any more: ignored
    // Tasks belong to a thread: this one has none at first, so its first close must be ignored,
    // and the nested pair after it must balance.
    std::thread([] {
        kmwCloseTask();
        kmwInitializeTask();
        kmwInitializeTask();
        kmwCloseTask();
        kmwCloseTask();
    }).join();
    kmwCloseLibrary();
}

TEST_F(Library, RenderContextComesWithTheTaskAndGoesWithIt) {
    // Starts the library itself when nothing has.
    RendererContext* context = GetTaskRenderContext();
    EXPECT_NE(context, nullptr);
    EXPECT_EQ(GetTaskRenderContext(), context) << "one context a thread";
    EXPECT_EQ(kmwInitializeLibrary(), 2) << "the library should have been started";
    QORHeapCensus before{}, after{};
    // This count is taken once the main thread has its context, so only blocks left behind by the
    // second thread could make the later count differ.
    ASSERT_EQ(CheckHeapBlocks(kmwGetImageGlobalHeap(), &before), nullptr);
    std::thread([context] {
        RendererContext* own = GetTaskRenderContext();
        EXPECT_NE(own, nullptr);
        EXPECT_NE(own, context);
        // The record made for the render context ends with the thread's task, and the
        // context with it.
        kmwInitializeTask();
        kmwCloseTask();
    }).join();
    ASSERT_EQ(CheckHeapBlocks(kmwGetImageGlobalHeap(), &after), nullptr);
    EXPECT_EQ(after.usedBlocks, before.usedBlocks);
}

TEST_F(Library, ProcessorTypeIsForcedNarrowedAndDetectedAgain) {
    kmwInitializeLibrary();
    const int detected = kmwGetEnabledProcessorType();
#if defined(__x86_64__)
    EXPECT_EQ(detected & 0x1A, 0x1A) << "every x86-64 processor has MMX, SSE and SSE2";
#endif
    EXPECT_EQ(detected & 0x05, 0);
    kmwEnableProcessorType(0x02);
    EXPECT_EQ(kmwGetEnabledProcessorType(), 0x02);
    // Disabling clears just the given bits: 0x3A without 0x08 is 0x32. Enabling replaces the whole
    // word, and enabling 0 brings the detected word back.
    kmwEnableProcessorType(0x3A);
    kmwDisableProcessorType(0x08);
    EXPECT_EQ(kmwGetEnabledProcessorType(), 0x32);
    kmwEnableProcessorType(0);
    EXPECT_EQ(kmwGetEnabledProcessorType(), detected);
}
