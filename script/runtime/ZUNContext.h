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
#include "script/runtime/Vintre2Processor.h"
#include "script/runtime/ZUNArray.h"
#include "script/runtime/ZUNNakedBuiltins.h"
#include "script/runtime/ZUNReference.h"
#include "script/runtime/ZUNStack.h"

#include <cstdint>

class QORFileObject;
class ZUNString;
class ZUNExecutionImage;
class ZUNPointer;
class ZUNStructure;
struct ZUNPluginHostBlock;
class ZUNBuffer;
class EStreamBuffer;
class ZUNEnvironment;
class LBTFile;

// The roots of the current execution image that references are positioned from; null until
// an image is attached.
struct ZUNImageRoots {
    ZUNObject* global = nullptr; // the global name space
    ZUNObject* data = nullptr;   // the static data
    ZUNObject* heap = nullptr;   // the heap's handle table
};

// The deepest nesting of objects ReadObject rebuilds (a reference owning a reference ...),
// so that a saved record cannot exhaust the thread's stack.
constexpr int ZUN_READ_DEPTH_LIMIT = 1024;

// Argument counts of a member function's list, entry 0 (the object) included, as
// VerifyArgumentCount takes them; max ZUN_EXACT_COUNT asks for exactly min.
constexpr unsigned ZUN_NO_ARGUMENT = 1;
constexpr unsigned ZUN_ONE_ARGUMENT = 2;
constexpr unsigned ZUN_TWO_ARGUMENTS = 3;
constexpr unsigned ZUN_EXACT_COUNT = 0;

constexpr std::int32_t ZUN_STATE_RUNNING = 1;

// The most objects a pool keeps; a release beyond it deletes the object.
constexpr unsigned ZUN_POOL_LIMIT = 128;

class ZUNContext : public QORObject {
public:
    ZUNContext() = default;
    // Empties the stack and the arguments, then deletes the pooled objects and the
    // constant strings.
    ~ZUNContext() override;
    ZUNContext(const ZUNContext&) = delete;
    ZUNContext& operator=(const ZUNContext&) = delete;

    QOR_DECLARE_CLASS(ZUNContext, QORObject)

    // Argument readers. An index at or past the end of the list, or an entry whose chain of
    // references ends in nothing, is an absent argument. A failure leaves *out unchanged.
    // max 0 means exactly min.
    static const char* VerifyArgumentCount(const EPtrArray* arguments, unsigned min, unsigned max);
    static const char* GetIntegerArgument(std::int32_t* out, const EPtrArray* arguments,
                                          unsigned index, std::int32_t defaultValue);
    static const char* GetInteger64Argument(std::int64_t* out, const EPtrArray* arguments,
                                            unsigned index, std::int64_t defaultValue);
    static const char* GetRealArgument(double* out, const EPtrArray* arguments, unsigned index,
                                       double defaultValue);
    // A null default is the empty text.
    static const char* GetStringArgument(EWideString* out, const EPtrArray* arguments,
                                         unsigned index, const char16_t* defaultText);
    // The argument seen as the script type, or null.
    static ZUNObject* GetObjectArgument(const EPtrArray* arguments, unsigned index,
                                        const char16_t* typeName);

    // Takes a temporary back: the value and reference types go to their pool (up to
    // ZUN_POOL_LIMIT each), anything else is deleted. The caller must not use it again.
    void ReleaseObject(ZUNObject* object);
    // A Pointer from the pool, else a new one; null when memory runs out.
    ZUNPointer* AcquirePointerObject();
    // The one String of the text, made when missing; answers its text, or null when
    // memory runs out.
    const EWideString* InternString(const char16_t* text);
    // A record for a native to return: an empty dynamic structure of that type name (the
    // context's own copy of the name). Null when memory runs out.
    ZUNStructure* CreateStructureObject(const char16_t* typeName);
    // Runs `apply` on the object that `given` leads to through references; when it
    // succeeds, `given` comes back here as a temporary. `missing` answers a chain that ends
    // in nothing.
    template <class Apply>
    const char* ApplyToReached(ZUNObject* given, const char* missing, Apply apply) {
        ZUNObject* reached = ZUNReference::Follow(given);
        if (!reached)
            return missing;
        const char* error = apply(reached);
        if (!error)
            ReleaseObject(given);
        return error;
    }
    // The object record of a saved context: its type code (255 for none), then its body.
    const char* WriteObject(QORFileObject* file, ZUNObject* object);
    // *out is null on failure. Records of kinds not yet in the runtime answer the invalid
    // type message.
    const char* ReadObject(QORFileObject* file, ZUNObject** out);
    // Appends a native's result to the object stack, which owns it from then on. A null
    // object or a full heap answers the out-of-memory message (the object is deleted).
    const char* PushResult(ZUNObject* object);
    // Runs the script function at the code position with the arguments (the caller keeps
    // its array) until it returns; null or the error text. A context whose machine cannot
    // run code answers the undefined-call text.
    virtual const char* CallFunction(std::uint32_t address, EPtrArray* arguments);
    // Marks the innermost frame as entered by a call, once a call has moved the position.
    void FlagCurrentFrame();
    // The old run state.
    std::int32_t SetState(std::int32_t newState);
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

    // The element array of the stack is the object stack.
    ZUNStack stack;
    // Its element array is the argument list of the call being made.
    ZUNArray arguments;
    // Composed messages; a handler returns its text, valid until the next one.
    EString errorText;
    EPtrArray referencePool;
    EPtrArray integerPool;
    EPtrArray realPool;
    EPtrArray stringPool;
    EPtrArray pointerPool;
    EPtrArray pointerReferencePool;
    // EStrTag records {text, String}, sorted by text.
    EObjArray<EStrTag> constantStrings;
    ZUNImageRoots imageRoots;
    // The image the context runs; not owned. Null for a context without one (a compiler's).
    ZUNExecutionImage* image = nullptr;
    // The code position of the next instruction.
    std::uint32_t position = 0;
    // ZUN_STATE_RUNNING while code runs.
    std::int32_t state = 0;
    Vintre2Processor processor;
    // The naked stack block, owned by the image's handle table, and its address.
    ZUNBuffer* nakedStack = nullptr;
    std::uint64_t nakedStackAddress = 0;
    // Built-in or found naked functions by syscall index, for `nakedCacheImage`'s names.
    EPtrArray nativeFunctionCache;
    const ZUNExecutionImage* nakedCacheImage = nullptr;
    // Where the object stack's elements are mapped in the image's address space; 0 when not.
    std::uint64_t stackSegment = 0;
    // Host file and plug-in services; not owned, may be null.
    ZUNEnvironment* environment = nullptr;
    // The intrinsic clock: milliseconds counted, and the last timeGetTime reading.
    std::uint64_t timeCounter = 0;
    std::uint32_t lastTimeReading = 0;
    // What the outermost function returned; owned.
    ZUNObject* result = nullptr;

private:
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

    EPtrArray* PoolOf(ZUNObjectType type);
};
