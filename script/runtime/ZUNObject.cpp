/*
 * Supplies the default behaviour of a script object, which derived classes override where they can
 * do more. Operations answer null for success or a message text for failure, so a class that
 * overrides nothing mostly refuses. The object also keeps three things that need care at its end:
 * the list of references pointing at it, an interface block made on demand for plug-ins, and one
 * promoted result. The destructor detaches the references first and then gives up the block.
 */
#include "script/runtime/ZUNObject.h"

#include "runtime/EWideString.h"
#include "runtime/EnvironmentLock.h"
#include "runtime/QORHeap.h"
#include "script/runtime/ZUNContext.h"
#include "script/runtime/ZUNInteger.h"
#include "script/runtime/ZUNMessages.h"
#include "script/runtime/ZUNObjectInterface.h"
#include "script/runtime/ZUNReference.h"

ZUNObject::~ZUNObject() {
    // The lock is taken just when there are referrers to detach. The base version is named
    // outright, since overrides of derived classes can no longer run during destruction.
    if (firstReferrer) {
        LockEnvironment();
        ZUNObject::DetachReferrers(this);
        UnlockEnvironment();
    }
    ReleaseInterfaceBlock();
}

void ZUNObject::ReleaseInterfaceBlock() {
    ZUNInterfaceBlock* block = interfaceBlock;
    if (!block)
        return;
    // Cleared before Release is called, so that a nested call of this method finds no block and
    // returns.
    interfaceBlock = nullptr;
    // A plug-in that installed its own Release frees its side of the object here; the
    // host's sees no owner and leaves the object to this destructor.
    block->owner = nullptr;
    // A word of 0 means that no Release is installed; the block starts zero-filled.
    if (ZUNObjectWord release = block->table.words[ZUN_OBJECT_RELEASE])
        reinterpret_cast<ZUNObjectRelease>(release)(&block->table);
    // Freed after Release has returned, because the table passed to it lies inside the block.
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

ZUNObject* ZUNObject::SetElementAt(int, ZUNObject*) {
    return nullptr;
}

const char* ZUNObject::QueryMemberFunction(ZUNContext*, int*, const char16_t*) {
    return ZUNMessage(ZUNMessageId::UndefinedMemberFunction);
}

// The number is taken as given; the lookup by name goes through QueryMemberFunction, which can
// refuse.
const char* ZUNObject::GetFunctionReference(ZUNContext*, ZUNFunctionReference* out, int function) {
    out->kind = functionNative;
    out->cast = {this, 0, ZUN_ALL_VARIABLES, 0};
    out->function = function;
    return nullptr;
}

const char* ZUNObject::GetFunctionReferenceByName(ZUNContext* context, ZUNFunctionReference* out,
                                                  const char16_t* name) {
    // The number goes straight into the output, while kind and cast are filled in on success
    // alone. A class that overrides QueryMemberFunction gets this lookup without further work.
    const char* error = QueryMemberFunction(context, &out->function, name);
    if (!error) {
        out->kind = functionNative;
        out->cast = {this, 0, ZUN_ALL_VARIABLES, 0};
    }
    return error;
}

// The Integer 0 keeps the value stack's shape: the caller pops a result either way.
const char* ZUNObject::CallMemberFunction(ZUNContext* context, int, EPtrArray*) {
    context->PushResult(new ZUNInteger(0));
    return ZUNMessage(ZUNMessageId::UndefinedMemberFunction);
}

// A class that can convert to an integer gets its truth value from here: -3 gives ZUN_TRUE, 0
// gives ZUN_FALSE. On failure the output stays untouched and the integer message is replaced by
// the Boolean one.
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

// A type that does not match is no error here: it shows as a null object in the output.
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

void ZUNObject::ReleaseAllReference(ZUNContext*) {
    // A virtual call, so an override runs if there is one; the head is then cleared whatever that
    // override did.
    DetachReferrers(this);
    firstReferrer = nullptr;
}

const char* ZUNObject::CommitAllReference(ZUNContext*) {
    return nullptr;
}

const char* ZUNObject::Save(QORFileObject*, ZUNContext*) {
    return ZUNMessage(ZUNMessageId::UndefinedSave);
}

const char* ZUNObject::Load(QORFileObject*, ZUNContext*) {
    return ZUNMessage(ZUNMessageId::UndefinedLoad);
}

const char* ZUNObject::DumpObject(EStreamBuffer*, int, ZUNContext*) {
    return nullptr;
}

void ZUNObject::DetachReferrers(ZUNObject* object) {
    if (firstReferrer)
        firstReferrer->DetachReferrers(object);
    firstReferrer = nullptr;
}

void ZUNObject::ClearContents(ZUNContext*) {}

ZUNInterfaceBlock* ZUNObject::GetObjectInterface() {
    if (!interfaceBlock) {
        // Zero fill leaves the table words at 0 until somebody sets them. If the allocation fails
        // the field stays null, and the next call tries again.
        void* block = qorHeapAllocate(nullptr, sizeof(ZUNInterfaceBlock), QOR_HEAP_ZERO_FILL);
        interfaceBlock = static_cast<ZUNInterfaceBlock*>(block);
        if (interfaceBlock)
            interfaceBlock->owner = this;
    }
    return interfaceBlock;
}

void* ZUNObject::GetInterface(const char16_t* name) {
    // Case is ignored but the underscore counts: "zun_object" gives the address of the function
    // table, "zunobject" the object itself.
    if (WideStringCompareNoCase(name, u"ZUN_OBJECT") == 0) {
        ZUNInterfaceBlock* block = interfaceBlock ? interfaceBlock : GetObjectInterface();
        return block ? &block->table : nullptr;
    }
    if (WideStringCompareNoCase(name, u"ZUNObject") == 0)
        return this;
    return nullptr;
}

void ZUNObject::Promote(ZUNContext* context, ZUNObject* result) {
    // One promoted result is held at a time, so the earlier one goes back to the context first.
    if (promotedResult)
        context->ReleaseObject(promotedResult);
    promotedResult = result;
}

ZUNObject* GetInterfaceObject(ZUN_OBJECT* table) {
    // The owner is null while its object is being destroyed, so a plug-in's Release gets null from
    // here.
    return table ? GetInterfaceBlock(table)->owner : nullptr;
}

ZUN_OBJECT* GetObjectTable(ZUNObject* object) {
    ZUNInterfaceBlock* block = object ? object->GetObjectInterface() : nullptr;
    return block ? &block->table : nullptr;
}
