// Synchronisation of script threads: the ThreadEvent, a manual-reset event whose waits the
// waiting context can interrupt, and the ThreadMutex over it, a recursive lock owned by a
// script Thread's worker (every other thread shares one null owner). The event is set while
// the mutex is free.
#pragma once

#include "host/kernel.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/values/ZUNReference.h"

#include <atomic>
#include <cstdint>

class ZUNContext;
class ZUNStrTagArray;

class ZUNThreadEvent : public ZUNObject {
public:
    ZUNThreadEvent() = default;
    ~ZUNThreadEvent() override;

    QOR_DECLARE_CLASS(ZUNThreadEvent, ZUNObject)

    static ZUNObject* Create(ZUNContext* context);
    // One name list serves both classes; each class has its own table of it.
    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];

    const char16_t* GetTypeName() const override { return u"ThreadEvent"; }
    ZUNObject* Duplicate() override { return new ZUNThreadEvent; }
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;

    // 0, or 1 when it exists already or cannot be made.
    virtual int CreateEvent(bool set, ZUNContextCore* context);
    virtual int DeleteEvent(ZUNContextCore* context);
    virtual int SetEvent(ZUNContextCore* context);
    virtual int ResetEvent(ZUNContextCore* context);
    // The context's interruptible wait: ZUN_WAIT_DONE, _INTERRUPTED, _TIMED_OUT or _FAILED.
    virtual int WaitEvent(DWORD milliseconds, ZUNContext* context);

    // -1 not made, 0 reset, 1 set; a ThreadMutex's recursion count.
    std::atomic<std::int32_t> value{-1};

protected:
    HANDLE event_ = nullptr;
};

class ZUNThreadMutex : public ZUNThreadEvent {
public:
    ZUNThreadMutex() = default;
    ~ZUNThreadMutex() override;

    QOR_DECLARE_CLASS(ZUNThreadMutex, ZUNThreadEvent)

    static ZUNObject* Create(ZUNContext* context);
    static ZUNStrTagArray* g_MemberTable;

    const char16_t* GetTypeName() const override { return u"ThreadMutex"; }
    ZUNObject* CastToType(const char16_t* typeName) override;
    ZUNObject* Duplicate() override { return new ZUNThreadMutex; }
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;

    int CreateEvent(bool owned, ZUNContextCore* context) override;
    int DeleteEvent(ZUNContextCore* context) override;
    int SetEvent(ZUNContextCore*) override { return 0; }
    // Unlock: one level less for the owner; anyone else changes nothing.
    int ResetEvent(ZUNContextCore* context) override;
    // Lock: 0 taken, ZUN_WAIT_INTERRUPTED, ZUN_WAIT_TIMED_OUT.
    int WaitEvent(DWORD milliseconds, ZUNContext* context) override;

    // The Thread whose worker holds the lock; empty when free or held by the null owner.
    ZUNReference owner;

private:
    bool CallerOwns() const;
    // Under the script engine lock.
    void Take(ZUNContextCore* context);
    void SetOwner(ZUNObject* thread, ZUNContextCore* context);
    // Callers waiting on the event, under the script engine lock. The event is kept set
    // exactly while the mutex is free only when someone waits: a lock and unlock that
    // nobody waits for leave the kernel event alone.
    std::int32_t waiters_ = 0;
};
