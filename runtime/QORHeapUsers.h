// Which threads use the library heaps, as the heaps' locks see it, and the bias that lets
// the one thread using them leave locks alone.
//
// Every thread that touches a heap joins the heaps' users first and leaves them when it
// ends. While one thread alone is a user it may own the heaps' bias: its calls then leave
// the locks alone and only mark themselves inside (plain stores, no locked operation). The
// next thread to join revokes the bias: it turns the mode to kRevoking, makes the owner pass
// a process-wide barrier, and waits until the owner is outside; from then on every call
// takes its lock for as long as two threads or more are users. Once the others have left,
// the one user left claims the bias at its next call. Joining, leaving and every change of
// the mode happen under one mutex.
//
// Other stores whose objects every user may touch (the value slabs) guard them with the
// same bias: a stretch of work opened with Open() while it answers true needs no lock of
// its own, and must not run code from outside (which might start a thread that waits for
// the owner) before its Close().
#pragma once

#include <atomic>
#include <cstdint>

// True while the calling thread's allocation, free and reallocation calls leave the heaps'
// locks alone: the process has one thread, or this thread is the one among those still
// running that has touched a heap (as of its last call). For tests.
bool HeapCallsLeaveTheLock();

namespace heapusers {

enum : std::uint32_t {
    kUnowned = 0,  // one user or none, and no owner yet: the next call of a lone user claims
    kBiased = 1,   // the owner's calls skip the locks
    kRevoking = 2, // a joining thread waits for the owner to be outside
    kShared = 3,   // two users or more: every call locks
};

// A thread's part: not yet a user (or no longer), a user, the bias owner.
enum : unsigned char { kStranger = 0, kUser = 1, kOwner = 2 };

extern std::atomic<std::uint32_t> g_mode;
// 1 while the owner has an unlocked stretch open.
extern std::atomic<std::uint32_t> g_ownerInside;
// The library is linked into the program, never loaded later: the thread's words are
// reached at a fixed offset.
extern __thread unsigned char t_role __attribute__((tls_model("initial-exec")));
// The owner's unlocked stretches open, nested ones included.
extern __thread unsigned t_open __attribute__((tls_model("initial-exec")));

// The calling thread joins the users if it has not.
void Join();
// The owner found its bias revoked: out, and from now on a user like the others.
[[gnu::noinline]] void LoseTheBias();
// The calling thread joins if it has not, and claims the bias when it is the one user.
[[gnu::noinline]] bool OpenSlow();
// Wakes a thread waiting for the owner to be outside.
[[gnu::noinline]] void WakeRevoker();

// True when the stretch may leave its lock alone; it then ends with Close().
inline bool Open() {
    if (t_role == kOwner) [[likely]] {
        // A nested stretch: the bias cannot go while the owner is inside.
        if (t_open++ != 0)
            return true;
        g_ownerInside.store(1, std::memory_order_relaxed);
        // The mark is stored before the mode is read; a revoker's barrier orders the two on
        // the processor.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (g_mode.load(std::memory_order_acquire) == kBiased) [[likely]]
            return true;
        LoseTheBias();
        return false;
    }
    if (t_role == kUser && g_mode.load(std::memory_order_relaxed) == kShared)
        return false;
    return OpenSlow();
}

inline void Close() {
    if (--t_open != 0)
        return;
    g_ownerInside.store(0, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (g_mode.load(std::memory_order_relaxed) == kRevoking) [[unlikely]]
        WakeRevoker();
}

} // namespace heapusers
