// The script virtual machine's context. So far the part that native functions use: the
// object stack their results go onto, the argument list, the recycle pools of temporary
// objects, the table of constant strings and the error text, with the argument readers,
// the release of temporaries and string interning. Running code comes with the virtual
// machine.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EPtrArray.h"
#include "runtime/EStrTag.h"
#include "runtime/EString.h"
#include "host/modules.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/machine/Vintre2Processor.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/machine/ZUNNakedBuiltins.h"
#include "script/runtime/machine/ZUNObjectDispatch.h"
#include "script/runtime/machine/ZUNProgramFunctions.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/machine/ZUNStack.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QORFileObject;
class ZUNClassInfo;
class ZUNGlobal;
class ZUNString;
class ZUNExecutionImage;
class ZUNPointer;
class ZUNStructure;
class ZUNStructureInterface;
struct ZUNPluginHostBlock;
class ZUNBuffer;
class EStreamBuffer;
class ZUNEnvironment;
class LBTFile;

// The deepest nesting of objects ReadObject rebuilds (a reference owning a reference ...),
// so that a saved record cannot exhaust the thread's stack.
constexpr int ZUN_READ_DEPTH_LIMIT = 1024;

// Run states (ZUNContext::state).
constexpr std::int32_t ZUN_STATE_STOPPED = 0;
constexpr std::int32_t ZUN_STATE_RUNNING = 1;
// A host thread asked the context to stop between two instructions.
constexpr std::int32_t ZUN_STATE_PAUSING = 2;
// The script suspended itself; Execute returns and keeps the state.
constexpr std::int32_t ZUN_STATE_SUSPENDED = 3;

// What Wait, WaitForStop, LockContext and SuspendExecution answer.
constexpr int ZUN_WAIT_DONE = 0;
constexpr int ZUN_WAIT_FAILED = 1;
constexpr int ZUN_WAIT_INTERRUPTED = 2;
constexpr int ZUN_WAIT_TIMED_OUT = 4;
// Wait's flags: the context's signal event ends the wait too.
constexpr unsigned ZUN_WAIT_FOR_SIGNAL = 1;
// The constructor position CreateObject reports when there is none.
constexpr std::int32_t ZUN_NO_CONSTRUCTOR = -1;

class ZUNContext;

// A child context attached to a context (a script thread): what SuspendAllThreads asks of
// it. The links and the pin count are guarded by the script engine lock.
//
// The parent lists its children under that lock but calls SuspendThread and ResumeThread
// outside it (a child may need the lock to reach its pause point). Between listing and
// resuming, the parent holds a pin on each child it listed; LeaveParent unlinks the child
// and then waits until no pin is left. So a derived class calls LeaveParent first in its
// own destructor, before anything its Suspend/ResumeThread use is torn down, and never
// while it holds the script engine lock.
class ZUNThreadContext {
public:
    // Calls LeaveParent (a no-op when the derived destructor did).
    virtual ~ZUNThreadContext();
    virtual bool IsThreadRunning() = 0;
    virtual void SuspendThread() = 0;
    virtual void ResumeThread() = 0;
    // After the parent has loaded a saved context, for every child attached then.
    virtual void OnContextLoaded() {}
    void LeaveParent();

    ZUNContext* parentContext = nullptr;
    ZUNThreadContext* previousThread = nullptr;
    ZUNThreadContext* nextThread = nullptr;
    // Suspension batches of the parent that hold this child.
    int pinCount = 0;
};

// ZUNContext::stepBudget when runs are not bounded.
constexpr std::uint64_t ZUN_NO_STEP_BUDGET = VINTRE2_NO_BUDGET;

class ZUNContext : public ZUNContextCore {
public:
    ZUNContext() = default;
    // Empties the stack and the arguments, then deletes the pooled objects and the
    // constant strings.
    ~ZUNContext() override;
    ZUNContext(const ZUNContext&) = delete;
    ZUNContext& operator=(const ZUNContext&) = delete;

    QOR_DECLARE_CLASS(ZUNContext, ZUNContextCore)

    // A record for a native to return: an empty dynamic structure of that type name (the
    // context's own copy of the name). Null when memory runs out.
    ZUNStructure* CreateStructureObject(const char16_t* typeName);
    // A record of that type for a native to fill by member name: the program's structure
    // when it declares one, else CreateStructureObject's. Null when memory runs out.
    ZUNStructureInterface* CreateStructureInterface(const char16_t* typeName);
    const char* WriteObject(QORFileObject* file, ZUNObject* object) override;
    const char* ReadObject(QORFileObject* file, ZUNObject** out) override;
    const char* PushResult(ZUNObject* object) final;
    using ZUNContextCore::PushResult;
    const char* CallFunction(std::uint32_t address, EPtrArray* arguments) override;
    const char* CallFunctionByName(const char16_t* name, EPtrArray* arguments) override;
    ZUNObject* ResolveImageAddress(std::uint64_t address) override;
    ZUNObject* GetStackRoot() override;
    ZUNObject* GetArgumentRoot() override;
    // Marks the innermost frame as entered by a call, once a call has moved the position.
    void FlagCurrentFrame();
    // The old run state; wakes a paused run and raises the processor's attention.
    std::int32_t SetState(std::int32_t newState);

    // Running code (ZUNContextExecute.cpp). Initialize attaches the image; a full one also
    // builds the name spaces and runs the start-up functions. null or a message.
    const char* Initialize(ZUNExecutionImage* newImage, bool full);
    const char* InitializeGlobals(ZUNExecutionImage* newImage);
    void Reset(bool full);
    // Steps while the state stays running; null, or the message that ended the run.
    const char* Execute(std::int32_t newState);
    // One instruction; a failing object instruction becomes a script exception.
    const char* Step();
    // Runs object code through its decoded sites while the state stays running, at least
    // one instruction and no more than the step budget allows (ZUNObjectDispatch.cpp); the
    // state is looked at after backward jumps, calls, returns and every instruction run
    // by its ordinary handler. Null, or the message that ends the run.
    const char* RunObjectCode();
    // Raises a script exception with the argument list as payload: null when a try frame
    // took it (the position is then its handler), else the unhandled-exception text.
    const char* ThrowException();
    // ZUN_WAIT_... codes; a null handle with no signal asked for sleeps and times out.
    int Wait(HANDLE handle, DWORD milliseconds, unsigned flags);
    int SetEvent();
    int ResetEvent();
    int WaitForStop(DWORD milliseconds);
    int LockContext(DWORD milliseconds);
    int UnlockContext();
    // Stops a running context between two instructions and keeps the context mutex until
    // ResumeExecution; nested suspensions need as many resumptions.
    int SuspendExecution(DWORD milliseconds);
    int ResumeExecution();
    void AttachThreadContext(ZUNThreadContext* child);
    void DetachThreadContext(ZUNThreadContext* child);
    // Suspends every running child attached now; ResumeAllThreads resumes exactly those of
    // the latest batch, so children attached meanwhile are left alone. Batches nest.
    void SuspendAllThreads();
    void ResumeAllThreads();
    // Each attached child's OnContextLoaded, outside the script engine lock.
    void NotifyThreadsLoaded();

    // The object factory (ZUNObjectFactory.cpp). Built-in types by code or name (case
    // ignored); *constructor gets ZUN_NO_CONSTRUCTOR or a script constructor to run.
    ZUNObject* CreateObject(std::int32_t type, const char16_t* typeName, std::int32_t* constructor);
    // An instance of the image's class (ZUNLibraryClasses.cpp); null when none can be made.
    ZUNObject* CreateClassObject(ZUNClassInfo* classInfo);
    // The variable a declared type's prototype stands for; null or a message.
    const char* CreateFromPrototype(ZUNObject** out, ZUNObject* prototype);
    // The block whose table plug-ins are handed, made zero-filled on first use and kept
    // until the context goes; null when memory runs out.
    ZUNPluginHostBlock* GetPluginHostTable();

    // Files and plug-ins for the host table (ZUNPluginHost.cpp). OpenFile goes through the
    // environment when there is one, else to a disk file; the caller owns the file.
    virtual QORFileObject* OpenFile(const char16_t* name, int mode);
    // Initialize's and a full Reset's plug-in steps: the environment's modules are started
    // with this context's host table, or ended.
    void InitializePlugins();
    void ResetPlugins();
    // The saved context (ZUNContextFile.cpp): a container of the context record, the global
    // name space, the stack, the arguments and the handle table. Both need an image. A
    // failed load leaves the context for Reset.
    virtual const char* SaveContext(QORFileObject* file);
    virtual const char* LoadContext(QORFileObject* file);
    const char* WriteContextRecord(QORFileObject* file);
    const char* ReadContextRecord(QORFileObject* file);
    // Called with the container after the records, before it closes: a derived context
    // that keeps more state writes and reads records of its own there. Nothing here.
    virtual const char* SaveFurtherRecords(LBTFile* container);
    virtual const char* LoadFurtherRecords(LBTFile* container);

    // Naked mode (ZUNContextNaked.cpp). The stack block is made and registered when
    // missing, then the processor is set up; 0, or 1 without an image or memory.
    int PrepareNakedMode();
    static ZUNMemoryBlock* ResolveNakedSegment(void* context, Vintre2Processor* processor,
                                               ZUNMemoryBlock* window, std::uint32_t offset,
                                               std::uint32_t handle);
    std::uint32_t GrowNakedStack(std::uint32_t status);
    std::uint32_t CallNakedFunction(std::uint32_t status);
    // Runs native code from the position until an object instruction, a fault or a state
    // change; answers the status.
    std::uint32_t RunNakedCode();
    const char* GetNakedStatusMessage(std::uint32_t status);
    void DumpContext(EStreamBuffer* out);
    // A built-in naked function by name, else null (ZUNNakedBuiltins.h).
    virtual ZUNNakedFunction GetNakedFunction(const char16_t* name);
    // The clock of the intrinsic GetCurrentTime counts from here (ZUNIntrinsics.cpp).
    void StoreTimeReading();

    // Calls by name (ZUNContextCalls.cpp). FindFunction calls the image's script function
    // (a return address pushed, the position moved), else the intrinsic, else the program
    // function of that name; null or a message.
    virtual const char* FindFunction(const char16_t* name);
    // The registered program function "zun_" + name, else null.
    ZUNProgramFunction GetExternalFunction(const char16_t* name);
    // obj.call.native's binders by native number, made on the first call of each.
    std::vector<std::unique_ptr<ZUNNativeBinder>> nativeBinders;
    // The factory's other sources (ZUNLibraryClasses.cpp): the library class table, the
    // image's class of that name, the program's maker, then the plug-ins; null for none.
    ZUNObject* CreateExtendedObject(std::int32_t type, const char16_t* className,
                                    std::int32_t* constructor);
    // Binds the native functions of the image's classes to member indices; null or a
    // message.
    const char* InitializeClasses(ZUNExecutionImage* newImage);
    // Plug-in functions (ZUNExternalFunctions.cpp): the first module's own export of that
    // name, else null.
    FARPROC FindPluginFunction(const char* name);
    // Calls a plug-in export with the arguments passed as C values, writes back what it
    // changed and pushes its 32-bit result; null or a message.
    const char* CallExternalFunction(FARPROC function, EPtrArray* arguments);

    // The element array of the stack is the object stack.
    ZUNStack stack;
    // Its element array is the argument list of the call being made.
    ZUNArray arguments;
    // The code position of the next instruction.
    std::uint32_t position = 0;
    // ZUN_STATE_RUNNING while code runs; changed only through SetState.
    std::atomic<std::int32_t> state{ZUN_STATE_STOPPED};
    // The value the outermost function returned; owned.
    ZUNObject* result = nullptr;
    // Where the object stack is mapped in the image's address space; 0 when it is not.
    std::uint64_t stackSegment = 0;
    // The largest buffer obj.buffer makes (a harness that runs any code lowers it).
    std::int32_t bufferSizeLimit = 0x7FFFFFFF;
    // The highest index an element may be made at by assignment through obj.element (an
    // Array grows to it); likewise lowered by a harness.
    std::int32_t pendingElementLimit = 0x7FFFFFFF;
    // The steps the context may still run: each instruction Execute steps spends one, and
    // naked code one more for every jump, call and return it takes. A run that finds none
    // left ends with ZUNMachineText::StepBudgetSpent; nested runs share it. A harness that
    // runs any script lowers it.
    std::uint64_t stepBudget = ZUN_NO_STEP_BUDGET;
    // Attached child contexts, under the script engine lock.
    ZUNThreadContext* firstThread = nullptr;
    Vintre2Processor processor;
    // The naked stack block, owned by the image's handle table, and its address.
    ZUNBuffer* nakedStack = nullptr;
    std::uint64_t nakedStackAddress = 0;
    // Built-in or found naked functions by syscall index, for `nakedCacheImage`'s names.
    EPtrArray nativeFunctionCache;
    const ZUNExecutionImage* nakedCacheImage = nullptr;
    // Host file and plug-in services; not owned, may be null.
    ZUNEnvironment* environment = nullptr;
    // The intrinsic clock: milliseconds counted, and the last timeGetTime reading.
    std::uint64_t timeCounter = 0;
    std::uint32_t lastTimeReading = 0;

private:
    friend struct ZUNObjectInstructions;
    // Handles, made on first need.
    HANDLE signalEvent_ = nullptr;
    HANDLE stoppedEvent_ = nullptr;
    HANDLE wakeEvent_ = nullptr;
    HANDLE mutex_ = nullptr;
    std::atomic<std::int32_t> suspensionCount_{0};
    // One batch of pinned children per SuspendAllThreads not yet resumed.
    std::vector<std::vector<ZUNThreadContext*>> suspendedThreads_;
    // The end of the instruction being run: operands are read below it.
    std::uint32_t instructionEnd_ = 0;
    // The image's object code as the dispatcher runs it.
    ZUNDecodedObjectCode decoded_;

    void CreateHandles();
    void CloseHandles();
    // The attached children, each pinned, listed once no native suspension is pending.
    std::vector<ZUNThreadContext*> PinAttachedThreads();
    void PausePoint();
    const char* RaiseException(const char* message, std::uint32_t at);
    const char* BuildNamespace(ZUNGlobal* space, ZUNGlobal* templates);
    // Objects ReadObject is rebuilding inside one another.
    int readDepth_ = 0;
    ZUNPluginHostBlock* pluginHostBlock_ = nullptr;

    // The saved context's steps (ZUNContextFile.cpp).
    const char* SaveRecords(LBTFile* container);
    const char* LoadRecords(LBTFile* container);
    const char* WriteRecordBody(LBTFile* container, int kind);
    const char* ReadRecordBody(LBTFile* container, int kind);
    void ClearLoadedRoots();
    const char* CommitLoadedContext();
    // An object record's class name and the empty instance of the image's class by it.
    const char* ReadNamedObject(QORFileObject* file, ZUNObject** out);
};

// The context behind the interface objects are given: every context is one.
inline ZUNContext* MachineOf(ZUNContextCore* core) {
    return static_cast<ZUNContext*>(core);
}
