#include "runtime/QORSyncObject.h"

void QORSyncObject::Close() {
    if (handle_) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

void QORSyncObject::Attach(HANDLE handle) {
    Close();
    handle_ = handle;
}

int QORSyncObject::Wait(unsigned milliseconds) {
    if (!handle_)
        return QOR_WAIT_FAILED;
    switch (WaitForSingleObject(handle_, milliseconds)) {
    case WAIT_OBJECT_0:
        return QOR_WAIT_SIGNALLED;
    case WAIT_TIMEOUT:
        return QOR_WAIT_TIMEOUT;
    default:
        return QOR_WAIT_FAILED;
    }
}
