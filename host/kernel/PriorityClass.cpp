/*
 * Remembers the priority class in one process-wide atomic and reads it back, without asking the
 * system to change its scheduling. Both calls accept only the current process's handle, and
 * setting first checks that the class is one of the six listed.
 */
#include "host/kernel.h"

#include <atomic>

namespace {

std::atomic<DWORD> g_priorityClass{NORMAL_PRIORITY_CLASS};

} // namespace

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
    switch (priorityClass) {
    case NORMAL_PRIORITY_CLASS:
    case IDLE_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_priorityClass.store(priorityClass);
    return TRUE;
}

DWORD GetPriorityClass(HANDLE process) {
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return g_priorityClass.load();
}
