// A critical section object: recursive, as the system's.
#pragma once

#include "host/kernel.h"
#include "runtime/QORObject.h"

// Ties the system section's lifetime to the object. Being recursive, it needs one Unlock for each
// Lock by the same thread.
class QORCriticalSection : public QORObject {
public:
    QORCriticalSection() { InitializeCriticalSection(&section_); }
    ~QORCriticalSection() override { DeleteCriticalSection(&section_); }
    // A CRITICAL_SECTION must not be copied or moved once initialised.
    QORCriticalSection(const QORCriticalSection&) = delete;
    QORCriticalSection& operator=(const QORCriticalSection&) = delete;

    QOR_DECLARE_CLASS(QORCriticalSection, QORObject)

    void Lock() { EnterCriticalSection(&section_); }
    void Unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

// Holds a critical section for a scope.
class QORScopedLock {
public:
    explicit QORScopedLock(QORCriticalSection& section) : section_(section) { section_.Lock(); }
    ~QORScopedLock() { section_.Unlock(); }
    // A copy would leave the section twice for one entry.
    QORScopedLock(const QORScopedLock&) = delete;
    QORScopedLock& operator=(const QORScopedLock&) = delete;

private:
    // Only a reference, so the section must outlive the lock.
    QORCriticalSection& section_;
};
