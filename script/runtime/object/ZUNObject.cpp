/*
 * Supplies the behaviour an object has until its class overrides it. Most operations with a
 * message refuse with the table's text for that operation, while hooks with nothing to do report
 * success or do nothing. Some defaults are built on other virtual methods, so a class that
 * overrides ConvertToInteger or QueryMemberFunction also gains the boolean conversion or the
 * lookup by name. The rest manages what the object itself holds: the list of references to it, the
 * plug-in interface block made on demand, and the promoted result.
 */
#include "script/runtime/object/ZUNObject.h"

#include "runtime/EWideString.h"
#include "runtime/EnvironmentLock.h"
#include "runtime/QORHeap.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNObjectInterface.h"

// By now the derived part is gone, so only the base's own state may be used here.
ZUNObject::~ZUNObject() {
    // The environment lock is taken only when some reference still points here, which spares the
    // lock for the many values that have none.
    if (firstReferrer) {
        LockEnvironment();
        // The qualified name states what a virtual call would do at this point anyway: overrides
        // of derived classes can no longer be reached from the base destructor.
        ZUNObject::DetachReferrers(this);
        UnlockEnvironment();
    }
    ReleaseInterfaceBlock();
}

void ZUNObject::ReleaseInterfaceBlock() {
    ZUNInterfaceBlock* block = interfaceBlock;
    if (!block)
        return;
    // The field is cleared before Release is called, so a nested call of this method finds no
    // block and returns instead of freeing it twice.
    interfaceBlock = nullptr;
    // A plug-in that installed its own Release frees its side of the object here; the
    // host's sees no owner and leaves the object to this destructor.
    block->owner = nullptr;
    // The table lies inside the block, so the block can be freed only after Release has returned.
    // The entry may be null, as the block starts zero-filled.
    if (block->table.Release)
        block->table.Release(&block->table);
    qorHeapFree(nullptr, block, 0);
}

ZUNObject* ZUNObject::CastToType(const char16_t* typeName) {
    return WideStringCompare(typeName, GetTypeName()) == 0 ? this : nullptr;
}

const char* ZUNObject::GetElementIndexByName(int*, const char16_t*) {
    return ZUNMessage(ZUNMessageId::UndefinedElement);
}

const char* ZUNObject::GetElementIndex(int*, int) {
    return ZUNMessage(ZUNMessageId::UndefinedElement);
}

ZUNObject* ZUNObject::GetElementAt(int) {
    return nullptr;
}

// Null tells the caller that nothing was stored, so the object passed in is still the caller's to
// release.
ZUNObject* ZUNObject::SetElementAt(int, ZUNObject*) {
    return nullptr;
}

const char* ZUNObject::QueryMemberFunction(ZUNContextCore*, int*, const char16_t*) {
    return ZUNMessage(ZUNMessageId::UndefinedMemberFunction);
}

// Any index is accepted without a check, and the record is bound to the whole object with base 0,
// so element 3 of the view is element 3 of the object. The words not assigned here keep what the
// caller had in them.
const char* ZUNObject::GetFunctionReference(ZUNContextCore*, ZUNFunctionReference* out,
                                            int function) {
    out->kind = functionNative;
    out->cast = {this, 0, ZUN_ALL_VARIABLES, 0};
    out->function = function;
    return nullptr;
}

const char* ZUNObject::GetFunctionReferenceByName(ZUNContextCore* context,
                                                  ZUNFunctionReference* out, const char16_t* name) {
    // The index is written straight into the record by the virtual lookup. When that fails, kind
    // and cast are left as they were, so the record must not be used after an error.
    const char* error = QueryMemberFunction(context, &out->function, name);
    if (!error) {
        out->kind = functionNative;
        out->cast = {this, 0, ZUN_ALL_VARIABLES, 0};
    }
    return error;
}

// Goes through the virtual ConvertToInteger, so 0 gives ZUN_FALSE and any other value, such as 5
// or -1, gives ZUN_TRUE. If that conversion fails, its message is replaced by the boolean one and
// *out is not written.
const char* ZUNObject::ConvertToBoolean(int* out) {
    std::int64_t value = 0;
    if (ConvertToInteger(&value))
        return ZUNMessage(ZUNMessageId::UndefinedBoolean);
    *out = value ? ZUN_TRUE : ZUN_FALSE;
    return nullptr;
}

const char* ZUNObject::SizeOf(std::int64_t*) {
    return ZUNMessage(ZUNMessageId::UndefinedSizeOf);
}

const char16_t* ZUNObject::TypeOf() const {
    return GetTypeName();
}

// A type name that does not match is not an error: the answer is still null for success, with a
// null object in the view. Callers have to test out->object as well as the returned message.
const char* ZUNObject::GetCastReference(ZUNCastReference* out, const char16_t* typeName) {
    *out = {CastToType(typeName), 0, ZUN_ALL_VARIABLES, 0};
    return nullptr;
}

const char* ZUNObject::ConvertToInteger(std::int64_t*) {
    return ZUNMessage(ZUNMessageId::UndefinedIntegerCast);
}

const char* ZUNObject::ConvertToReal(double*) {
    return ZUNMessage(ZUNMessageId::UndefinedRealCast);
}

const char* ZUNObject::ConvertToString(EWideString*) {
    return ZUNMessage(ZUNMessageId::UndefinedStringCast);
}

void* ZUNObject::LockMemory(std::int32_t, std::uint32_t, int) {
    return nullptr;
}

void ZUNObject::UnlockMemory(std::int32_t, std::uint32_t, void*, int) {}

ZUNMemoryBlock* ZUNObject::GetMemoryBlock(ZUNMemoryBlock*) {
    return nullptr;
}

void ZUNObject::RelinkChildren() {}

// Unlike the destructor, this takes no lock itself, and it calls DetachReferrers virtually, so a
// derived class's version runs.
void ZUNObject::ReleaseAllReference(ZUNContextCore*) {
    DetachReferrers(this);
    // Leaves the list empty whatever an override did, so the destructor later finds no referrer
    // and skips the lock.
    firstReferrer = nullptr;
}

// An object that holds no references has nothing to rebind, so the default is success rather than
// a refusal; a container's walk over its elements is not stopped by plain values.
const char* ZUNObject::CommitAllReference(ZUNContextCore*) {
    return nullptr;
}

const char* ZUNObject::Save(QORFileObject*, ZUNContextCore*) {
    return ZUNMessage(ZUNMessageId::UndefinedSave);
}

const char* ZUNObject::Load(QORFileObject*, ZUNContextCore*) {
    return ZUNMessage(ZUNMessageId::UndefinedLoad);
}

const char* ZUNObject::DumpObject(EStreamBuffer*, int, ZUNContextCore*) {
    return nullptr;
}

void ZUNObject::ClearContents(ZUNContextCore*) {}

// The block is made once and kept, so later calls return the same address and ignore their `fill`.
// When the allocation fails the field stays null, and the next call tries again.
ZUNInterfaceBlock* ZUNObject::MakeInterfaceBlock(void (*fill)(ZUN_OBJECT* table)) {
    if (!interfaceBlock) {
        // Zero filling leaves every table entry that `fill` does not set as null, which
        // ReleaseInterfaceBlock relies on when it tests Release.
        void* block = qorHeapAllocate(nullptr, sizeof(ZUNInterfaceBlock), QOR_HEAP_ZERO_FILL);
        interfaceBlock = static_cast<ZUNInterfaceBlock*>(block);
        if (interfaceBlock) {
            // The owner is set before `fill` runs, so the block already leads back to its object
            // when the table is filled in.
            interfaceBlock->owner = this;
            fill(&interfaceBlock->table);
        }
    }
    return interfaceBlock;
}

ZUNInterfaceBlock* ZUNObject::GetObjectInterface() {
    return MakeInterfaceBlock(&InitObjectInterface);
}

void* ZUNObject::GetInterface(const char16_t* name) {
    if (WideStringCompareNoCase(name, u"ZUN_OBJECT") == 0) {
        // An existing block is used as it is; otherwise the virtual call lets the object's class
        // choose the `fill` for its table. The caller receives the address of the table, not of
        // the block around it.
        ZUNInterfaceBlock* block = interfaceBlock ? interfaceBlock : GetObjectInterface();
        return block ? &block->table : nullptr;
    }
    if (WideStringCompareNoCase(name, u"ZUNObject") == 0)
        return this;
    return nullptr;
}

void ZUNObject::Promote(ZUNContextCore* context, ZUNObject* result) {
    // The slot holds one result, so an earlier one that was never taken is given back here, before
    // the pointer to it is overwritten. Passing null as the new result just empties the slot.
    if (promotedResult)
        context->ReleaseObject(promotedResult);
    promotedResult = result;
}
