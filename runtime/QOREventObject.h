// An event object.
#pragma once

#include "runtime/QORSyncObject.h"

class QOREventObject : public QORSyncObject {
public:
    QOR_DECLARE_CLASS(QOREventObject, QORSyncObject)

    // Close any previous handle and create the event: 0, or 1 on failure.
    int CreateManualReset(bool initialState, const char* name = nullptr,
                          void* securityAttributes = nullptr);
    int CreateAutoReset(bool initialState, const char* name = nullptr,
                        void* securityAttributes = nullptr);
    // 0, or 1 when there is no event or the system refuses.
    int Set();
    int Reset();

private:
    int Create(bool manualReset, bool initialState, const char* name, void* securityAttributes);
};
