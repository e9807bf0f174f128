/*
 * Guards a family of window hosts with one mutex and lets other threads meet the window thread at
 * its paints. Lock, Unlock and the paint calls go to the top of the owner chain, so the mutex,
 * depth count and paint events in use are the top host's. Queued commands also move up to the top,
 * where GetCommand must be called to fetch them.
 */
#include "display/EWindowHost.h"

#include "display/EInputFilter.h"

EWindowHost::EWindowHost() : mutex_(CreateMutexA(nullptr, FALSE, nullptr)) {
    paintRequest_.CreateManualReset(false);
    paintRelease_.CreateManualReset(true);
    commandEvent_.CreateManualReset(false);
}

EWindowHost::~EWindowHost() {
    // A filter opened through this host would otherwise come back to it when it closes.
    if (inputFilter_)
        inputFilter_->CloseFilter();
    commands_.DeleteAll();
    if (mutex_)
        CloseHandle(mutex_);
}

EWindowHost* EWindowHost::TopHost() {
    EWindowHost* top = this;
    // The owner chain must not form a ring, or this loop would not end.
    while (top->ownerHost_)
        top = top->ownerHost_;
    return top;
}

bool EWindowHost::OnWindowThread() const {
    // Zero means that no window thread is recorded; no real thread has that id.
    const DWORD thread = windowThread_.load(std::memory_order_relaxed);
    return thread && thread == GetCurrentThreadId();
}

int EWindowHost::Lock(DWORD milliseconds) {
    if (ownerHost_)
        return ownerHost_->Lock(milliseconds);
    const bool windowThread = OnWindowThread();
    // The old levels come back before the new one is added: suspended at depth 2, a Lock ends at
    // depth 3 with the mutex held three times.
    if (windowThread && suspended_)
        ResumeLock();
    const DWORD waited = WaitForSingleObject(mutex_, milliseconds);
    // An abandoned mutex, whose holder ended without releasing it, still passes to the waiter and
    // must be counted and released like any other.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED_0)
        return QOR_WAIT_TIMEOUT;
    if (windowThread)
        ++lockDepth_;
    return 0;
}

int EWindowHost::Unlock() {
    if (ownerHost_)
        return ownerHost_->Unlock();
    const bool windowThread = OnWindowThread();
    // The mutex is already given up, so only the count falls. From depth 2, two calls reach 0, and
    // with nothing left to take back the suspension ends.
    if (windowThread && suspended_) {
        if (lockDepth_ > 0 && --lockDepth_ == 0)
            suspended_ = false;
        return 0;
    }
    if (!ReleaseMutex(mutex_))
        return QOR_WAIT_FAILED;
    if (windowThread && lockDepth_ > 0)
        --lockDepth_;
    return 0;
}

void EWindowHost::SuspendLock() {
    if (ownerHost_)
        return ownerHost_->SuspendLock();
    if (!OnWindowThread() || suspended_)
        return;
    for (long level = 0; level < lockDepth_; ++level)
        ReleaseMutex(mutex_);
    // lockDepth_ keeps its value to tell ResumeLock how many levels to take back.
    suspended_ = true;
}

void EWindowHost::ResumeLock() {
    if (ownerHost_)
        return ownerHost_->ResumeLock();
    if (!OnWindowThread() || !suspended_)
        return;
    for (long level = 0; level < lockDepth_; ++level) {
        const DWORD waited = WaitForSingleObject(mutex_, INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED_0) {
            // Keeps the count equal to the levels really regained.
            lockDepth_ = level;
            break;
        }
    }
    suspended_ = false;
}

int EWindowHost::SetInputFilter(EInputFilter* filter) {
    Lock();
    inputFilter_ = filter;
    return Unlock();
}

EInputFilter* EWindowHost::ActiveInputFilter() {
    if (inputFilter_)
        return inputFilter_;
    return ownerHost_ ? ownerHost_->inputFilter_ : nullptr;
}

int EWindowHost::SyncTimePaint(DWORD milliseconds) {
    EWindowHost* top = TopHost();
    // Release is closed first. In the opposite order, a window thread arriving between the resets
    // would signal and run straight on, and the caller would believe it was held.
    top->paintRelease_.Reset();
    top->paintRequest_.Reset();
    return top->paintRequest_.Wait(milliseconds) == QOR_WAIT_SIGNALLED ? 0 : QOR_WAIT_TIMEOUT;
}

void EWindowHost::AsyncTimePaint() {
    TopHost()->paintRelease_.Set();
}

void EWindowHost::TakePaintTurn() {
    EWindowHost* top = TopHost();
    top->paintRequest_.Set();
    // Returns at once while the release event is set. After SyncTimePaint has reset it, the window
    // thread waits here, but no longer than the limit.
    top->paintRelease_.Wait(WindowHostPaintTurn);
}

void EWindowHost::FlushCommandQueue(bool enable) {
    Lock();
    commandQueueEnabled_ = enable;
    commands_.DeleteAll();
    commandEvent_.Reset();
    Unlock();
}

void EWindowHost::QueueCommand(const char16_t* fullID, int notification, int parameter) {
    if (ownerHost_) {
        ownerHost_->QueueCommand(fullID, notification, parameter);
        return;
    }
    auto* command = new EWndSpriteCmd;
    command->FullID = fullID ? fullID : u"";
    const char16_t* text = command->FullID.GetBuffer();
    int start = 0;
    // For "menu\file/open" start becomes 5, then 10, giving the ID "open"; without a separator it
    // stays 0.
    for (int i = 0; i < int(command->FullID.GetLength()); ++i) {
        if (text[i] == u'\\' || text[i] == u'/')
            start = i + 1;
    }
    command->ID = command->FullID.Middle(start);
    command->Notification = notification;
    command->Parameter = parameter;
    Lock();
    // The list owns the command once it is added; a negative result leaves it to be freed here.
    if (commands_.Add(command) < 0)
        delete command;
    else
        commandEvent_.Set();
    Unlock();
}

int EWindowHost::GetCommand(EWndSpriteCmd* command, DWORD milliseconds, bool remove) {
    if (commandEvent_.Wait(milliseconds) != QOR_WAIT_SIGNALLED)
        return QOR_WAIT_TIMEOUT;
    Lock();
    EWndSpriteCmd* oldest = commands_.GetAt(0);
    // Another reader may have emptied the queue between the wait and the lock.
    if (!oldest) {
        commandEvent_.Reset();
        Unlock();
        return QOR_WAIT_FAILED;
    }
    if (command) {
        command->ID = oldest->ID;
        command->FullID = oldest->FullID;
        command->Notification = oldest->Notification;
        command->Parameter = oldest->Parameter;
    }
    // Without remove the event stays set, so the next call returns the same command at once.
    if (remove) {
        commands_.DeleteAt(0);
        if (commands_.GetCount() == 0)
            commandEvent_.Reset();
    }
    Unlock();
    return 0;
}

int EWindowHost::PreFilterMessage(WindowMessageRecord* record) {
    // EWindow::WindowProc already holds the window's lock here, so the order is window lock, then
    // tree lock.
    Lock();
    EInputFilter* filter = ActiveInputFilter();
    const int consumed = filter ? filter->FilterMessage(record) : 0;
    Unlock();
    return consumed;
}
