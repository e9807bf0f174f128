// The script reference: stands for another object (its referent) and forwards operations
// to it. Every object heads the list of the references that point at it, so that a dying
// object can detach them and a dying reference can hand them on. A reference also knows
// where its referent lives (a storage class and a path of subscripts), so that a saved
// context can store it as a position and rebind it after loading. Every object's
// referrer list keeps the invariants: each referrer's referent is the object, each
// reference is in at most one list, and an owner is in its owned object's list. Every change
// of a list, a referent or an owned object takes the environment lock.
#pragma once

#include "runtime/EPtrArray.h"
#include "runtime/EString.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/object/ZUNObjectInterface.h"

class ZUNStrTagArray;

class ZUNReference : public ZUNObject {
public:
    ZUNReference();
    // Attached to the target (whole object) under the environment lock.
    explicit ZUNReference(ZUNObject* target);
    ~ZUNReference() override;

    QOR_DECLARE_CLASS(ZUNReference, ZUNObject)

    // The first object along the chain of references from `object` that is not a
    // reference; null when the chain ends in nothing.
    static ZUNObject* Follow(ZUNObject* object);

    // Releases what the reference held, stores the values and attaches to a target; under
    // the environment lock.
    void SetReferent(ZUNObject* target, ZUNContextCore* context, std::int32_t offset = 0,
                     std::int32_t length = -1, std::int32_t base = 0,
                     ZUNObject* containerObject = nullptr, std::int32_t subscriptWord = 0);
    // The callers below hold the environment lock.
    void Detach();
    void DetachAndRelease(ZUNContextCore* context);
    void AttachToReferent();
    void ForwardReferrers();
    // Owns the object and refers to it.
    void TakeOver(ZUNObject* object);
    // Unlinks and answers the owned object, which the caller takes over; the reference then
    // refers to nothing. Under the environment lock.
    ZUNObject* TakeOwned();
    // The root the referent is reached from and the subscripts down to it, in storageClass
    // and subscriptPath.
    const char* CheckStorageClass(ZUNContextCore* context);
    // The diagnostic line: the referent's type and where it lives.
    void DumpReference(EString* out, ZUNContextCore* context);

    const char16_t* GetTypeName() const override;
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    const char* GetElementIndex(int* index, int subscript) override;
    ZUNObject* GetElementAt(int index) override;
    ZUNObject* SetElementAt(int index, ZUNObject* object) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* GetFunctionReference(ZUNContextCore* context, ZUNFunctionReference* out,
                                     int function) override;
    const char* GetFunctionReferenceByName(ZUNContextCore* context, ZUNFunctionReference* out,
                                           const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    const char* ConvertToBoolean(int* out) override;
    const char* SizeOf(std::int64_t* out) override;
    const char16_t* TypeOf() const override;
    const char* GetCastReference(ZUNCastReference* out, const char16_t* typeName) override;
    const char* ConvertToInteger(std::int64_t* out) override;
    const char* ConvertToReal(double* out) override;
    const char* ConvertToString(EWideString* out) override;
    void* LockMemory(std::int32_t address, std::uint32_t size, int write) override;
    void UnlockMemory(std::int32_t address, std::uint32_t size, void* pointer, int write) override;
    ZUNMemoryBlock* GetMemoryBlock(ZUNMemoryBlock* out) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    void DetachReferrers(ZUNObject* object) override;
    void ClearContents(ZUNContextCore* context) override;
    void* GetInterface(const char16_t* name) override;

    // A pending element's container stays with the reference: a temporary one is owned,
    // one reached through a variable is referred to, so that its end leaves the reference
    // without container. False when memory runs out (an owned object is then deleted).
    // With a context, the hold comes from and goes back to its Reference pool.
    bool HoldContainer(ZUNObject* object, bool owned, ZUNContextCore* context = nullptr);
    // The container of a pending element, null once a held one has gone.
    ZUNObject* PendingContainer() const {
        return containerHold ? containerHold->referent : container;
    }

    // Where the member functions of the referent start in this reference's numbering.
    static constexpr int kOwnFunctionCount = 5;

    ZUNObject* referent = nullptr;
    // Set when the reference owns its referent (then equal to it).
    ZUNObject* ownedObject = nullptr;
    bool variableMark = false;
    std::int32_t offset = 0;
    std::int32_t length = -1;
    std::int32_t functionBase = 0;
    // An element that did not exist when the reference was made: its container and
    // subscript.
    ZUNObject* container = nullptr;
    std::int32_t subscript = 0;
    // Keeps the container of a pending element (HoldContainer); owned.
    ZUNReference* containerHold = nullptr;
    ZUNReference* nextReferrer = nullptr;
    ZUNReference* previousReferrer = nullptr;
    ZUNStorageClass storageClass = storageNothing;
    EPtrArray subscriptPath;
    ZUNValueInterfaceBlock<ZUN_REFERENCE_INTERFACE> referenceInterface = {};

private:
    // Hands the referrers on, releases what the reference held and clears its words.
    void Empty(ZUNContextCore* context);
    // Drops the container hold: back to the context's pool, or deleted without one.
    void DropContainerHold(ZUNContextCore* context);
    void Unlink();
    void Release(ZUNContextCore* context);
    // Moves a promoted result that the referent left to this reference.
    void TakePromotedResult();
    // Assignment to an element that did not exist when the reference was made.
    const char* MoveIntoContainer(ZUNContextCore* context, ZUNObject* source);
    // Links this reference at the head of the object's list; the caller holds the lock.
    void LinkTo(ZUNObject* object);
    // The object the path leads to from the root of the storage class.
    const char* Rebind(ZUNContextCore* context);
    const char* SaveFields(QORFileObject* file);
    const char* LoadFields(QORFileObject* file, ZUNContextCore* context);
};

// Under the environment lock: the first referrer of the object that owns it, else null.
ZUNReference* FindOwningReference(ZUNObject* object);

// The script names of the Reference's own member functions, in handler order.
extern const char16_t* const g_ReferenceMemberNames[];
extern ZUNStrTagArray* g_ReferenceMemberTable;

struct ZUNReferencePool {
    // The last reference of the context's pool as it was released, else a new empty one;
    // empty when memory runs out.
    static ZUNHeld<ZUNReference> Allocate(ZUNContextCore* context) {
        return context->TakeFromPool<ZUNReference>(context->referencePool);
    }
};

template <class Apply>
const char* ZUNContextCore::ApplyToReached(ZUNObject* given, const char* missing, Apply apply) {
    ZUNObject* reached = ZUNReference::Follow(given);
    if (!reached)
        return missing;
    const char* error = apply(reached);
    if (!error)
        ReleaseObject(given);
    return error;
}
