// A critical section object: recursive, as the system's.
#pragma once

#include "host/kernel.h"
#include "runtime/LibraryObjectStandIn.h"

class QORCriticalSection : public LibraryObjectStandIn {
public:
    QORCriticalSection() { InitializeCriticalSection(&section_); }
    ~QORCriticalSection() override { DeleteCriticalSection(&section_); }
    QORCriticalSection(const QORCriticalSection&) = delete;
    QORCriticalSection& operator=(const QORCriticalSection&) = delete;

    KMW_OBJECT_CLASS(QORCriticalSection, LibraryObjectStandIn)

    void Lock() { EnterCriticalSection(&section_); }
    void Unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};
