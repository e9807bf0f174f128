// The display layer's part of the window host that the sprite layer builds on: its lock,
// the input filter it offers its window's messages to, the owner host that takes its
// commands, and its command queue.
#pragma once

#include "display/EWindow.h"
#include "runtime/EObjArray.h"
#include "runtime/EWideString.h"
#include "runtime/QOREventObject.h"

// A queued command.
class EWndSpriteCmd : public QORObject {
    QOR_DECLARE_CLASS(EWndSpriteCmd, QORObject)

public:
    EWideString ID;
    EWideString FullID;
    int Notification = 0;
    int Parameter = 0;
};

class EWindowHost : public EWindowInterface {
    QOR_DECLARE_CLASS(EWindowHost, EWindowInterface)

public:
    EWindowHost();
    ~EWindowHost() override;

    // The host's lock; recursive, without a time-out.
    void Lock() { lock_.Lock(); }
    int Unlock() {
        lock_.Unlock();
        return 0;
    }

    // From now on the messages the host does not consume are offered to the filter.
    int SetInputFilter(EInputFilter* filter);
    EInputFilter* GetInputFilter() const { return inputFilter_; }
    void SetOwnerHost(EWindowHost* owner) { ownerHost_ = owner; }
    EWindowHost* GetOwnerHost() const { return ownerHost_; }

    // Appends a command (its ID is the text after the last "\" or "/") and signals the
    // queue's event; a host with an owner passes it on.
    void QueueCommand(const char16_t* fullID, int notification, int parameter);
    // Copies the oldest command, waiting up to the time-out, and with remove takes it:
    // 0, or 4 when none came.
    int GetCommand(EWndSpriteCmd* command, unsigned milliseconds, bool remove);
    HANDLE GetCommandEvent() const { return commandEvent_.GetHandle(); }

    // The base host has no sprites: every message goes to the input filter.
    int PreFilterMessage(WindowMessageRecord* record) override;

protected:
    QORCriticalSection lock_;
    EInputFilter* inputFilter_ = nullptr;
    EWindowHost* ownerHost_ = nullptr;
    EObjArray<EWndSpriteCmd> commands_;
    QOREventObject commandEvent_;
};
