// The context's run: initialisation with an image, the step loop, script exceptions, the
// run states other threads set, and the events and the context mutex through which they stop
// and resume a run.
#include "runtime/DebugTrace.h"
#include "runtime/EWideString.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNObjectRelease.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/machine/ZUNObjectInstructions.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNString.h"

#include <cstdio>
#include <string>

namespace {

// A container template with elements was declared with its initial value, which the
// variable starts with; an empty one stands only for its type.
bool HoldsElements(ZUNObject* prototype) {
    if (prototype->typeCode == typeArray)
        return static_cast<ZUNArray*>(prototype)->elements.GetCount() != 0;
    if (prototype->typeCode == typeHash)
        return static_cast<ZUNHash*>(prototype)->GetCount() != 0;
    return false;
}

// How long a paused run sleeps before it looks at its state again.
constexpr DWORD kPauseSlice = 100;
// The payload's first argument when an instruction failed.
constexpr std::int64_t kFailurePayload = 0x80000000LL;

void CloseHandleOnce(HANDLE* handle) {
    if (*handle)
        CloseHandle(*handle);
    *handle = nullptr;
}

// A copy of a caller's argument for the called function: references point where the
// caller's do, other values are duplicated.
ZUNObject* PassArgument(ZUNContext* context, ZUNObject* given) {
    if (!given)
        return nullptr;
    if (given->typeCode == typeReference) {
        auto* from = static_cast<ZUNReference*>(given);
        ZUNHeld<ZUNReference> copy = ZUNReferencePool::Allocate(context);
        if (copy)
            copy->SetReferent(from->referent, context, from->offset, from->length,
                              from->functionBase);
        return copy.release();
    }
    if (given->typeCode == typePointerReference) {
        auto* from = static_cast<ZUNPointerReference*>(given);
        ZUNHeld<ZUNPointerReference> copy = context->TakeFromPool<ZUNPointerReference>(context->pointerReferencePool);
        if (copy) {
            copy->SetReferent(from->referent, context, from->offset, from->length,
                              from->functionBase);
            copy->byteOffset = from->byteOffset;
            copy->elementType = from->elementType;
        }
        return copy.release();
    }
    return given->Duplicate();
}

} // namespace

void ZUNContext::CreateHandles() {
    // Made by the context's own thread before another thread can ask for them.
    if (!signalEvent_)
        signalEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!stoppedEvent_)
        stoppedEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!wakeEvent_)
        __atomic_store_n(&wakeEvent_, CreateEventA(nullptr, FALSE, FALSE, nullptr),
                         __ATOMIC_RELEASE);
    if (!mutex_)
        mutex_ = CreateMutexA(nullptr, FALSE, nullptr);
}

void ZUNContext::CloseHandles() {
    HANDLE wake = __atomic_exchange_n(&wakeEvent_, nullptr, __ATOMIC_ACQ_REL);
    CloseHandleOnce(&wake);
    CloseHandleOnce(&signalEvent_);
    CloseHandleOnce(&stoppedEvent_);
    CloseHandleOnce(&mutex_);
}

const char* ZUNContext::BuildNamespace(ZUNGlobal* space, ZUNGlobal* templates) {
    space->DeleteAll();
    const unsigned count = templates->elements.GetCount();
    for (unsigned i = 0; i < count; ++i) {
        auto* prototype = static_cast<ZUNObject*>(templates->elements.GetAt(i));
        const char16_t* name = templates->variableNames.GetName(i);
        ZUNObject* made = nullptr;
        const char* error = nullptr;
        if (prototype && (prototype->DynamicCast("ZUNGlobal") || HoldsElements(prototype)))
            made = prototype->Duplicate();
        else
            error = CreateFromPrototype(&made, prototype);
        // An object whose constructor failed comes back with the error, and goes.
        ZUNHeld<> held = Hold(made);
        if (error)
            return error;
        if (!held || space->AddVariable(name ? name : u"", held.get()) != 0)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        ZUNObject* variable = held.release(); // into the name space
        if (variable->typeCode == typeReference)
            static_cast<ZUNReference*>(variable)->variableMark = true;
    }
    return nullptr;
}

const char* ZUNContext::InitializeGlobals(ZUNExecutionImage* newImage) {
    // Object-mode class initialisers come with the buffer-structure form of the factory.
    for (unsigned i = 0; i < newImage->classInfos.GetCount(); ++i)
        if (ZUNClassInfo* info = newImage->GetClassInfo(int(i)))
            info->BuildDestructorList();
    return nullptr;
}

const char* ZUNContext::Initialize(ZUNExecutionImage* newImage, bool full) {
    // Binders are found by the native numbers of one image.
    if (newImage != image)
        nativeBinders.clear();
    image = newImage;
    stack.DeleteAll();
    arguments.elements.DeleteAll();
    position = 0;
    state.store(ZUN_STATE_STOPPED);
    errorText = "";
    CreateHandles();
    // A release then never has to grow a pool, so it cannot fail for want of memory.
    for (EPtrArray* pool : {&referencePool, &integerPool, &realPool, &stringPool, &pointerPool,
                            &pointerReferencePool})
        if (pool->Reserve(ZUN_POOL_LIMIT) != 0)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
    if (!image)
        return nullptr;
    // Saved references name the image's name spaces and handle table through these.
    imageRoots = {&image->globals, &image->data, &image->handleTable};
    if (!full) {
        if (!stackSegment)
            stackSegment = image->AllocateSegment(&stack.elements);
        return nullptr;
    }
    if (!GetGlobalContext())
        SetGlobalContext(this);
    // The intrinsic clock counts from here.
    StoreTimeReading();
    InitializePlugins();
    // The handle table starts again empty, the naked stack block with it.
    image->InitSegments();
    nakedStack = nullptr;
    nakedStackAddress = 0;
    stackSegment = image->AllocateSegment(&stack.elements);
    if (const char* error = InitializeGlobals(image))
        return error;
    if (const char* error = InitializeClasses(image))
        return error;
    if (const char* error = BuildNamespace(&image->data, &image->dataTemplates))
        return error;
    if (const char* error = BuildNamespace(&image->globals, &image->globalTemplates))
        return error;
    const ZUNPositionList startUp = image->initializers;
    for (std::uint32_t entry : startUp) {
        EPtrArray none;
        if (const char* error = CallFunction(entry, &none))
            return error;
        if (state.load() != ZUN_STATE_STOPPED)
            return nullptr;
    }
    return nullptr;
}

void ZUNContext::Reset(bool full) {
    stack.DeleteAll();
    arguments.elements.DeleteAll();
    position = 0;
    state.store(ZUN_STATE_STOPPED);
    errorText = "";
    if (stackSegment && image)
        image->UnmapSegment(stackSegment, &stack.elements);
    stackSegment = 0;
    if (!full)
        return;
    if (image)
        ReleaseProgramObjects(*image, this);
    CloseHandleOnce(&signalEvent_);
    ResetPlugins();
    if (GetGlobalContext() == this)
        SetGlobalContext(nullptr);
}

const char* ZUNContext::CallFunction(std::uint32_t address, EPtrArray* given) {
    // A context without an image (a compiler's) has no code to run.
    if (!image)
        return ZUNMessage(ZUNMessageId::UndefinedFunctionCall);
    position = address;
    FlagCurrentFrame();
    arguments.elements.DeleteAll();
    const unsigned count = given ? given->GetCount() : 0;
    for (unsigned i = 0; i < count; ++i) {
        ZUNHeld<> passed = Hold(PassArgument(this, static_cast<ZUNObject*>(given->GetAt(i))));
        if (passed && arguments.elements.Add(passed.get()) >= 0)
            passed.release(); // into the argument list
    }
    return Execute(ZUN_STATE_RUNNING);
}

void ZUNContext::PausePoint() {
    if (state.load(std::memory_order_acquire) != ZUN_STATE_PAUSING)
        return;
    // Signalled again on every wake-up: a suspension that starts while the run is already
    // paused (a nested one) resets the event and waits for it afresh.
    while (state.load(std::memory_order_acquire) == ZUN_STATE_PAUSING) {
        ::SetEvent(stoppedEvent_);
        WaitForSingleObject(wakeEvent_, kPauseSlice);
    }
    ::ResetEvent(stoppedEvent_);
}

const char* ZUNContext::Execute(std::int32_t newState) {
    CreateHandles();
    ::ResetEvent(stoppedEvent_);
    std::int32_t old = SetState(newState);
    const char* message = nullptr;
    for (;;) {
        // One reading decides: a pause asked for after it is met at the next instruction,
        // never taken for the end of the run.
        const std::int32_t now = state.load(std::memory_order_acquire);
        if (now == ZUN_STATE_PAUSING) {
            PausePoint();
            continue;
        }
        if (now != ZUN_STATE_RUNNING)
            break;
        if (stepBudget == 0) {
            message = ZUNMachineText::StepBudgetSpent;
            old = ZUN_STATE_STOPPED;
            break;
        }
        message = RunObjectCode();
        if (message) {
            old = ZUN_STATE_STOPPED;
            break;
        }
    }
    ::SetEvent(stoppedEvent_);
    if (state.load() != ZUN_STATE_SUSPENDED)
        SetState(old);
    return message;
}

const char* ZUNContext::Step() {
    const std::uint32_t at = position;
    // Code is outside input: nothing is read outside it.
    if (!image || !image->code || at >= image->codeSize)
        return ZUNMachineText::InvalidOpcode;
    const std::uint8_t opcode = image->code[at];
    if (opcode >= ZUN_FIRST_NATIVE_OPCODE) {
        // RunNakedCode takes the context's attention word with the status.
        const std::uint32_t status = RunNakedCode();
        const char* message = GetNakedStatusMessage(status);
        return message ? RaiseException(message, at) : nullptr;
    }
    if (opcode >= ZUN_OBJECT_OPCODE_COUNT)
        return ZUNMachineText::InvalidOpcode;
    const std::uint32_t length = GetObjectInstructionLength(image->code + at, image->codeSize - at);
    if (length == 0)
        return ZUNMachineText::InvalidOpcode;
    instructionEnd_ = at + length;
    position = at + 1;
    const char* message = ZUNObjectInstructions::Run(*this, opcode);
    return message ? RaiseException(message, at) : nullptr;
}

const char* ZUNContext::RaiseException(const char* message, std::uint32_t at) {
    at = ZUNObjectInstructions::TakeFailedAt(at);
    DebugTrace("murlane exception : %s #%08X\n", message, at);
    arguments.elements.DeleteAll();
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, " (ip=%08X)", at);
    const EWideString text((std::string(message) + suffix).c_str());
    ZUNHeld<> code = Hold<ZUNObject>(new ZUNInteger(kFailurePayload));
    ZUNHeld<> payload = Hold<ZUNObject>(new ZUNString(text.GetBuffer() ? text.GetBuffer() : u""));
    for (ZUNHeld<>* object : {&code, &payload})
        if (*object && arguments.elements.Add(object->get()) >= 0)
            object->release(); // into the argument list
    return ThrowException() ? message : nullptr;
}

const char* ZUNContext::ThrowException() {
    int handler = int(stack.frames.GetCount()) - 1;
    while (handler >= 0 && !(stack.frames.GetAt(unsigned(handler))->flags &
                             ZUNStack::ENamespace::kHandlerRegistered))
        --handler;
    if (handler < 0)
        return ZUNMachineText::UnhandledException;
    while (int(stack.frames.GetCount()) - 1 > handler) {
        const char16_t* name = nullptr;
        stack.PopNamespace(&name, this);
    }
    stack.FreeNamespace(this);
    stack.UpdateFrameBase();
    ZUNStack::ENamespace* frame = stack.frames.GetAt(unsigned(handler));
    frame->flags &= ~(ZUNStack::ENamespace::kHandlerRegistered | ZUNStack::ENamespace::kCallMade);
    position = std::uint32_t(frame->handlerAddress);
    frame->handlerAddress = 0;
    return nullptr;
}

int ZUNContext::Wait(HANDLE handle, DWORD milliseconds, unsigned flags) {
    HANDLE list[2];
    DWORD count = 0;
    if (handle)
        list[count++] = handle;
    const bool signal = (flags & ZUN_WAIT_FOR_SIGNAL) && signalEvent_;
    if (signal)
        list[count++] = signalEvent_;
    if (count == 0) {
        Sleep(milliseconds);
        return ZUN_WAIT_TIMED_OUT;
    }
    const DWORD answer = WaitForMultipleObjects(count, list, FALSE, milliseconds);
    if (answer == WAIT_TIMEOUT)
        return ZUN_WAIT_TIMED_OUT;
    if (answer < WAIT_OBJECT_0 + count) {
        const HANDLE woken = list[answer - WAIT_OBJECT_0];
        if (handle && woken == handle)
            return ZUN_WAIT_DONE;
        return ZUN_WAIT_INTERRUPTED;
    }
    return ZUN_WAIT_FAILED;
}

int ZUNContext::SetEvent() {
    if (signalEvent_)
        ::SetEvent(signalEvent_);
    return 0;
}

int ZUNContext::ResetEvent() {
    if (signalEvent_)
        ::ResetEvent(signalEvent_);
    return 0;
}

int ZUNContext::WaitForStop(DWORD milliseconds) {
    if (!stoppedEvent_)
        return ZUN_WAIT_TIMED_OUT;
    return WaitForSingleObject(stoppedEvent_, milliseconds) == WAIT_OBJECT_0 ? ZUN_WAIT_DONE
                                                                             : ZUN_WAIT_TIMED_OUT;
}

int ZUNContext::LockContext(DWORD milliseconds) {
    if (!mutex_)
        return ZUN_WAIT_FAILED;
    // A mutex its last owner left behind is taken all the same: the caller holds it.
    const DWORD answer = WaitForSingleObject(mutex_, milliseconds);
    return answer == WAIT_OBJECT_0 || answer == WAIT_ABANDONED_0 ? ZUN_WAIT_DONE
                                                                 : ZUN_WAIT_TIMED_OUT;
}

int ZUNContext::UnlockContext() {
    if (mutex_)
        ReleaseMutex(mutex_);
    return 0;
}

int ZUNContext::SuspendExecution(DWORD milliseconds) {
    if (state.load() == ZUN_STATE_STOPPED)
        return ZUN_WAIT_FAILED;
    if (LockContext(milliseconds) != ZUN_WAIT_DONE)
        return ZUN_WAIT_TIMED_OUT;
    // A signal left from an earlier pause must not pass for this one.
    ::ResetEvent(stoppedEvent_);
    const std::int32_t old = SetState(ZUN_STATE_PAUSING);
    if (WaitForStop(milliseconds) != ZUN_WAIT_DONE) {
        SetState(old);
        UnlockContext();
        return ZUN_WAIT_TIMED_OUT;
    }
    suspensionCount_.fetch_add(1);
    return ZUN_WAIT_DONE;
}

int ZUNContext::ResumeExecution() {
    UnlockContext();
    if (suspensionCount_.fetch_sub(1) == 1)
        SetState(ZUN_STATE_RUNNING);
    return 0;
}
