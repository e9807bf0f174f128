// A waitable handle with the library's wait results.
#pragma once

#include "host/kernel.h"
#include "runtime/QORObject.h"

// Wait results: signalled, timed out, failed (also when there is no handle).
constexpr int QOR_WAIT_SIGNALLED = 0;
constexpr int QOR_WAIT_FAILED = 1;
constexpr int QOR_WAIT_TIMEOUT = 4;

// The library's result of a wait on one object: WAIT_OBJECT_0, WAIT_TIMEOUT, or a failure.
int QORWaitResult(DWORD waited);

class QORSyncObject : public QORObject {
public:
    QORSyncObject() = default;
    ~QORSyncObject() override { QORSyncObject::Close(); }
    QORSyncObject(const QORSyncObject&) = delete;
    QORSyncObject& operator=(const QORSyncObject&) = delete;

    QOR_DECLARE_CLASS(QORSyncObject, QORObject)

    // Closes the handle if any and clears it.
    virtual void Close();

    void Attach(HANDLE handle);
    HANDLE GetHandle() const { return handle_; }
    int Wait(unsigned milliseconds);

protected:
    HANDLE handle_ = nullptr;
};
