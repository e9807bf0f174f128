/*
 * Owns one handle, closing it before taking another, and maps system wait codes to the library's
 * three results.
 */
#include "runtime/QORSyncObject.h"

void QORSyncObject::Close() {
    if (handle_) {
        CloseHandle(handle_);
        // Cleared so that the destructor's Close does not close it again.
        handle_ = nullptr;
    }
}

void QORSyncObject::Attach(HANDLE handle) {
    Close();
    handle_ = handle;
}

int QORWaitResult(DWORD waited) {
    switch (waited) {
    case WAIT_OBJECT_0:
        return QOR_WAIT_SIGNALLED;
    case WAIT_TIMEOUT:
        return QOR_WAIT_TIMEOUT;
    default:
        return QOR_WAIT_FAILED;
    }
}

int QORSyncObject::Wait(unsigned milliseconds) {
    return handle_ ? QORWaitResult(WaitForSingleObject(handle_, milliseconds)) : QOR_WAIT_FAILED;
}
