// A critical section object: recursive, as the system's.
#pragma once

#include "host/kernel.h"
#include "runtime/QORObject.h"

class QORCriticalSection : public QORObject {
public:
    QORCriticalSection() { InitializeCriticalSection(&section_); }
    ~QORCriticalSection() override { DeleteCriticalSection(&section_); }
    QORCriticalSection(const QORCriticalSection&) = delete;
    QORCriticalSection& operator=(const QORCriticalSection&) = delete;

    QOR_DECLARE_CLASS(QORCriticalSection, QORObject)

    void Lock() { EnterCriticalSection(&section_); }
    void Unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};
