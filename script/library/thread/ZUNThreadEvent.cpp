/*
 * Gives scripts a manual-reset event and a re-entrant mutex, the latter kept in one atomic word
 * that packs a count, the holder's key and a waited mark. Script calls reach both through one
 * handler list, which checks arguments and pushes an integer. The count is -1 when the mutex is
 * not made, 0 when free, and otherwise the depth of re-entry. A caller whose key is in the word
 * changes it without a lock; others take the script engine lock, under which the owner reference
 * is also matched to the key. A waiter sets the mark before sleeping, so that the final release
 * signals the wake event.
 */
#include "script/library/thread/ZUNThreadEvent.h"

#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/thread/ZUNThread.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/object/ZUNValueSupport.h"
#include "script/runtime/values/ZUNInteger.h"

#include <cstring>
#include <sys/single_threaded.h>

// The order is tied to kHandlers: Wait is entry 2 in both. A name added here needs its handler at
// the same place, before the closing nullptr.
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
    // Pushes 0 when made and 1 when it was made already or could not be, so a failed creation is
    // an answer to the script and not a script error.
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
    // The default -1 converts to 0xFFFFFFFF, which is INFINITE, so Wait() without an argument has
    // no time limit.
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
    // Any value but 0 sets, so Set(0) does the same as Reset(). The script gets 0 either way, even
    // when no event has been made.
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
    return PushPooledInteger(context, self.GetValue());
}

constexpr ZUNLibraryHandler<ZUNThreadEvent> kHandlers[] = {&Create, &Delete, &Wait,
                                                           &Set,    &Reset,  &Value};
// Takes the address of the table pointer, not its value, as the pointer is still null here.
const auto kEventMembers =
    MakeClassMembers(&ZUNThreadEvent::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);
const auto kMutexMembers =
    MakeClassMembers(&ZUNThreadMutex::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);

// Waits with the context's interruption, or plainly for a native caller without one.
int WaitFor(HANDLE handle, DWORD milliseconds, ZUNContext* context) {
    if (context)
        return context->Wait(handle, milliseconds, ZUN_WAIT_FOR_SIGNAL);
    // Without a handle nothing can signal, so the full time passes and the answer is a time-out.
    // With INFINITE this does not return.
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

// Assigning an integer sets the event for any value but 0 and resets it for 0. Other types give
// the assignment error; with no event made, the assignment succeeds and changes nothing.
const char* ZUNThreadEvent::Move(ZUNContextCore* context, ZUNObject* source) {
    return context->ApplyToReached(source, kEventAssignment, [&](ZUNObject* reached) {
        ZUNInteger* integer = DynamicCastToInteger(reached);
        if (!integer)
            return kEventAssignment;
        if (integer->value)
            SetEvent(context);
        else
            ResetEvent(context);
        // The cast gives both returns of the lambda the type const char*; a bare nullptr would
        // make the deduced return types differ.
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

// Answers 1 and leaves the present event and its state alone when one exists; DeleteEvent must
// come first to make it anew.
int ZUNThreadEvent::CreateEvent(bool set, ZUNContextCore*) {
    if (event_)
        return 1;
    // The TRUE makes it manual-reset: once set it lets every waiter through until ResetEvent.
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
    // -1 stands for "not made": DumpObject then writes nothing, and a Load of that saved value
    // makes no event.
    value = -1;
    return 0;
}

// Sets the kernel event and keeps value in step, as GetValue and Save work from value. The ::
// picks the system call, which this method's own name would otherwise hide.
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
    // A saved -1 comes back as 0xFFFFFFFF, is negative again after the cast and leaves the object
    // without an event; 0 makes a reset event and 1 a set one.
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

// A mutex answers to its own type names first and then also to "ThreadEvent", so code that asks
// for an event accepts a mutex.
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

// Reads without the lock, so the count may have changed by the time the caller looks at it.
std::int32_t ZUNThreadMutex::GetValue() const {
    return CountOf(word_.load(std::memory_order_relaxed));
}

void ZUNThreadMutex::SetOwner(ZUNObject* thread, ZUNContextCore* context) {
    if (owner.referent != thread || owner.ownedObject)
        owner.SetReferent(thread, context);
}

// Call it with the script engine lock held. A key other than 0 beside an empty owner reference
// means that the holder is gone: count 2 with key 7 becomes count 2 with key 0. The count stays,
// so the mutex is still held, now by callers whose key is 0.
std::uint64_t ZUNThreadMutex::LoadClaimed() {
    std::uint64_t word = word_.load(std::memory_order_acquire);
    while (KeyOf(word) != 0 && !owner.referent) {
        // Its holder's Thread has gone: what it held, the null owner holds now.
        const std::uint64_t claimed = Word(CountOf(word), 0, word & kWaited);
        if (word_.compare_exchange_weak(word, claimed, std::memory_order_acq_rel))
            return claimed;
    }
    return word;
}

// Needs the script engine lock: between the exchange and SetOwner the word has the new key while
// the reference may still be empty, which LoadClaimed would take for a holder that has gone.
bool ZUNThreadMutex::TakeFree(std::uint64_t word, bool marked, ZUNContextCore* context) {
    const std::uint32_t key = GetCurrentScriptThreadKey();
    // A caller that has slept sets the mark again, because the auto-reset event let only one
    // sleeper through and others may still wait; its own release must then wake the next.
    if (!word_.compare_exchange_strong(word, Word(1, key, marked ? kWaited : word & kWaited),
                                       std::memory_order_acq_rel))
        return false;
    // A successful exchange leaves word as it was, so this compares with the previous holder's
    // key. The same key means that the reference is right already.
    if (KeyOf(word) != key)
        SetOwner(GetCurrentScriptThreadObject(), context);
    return true;
}

// Key and owner are filled in only for a count above 0: made owned by a Thread with key 7, the
// word holds count 1 and key 7; made free or deleted, it holds key 0. The exchange loops because a
// holder may change the word without the lock.
void ZUNThreadMutex::Reinitialize(std::int32_t count, ZUNContextCore* context) {
    const std::uint32_t key = count > 0 ? GetCurrentScriptThreadKey() : 0;
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    while (!word_.compare_exchange_weak(word, Word(count, key, word & kWaited),
                                        std::memory_order_acq_rel))
        ;
    SetOwner(count > 0 ? GetCurrentScriptThreadObject() : nullptr, context);
}

// Called with the script engine lock held, so two callers cannot both make the event. It is
// auto-reset: one signal lets one sleeper through, and stays pending if nobody sleeps yet.
bool ZUNThreadMutex::OpenWake() {
    if (!wake_.load(std::memory_order_relaxed))
        wake_.store(CreateEventA(nullptr, FALSE, FALSE, nullptr), std::memory_order_release);
    return wake_.load(std::memory_order_relaxed) != nullptr;
}

// A sleeper on the closed event keeps its own hold of it and leaves at its time-out or
// interruption; a release that read the handle before finds it stale and sets nothing.
void ZUNThreadMutex::CloseWake() {
    if (HANDLE wake = wake_.exchange(nullptr, std::memory_order_acq_rel))
        CloseHandle(wake);
}

void ZUNThreadMutex::WakeOne() {
    if (HANDLE wake = wake_.load(std::memory_order_acquire))
        ::SetEvent(wake);
}

int ZUNThreadMutex::CreateEvent(bool owned, ZUNContextCore* context) {
    QORScopedLock guard(GetScriptEngineLock());
    // The wake event is opened before the count rises from -1, so a mutex that counts as made has
    // something to sleep on. If it cannot be opened, the count stays -1 and the answer is 1.
    if (CountOf(word_.load(std::memory_order_relaxed)) >= 0 || !OpenWake())
        return 1;
    Reinitialize(owned ? 1 : 0, context);
    return 0;
}

int ZUNThreadMutex::DeleteEvent(ZUNContextCore* context) {
    QORScopedLock guard(GetScriptEngineLock());
    CloseWake();
    Reinitialize(-1, context);
    return 0;
}

// Unlock. Only the holder changes the count; a call that is not the holder's goes through
// the script engine lock, as it may find the holder's Thread gone.
int ZUNThreadMutex::ResetEvent(ZUNContextCore* context) {
    const std::uint32_t key = GetCurrentScriptThreadKey();
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    for (;;) {
        const std::int32_t count = CountOf(word);
        // A free or deleted mutex and one held under another key also go this way; ReleaseLocked
        // leaves them unchanged and answers 0.
        if (count <= 0 || KeyOf(word) != key)
            return ReleaseLocked(key, context);
        if (StoreAlone(Released(word)) ||
            word_.compare_exchange_weak(word, Released(word), std::memory_order_release,
                                        std::memory_order_relaxed)) {
            // Only the step from 1 to 0 frees the mutex. Going from 2 to 1 wakes nobody, as the
            // caller still holds it. The signal follows the exchange, so that the woken sleeper
            // finds the count at 0.
            if (count == 1 && (word & kWaited))
                WakeOne();
            return 0;
        }
    }
}

int ZUNThreadMutex::ReleaseLocked(std::uint32_t key, ZUNContextCore*) {
    QORScopedLock guard(GetScriptEngineLock());
    for (;;) {
        // Claiming comes first: if the holder's Thread has gone, the key becomes 0, and a caller
        // outside the script workers, whose key is 0 too, can then release what that Thread held.
        std::uint64_t word = LoadClaimed();
        const std::int32_t count = CountOf(word);
        if (count <= 0 || KeyOf(word) != key)
            return 0;
        if (word_.compare_exchange_strong(word, Released(word), std::memory_order_acq_rel)) {
            if (count == 1 && (word & kWaited))
                WakeOne();
            return 0;
        }
    }
}

// While the process has one thread, nothing can change the word between the caller's read
// and this store; otherwise false, and the caller exchanges.
bool ZUNThreadMutex::StoreAlone(std::uint64_t word) {
    if (!__libc_single_threaded)
        return false;
    word_.store(word, std::memory_order_relaxed);
    return true;
}

// Lock. The holder re-enters and the last holder takes the free mutex at once; anyone else
// goes through the script engine lock, which also names the new owner.
int ZUNThreadMutex::WaitEvent(DWORD milliseconds, ZUNContext* context) {
    const std::uint32_t key = GetCurrentScriptThreadKey();
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    for (;;) {
        if (CountOf(word) < 0 || KeyOf(word) != key)
            return WaitLocked(key, milliseconds, context);
        // The count lies in the low bits, so adding 1 re-enters, or takes a free mutex whose key
        // is still this caller's. Key and owner stay right, which is why no lock is needed.
        if (StoreAlone(word + 1) ||
            word_.compare_exchange_weak(word, word + 1, std::memory_order_acquire,
                                        std::memory_order_relaxed))
            return ZUN_WAIT_DONE;
    }
}

// Each pass reads the word afresh under the script engine lock and then takes the mutex, gives up,
// or marks the word and sleeps with the lock released. Holders change the word without that lock,
// so every failed exchange starts another pass.
int ZUNThreadMutex::WaitLocked(std::uint32_t key, DWORD milliseconds, ZUNContext* context) {
    QORCriticalSection& lock = GetScriptEngineLock();
    // The clock is read only for a finite time-out above 0; the other two cases never use start.
    const DWORD start = milliseconds == INFINITE || milliseconds == 0 ? 0 : timeGetTime();
    bool slept = false;
    lock.Lock();
    for (;;) {
        std::uint64_t word = LoadClaimed();
        const std::int32_t count = CountOf(word);
        if (count < 0) {
            lock.Unlock();
            if (!slept)
                return WaitFor(nullptr, milliseconds, context);
            // Deleted while this caller slept: what is left of its time passes as a wait on a
            // mutex not made would.
            DWORD remaining = milliseconds;
            if (milliseconds != INFINITE) {
                const DWORD elapsed = timeGetTime() - start;
                remaining = elapsed < milliseconds ? milliseconds - elapsed : 0;
            }
            return WaitFor(nullptr, remaining, context);
        }
        // Reached when the word changed after WaitEvent read it, or when LoadClaimed has just
        // passed a vanished holder's count to key 0: a caller with key 0 takes such a count from 2
        // to 3.
        if (count > 0 && KeyOf(word) == key) {
            if (word_.compare_exchange_strong(word, word + 1, std::memory_order_acq_rel))
                break;
            continue;
        }
        if (count == 0) {
            if (TakeFree(word, slept, context))
                break;
            continue;
        }
        // Held by another: mark it, then sleep until a release wakes this caller.
        DWORD remaining = milliseconds;
        if (milliseconds != INFINITE) {
            // The unsigned difference stays right when the clock wraps. With a time-out of 500, a
            // start at 1000 and the clock at 1200, elapsed is 200 and remaining 300. A time-out of
            // 0 gives up here at once.
            const DWORD elapsed = milliseconds ? timeGetTime() - start : 0;
            remaining = elapsed < milliseconds ? milliseconds - elapsed : 0;
            if (remaining == 0) {
                lock.Unlock();
                return ZUN_WAIT_TIMED_OUT;
            }
        }
        // The mark must be in the word before sleeping. If the holder releases first, the exchange
        // fails and the next pass finds the mutex free; if it releases later, it sees the mark and
        // signals.
        if (!(word & kWaited) &&
            !word_.compare_exchange_strong(word, word | kWaited, std::memory_order_acq_rel))
            continue;
        HANDLE wake = wake_.load(std::memory_order_relaxed);
        // The lock must be dropped before the wait, or no other caller could get through it. A
        // release in between is not lost, as the wake event keeps its signal until a waiter takes
        // it.
        lock.Unlock();
        const int answer = WaitFor(wake, remaining, context);
        // A time-out is not final: one more pass takes the mutex if it has become free, and
        // otherwise finds no time remaining. Other answers, such as an interruption, end the call
        // at once.
        if (answer != ZUN_WAIT_DONE && answer != ZUN_WAIT_TIMED_OUT)
            return answer;
        slept = true;
        lock.Lock();
    }
    lock.Unlock();
    return ZUN_WAIT_DONE;
}

void ZUNThreadMutex::RelinkChildren() {
    owner.parent = this;
    owner.indexInParent = -1;
    owner.RelinkChildren();
}

void ZUNThreadMutex::ReleaseAllReference(ZUNContextCore* context) {
    owner.ReleaseAllReference(context);
}

// The saved owner is bound now that every object exists.
const char* ZUNThreadMutex::CommitAllReference(ZUNContextCore* context) {
    const char* error = owner.CommitAllReference(context);
    QORScopedLock guard(GetScriptEngineLock());
    ZUNThread* thread = DynamicCastToThread(owner.referent);
    if (!thread)
        SetOwner(nullptr, context);
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    while (!word_.compare_exchange_weak(
        word, Word(CountOf(word), thread ? thread->lockKey : 0, word & kWaited),
        std::memory_order_acq_rel))
        ;
    return error;
}

// A free mutex is saved without its last holder, as it has none.
const char* ZUNThreadMutex::Save(QORFileObject* file, ZUNContextCore* context) {
    QORScopedLock guard(GetScriptEngineLock());
    std::uint64_t word = LoadClaimed();
    // A free word may still have its last holder's key, which lets that Thread retake it quickly.
    // Key and owner are cleared together; a failed exchange reloads the word, and the loop ends if
    // the mutex has been taken meanwhile.
    while (CountOf(word) <= 0 && KeyOf(word) != 0)
        if (word_.compare_exchange_weak(word, Word(CountOf(word), 0, word & kWaited),
                                        std::memory_order_acq_rel)) {
            SetOwner(nullptr, context);
            break;
        }
    // The count goes before the owner, the order in which Load reads them.
    if (!WriteWord32(file, std::uint32_t(GetValue())))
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
    // DeleteEvent has already left the count at -1, so a mutex saved as not made needs nothing
    // more. Any other negative count is loaded as 0, a free mutex.
    if (count == -1)
        return nullptr;
    QORScopedLock guard(GetScriptEngineLock());
    const std::int32_t held = count < 0 ? 0 : count;
    // The holder's key is set once the owner is bound (CommitAllReference).
    const std::int32_t loaded = OpenWake() ? held : -1;
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    while (!word_.compare_exchange_weak(word, Word(loaded, 0, word & kWaited),
                                        std::memory_order_acq_rel))
        ;
    return nullptr;
}

const char* ZUNThreadMutex::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    if (const std::int32_t count = GetValue(); count >= 0)
        WriteText(out, EString::FromInteger(count).GetBuffer());
    return nullptr;
}
