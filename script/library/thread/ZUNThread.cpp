/*
 * Runs a script function on a worker thread with an execution context of its own, and lets scripts
 * start it, ask whether it runs, fetch its result and name an exception handler. A begin copies
 * the arguments into threadContext and starts the worker, Run executes there, and OnEndThread
 * cleans up and may free the object. Stop, Suspend and Resume steer the worker through the
 * context's state and event and suspensionCount. After a Load, CommitAllReference restores the
 * saved state and OnContextLoaded then lets the worker go on.
 */
#include "script/library/thread/ZUNThread.h"

#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/window/ZUNWindowLock.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/object/ZUNValueSupport.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNString.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>

const char16_t* const ZUNThread::g_MemberNames[] = {
    u"BeginThread", u"IsThreadRunning", u"GetThreadResult", u"SetExceptionHandler", nullptr};
ZUNStrTagArray* ZUNThread::g_MemberTable = nullptr;

namespace {

constexpr char kUnknownMember[] = "定義されていない Thread のメンバ関数への参照です";
constexpr char kInvalidMember[] = "定義されていない Thread のメンバ関数を呼び出しています";
constexpr char kSaveFailed[] = "オブジェクトのシリアル化処理が定義されていません。";
constexpr char kExceptionHeading[] = "スレッドで例外が発生しました；\n";
// A stop or suspension asked for before the worker's run has stored its first state is
// asked again at this pace until the worker takes it.
constexpr DWORD kRequestSlice = 20;

// BeginThread(procedure) with an object deriving from "ThreadProcedure", or
// BeginThread(name, arguments...) by a function's name with its arguments.
const char* BeginThread(ZUNThread& self, ZUNContextCore* context, EPtrArray* arguments) {
    // The upper bound is one more than what was passed, so only the lower one limits the call: any
    // number of arguments may follow the name.
    if (const char* error = ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT,
                                                                arguments->GetCount() + 1))
        return error;
    ZUNContext* caller = MachineOf(context);
    // The function runs with the image and environment of the attached context, so a Thread that
    // belongs to another one is moved to the caller first.
    if (self.parentContext != caller)
        self.AttachToContext(caller);
    ZUNObject* first = ZUNReference::Follow(static_cast<ZUNObject*>(arguments->GetAt(1)));
    if (first && first->typeCode == typeObject) {
        const char* message = nullptr;
        const int answer = self.BeginByObject(first, &message);
        return message ? message : PushPooledInteger(context, answer);
    }
    EWideString name;
    if (const char* error = ZUNContextCore::GetStringArgument(&name, arguments, 1, nullptr))
        return error;
    // Index 1 holds the name, so the function's own arguments begin at 2. The list only borrows
    // them; BeginFunction makes the copies.
    EPtrArray list;
    for (unsigned i = 2; i < arguments->GetCount(); ++i)
        list.Add(arguments->GetAt(i));
    return PushPooledInteger(context,
                             self.BeginByName(name.GetBuffer() ? name.GetBuffer() : u"", &list));
}

const char* IsThreadRunning(ZUNThread& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushPooledInteger(context, self.IsThreadRunning() ? -1 : 0);
}

// GetThreadResult([time-out = -1]): a copy of the function's result, or an empty Reference.
const char* GetThreadResult(ZUNThread& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t timeout = -1;
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&timeout, arguments, 1, -1))
        return error;
    ZUNObject* answer = nullptr;
    // A time-out of -1 becomes 0xFFFFFFFF as a DWORD, which is INFINITE. A worker that has already
    // ended needs no wait. If the wait isn't completed, `answer` stays null and the empty
    // Reference below is returned.
    if (!self.IsThreadRunning() || MachineOf(context)->Wait(self.GetHandle(), DWORD(timeout),
                                                            ZUN_WAIT_FOR_SIGNAL) == ZUN_WAIT_DONE) {
        ZUNObject* result = self.threadContext.result;
        if (result && result->typeCode == typeReference) {
            ZUNHeld<ZUNReference> reference = ZUNReferencePool::Allocate(context);
            if (reference)
                reference->SetReferent(ZUNReference::Follow(result), context);
            answer = reference.release();
        } else if (result) {
            answer = result->Duplicate();
        }
    }
    if (!answer)
        answer = ZUNReferencePool::Allocate(context).release();
    return context->PushResult(answer);
}

const char* SetExceptionHandler(ZUNThread& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString name;
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&name, arguments, 1, nullptr))
        return error;
    self.handlerName = name.GetBuffer() ? name.GetBuffer() : u"";
    return PushPooledInteger(context, 0);
}

constexpr ZUNLibraryHandler<ZUNThread> kHandlers[] = {&BeginThread, &IsThreadRunning,
                                                      &GetThreadResult, &SetExceptionHandler};
const auto kMembers =
    MakeClassMembers(&ZUNThread::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);

void WriteText(EStreamBuffer* out, const char* text) {
    out->Write(text, unsigned(std::strlen(text)));
}

} // namespace

// Both are per OS thread and change together. Key 0 stands for no script thread, which is why
// NextLockKey skips it.
constinit thread_local ZUNThread* t_currentScriptThread = nullptr;
constinit thread_local std::uint32_t t_currentScriptThreadKey = 0;

void SetCurrentScriptThread(ZUNThread* thread) {
    t_currentScriptThread = thread;
    t_currentScriptThreadKey = thread ? thread->lockKey : 0;
}

namespace {

// Gives keys from 1 to 0x7FFFFFFF. After the last of them the count is 0x80000000, which the mask
// turns into 0, so the loop draws again and gets 1; from then on keys repeat.
std::uint32_t NextLockKey() {
    static std::atomic<std::uint32_t> last{0};
    for (;;) {
        const std::uint32_t key = (last.fetch_add(1, std::memory_order_relaxed) + 1) & 0x7FFFFFFF;
        if (key)
            return key;
    }
}

} // namespace

ZUNObject* ZUNThread::Create(ZUNContext* context) {
    return new ZUNThread(context);
}

ZUNThread::ZUNThread(ZUNContext* parent) : lockKey(NextLockKey()) {
    if (parent)
        AttachToContext(parent);
}

ZUNThread::~ZUNThread() {
    LeaveParent();
    // Waits without a limit, since the worker uses this object's threadContext until it ends and
    // the memory must not go before that.
    if (handle_)
        Stop(INFINITE);
}

// A destroying delete runs in place of the destructor, so it can put the deletion off. On the
// worker the object is still in use by Run, so only the flag is set and OnEndThread frees it
// later. Elsewhere the destructor and the memory are both handled here.
void ZUNThread::operator delete(ZUNThread* thread, std::destroying_delete_t) {
    // The worker is running exactly when its own thread asks.
    if (thread->OnWorker()) {
        thread->freeWhenEnded_ = true;
        return;
    }
    thread->~ZUNThread();
    QORObject::operator delete(thread);
}

bool ZUNThread::OnWorker() const {
    return t_currentScriptThread == this;
}

void ZUNThread::AttachToContext(ZUNContext* context) {
    context->AttachThreadContext(this);
    threadContext.environment = context->environment;
    threadContext.Initialize(context->image, false);
}

int ZUNThread::BeginByName(const char16_t* name, EPtrArray* list) {
    ZUNExecutionImage* image = threadContext.image;
    const ZUNFunctionLocation* function = image ? image->FindFunction(name) : nullptr;
    if (!function || IsThreadRunning())
        return 1;
    // A procedure object left from an earlier BeginByObject would otherwise be asked to handle
    // this run's exception in ReportFailure.
    procedure.SetReferent(nullptr, nullptr);
    return BeginFunction(function->address, list);
}

namespace {

constexpr char16_t kProcedureType[] = u"ThreadProcedure";

// A Reference to the object a member function is bound to, with the function's view of it,
// as a call's `this`.
ZUNReference* BoundThis(const ZUNFunctionReference& record) {
    auto* self = new ZUNReference;
    self->SetReferent(record.cast.object, nullptr, record.cast.variableBase,
                      record.cast.variableCount, record.cast.functionBase);
    return self;
}

} // namespace

int ZUNThread::BeginByObject(ZUNObject* object, const char** message) {
    *message = nullptr;
    if (!threadContext.image || !object || IsThreadRunning())
        return 1;
    ZUNCastReference cast{};
    if (object->GetCastReference(&cast, kProcedureType) || !cast.object)
        return 1;
    // Function 0 of the ThreadProcedure part is what the worker runs. Adding functionBase gives
    // the object's own numbering: with a base of 4 the call asks for function 4.
    ZUNFunctionReference record{};
    if (const char* error =
            cast.object->GetFunctionReference(&threadContext, &record, 0 + cast.functionBase)) {
        *message = error;
        return 1;
    }
    if (record.kind != functionScript || !record.cast.object)
        return 1;
    procedure.SetReferent(cast.object, nullptr, cast.variableBase, cast.variableCount,
                          cast.functionBase);
    std::unique_ptr<ZUNReference> self(BoundThis(record));
    EPtrArray list;
    list.Add(self.get());
    return BeginFunction(std::uint32_t(record.function), &list);
}

int ZUNThread::BeginFunction(std::uint32_t address, EPtrArray* list) {
    if (IsThreadRunning())
        return 1;
    // Closes the handle left by the last run. That run is over by the test above, so no worker is
    // using the stack and arguments cleared next.
    QORThread::Close();
    threadContext.stack.DeleteAll();
    threadContext.arguments.elements.DeleteAll();
    for (unsigned i = 0; list && i < list->GetCount(); ++i) {
        auto* argument = static_cast<ZUNObject*>(list->GetAt(i));
        ZUNObject* copy = nullptr;
        if (argument && argument->typeCode == typeReference) {
            // The same referent seen the same way: a `this` keeps its part's view.
            auto* given = static_cast<ZUNReference*>(argument);
            auto* reference = new ZUNReference;
            reference->SetReferent(given->referent, nullptr, given->offset, given->length,
                                   given->functionBase);
            copy = reference;
        } else if (argument)
            copy = argument->Duplicate();
        // Once added, the copy belongs to the argument array; a negative answer means it was not
        // taken and has to be freed here.
        if (copy && threadContext.arguments.elements.Add(copy) < 0)
            delete copy;
    }
    entry_ = address;
    // Suspensions counted before the start still hold, so the worker then begins paused and waits
    // for the last Resume.
    threadContext.state = suspensionCount ? ZUN_STATE_PAUSING : ZUN_STATE_RUNNING;
    // A worker that frees its Thread waits until the start has stored the handle.
    QORScopedLock guard(beginLock_);
    return EKMWThread::Begin();
}

unsigned ZUNThread::Run() {
    // Comes first because OnWorker, and with it delete, Stop, Suspend and Resume, recognises the
    // worker by this thread-local.
    SetCurrentScriptThread(this);
    SetCurrentContext(&threadContext);
    // A fresh run enters at entry_. After OnContextLoaded the loaded position is kept, and the
    // flag is cleared so that the next run starts fresh again.
    if (!continueLoaded_) {
        threadContext.position = entry_;
        threadContext.FlagCurrentFrame();
    }
    continueLoaded_ = false;
    // The state is read here and stored again inside Execute. If Stop writes STOPPED in between,
    // the RUNNING read before goes over it, which is why Stop and Suspend repeat their request.
    const char* failure = threadContext.Execute(threadContext.state.load());
    if (failure)
        ReportFailure(failure);
    suspensionCount = 0;
    threadContext.Reset(false);
    ZUNWindowLock::FreeThreadLockRecords();
    return 0;
}

// A procedure's member function 1, else the handler named by SetExceptionHandler, gets the
// text; the debugger output always does.
void ZUNThread::ReportFailure(const char* message) {
    // Copied at once, since the Reset and CallFunction calls below reuse the context that produced
    // the message.
    const EString text(message);
    ZUNExecutionImage* image = threadContext.image;
    ZUNFunctionReference record{};
    if (procedure.referent) {
        // A null answer means the function was found. If the procedure has no script function
        // there, the named handler is not tried instead: it serves only runs without a procedure.
        if (!procedure.GetFunctionReference(&threadContext, &record, 1) &&
            record.kind == functionScript && record.cast.object) {
            threadContext.Reset(false);
            std::unique_ptr<ZUNReference> self(BoundThis(record));
            ZUNString argument(EWideString(text.GetBuffer()).GetBuffer());
            EPtrArray list;
            list.Add(self.get());
            list.Add(&argument);
            threadContext.CallFunction(std::uint32_t(record.function), &list);
        }
    }
    const ZUNFunctionLocation* handler = !procedure.referent && handlerName.GetLength() && image
                                             ? image->FindFunction(handlerName.GetBuffer())
                                             : nullptr;
    if (handler) {
        threadContext.Reset(false);
        EPtrArray list;
        ZUNString argument(EWideString(text.GetBuffer()).GetBuffer());
        list.Add(&argument);
        threadContext.CallFunction(handler->address, &list);
    }
    EString debug = kExceptionHeading;
    debug += text.GetBuffer();
    debug += "\n\n";
    OutputDebugStringA(debug.GetBuffer());
}

void ZUNThread::OnEndThread() {
    EKMWThread::OnEndThread();
    SetCurrentScriptThread(nullptr);
    SetCurrentContext(nullptr);
    // Set by a delete made on the worker. Taking and releasing beginLock_ waits until the starting
    // thread has left Begin, and the lock is let go before the destructor destroys it. With the
    // handle closed, the destructor doesn't call Stop and wait for its own thread.
    if (freeWhenEnded_) {
        { QORScopedLock guard(beginLock_); }
        // Nothing is left to stop: the worker is this thread, at its end.
        QORThread::Close();
        this->~ZUNThread();
        QORObject::operator delete(this);
    }
}

// A wait of 0 only asks: WAIT_TIMEOUT means the handle is not signalled yet, so the thread is
// still alive.
bool ZUNThread::IsThreadRunning() {
    return handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

// Answers 0 once the worker has ended or if there was none. After ZUN_THREAD_ON_WORKER or
// ZUN_WAIT_TIMED_OUT the worker is still running, with the stop requested.
int ZUNThread::Stop(DWORD milliseconds) {
    if (!handle_)
        return 0;
    threadContext.SetState(ZUN_STATE_STOPPED);
    threadContext.SetEvent();
    if (OnWorker())
        return ZUN_THREAD_ON_WORKER;
    const DWORD start = timeGetTime();
    // The limit is checked after each slice of 20 ms, so Stop(50) gives up after about 60 ms.
    // Subtracting DWORDs stays right when timeGetTime wraps: from 0xFFFFFFF0 to 0x10 gives 0x20,
    // or 32 ms.
    while (WaitForSingleObject(handle_, kRequestSlice) == WAIT_TIMEOUT) {
        if (milliseconds != INFINITE && timeGetTime() - start >= milliseconds)
            return ZUN_WAIT_TIMED_OUT;
        // A run that had not stored its first state yet overwrote the stop.
        if (threadContext.state.load() != ZUN_STATE_STOPPED) {
            threadContext.SetState(ZUN_STATE_STOPPED);
            threadContext.SetEvent();
        }
    }
    QORThread::Close();
    return 0;
}

int ZUNThread::Suspend(DWORD milliseconds) {
    // fetch_add gives the old count, so only the step from 0 to 1 asks the worker to pause. A
    // nested call returns at once and doesn't wait for the pause to be reached.
    if (suspensionCount.fetch_add(1) != 0)
        return 0;
    threadContext.SetState(ZUN_STATE_PAUSING);
    if (OnWorker())
        return ZUN_THREAD_ON_WORKER;
    threadContext.SetEvent();
    const DWORD start = timeGetTime();
    for (;;) {
        DWORD slice = kRequestSlice;
        if (milliseconds != INFINITE) {
            const DWORD elapsed = timeGetTime() - start;
            // The suspension stays counted after a time-out, so it still needs its own Resume.
            if (elapsed >= milliseconds)
                return ZUN_WAIT_TIMED_OUT;
            slice = std::min(slice, milliseconds - elapsed);
        }
        if (!IsThreadRunning() || threadContext.WaitForStop(slice) == ZUN_WAIT_DONE)
            break;
        // The exchange replaces RUNNING alone, so a stop requested meanwhile is left in place. The
        // count is looked at first because a Resume may already have ended the suspension.
        std::int32_t running = ZUN_STATE_RUNNING;
        if (suspensionCount.load() > 0 &&
            threadContext.state.compare_exchange_strong(running, ZUN_STATE_PAUSING))
            threadContext.SetEvent();
    }
    threadContext.ResetEvent();
    return 0;
}

int ZUNThread::Resume() {
    // A Resume without a Suspend does nothing, so the count isn't taken below 0 here. A failed
    // exchange reloads `count` and tries again. From 2 to 1 the worker stays paused; only 1 to 0
    // goes on.
    std::int32_t count = suspensionCount.load();
    do {
        if (count <= 0)
            return 0;
    } while (!suspensionCount.compare_exchange_weak(count, count - 1));
    if (count - 1 > 0)
        return 0;
    threadContext.ResetEvent();
    // The exchange succeeds only from PAUSING, so a worker that has been told to stop isn't set
    // running again.
    std::int32_t pausing = ZUN_STATE_PAUSING;
    if (threadContext.state.compare_exchange_strong(pausing, ZUN_STATE_RUNNING))
        threadContext.SetState(ZUN_STATE_RUNNING);
    return OnWorker() ? ZUN_THREAD_ON_WORKER : 0;
}

// Assignment, unary and binary operators and comparison are all refused: each of these four
// answers a fixed error text and leaves the operands alone.
const char* ZUNThread::Move(ZUNContextCore*, ZUNObject*) {
    return "定義されていない Thread への代入です";
}

const char* ZUNThread::UnaryOperate(ZUNContextCore*, int) {
    return "定義されていない Thread の単項演算子です";
}

const char* ZUNThread::Operate(ZUNContextCore*, int, ZUNObject*) {
    return "定義されていない Thread の演算子です";
}

const char* ZUNThread::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return "定義されていない Thread の比較です";
}

const char* ZUNThread::GetElementIndexByName(int* index, const char16_t* name) {
    if (name && WideStringCompare(name, u"stack") == 0) {
        *index = 0;
        return nullptr;
    }
    return "定義されていないメンバへの参照です";
}

const char* ZUNThread::GetElementIndex(int* index, int subscript) {
    *index = subscript;
    return nullptr;
}

ZUNObject* ZUNThread::GetElementAt(int index) {
    if (index == 0)
        return &threadContext.stack;
    return index == -1 ? &procedure : nullptr;
}

const char* ZUNThread::QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) {
    return kMembers.Query(function, name);
}

const char* ZUNThread::CallMemberFunction(ZUNContextCore* context, int function,
                                          EPtrArray* arguments) {
    return kMembers.Call(*this, context, function, arguments);
}

// The three children are members of the Thread, so each gets it as parent. The indexes -1 for the
// procedure and 0 for the stack are the ones GetElementAt answers to.
void ZUNThread::RelinkChildren() {
    procedure.parent = this;
    procedure.indexInParent = -1;
    threadContext.stack.parent = this;
    threadContext.stack.indexInParent = 0;
    threadContext.arguments.parent = this;
    threadContext.arguments.indexInParent = 1;
    procedure.RelinkChildren();
    threadContext.stack.RelinkChildren();
    threadContext.arguments.RelinkChildren();
}

void ZUNThread::ReleaseAllReference(ZUNContextCore* context) {
    procedure.ReleaseAllReference(context);
    threadContext.stack.ReleaseAllReference(context);
    threadContext.arguments.ReleaseAllReference(context);
}

const char* ZUNThread::CommitAllReference(ZUNContextCore* context) {
    for (ZUNObject* child :
         {static_cast<ZUNObject*>(&procedure), static_cast<ZUNObject*>(&threadContext.stack),
          static_cast<ZUNObject*>(&threadContext.arguments)})
        if (const char* message = child->CommitAllReference(context))
            return message;
    threadContext.ResetEvent();
    // Comes last: an error from a child returns before it, so the saved state is set only when all
    // three have committed their references.
    threadContext.state = savedState_;
    return nullptr;
}

// Writes state, suspension count, name length, name, procedure, context record, stack and
// arguments. Load reads in this order, so a change to one needs the same change in the other.
const char* ZUNThread::Save(QORFileObject* file, ZUNContextCore* context) {
    const std::uint32_t length = std::uint32_t(handlerName.GetLength());
    if (!WriteWord32(file, std::uint32_t(threadContext.state.load())) ||
        !WriteWord32(file, std::uint32_t(suspensionCount.load())) || !WriteWord32(file, length))
        return kSaveFailed;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint16_t unit = handlerName.GetBuffer()[i];
        // Low byte first, whatever the machine: 0x30B9 is written as B9 30, and Load joins the two
        // the same way.
        const unsigned char bytes[2] = {std::uint8_t(unit), std::uint8_t(unit >> 8)};
        if (file->Write(bytes, 2) != 2)
            return kSaveFailed;
    }
    if (const char* message = procedure.Save(file, context))
        return message;
    if (const char* message = threadContext.WriteContextRecord(file))
        return message;
    if (const char* message = threadContext.stack.Save(file, context))
        return message;
    return threadContext.arguments.Save(file, context);
}

// The record is outside input: a name longer than what is left of the file, or negative,
// fails before anything is allocated for it, and the Thread stays stopped.
const char* ZUNThread::Load(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    if (IsThreadRunning())
        return failed;
    std::uint32_t state = 0, count = 0, length = 0;
    if (!ReadWord32(file, &state) || !ReadWord32(file, &count) || !ReadWord32(file, &length))
        return failed;
    // A position past the end counts as nothing left. The length is widened before doubling so it
    // can't wrap: 10 units with 19 bytes left need 20 and fail.
    const std::uint64_t length64 = file->GetLargeLength(), at = file->GetLargePosition();
    const std::uint64_t left = at <= length64 ? length64 - at : 0;
    if (std::int32_t(length) < 0 || std::uint64_t(length) * 2 > left)
        return failed;
    std::u16string name(length, u'\0');
    for (std::uint32_t i = 0; i < length; ++i) {
        unsigned char bytes[2];
        if (file->Read(bytes, 2) != 2)
            return failed;
        name[i] = char16_t(bytes[0] | bytes[1] << 8);
    }
    if (const char* message = procedure.Load(file, context))
        return message;
    if (const char* message = threadContext.ReadContextRecord(file))
        return message;
    if (const char* message = threadContext.stack.Load(file, context))
        return message;
    threadContext.stack.UpdateFrameBase();
    if (const char* message = threadContext.arguments.Load(file, context))
        return message;
    // Taken over only after every part has loaded, so an earlier failure leaves the handler name,
    // the count and the saved state as they were.
    handlerName = name.c_str();
    suspensionCount = std::int32_t(count) < 0 ? 0 : std::int32_t(count);
    // The comparison is unsigned, so a negative state, like one above ZUN_STATE_SUSPENDED, becomes
    // STOPPED and nothing is restarted for it.
    savedState_ =
        state <= std::uint32_t(ZUN_STATE_SUSPENDED) ? std::int32_t(state) : ZUN_STATE_STOPPED;
    restart_ = true;
    return nullptr;
}

// A worker that ran at the save goes on from where its context was saved. It starts running
// with no suspension left: the suspensions saved with it belong to a context that is gone,
// so nobody would resume them, and a start paused then resumed could lose the resumption
// to the run storing its first state.
void ZUNThread::OnContextLoaded() {
    if (!restart_ || savedState_ == ZUN_STATE_STOPPED)
        return;
    restart_ = false;
    if (IsThreadRunning()) {
        Resume();
        return;
    }
    QORThread::Close();
    suspensionCount = 0;
    threadContext.state = ZUN_STATE_RUNNING;
    // Set before Begin, as the new thread may reach Run's test at once. It is cleared if the start
    // fails, or a later BeginFunction would skip its entry address.
    continueLoaded_ = true;
    QORScopedLock guard(beginLock_);
    if (EKMWThread::Begin() != 0)
        continueLoaded_ = false;
}

// Only a running Thread shows its stack: at depth 1 the word follows two tabs and the contents are
// dumped at depth 3.
const char* ZUNThread::DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) {
    if (!IsThreadRunning()) {
        WriteText(out, "停止");
        return nullptr;
    }
    WriteText(out, "実行中");
    for (int i = 0; i < depth; ++i)
        WriteText(out, "\t");
    WriteText(out, "\tstack ");
    return threadContext.stack.DumpObject(out, depth + 2, context);
}
