// The lock a script window carries and the process-wide list of open script windows. Script
// threads change sprite trees while a window thread paints them, so sprite code holds the
// first listed window's lock around every change. The lock is the window sprite host's
// recursive lock; each thread counts its own holds in a record found through the window's
// thread-local slot, so that nested member calls do not take the host lock again.
#pragma once

#include "host/kernel.h"

#include <atomic>
#include <cstdint>

class EWindowSpriteInterface;

class ZUNWindowLock {
public:
    ZUNWindowLock() = default;
    // Leaves the list and frees the slot and every record.
    ~ZUNWindowLock();
    ZUNWindowLock(const ZUNWindowLock&) = delete;
    ZUNWindowLock& operator=(const ZUNWindowLock&) = delete;

    // The window's open: its host, and a slot for the threads' records; false when no slot
    // is left. Close frees the slot and every thread's record.
    bool Open(EWindowSpriteInterface* host);
    // A window without a slot: its holds are not counted per thread.
    void AttachHost(EWindowSpriteInterface* host) { host_ = host; }
    void Close();
    EWindowSpriteInterface* GetHost() const { return host_; }

    // Appended at the tail (taken out first when listed); the head is the first window.
    void AddToWindowList();
    void RemoveFromWindowList();

    // 0, or 4 when the time (ms, INFINITE none) ran out; 0 without a host. The first
    // window's lock comes before any other window's own: a window's thread that must wait for
    // the first window's lock sets its own host's hold aside for the wait and takes it back
    // once it has the first; another thread sets its holds on other windows aside alike.
    // While its window is closed by a thread that holds the first window's lock, a window
    // thread's wait gives up (4): the closer waits for the thread to end.
    int LockWindow(DWORD timeout);
    // The host's answer; 1 without a host.
    int UnlockWindow();
    // What member handlers take: a thread holding the full lock only counts.
    int LockWindowNested();
    int UnlockWindowNested();
    bool IsLockedByCurrentThread() const;
    // What the calling thread holds, set aside while it waits for the window's thread (which
    // paints and handles its messages under the same lock) and taken again after the wait.
    struct Holds {
        std::uint32_t lockCount = 0;
        std::uint32_t nestedCount = 0;
    };
    Holds SetAsideThreadLocks();
    void TakeBackThreadLocks(const Holds& holds);
    // The calling thread is this window's own thread (null: no window's).
    static void SetThreadWindow(ZUNWindowLock* window);
    // The calling thread is a window's thread whose waits for the first window's lock give
    // up: no script may run on it now.
    static bool IsThreadWindowClosing();
    // Set by whoever closes the window, before it waits for the window's thread to end.
    void SetClosing(bool closerHoldsFirstLock) { closerHoldsFirst_.store(closerHoldsFirstLock); }
    // Frees the calling thread's record of this window.
    void FreeThreadLockRecord();
    // Frees the calling thread's records of every listed window; for a thread that ends.
    static void FreeThreadLockRecords();

private:
    struct Record {
        std::uint32_t lockCount;
        std::uint32_t nestedCount;
        Record* next;
    };
    // The calling thread's record, null when it has none or there is no slot.
    Record* ThreadRecord() const;
    Record* NewThreadRecord();
    void FreeRecords();
    int LockHost(EWindowSpriteInterface* host, DWORD timeout);
    int LockFirstSettingAsideOthers(EWindowSpriteInterface* host, DWORD timeout);

    EWindowSpriteInterface* host_ = nullptr;
    std::atomic<DWORD> slot_{TLS_OUT_OF_INDEXES};
    std::atomic<bool> closerHoldsFirst_{false};
    Record* records_ = nullptr;
    ZUNWindowLock* previous_ = nullptr;
    ZUNWindowLock* next_ = nullptr;

    friend ZUNWindowLock* GetFirstScriptWindow();
};

// The head of the list, null when no script window is open.
ZUNWindowLock* GetFirstScriptWindow();
// The first window's full lock: 4 and nothing locked when there is no window.
int LockFirstScriptWindow(DWORD timeout);
// 0 when there is no window.
int UnlockFirstScriptWindow();

// The nested lock of the first window around one change of a sprite tree. The unlock goes
// to the window that was locked, even when the list's head changed meanwhile.
class ZUNFirstWindowNestedLock {
public:
    ZUNFirstWindowNestedLock();
    ~ZUNFirstWindowNestedLock();
    ZUNFirstWindowNestedLock(const ZUNFirstWindowNestedLock&) = delete;
    ZUNFirstWindowNestedLock& operator=(const ZUNFirstWindowNestedLock&) = delete;
    // The window locked, null when there was none or the wait gave up.
    ZUNWindowLock* Window() const { return window_; }

private:
    ZUNWindowLock* window_;
};
