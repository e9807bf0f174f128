#include "script/library/thread/ZUNThreadEvent.h"

#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/thread/ZUNThread.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/object/ZUNValueSupport.h"
#include "script/runtime/values/ZUNInteger.h"

#include <cstring>

const char16_t* const ZUNThreadEvent::g_MemberNames[] = {u"Create", u"Delete", u"Wait", u"Set",
                                                         u"Reset",  u"Value",  nullptr};
ZUNStrTagArray* ZUNThreadEvent::g_MemberTable = nullptr;
ZUNStrTagArray* ZUNThreadMutex::g_MemberTable = nullptr;

namespace {

constexpr char kUnknownMember[] = "定義されていない ThreadEvent のメンバ関数への参照です";
constexpr char kInvalidMember[] = "定義されていない ThreadEvent のメンバ関数を呼び出しています";
constexpr char kEventAssignment[] = "定義されていない ThreadEvent への代入です";
constexpr char kMutexAssignment[] = "定義されていない ThreadMutex への代入です";
constexpr char kSaveFailed[] = "オブジェクトのシリアル化処理が定義されていません。";

// Create([flag = 0]).
const char* Create(ZUNThreadEvent& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t flag = 0;
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&flag, arguments, 1, 0))
        return error;
    return PushPooledInteger(context, self.CreateEvent(flag != 0, context));
}

const char* Delete(ZUNThreadEvent& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushPooledInteger(context, self.DeleteEvent(context));
}

// Wait([time-out = -1]).
const char* Wait(ZUNThreadEvent& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t timeout = -1;
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&timeout, arguments, 1, -1))
        return error;
    return PushPooledInteger(context, self.WaitEvent(DWORD(timeout), MachineOf(context)));
}

// Set([value = 1]).
const char* Set(ZUNThreadEvent& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t value = 1;
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&value, arguments, 1, 1))
        return error;
    if (value)
        self.SetEvent(context);
    else
        self.ResetEvent(context);
    return PushPooledInteger(context, 0);
}

const char* Reset(ZUNThreadEvent& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    self.ResetEvent(context);
    return PushPooledInteger(context, 0);
}

const char* Value(ZUNThreadEvent& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushPooledInteger(context, self.value.load());
}

constexpr ZUNLibraryHandler<ZUNThreadEvent> kHandlers[] = {&Create, &Delete, &Wait,
                                                           &Set,    &Reset,  &Value};
const auto kEventMembers =
    MakeClassMembers(&ZUNThreadEvent::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);
const auto kMutexMembers =
    MakeClassMembers(&ZUNThreadMutex::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);

// Waits with the context's interruption, or plainly for a native caller without one.
int WaitFor(HANDLE handle, DWORD milliseconds, ZUNContext* context) {
    if (context)
        return context->Wait(handle, milliseconds, ZUN_WAIT_FOR_SIGNAL);
    if (!handle) {
        Sleep(milliseconds);
        return ZUN_WAIT_TIMED_OUT;
    }
    const DWORD answer = WaitForSingleObject(handle, milliseconds);
    return answer == WAIT_OBJECT_0  ? ZUN_WAIT_DONE
           : answer == WAIT_TIMEOUT ? ZUN_WAIT_TIMED_OUT
                                    : ZUN_WAIT_FAILED;
}

void WriteText(EStreamBuffer* out, const char* text) {
    out->Write(text, unsigned(std::strlen(text)));
}

} // namespace

ZUNObject* ZUNThreadEvent::Create(ZUNContext*) {
    return new ZUNThreadEvent;
}

ZUNThreadEvent::~ZUNThreadEvent() {
    if (event_)
        CloseHandle(event_);
}

const char* ZUNThreadEvent::Move(ZUNContextCore* context, ZUNObject* source) {
    return context->ApplyToReached(source, kEventAssignment, [&](ZUNObject* reached) {
        ZUNInteger* integer = DynamicCastToInteger(reached);
        if (!integer)
            return kEventAssignment;
        if (integer->value)
            SetEvent(context);
        else
            ResetEvent(context);
        return static_cast<const char*>(nullptr);
    });
}

const char* ZUNThreadEvent::UnaryOperate(ZUNContextCore*, int) {
    return "定義されていない ThreadEvent の単項演算子です";
}

const char* ZUNThreadEvent::Operate(ZUNContextCore*, int, ZUNObject*) {
    return "定義されていない ThreadEvent の演算子です";
}

const char* ZUNThreadEvent::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return "定義されていない ThreadEvent の比較です";
}

const char* ZUNThreadEvent::QueryMemberFunction(ZUNContextCore*, int* function,
                                                const char16_t* name) {
    return kEventMembers.Query(function, name);
}

const char* ZUNThreadEvent::CallMemberFunction(ZUNContextCore* context, int function,
                                               EPtrArray* arguments) {
    return kEventMembers.Call(*this, context, function, arguments);
}

int ZUNThreadEvent::CreateEvent(bool set, ZUNContextCore*) {
    if (event_)
        return 1;
    event_ = CreateEventA(nullptr, TRUE, set ? TRUE : FALSE, nullptr);
    if (!event_)
        return 1;
    value = set ? 1 : 0;
    return 0;
}

int ZUNThreadEvent::DeleteEvent(ZUNContextCore*) {
    if (event_)
        CloseHandle(event_);
    event_ = nullptr;
    value = -1;
    return 0;
}

int ZUNThreadEvent::SetEvent(ZUNContextCore*) {
    if (event_) {
        ::SetEvent(event_);
        value = 1;
    }
    return 0;
}

int ZUNThreadEvent::ResetEvent(ZUNContextCore*) {
    if (event_) {
        ::ResetEvent(event_);
        value = 0;
    }
    return 0;
}

int ZUNThreadEvent::WaitEvent(DWORD milliseconds, ZUNContext* context) {
    return WaitFor(event_, milliseconds, context);
}

const char* ZUNThreadEvent::Save(QORFileObject* file, ZUNContextCore*) {
    return WriteWord32(file, std::uint32_t(value.load())) ? nullptr : kSaveFailed;
}

const char* ZUNThreadEvent::Load(QORFileObject* file, ZUNContextCore* context) {
    DeleteEvent(context);
    std::uint32_t saved = 0;
    if (!ReadWord32(file, &saved))
        return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    if (std::int32_t(saved) >= 0)
        CreateEvent(saved != 0, context);
    return nullptr;
}

const char* ZUNThreadEvent::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    if (value >= 0)
        WriteText(out, value ? "true" : "false");
    return nullptr;
}

ZUNObject* ZUNThreadMutex::Create(ZUNContext*) {
    return new ZUNThreadMutex;
}

ZUNThreadMutex::~ZUNThreadMutex() {
    DeleteEvent(nullptr);
}

ZUNObject* ZUNThreadMutex::CastToType(const char16_t* typeName) {
    if (ZUNObject* self = ZUNObject::CastToType(typeName))
        return self;
    return typeName && WideStringCompare(typeName, u"ThreadEvent") == 0 ? this : nullptr;
}

const char* ZUNThreadMutex::Move(ZUNContextCore*, ZUNObject*) {
    return kMutexAssignment;
}

const char* ZUNThreadMutex::QueryMemberFunction(ZUNContextCore*, int* function,
                                                const char16_t* name) {
    return kMutexMembers.Query(function, name);
}

bool ZUNThreadMutex::CallerOwns() const {
    return owner.referent == GetCurrentScriptThreadObject();
}

void ZUNThreadMutex::SetOwner(ZUNObject* thread, ZUNContextCore* context) {
    if (owner.referent != thread || owner.ownedObject)
        owner.SetReferent(thread, context);
}

void ZUNThreadMutex::Take(ZUNContextCore* context) {
    if (waiters_)
        ::ResetEvent(event_);
    value.store(1, std::memory_order_relaxed);
    SetOwner(GetCurrentScriptThreadObject(), context);
}

int ZUNThreadMutex::CreateEvent(bool owned, ZUNContextCore* context) {
    QORScopedLock guard(GetScriptEngineLock());
    if (event_)
        return 1;
    event_ = CreateEventA(nullptr, TRUE, owned ? FALSE : TRUE, nullptr);
    if (!event_)
        return 1;
    value = owned ? 1 : 0;
    SetOwner(owned ? GetCurrentScriptThreadObject() : nullptr, context);
    return 0;
}

int ZUNThreadMutex::DeleteEvent(ZUNContextCore* context) {
    QORScopedLock guard(GetScriptEngineLock());
    if (event_)
        CloseHandle(event_);
    event_ = nullptr;
    value = -1;
    SetOwner(nullptr, context);
    return 0;
}

int ZUNThreadMutex::ResetEvent(ZUNContextCore* context) {
    QORScopedLock guard(GetScriptEngineLock());
    const std::int32_t count = value.load(std::memory_order_relaxed);
    if (count <= 0 || !CallerOwns())
        return 0;
    value.store(count - 1, std::memory_order_relaxed);
    if (count == 1) {
        SetOwner(nullptr, context);
        if (waiters_)
            ::SetEvent(event_);
    }
    return 0;
}

// Re-entry counts only while the caller holds the lock: a free mutex has no owner, and the
// null owner of every thread that is no script Thread's worker would otherwise match it.
// The count changes only under the script engine lock, so it needs no atomic update there;
// readers without the lock (Value, the dump) see whole values.
int ZUNThreadMutex::WaitEvent(DWORD milliseconds, ZUNContext* context) {
    QORCriticalSection& lock = GetScriptEngineLock();
    lock.Lock();
    const std::int32_t count = value.load(std::memory_order_relaxed);
    if (count > 0 && CallerOwns()) {
        value.store(count + 1, std::memory_order_relaxed);
        lock.Unlock();
        return ZUN_WAIT_DONE;
    }
    // A free mutex is taken at once, as a wait on its set event would.
    if (count == 0 && event_) {
        Take(context);
        lock.Unlock();
        return ZUN_WAIT_DONE;
    }
    HANDLE event = event_;
    if (!event) {
        lock.Unlock();
        return WaitFor(nullptr, milliseconds, context);
    }
    // The first waiter brings the event up to date: the mutex is held, so reset.
    if (waiters_++ == 0)
        ::ResetEvent(event);
    lock.Unlock();
    auto leave = [&](int answer) {
        QORScopedLock guard(lock);
        --waiters_;
        return answer;
    };
    const DWORD start = timeGetTime();
    for (;;) {
        DWORD remaining = milliseconds;
        if (milliseconds != INFINITE) {
            const DWORD elapsed = timeGetTime() - start;
            remaining = elapsed < milliseconds ? milliseconds - elapsed : 0;
        }
        const int answer = WaitFor(event, remaining, context);
        if (answer == ZUN_WAIT_DONE) {
            QORScopedLock guard(lock);
            if (value == 0 && event_ == event) {
                --waiters_;
                Take(context);
                return ZUN_WAIT_DONE;
            }
        } else if (answer != ZUN_WAIT_TIMED_OUT) {
            return leave(answer);
        }
        if (milliseconds != INFINITE && timeGetTime() - start >= milliseconds)
            return leave(ZUN_WAIT_TIMED_OUT);
    }
}

void ZUNThreadMutex::RelinkChildren() {
    owner.parent = this;
    owner.indexInParent = -1;
    owner.RelinkChildren();
}

void ZUNThreadMutex::ReleaseAllReference(ZUNContextCore* context) {
    owner.ReleaseAllReference(context);
}

// The saved owner is bound now that every object exists; a held mutex starts with its
// event reset, a free one with it set.
const char* ZUNThreadMutex::CommitAllReference(ZUNContextCore* context) {
    return owner.CommitAllReference(context);
}

const char* ZUNThreadMutex::Save(QORFileObject* file, ZUNContextCore* context) {
    if (!WriteWord32(file, std::uint32_t(value.load())))
        return kSaveFailed;
    return owner.Save(file, context);
}

const char* ZUNThreadMutex::Load(QORFileObject* file, ZUNContextCore* context) {
    DeleteEvent(context);
    std::uint32_t saved = 0;
    if (!ReadWord32(file, &saved))
        return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    if (const char* error = owner.Load(file, context))
        return error;
    const std::int32_t count = std::int32_t(saved);
    if (count == -1)
        return nullptr;
    QORScopedLock guard(GetScriptEngineLock());
    const std::int32_t held = count < 0 ? 0 : count;
    event_ = CreateEventA(nullptr, TRUE, held ? FALSE : TRUE, nullptr);
    value = event_ ? held : -1;
    return nullptr;
}

const char* ZUNThreadMutex::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    if (value >= 0)
        WriteText(out, EString::FromInteger(value.load()).GetBuffer());
    return nullptr;
}
