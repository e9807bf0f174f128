// The environment lock: one process-wide re-entrant lock that the script layers take
// around shared graphics state and around every change of a script object's referrers.
#pragma once

// Both answer 1: the lock is always in force, from the start of the process on.
int LockEnvironment();
int UnlockEnvironment();

// Holds the environment lock for a scope.
class EnvironmentLockGuard {
public:
    EnvironmentLockGuard() { LockEnvironment(); }
    ~EnvironmentLockGuard() { UnlockEnvironment(); }
    EnvironmentLockGuard(const EnvironmentLockGuard&) = delete;
    EnvironmentLockGuard& operator=(const EnvironmentLockGuard&) = delete;
};
