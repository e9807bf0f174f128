// The script reference: stands for another object (its referent) and forwards operations
// to it. Every object heads the list of the references that point at it, so that a dying
// object can detach them and a dying reference can hand them on. So far the record, the
// referrer-list operations and the forwarding of operations; member functions, saving and
// rebinding come with the rest of the reference.
#pragma once

#include "runtime/EPtrArray.h"
#include "script/runtime/ZUNObject.h"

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
    void SetReferent(ZUNObject* target, ZUNContext* context, std::int32_t offset = 0,
                     std::int32_t length = -1, std::int32_t base = 0,
                     ZUNObject* containerObject = nullptr, std::int32_t subscriptWord = 0);
    // The callers below hold the environment lock.
    void Detach();
    void DetachAndRelease(ZUNContext* context);
    void AttachToReferent();
    void ForwardReferrers();
    // Owns the object and refers to it.
    void TakeOver(ZUNObject* object);

    const char16_t* GetTypeName() const override;
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContext* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContext* context, int code) override;
    const char* Operate(ZUNContext* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContext* context, int* result, int code, ZUNObject* operand) override;
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    const char* GetElementIndex(int* index, int subscript) override;
    ZUNObject* GetElementAt(int index) override;
    const char* ConvertToBoolean(int* out) override;
    const char* SizeOf(std::int64_t* out) override;
    const char16_t* TypeOf() const override;
    const char* ConvertToInteger(std::int64_t* out) override;
    const char* ConvertToReal(double* out) override;
    const char* ConvertToString(EWideString* out) override;
    void* LockMemory(std::int32_t address, std::uint32_t size, int write) override;
    void UnlockMemory(std::int32_t address, std::uint32_t size, void* pointer, int write) override;
    ZUNMemoryBlock* GetMemoryBlock(ZUNMemoryBlock* out) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContext* context) override;
    void DetachReferrers(ZUNObject* object) override;
    void ClearContents(ZUNContext* context) override;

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
    ZUNReference* nextReferrer = nullptr;
    ZUNReference* previousReferrer = nullptr;
    ZUNStorageClass storageClass = storageNothing;
    EPtrArray subscriptPath;

private:
    // Hands the referrers on, releases what the reference held and clears its words.
    void Empty(ZUNContext* context);
    void Unlink();
    void Release(ZUNContext* context);
    // Moves a promoted result that the referent left to this reference.
    void TakePromotedResult();
};

struct ZUNReferencePool {
    // The last reference of the pool as it was released, else a new empty one.
    static ZUNReference* Allocate(EPtrArray* pool);
};
