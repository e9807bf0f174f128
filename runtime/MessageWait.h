// Waits that may keep the calling thread's windows alive: in 10 ms steps, dispatching up
// to 16 of its pending messages between steps.
#pragma once

#include "host/kernel.h"

// What remains of `ms` (INFINITE stays INFINITE) since `start` (a GetTickCount value).
unsigned TimeLeft(DWORD start, unsigned ms);

// WaitForMultipleObjects for any of the handles within ms, pumping messages meanwhile when
// asked: WAIT_OBJECT_0 + i, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitAnyPumping(DWORD count, const HANDLE* handles, unsigned ms, bool pumpMessages);

// Dispatches up to 16 of the calling thread's pending messages while time remains; false
// once the time limit has passed.
bool DispatchPending(DWORD start, unsigned ms);
