/*
 * Waits on handles in short steps and dispatches window messages between them, measuring every
 * limit from one start tick.
 */
#include "runtime/MessageWait.h"

#include "host/messages.h"
#include "host/user.h"

#include <algorithm>

namespace {

constexpr unsigned kPumpStep = 10;
constexpr unsigned kPumpMessages = 16;

} // namespace

unsigned TimeLeft(DWORD start, unsigned ms) {
    if (ms == INFINITE)
        return INFINITE;
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    const unsigned elapsed = GetTickCount() - start;
    return elapsed >= ms ? 0 : ms - elapsed;
}

bool DispatchPending(DWORD start, unsigned ms) {
    MSG message;
    for (unsigned i = 0; i < kPumpMessages; ++i) {
        // Checked before each message, because a handler may use up the remaining time.
        if (ms != INFINITE && GetTickCount() - start >= ms)
            return false;
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            break;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return ms == INFINITE || GetTickCount() - start < ms;
}

DWORD WaitAnyPumping(DWORD count, const HANDLE* handles, unsigned ms, bool pumpMessages) {
    const DWORD start = GetTickCount();
    for (;;) {
        const unsigned left = TimeLeft(start, ms);
        // Without pumping, one wait covers the whole time; a limit of 0 still tests the handles
        // once.
        const DWORD step = pumpMessages ? std::min(left, kPumpStep) : left;
        const DWORD waited = WaitForMultipleObjects(count, handles, FALSE, step);
        if (waited != WAIT_TIMEOUT)
            return waited;
        if (left == 0 || !pumpMessages || !DispatchPending(start, ms))
            return WAIT_TIMEOUT;
    }
}
