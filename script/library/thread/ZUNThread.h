// The script Thread: one script function run on a worker of its own, in a context of its
// own that shares the image and the environment of the context that started it. The parent
// lists its Threads so that it can suspend them while it saves or loads.
#pragma once

#include "runtime/EKMWThread.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/EWideString.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/values/ZUNReference.h"

#include <atomic>
#include <cstdint>
#include <new>

class ZUNStrTagArray;

// What Stop, Suspend and Resume answer when called on the worker itself.
constexpr int ZUN_THREAD_ON_WORKER = 5;

class ZUNThread : public ZUNObject, public EKMWThread, public ZUNThreadContext {
public:
    // Attached to the context when one is given.
    explicit ZUNThread(ZUNContext* parent = nullptr);
    // Stops a running worker (no time limit) after leaving the parent's list.
    ~ZUNThread() override;

    QOR_DECLARE_CLASS_OF_TWO(ZUNThread, ZUNObject, EKMWThread)

    // The class factory's constructor: a Thread attached to the creating context.
    static ZUNObject* Create(ZUNContext* context);
    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];

    // A Thread deleted on its own worker (its script dropped the last reference) cannot be
    // destroyed under the context that runs it: it is marked, and the worker frees it once
    // its function has returned.
    static void operator delete(ZUNThread* thread, std::destroying_delete_t);

    const char16_t* GetTypeName() const override { return u"Thread"; }
    ZUNObject* Duplicate() override { return new ZUNThread; }
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    const char* GetElementIndex(int* index, int subscript) override;
    ZUNObject* GetElementAt(int index) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    // The run state, suspension count and handler name, the procedure reference, and the
    // thread context's record, stack and arguments. A loaded Thread whose worker ran at the
    // save starts again where it was once the parent's load has succeeded.
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;

    void AttachToContext(ZUNContext* context);
    // 0 started; 1 running already or not started. The arguments are copied.
    int BeginFunction(std::uint32_t address, EPtrArray* list);
    int BeginByName(const char16_t* name, EPtrArray* list);
    // Runs member function 0 of the object's "ThreadProcedure" part with the object as its
    // `this`; member function 1 of that part receives the text of an uncaught exception.
    // 1 when the object has no such part; the fetch's message goes to *message.
    int BeginByObject(ZUNObject* object, const char** message);
    // 0, ZUN_WAIT_TIMED_OUT, or ZUN_THREAD_ON_WORKER.
    int Stop(DWORD milliseconds);
    int Suspend(DWORD milliseconds);
    int Resume();

    bool IsThreadRunning() override;
    void SuspendThread() override { Suspend(INFINITE); }
    void ResumeThread() override { Resume(); }
    void OnContextLoaded() override;

    // Names the Thread to the mutexes it holds: never 0 (the null owner's), never reused while
    // the process runs short of 2^31 Threads.
    const std::uint32_t lockKey;

    ZUNContext threadContext;
    EWideString handlerName;
    ZUNReference procedure;
    std::atomic<std::int32_t> suspensionCount{0};

protected:
    unsigned Run() override;
    void OnEndThread() override;

private:
    bool OnWorker() const;
    void ReportFailure(const char* message);
    std::uint32_t entry_ = 0;
    // Set by Load, taken by OnContextLoaded; the run state the record held.
    bool restart_ = false;
    std::int32_t savedState_ = ZUN_STATE_STOPPED;
    // The next run goes on from the loaded position instead of entering the function.
    bool continueLoaded_ = false;
    std::atomic<bool> freeWhenEnded_{false};
    QORCriticalSection beginLock_;
};

// The Thread whose worker calls, as a script object; null on any other thread. A worker
// sets its Thread as it starts and clears it as it ends.
// Read inline: a mutex asks it on every lock and unlock.
extern constinit thread_local ZUNThread* t_currentScriptThread;
extern constinit thread_local std::uint32_t t_currentScriptThreadKey;
inline ZUNObject* GetCurrentScriptThreadObject() {
    return t_currentScriptThread;
}
// The lockKey of that Thread; 0 on any other thread.
inline std::uint32_t GetCurrentScriptThreadKey() {
    return t_currentScriptThreadKey;
}
void SetCurrentScriptThread(ZUNThread* thread);
