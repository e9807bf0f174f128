// The display layer's part of the window host that the sprite layer builds on: the tree
// lock that every thread takes before touching the host's sprites, the paint hand-shake
// with another thread, the input filter it offers its window's messages to, the owner host
// that takes its locking, painting turns and commands, and its command queue.
#pragma once

#include "display/EWindow.h"
#include "runtime/EObjArray.h"
#include "runtime/EWideString.h"
#include "runtime/QOREventObject.h"

#include <atomic>

// A queued command.
class EWndSpriteCmd : public QORObject {
    QOR_DECLARE_CLASS(EWndSpriteCmd, QORObject)

public:
    EWideString ID;
    EWideString FullID;
    int Notification = 0;
    int Parameter = 0;
};

// How long the window thread waits at each paint and tick for the thread that asked for
// the paint hand-shake.
constexpr DWORD WindowHostPaintTurn = 100;

class EWindowHost : public EWindowInterface {
    QOR_DECLARE_CLASS(EWindowHost, EWindowInterface)

public:
    EWindowHost();
    ~EWindowHost() override;

    // The tree lock, a recursive mutex shared by a family of hosts (the top owner's).
    // Lock: 0, or 4 (QOR_WAIT_TIMEOUT) when the time ran out; INFINITE waits without limit.
    // On the window thread the levels held are counted, so that SuspendLock can give the
    // mutex up whole and ResumeLock (or the next Lock) take it back as deep.
    int Lock(DWORD milliseconds = INFINITE);
    // 0, or 1 when the mutex could not be released.
    int Unlock();
    void SuspendLock();
    void ResumeLock();
    bool IsLockSuspended() { return TopHost()->suspended_; }
    long GetLockDepth() { return TopHost()->lockDepth_; }

    // From now on the host's window procedure offers the window's messages to the filter.
    int SetInputFilter(EInputFilter* filter);
    EInputFilter* GetInputFilter() const { return inputFilter_; }
    void SetOwnerHost(EWindowHost* owner) { ownerHost_ = owner; }
    EWindowHost* GetOwnerHost() const { return ownerHost_; }
    // The top of the owner chain.
    EWindowHost* TopHost();

    // Resets both paint events of the top host and waits for the window thread's next
    // paint or tick: 0, or 4 when the time ran out. AsyncTimePaint lets it go on.
    int SyncTimePaint(DWORD milliseconds);
    void AsyncTimePaint();

    void EnableCommandQueue(bool enable) { commandQueueEnabled_ = enable; }
    bool IsCommandQueueEnabled() const { return commandQueueEnabled_; }
    // Sets the enabled byte and drops every queued command.
    void FlushCommandQueue(bool enable);
    // Appends a command (its ID is the text after the last "\" or "/") and signals the
    // queue's event; a host with an owner passes it on.
    void QueueCommand(const char16_t* fullID, int notification, int parameter);
    // Copies the oldest command, waiting up to the time-out, and with remove takes it:
    // 0, 4 when none came, 1 when the queue was empty after all.
    int GetCommand(EWndSpriteCmd* command, DWORD milliseconds, bool remove);
    HANDLE GetCommandEvent() const { return commandEvent_.GetHandle(); }

    // The base host has no sprites: every message goes to the input filter.
    int PreFilterMessage(WindowMessageRecord* record) override;

protected:
    // The window thread's turn at a paint or tick: tells a waiting thread and gives it up
    // to WindowHostPaintTurn to answer.
    void TakePaintTurn();
    bool OnWindowThread() const;
    // The filter of this host, else the owner's.
    EInputFilter* ActiveInputFilter();

    HANDLE mutex_ = nullptr;
    std::atomic<DWORD> windowThread_{0};
    // Only the window thread touches these two.
    long lockDepth_ = 0;
    bool suspended_ = false;
    QOREventObject paintRequest_;
    QOREventObject paintRelease_;
    EInputFilter* inputFilter_ = nullptr;
    EWindowHost* ownerHost_ = nullptr;
    bool commandQueueEnabled_ = false;
    EObjArray<EWndSpriteCmd> commands_;
    QOREventObject commandEvent_;
};
