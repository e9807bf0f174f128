#include "script/library/window/ZUNWindowLock.h"

#include "runtime/QORCriticalSection.h"
#include "runtime/QORSyncObject.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "sprite/EWindowSpriteInterface.h"

#include <algorithm>
#include <vector>

namespace {

// The list of script windows; guarded by the script engine lock.
ZUNWindowLock* g_FirstWindow = nullptr;
ZUNWindowLock* g_LastWindow = nullptr;

// The window whose own thread this is; null on other threads.
thread_local ZUNWindowLock* t_threadWindow = nullptr;
// How long a window's thread waits for the first window's lock before it looks again
// whether to give up.
constexpr DWORD kFirstLockSlice = 20;

// The script engine lock for one scope.
class EngineLock {
public:
    EngineLock() { GetScriptEngineLock().Lock(); }
    ~EngineLock() { GetScriptEngineLock().Unlock(); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
};

} // namespace

ZUNWindowLock::~ZUNWindowLock() {
    RemoveFromWindowList();
    Close();
}

bool ZUNWindowLock::Open(EWindowSpriteInterface* host) {
    EngineLock engine;
    host_ = host;
    if (slot_.load() == TLS_OUT_OF_INDEXES)
        slot_.store(TlsAlloc());
    return slot_.load() != TLS_OUT_OF_INDEXES;
}

void ZUNWindowLock::Close() {
    EngineLock engine;
    host_ = nullptr;
    const DWORD slot = slot_.exchange(TLS_OUT_OF_INDEXES);
    // A freed slot reads as empty on every thread, so no thread finds a freed record.
    if (slot != TLS_OUT_OF_INDEXES)
        TlsFree(slot);
    FreeRecords();
}

void ZUNWindowLock::FreeRecords() {
    while (Record* record = records_) {
        records_ = record->next;
        delete record;
    }
}

void ZUNWindowLock::AddToWindowList() {
    EngineLock engine;
    RemoveFromWindowList();
    previous_ = g_LastWindow;
    next_ = nullptr;
    if (g_LastWindow)
        g_LastWindow->next_ = this;
    else
        g_FirstWindow = this;
    g_LastWindow = this;
}

void ZUNWindowLock::RemoveFromWindowList() {
    EngineLock engine;
    ZUNWindowLock* listed = g_FirstWindow;
    while (listed && listed != this)
        listed = listed->next_;
    if (!listed)
        return;
    (previous_ ? previous_->next_ : g_FirstWindow) = next_;
    (next_ ? next_->previous_ : g_LastWindow) = previous_;
    previous_ = next_ = nullptr;
}

ZUNWindowLock::Record* ZUNWindowLock::ThreadRecord() const {
    const DWORD slot = slot_.load();
    return slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<Record*>(TlsGetValue(slot));
}

ZUNWindowLock::Record* ZUNWindowLock::NewThreadRecord() {
    EngineLock engine;
    const DWORD slot = slot_.load();
    if (slot == TLS_OUT_OF_INDEXES)
        return nullptr;
    auto* record = new Record{0, 0, records_};
    records_ = record;
    TlsSetValue(slot, record);
    return record;
}

int ZUNWindowLock::LockHost(EWindowSpriteInterface* host, DWORD timeout) {
    ZUNWindowLock* own = t_threadWindow;
    EWindowSpriteInterface* ownHost = own ? own->host_ : nullptr;
    // Its own window's lock (its parent's for a window on the parent's thread) a window's
    // thread waits for as asked.
    if (ownHost && ownHost->TopHost() == host->TopHost())
        return host->Lock(timeout);
    if (host->Lock(0) == 0)
        return 0;
    if (timeout == 0 || GetFirstScriptWindow() != this)
        return host->Lock(timeout);
    if (!ownHost)
        return LockFirstSettingAsideOthers(host, timeout);
    // The window's thread holds its own host's lock while it handles a message; other
    // threads take the first window's lock before that one. The hold is set aside while
    // this thread waits, and taken back after the first window's lock.
    ownHost->SuspendLock();
    const DWORD start = GetTickCount();
    int locked = QOR_WAIT_TIMEOUT;
    for (;;) {
        if (own->closerHoldsFirst_.load())
            break;
        const DWORD spent = GetTickCount() - start;
        if (timeout != INFINITE && spent >= timeout)
            break;
        const DWORD slice =
            timeout == INFINITE ? kFirstLockSlice : std::min(kFirstLockSlice, timeout - spent);
        if ((locked = host->Lock(slice)) == 0)
            break;
    }
    ownHost->ResumeLock();
    return locked;
}

int ZUNWindowLock::LockFirstSettingAsideOthers(EWindowSpriteInterface* host, DWORD timeout) {
    // A script thread holding other windows' locks (a Window's Lock, then a tree change)
    // sets them aside while it waits for the first window's, so that a window's thread that
    // has the first can take its own back, and takes them back after.
    struct Held {
        ZUNWindowLock* window;
        Holds holds;
    };
    std::vector<Held> held;
    {
        EngineLock engine;
        for (ZUNWindowLock* window = g_FirstWindow; window; window = window->next_)
            if (window != this && window->IsLockedByCurrentThread())
                held.push_back(Held{window, {}});
    }
    for (Held& other : held)
        other.holds = other.window->SetAsideThreadLocks();
    const int locked = host->Lock(timeout);
    for (const Held& other : held)
        other.window->TakeBackThreadLocks(other.holds);
    return locked;
}

int ZUNWindowLock::LockWindow(DWORD timeout) {
    EWindowSpriteInterface* host = host_;
    if (!host)
        return 0;
    if (const int locked = LockHost(host, timeout))
        return locked;
    Record* record = ThreadRecord();
    if (!record)
        record = NewThreadRecord();
    if (record)
        ++record->lockCount;
    return 0;
}

int ZUNWindowLock::UnlockWindow() {
    if (!host_)
        return 1;
    if (Record* record = ThreadRecord(); record && record->lockCount > 0)
        --record->lockCount;
    return host_->Unlock();
}

int ZUNWindowLock::LockWindowNested() {
    if (Record* record = ThreadRecord(); record && record->lockCount > 0) {
        ++record->nestedCount;
        return 0;
    }
    return LockWindow(INFINITE);
}

int ZUNWindowLock::UnlockWindowNested() {
    if (Record* record = ThreadRecord(); record && record->nestedCount > 0) {
        --record->nestedCount;
        return 0;
    }
    return UnlockWindow();
}

bool ZUNWindowLock::IsLockedByCurrentThread() const {
    const Record* record = ThreadRecord();
    return record && (record->lockCount > 0 || record->nestedCount > 0);
}

ZUNWindowLock::Holds ZUNWindowLock::SetAsideThreadLocks() {
    Record* record = ThreadRecord();
    if (!host_ || !record)
        return {};
    const Holds holds{record->lockCount, record->nestedCount};
    record->lockCount = record->nestedCount = 0;
    for (std::uint32_t i = 0; i < holds.lockCount; ++i)
        host_->Unlock();
    return holds;
}

void ZUNWindowLock::TakeBackThreadLocks(const Holds& holds) {
    Record* record = ThreadRecord();
    if (!host_ || !record || (holds.lockCount == 0 && holds.nestedCount == 0))
        return;
    for (std::uint32_t i = 0; i < holds.lockCount; ++i)
        host_->Lock(INFINITE);
    record->lockCount += holds.lockCount;
    record->nestedCount += holds.nestedCount;
}

void ZUNWindowLock::FreeThreadLockRecord() {
    EngineLock engine;
    Record* own = ThreadRecord();
    if (!own)
        return;
    for (Record** link = &records_; *link; link = &(*link)->next) {
        if (*link == own) {
            *link = own->next;
            break;
        }
    }
    TlsSetValue(slot_.load(), nullptr);
    delete own;
}

void ZUNWindowLock::FreeThreadLockRecords() {
    EngineLock engine;
    for (ZUNWindowLock* window = g_FirstWindow; window; window = window->next_)
        window->FreeThreadLockRecord();
}

void ZUNWindowLock::SetThreadWindow(ZUNWindowLock* window) {
    t_threadWindow = window;
}

bool ZUNWindowLock::IsThreadWindowClosing() {
    return t_threadWindow && t_threadWindow->closerHoldsFirst_.load();
}

ZUNWindowLock* GetFirstScriptWindow() {
    EngineLock engine;
    return g_FirstWindow;
}

int LockFirstScriptWindow(DWORD timeout) {
    ZUNWindowLock* first = GetFirstScriptWindow();
    return first ? first->LockWindow(timeout) : QOR_WAIT_TIMEOUT;
}

int UnlockFirstScriptWindow() {
    ZUNWindowLock* first = GetFirstScriptWindow();
    return first ? first->UnlockWindow() : 0;
}

ZUNFirstWindowNestedLock::ZUNFirstWindowNestedLock() : window_(GetFirstScriptWindow()) {
    if (window_ && window_->LockWindowNested() != 0)
        window_ = nullptr;
}

ZUNFirstWindowNestedLock::~ZUNFirstWindowNestedLock() {
    if (window_)
        window_->UnlockWindowNested();
}
