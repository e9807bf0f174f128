/*
 * Wraps a system event whose handle sits in handle_; both public creators go through Create and
 * differ only in the reset mode.
 */
#include "runtime/QOREventObject.h"

int QOREventObject::Create(bool manualReset, bool initialState, const char* name,
                           void* securityAttributes) {
    // The old event goes first, so a failed creation leaves no event.
    Close();
    handle_ = CreateEventA(securityAttributes, manualReset, initialState, name);
    return handle_ ? 0 : 1;
}

int QOREventObject::CreateManualReset(bool initialState, const char* name,
                                      void* securityAttributes) {
    return Create(true, initialState, name, securityAttributes);
}

int QOREventObject::CreateAutoReset(bool initialState, const char* name, void* securityAttributes) {
    return Create(false, initialState, name, securityAttributes);
}

int QOREventObject::Set() {
    // Without a handle the system is not called.
    return handle_ && SetEvent(handle_) ? 0 : 1;
}

int QOREventObject::Reset() {
    return handle_ && ResetEvent(handle_) ? 0 : 1;
}
