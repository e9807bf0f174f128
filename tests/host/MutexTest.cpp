// Mutexes: recursion for the owner, timed waits of other threads, abandonment.
#include "host/kernel.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Joins the thread before returning, so the result is complete when it is read. With release
// false, a thread that got the mutex would end as its owner and leave it abandoned.
DWORD WaitFromAnotherThread(HANDLE mutex, DWORD milliseconds, bool release) {
    DWORD waited = WAIT_FAILED;
    std::thread([&] {
        waited = WaitForSingleObject(mutex, milliseconds);
        if (release && waited == WAIT_OBJECT_0)
            ReleaseMutex(mutex);
    }).join();
    return waited;
}

} // namespace

TEST(Mutex, TheOwnerEntersAgainAndOthersWaitUntilItLetsGoWhole) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Each wait by the owner adds a level, so two releases are needed. After the first one, the
    // other thread still times out.
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitFromAnotherThread(mutex, 20, true), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitFromAnotherThread(mutex, 0, true), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitFromAnotherThread(mutex, 0, true), WAIT_OBJECT_0);
    CloseHandle(mutex);
}

TEST(Mutex, OnlyTheOwnerReleases) {
    // TRUE makes the creating thread the owner from the start, without a wait.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    BOOL released = TRUE;
    DWORD error = 0;
    std::thread([&] {
        released = ReleaseMutex(mutex);
        // The last error is kept per thread, so it has to be read on the thread whose call failed.
        error = GetLastError();
    }).join();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(mutex));
    // The single level is already gone, so even the former owner is refused.
    EXPECT_FALSE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(Mutex, AThreadThatEndsHoldingItAbandonsIt) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // The join makes sure that the thread has ended, still holding the mutex, before the wait
    // below starts.
    std::thread([&] { ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED_0);
    // Taken once abandoned, it is an ordinary mutex again.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitFromAnotherThread(mutex, 0, true), WAIT_OBJECT_0);
    CloseHandle(mutex);
}

TEST(SystemVersion, IsSixPointOneOnTheNTPlatform) {
    OSVERSIONINFOA version{};
    // Fails because the size field is still zero. Callers have to fill it in first.
    EXPECT_FALSE(GetVersionExA(&version));
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionExA(&version));
    EXPECT_EQ(version.dwMajorVersion, 6u);
    EXPECT_EQ(version.dwMinorVersion, 1u);
    EXPECT_EQ(version.dwPlatformId, VER_PLATFORM_WIN32_NT);
}
