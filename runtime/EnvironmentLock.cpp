#include "runtime/EnvironmentLock.h"

#include "host/kernel.h"

namespace {

// Never destroyed, so that threads still running at exit may take it.
CRITICAL_SECTION& EnvironmentSection() {
    static CRITICAL_SECTION* section = [] {
        auto* made = new CRITICAL_SECTION;
        InitializeCriticalSection(made);
        return made;
    }();
    return *section;
}

} // namespace

int LockEnvironment() {
    EnterCriticalSection(&EnvironmentSection());
    return 1;
}

int UnlockEnvironment() {
    LeaveCriticalSection(&EnvironmentSection());
    return 1;
}
