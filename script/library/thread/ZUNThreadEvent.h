// Synchronisation of script threads: the ThreadEvent, a manual-reset event whose waits the
// waiting context can interrupt, and the ThreadMutex over it, a recursive lock owned by a
// script Thread (every thread that is no script Thread's worker shares one null owner). The
// mutex's holder takes and releases without a lock, and without a kernel call while nobody
// waits; a release wakes one waiter.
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

    // -1 not made, 0 reset, 1 set; a ThreadMutex's recursion count (the Value member).
    virtual std::int32_t GetValue() const { return value.load(); }

    // The event's state; a ThreadMutex keeps its count in its lock word instead.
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

    std::int32_t GetValue() const override;

    // The Thread that holds the lock (while free, the one that held it last); empty for the
    // null owner. A saved free mutex has none.
    ZUNReference owner;

private:
    // The lock word: the count (-1 not made) in the low half, the holder's key above it
    // (GetCurrentScriptThreadKey, 0 the null owner) and a mark that somebody may sleep on the
    // wake event in the top bit. The owner's re-entry, its release and a take by the last
    // holder change only the count, without the script engine lock, whoever waits. The key
    // and the owner reference change together under that lock, so the reference always names
    // the key's Thread; a free mutex keeps its last holder's key, so that holder takes it
    // again at once.
    //
    // Waiting is that of a futex: a waiter sets the mark and sleeps on the automatic-reset
    // wake event; the release that frees a marked word clears the mark and sets the event,
    // which wakes one sleeper. A waiter that has slept takes with the mark set, as others
    // may still sleep; one that finds the mutex held again sets it again before it sleeps.
    static constexpr std::uint64_t kWaited = std::uint64_t(1) << 63;
    static std::int32_t CountOf(std::uint64_t word) { return std::int32_t(std::uint32_t(word)); }
    static std::uint32_t KeyOf(std::uint64_t word) {
        return std::uint32_t(word >> 32) & 0x7FFFFFFF;
    }
    static std::uint64_t Word(std::int32_t count, std::uint32_t key, std::uint64_t waited) {
        return std::uint64_t(std::uint32_t(count)) | std::uint64_t(key) << 32 | waited;
    }
    // The word one level lower; the last level clears the mark.
    static std::uint64_t Released(std::uint64_t word) {
        return CountOf(word) == 1 ? (word - 1) & ~kWaited : word - 1;
    }
    // Under the script engine lock: the word with the key of a holder whose Thread has gone
    // (its owner reference was detached) turned to the null owner's.
    std::uint64_t LoadClaimed();
    // Under the script engine lock: takes the free mutex described by `word`, with the mark
    // when `marked`; false when the word changed meanwhile.
    bool TakeFree(std::uint64_t word, bool marked, ZUNContextCore* context);
    // The roads through the script engine lock, kept out of the inline ones.
    [[gnu::noinline]] int WaitLocked(std::uint32_t key, DWORD milliseconds, ZUNContext* context);
    [[gnu::noinline]] int ReleaseLocked(std::uint32_t key, ZUNContextCore* context);
    // Wakes one sleeper after a release that cleared the mark.
    void WakeOne();
    bool StoreAlone(std::uint64_t word);
    void SetOwner(ZUNObject* thread, ZUNContextCore* context);
    // Sets the word for a made or deleted mutex, keeping the mark; under the lock.
    void Reinitialize(std::int32_t count, ZUNContextCore* context);
    // Makes the wake event, or closes it; under the lock.
    bool OpenWake();
    void CloseWake();
    std::atomic<std::uint64_t> word_{Word(-1, 0, 0)};
    // The automatic-reset event the sleepers wait on; read without the lock by releases.
    std::atomic<HANDLE> wake_{nullptr};
};
