// What script objects ask of the context that runs them: the recycle pools of temporaries
// and their release, the object stack results go onto, the argument readers, interned
// strings and the roots references are positioned from. The context (machine/) implements
// it; objects see no more of the machine than this.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EPtrArray.h"
#include "runtime/EStrTag.h"
#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "runtime/QORObject.h"
#include "script/runtime/object/ZUNObjectType.h"

#include <cstdint>
#include <memory>

class QORFileObject;
class ZUNExecutionImage;
class ZUNObject;
class ZUNPointer;

// The roots of the current execution image that references are positioned from; null until
// an image is attached.
struct ZUNImageRoots {
    ZUNObject* global = nullptr; // the global name space
    ZUNObject* data = nullptr;   // the static data
    ZUNObject* heap = nullptr;   // the heap's handle table
};

// Argument counts of a member function's list, entry 0 (the object) included, as
// VerifyArgumentCount takes them; max ZUN_EXACT_COUNT asks for exactly min.
constexpr unsigned ZUN_NO_ARGUMENT = 1;
constexpr unsigned ZUN_ONE_ARGUMENT = 2;
constexpr unsigned ZUN_TWO_ARGUMENTS = 3;
constexpr unsigned ZUN_EXACT_COUNT = 0;

// The most objects a pool keeps; a release beyond it deletes the object.
constexpr unsigned ZUN_POOL_LIMIT = 128;

class ZUNContextCore;

// Hands a script object back to its context when its owner lets go of it.
struct ZUNRelease {
    ZUNContextCore* context = nullptr;
    inline void operator()(ZUNObject* object) const;
    // What an owner without a context does: deletes the object.
    static void Delete(ZUNObject* object);
};
// The one owner of a script object that is off the stack and in no container: every path
// that does not .release() it into a container, a reference or the stack gives it back
// through ReleaseObject.
template <class T = ZUNObject> using ZUNHeld = std::unique_ptr<T, ZUNRelease>;

// An owner that deletes the object, for objects no context has lent out.
template <class T> ZUNHeld<T> Own(T* object) { return ZUNHeld<T>(object, ZUNRelease{}); }

class ZUNContextCore : public QORObject {
public:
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
    // The object in the owner that releases it to this context.
    template <class T> ZUNHeld<T> Hold(T* object) { return ZUNHeld<T>(object, ZUNRelease{this}); }
    // The last object of the pool, else a new one, held for this context; empty when memory
    // runs out. The pools hand out nothing else: what leaves one is owned until .release()
    // moves it on.
    template <class T> ZUNHeld<T> TakeFromPool(EPtrArray& pool) {
        if (void* last = pool.PopLast())
            return Hold(static_cast<T*>(last));
        return Hold(new T);
    }
    // A Pointer from the pool, else a new one; empty when memory runs out.
    ZUNHeld<ZUNPointer> AcquirePointerObject();
    // The one String of the text, made when missing; answers its text, or null when
    // memory runs out.
    const EWideString* InternString(const char16_t* text);
    // Runs `apply` on the object that `given` leads to through references; when it
    // succeeds, `given` comes back here as a temporary. `missing` answers a chain that ends
    // in nothing. Defined beside the reference (values/ZUNReference.h).
    template <class Apply>
    const char* ApplyToReached(ZUNObject* given, const char* missing, Apply apply);

    // Appends a native's result to the object stack, which owns it from then on. A null
    // object or a full heap answers the out-of-memory message (the object is deleted).
    virtual const char* PushResult(ZUNObject* object) = 0;
    // The same for a held object: the stack takes it over.
    template <class T> const char* PushResult(ZUNHeld<T> object) {
        return PushResult(static_cast<ZUNObject*>(object.release()));
    }
    // The object record of a saved context: its type code (255 for none), then its body.
    virtual const char* WriteObject(QORFileObject* file, ZUNObject* object) = 0;
    // *out is null on failure. Records of kinds not yet in the runtime answer the invalid
    // type message.
    virtual const char* ReadObject(QORFileObject* file, ZUNObject** out) = 0;
    // Runs the script function at the code position with the arguments (the caller keeps
    // its array) until it returns; null or the error text. A context whose machine cannot
    // run code answers the undefined-call text.
    virtual const char* CallFunction(std::uint32_t address, EPtrArray* arguments) = 0;
    // Calls the script or native function of that name with the arguments, as a call by
    // name in code does; the arguments move to the context's own list (the caller's array
    // is left empty). Null or the error text.
    virtual const char* CallFunctionByName(const char16_t* name, EPtrArray* arguments) = 0;
    // The object at an address of the image's address space; null without an image.
    virtual ZUNObject* ResolveImageAddress(std::uint64_t address) = 0;
    // The object stack and the argument list, as roots of references.
    virtual ZUNObject* GetStackRoot() = 0;
    virtual ZUNObject* GetArgumentRoot() = 0;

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

protected:
    EPtrArray* PoolOf(ZUNObjectType type);
};

inline void ZUNRelease::operator()(ZUNObject* object) const {
    if (context)
        context->ReleaseObject(object);
    else
        Delete(object);
}
