// Which threads use the library heaps, as the heaps' locks see it.
#pragma once

// True while the calling thread's allocation, free and reallocation calls leave the heaps'
// locks alone: the process has one thread, or this thread is the one among those still
// running that has touched a heap (as of its last call). For tests.
bool HeapCallsLeaveTheLock();
