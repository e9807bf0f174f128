// A waitable object that runs once and ends with an exit code: threads and processes.
#pragma once

#include "KernelObject.h"

namespace host {

class ExitableObject : public WaitableObject {
public:
    bool IsSignalledLocked() const override { return ended_; }

    // Records the exit code and wakes every waiter.
    void End(DWORD exitCode) {
        std::lock_guard guard(WaitLock());
        exitCode_ = exitCode;
        ended_ = true;
        WakeWaitersLocked();
    }

    DWORD ExitCode() const {
        std::lock_guard guard(WaitLock());
        return ended_ ? exitCode_ : STILL_ACTIVE;
    }

private:
    bool ended_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
};

// The exit code behind a thread or process handle, or FALSE with ERROR_INVALID_HANDLE.
BOOL GetExitCode(HANDLE handle, LPDWORD exitCode);

} // namespace host
