// The host's functions of the ZUN_OBJECT table, and the defaults a plug-in object's table
// starts with. A host function given a null table, a table whose owner is gone, or a null
// host table answers what the default word answers.
#include "script/runtime/object/ZUNObjectInterface.h"

#include "runtime/EPtrArray.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EWideString.h"
#include "runtime/QORHeap.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/object/ZUNPluginStream.h"

namespace {

using Host = ZUNPluginHostTable;

const char* Message(ZUNMessageId id) {
    return ZUNMessage(id);
}

// Plug-ins may leave an out word null; the answer then goes nowhere.
template <class T> T* OrScratch(T* out, T& scratch) {
    // The pointer may be to the caller's own local, so each caller declares its scratch in the
    // same frame as the call that writes through the result.
    return out ? out : &scratch;
}

// ---- the defaults of a plug-in object's table

void* DefaultGetInterface(ZUN_OBJECT* self, const char16_t* name) {
    // HostGetInterface comes here with a null table too, so null is answered before the name is
    // looked at.
    if (!self)
        return nullptr;
    // This name answers the table itself and needs no owner, so it still works on a table whose
    // owner word has been cleared.
    if (WideStringCompareNoCase(name, u"ZUN_OBJECT") == 0)
        return self;
    // Here the answer is the host's C++ object rather than a table, or null once the owner word is
    // cleared.
    if (WideStringCompareNoCase(name, u"ZUNObject") == 0)
        return GetTableOwner(self);
    return nullptr;
}

const char16_t* DefaultGetTypeName(ZUN_OBJECT*) {
    return nullptr;
}
// Null means that the cast failed; there is no message to carry a reason.
ZUN_OBJECT* DefaultCastToType(ZUN_OBJECT*, const char16_t*) {
    return nullptr;
}
ZUN_OBJECT* DefaultDuplicate(ZUN_OBJECT*) {
    return nullptr;
}
// A message that is not null counts as failure, so an operation a plug-in leaves undefined
// surfaces as an error instead of passing silently.
const char* DefaultMove(ZUN_OBJECT*, Host*, ZUN_OBJECT*) {
    return Message(ZUNMessageId::UndefinedAssignment);
}
const char* DefaultUnaryOperate(ZUN_OBJECT*, Host*, int) {
    return Message(ZUNMessageId::UndefinedUnary);
}
const char* DefaultOperate(ZUN_OBJECT*, Host*, int, ZUN_OBJECT*) {
    return Message(ZUNMessageId::UndefinedBinaryOperand);
}
// The result word is left unwritten, so a caller must look at the message before it reads the
// result.
const char* DefaultCompare(ZUN_OBJECT*, Host*, int*, int, ZUN_OBJECT*) {
    return Message(ZUNMessageId::UndefinedComparisonOperator);
}
// The index is left unwritten along with the error, as in the lookup by name below.
const char* DefaultGetElementIndex(ZUN_OBJECT*, int*, int) {
    return Message(ZUNMessageId::UndefinedElement);
}
const char* DefaultGetElementIndexByName(ZUN_OBJECT*, int*, const char16_t*) {
    return Message(ZUNMessageId::UndefinedElement);
}
ZUN_OBJECT* DefaultGetElementAt(ZUN_OBJECT*, int) {
    return nullptr;
}
ZUN_OBJECT* DefaultSetElementAt(ZUN_OBJECT*, int, ZUN_OBJECT*) {
    return nullptr;
}
const char* DefaultQueryMemberFunction(ZUN_OBJECT*, Host*, int*, const char16_t*) {
    return Message(ZUNMessageId::UndefinedMemberFunction);
}
const char* DefaultCallMemberFunction(ZUN_OBJECT*, Host*, int, ZUN_OBJECT**, int) {
    return Message(ZUNMessageId::UndefinedMemberFunction);
}
void DefaultRelinkChildren(ZUN_OBJECT*) {}
void DefaultReleaseAllReference(ZUN_OBJECT*, Host*) {}
// Null is success here: an object with no references to commit has nothing that can fail.
const char* DefaultCommitAllReference(ZUN_OBJECT*, Host*) {
    return nullptr;
}
// Stands in both the Save and the Load word, whose signatures are the same. It touches no stream
// and reports success, so a plug-in object that keeps this word adds nothing to a saved file and
// reads nothing back.
const char* DefaultSaveOrLoad(ZUN_OBJECT*, ZUNPluginStream*, Host*) {
    return nullptr;
}
const char* DefaultDumpObject(ZUN_OBJECT*, ZUNPluginStream*, int, Host*) {
    return nullptr;
}

// ---- the host's functions

void HostRelease(ZUN_OBJECT* self) {
    ZUNObject* owner = GetTableOwner(self);
    // Covers a null table as well as an object already being destroyed, whose owner word is
    // cleared; deleting in that second case would destroy it twice.
    if (!owner)
        return;
    // The object must let go of the block before the block is freed, or the destructor run by the
    // delete below would still see a pointer to freed memory. The owner was read into a local
    // first, because the word that holds it goes with the block.
    owner->interfaceBlock = nullptr;
    // The heap needs the address of the whole block, not of the table inside it: with 8-byte
    // pointers the table starts 16 bytes in. From here on the caller's table address is dead.
    qorHeapFree(nullptr, GetInterfaceBlock(self), 0);
    delete owner;
}

void* HostGetInterface(ZUN_OBJECT* self, const char16_t* name) {
    ZUNObject* owner = GetTableOwner(self);
    // The default serves the case without an owner, so "ZUN_OBJECT" still answers the table while
    // "ZUNObject" answers null.
    return owner ? owner->GetInterface(name) : DefaultGetInterface(self, name);
}

const char16_t* HostGetTypeName(ZUN_OBJECT* self) {
    ZUNObject* owner = GetTableOwner(self);
    return owner ? owner->GetTypeName() : nullptr;
}

ZUN_OBJECT* HostCastToType(ZUN_OBJECT* self, const char16_t* typeName) {
    ZUNObject* owner = GetTableOwner(self);
    // The result is turned into a table, which may allocate its block on the spot. Null therefore
    // means either that the cast gave no object or that memory ran out.
    return owner ? GetObjectTable(owner->CastToType(typeName)) : nullptr;
}

ZUN_OBJECT* HostDuplicate(ZUN_OBJECT* self) {
    ZUNObject* owner = GetTableOwner(self);
    ZUNObject* copy = owner ? owner->Duplicate() : nullptr;
    ZUN_OBJECT* table = GetObjectTable(copy);
    // The plug-in can reach and release the copy only through a table. When the block for it could
    // not be made, nobody else would hold the copy, so it is deleted here.
    if (copy && !table)
        delete copy;
    return table;
}

const char* HostMove(ZUN_OBJECT* self, Host* host, ZUN_OBJECT* source) {
    ZUNObject* owner = GetTableOwner(self);
    ZUNContextCore* context = GetHostTableContext(host);
    // Both are needed: the owner to do the work and the context to do it in. The default ignores
    // its arguments, so passing null ones on is harmless.
    if (!owner || !context)
        return DefaultMove(self, host, source);
    // A null source table becomes a null object, so Move can be called without a source.
    return owner->Move(context, GetTableOwner(source));
}

const char* HostUnaryOperate(ZUN_OBJECT* self, Host* host, int code) {
    ZUNObject* owner = GetTableOwner(self);
    ZUNContextCore* context = GetHostTableContext(host);
    if (!owner || !context)
        return DefaultUnaryOperate(self, host, code);
    return owner->UnaryOperate(context, code);
}

const char* HostOperate(ZUN_OBJECT* self, Host* host, int code, ZUN_OBJECT* operand) {
    ZUNObject* owner = GetTableOwner(self);
    ZUNContextCore* context = GetHostTableContext(host);
    if (!owner || !context)
        return DefaultOperate(self, host, code, operand);
    // The operand crosses from table to object in the same way, and a null one arrives as null.
    return owner->Operate(context, code, GetTableOwner(operand));
}

const char* HostCompare(ZUN_OBJECT* self, Host* host, int* result, int code, ZUN_OBJECT* operand) {
    ZUNObject* owner = GetTableOwner(self);
    ZUNContextCore* context = GetHostTableContext(host);
    if (!owner || !context)
        return DefaultCompare(self, host, result, code, operand);
    int scratch = 0;
    // The comparison runs even if the plug-in wants no result, so it still gets the error message.
    return owner->Compare(context, OrScratch(result, scratch), code, GetTableOwner(operand));
}

const char* HostGetElementIndex(ZUN_OBJECT* self, int* index, int subscript) {
    ZUNObject* owner = GetTableOwner(self);
    if (!owner)
        return DefaultGetElementIndex(self, index, subscript);
    int scratch = 0;
    return owner->GetElementIndex(OrScratch(index, scratch), subscript);
}

const char* HostGetElementIndexByName(ZUN_OBJECT* self, int* index, const char16_t* name) {
    ZUNObject* owner = GetTableOwner(self);
    if (!owner)
        return DefaultGetElementIndexByName(self, index, name);
    int scratch = 0;
    return owner->GetElementIndexByName(OrScratch(index, scratch), name);
}

ZUN_OBJECT* HostGetElementAt(ZUN_OBJECT* self, int index) {
    ZUNObject* owner = GetTableOwner(self);
    // An element that has never met a plug-in gets its table here, on first request.
    return owner ? GetObjectTable(owner->GetElementAt(index)) : nullptr;
}

ZUN_OBJECT* HostSetElementAt(ZUN_OBJECT* self, int index, ZUN_OBJECT* object) {
    ZUNObject* owner = GetTableOwner(self);
    // Translates both ways: the incoming table to its object, then the object that SetElementAt
    // answers to its table. A null table is passed on as a null object.
    return owner ? GetObjectTable(owner->SetElementAt(index, GetTableOwner(object))) : nullptr;
}

const char* HostQueryMemberFunction(ZUN_OBJECT* self, Host* host, int* function,
                                    const char16_t* name) {
    ZUNObject* owner = GetTableOwner(self);
    ZUNContextCore* context = GetHostTableContext(host);
    if (!owner || !context)
        return DefaultQueryMemberFunction(self, host, function, name);
    int scratch = 0;
    return owner->QueryMemberFunction(context, OrScratch(function, scratch), name);
}

// The arguments stay the plug-in's: the array only lends them.
const char* HostCallMemberFunction(ZUN_OBJECT* self, Host* host, int function,
                                   ZUN_OBJECT** arguments, int count) {
    ZUNObject* owner = GetTableOwner(self);
    ZUNContextCore* context = GetHostTableContext(host);
    if (!owner || !context)
        return DefaultCallMemberFunction(self, host, function, arguments, count);
    EPtrArray list;
    // A negative count is taken as zero. Without the test, -1 would turn into 4294967295 and the
    // list would be asked for that many slots.
    const unsigned n = count > 0 ? static_cast<unsigned>(count) : 0;
    // Sized before the loop, so that SetAt writes only to slots that exist; a result other than
    // zero is reported as lack of memory.
    if (list.SetSize(n) != 0)
        return Message(ZUNMessageId::OutOfMemory);
    // With a null array the loop does nothing, yet the list keeps its n slots, so the callee still
    // sees the count. A null entry is stored as null, which marks an absent argument.
    for (unsigned i = 0; arguments && i < n; ++i)
        list.SetAt(i, GetTableOwner(arguments[i]));
    const char* error = owner->CallMemberFunction(context, function, &list);
    // Runs whether or not the call failed, since the error is only returned afterwards.
    list.RemoveAll();
    return error;
}

void HostRelinkChildren(ZUN_OBJECT* self) {
    if (ZUNObject* owner = GetTableOwner(self))
        owner->RelinkChildren();
}

void HostReleaseAllReference(ZUN_OBJECT* self, Host* host) {
    ZUNObject* owner = GetTableOwner(self);
    ZUNContextCore* context = GetHostTableContext(host);
    // The word returns nothing, so a missing owner or context is passed over in silence.
    if (owner && context)
        owner->ReleaseAllReference(context);
}

const char* HostCommitAllReference(ZUN_OBJECT* self, Host* host) {
    ZUNObject* owner = GetTableOwner(self);
    ZUNContextCore* context = GetHostTableContext(host);
    return owner && context ? owner->CommitAllReference(context) : nullptr;
}

// One body for both words: the flag is fixed at compile time, and InitObjectInterface installs the
// true form as Save and the false form as Load.
template <bool save>
const char* HostSaveOrLoad(ZUN_OBJECT* self, ZUNPluginStream* stream, Host* host) {
    ZUNObject* owner = GetTableOwner(self);
    ZUNContextCore* context = GetHostTableContext(host);
    // A null stream is treated like a missing owner or context: nothing is read or written and the
    // answer is null, which callers take as success.
    if (!owner || !context || !stream)
        return DefaultSaveOrLoad(self, stream, host);
    // The adapter lets Save and Load use a plug-in's stream record as a file. It lives only for
    // this call, so the owner must not keep its address.
    ZUNPluginStreamFile adapter(stream);
    return save ? owner->Save(&adapter, context) : owner->Load(&adapter, context);
}

// The output hears the dump even when it failed, so that it sees what was written.
const char* HostDumpObject(ZUN_OBJECT* self, ZUNPluginStream* output, int depth, Host* host) {
    ZUNObject* owner = GetTableOwner(self);
    ZUNContextCore* context = GetHostTableContext(host);
    if (!owner || !context)
        return DefaultDumpObject(self, output, depth, host);
    EStreamBuffer buffer;
    // The text is collected in full before the output sees it, so the plug-in gets one Write
    // instead of many small ones.
    const char* error = owner->DumpObject(&buffer, depth, context);
    const EStreamBuffer::EView text = buffer.GetBuffer(0);
    // Both the record and its Write word may be null; the dump is then made and dropped, and its
    // error still returned. Write's own count is not looked at.
    if (output && output->Write)
        output->Write(output, text.pointer, text.length);
    return error;
}

} // namespace

// The zeroing has to come first, as it would wipe words already set. It leaves word 0 and words 22
// to 32 at zero. The owner word is not touched, because it stands in front of the table.
void InitObjectInterface(ZUN_OBJECT* table) {
    *table = ZUN_OBJECT{};
    table->Release = &HostRelease;
    table->GetInterface = &HostGetInterface;
    table->GetTypeName = &HostGetTypeName;
    table->CastToType = &HostCastToType;
    table->Duplicate = &HostDuplicate;
    table->Move = &HostMove;
    table->UnaryOperate = &HostUnaryOperate;
    table->Operate = &HostOperate;
    table->Compare = &HostCompare;
    table->GetElementIndex = &HostGetElementIndex;
    table->GetElementIndexByName = &HostGetElementIndexByName;
    table->GetElementAt = &HostGetElementAt;
    table->SetElementAt = &HostSetElementAt;
    table->QueryMemberFunction = &HostQueryMemberFunction;
    table->CallMemberFunction = &HostCallMemberFunction;
    table->RelinkChildren = &HostRelinkChildren;
    table->ReleaseAllReference = &HostReleaseAllReference;
    table->CommitAllReference = &HostCommitAllReference;
    table->Save = &HostSaveOrLoad<true>;
    table->Load = &HostSaveOrLoad<false>;
    table->DumpObject = &HostDumpObject;
}

// Apart from Release, none of these words calls a method of the owner. They hold until the plug-in
// overwrites them with its own functions, so a word it skips still has a function behind it.
void InitPluginObjectInterface(ZUN_OBJECT* table) {
    *table = ZUN_OBJECT{};
    // The one forwarding word: the object and its block come from the host, so the host's function
    // frees the one and deletes the other.
    table->Release = &HostRelease;
    table->GetInterface = &DefaultGetInterface;
    table->GetTypeName = &DefaultGetTypeName;
    table->CastToType = &DefaultCastToType;
    table->Duplicate = &DefaultDuplicate;
    table->Move = &DefaultMove;
    table->UnaryOperate = &DefaultUnaryOperate;
    table->Operate = &DefaultOperate;
    table->Compare = &DefaultCompare;
    table->GetElementIndex = &DefaultGetElementIndex;
    table->GetElementIndexByName = &DefaultGetElementIndexByName;
    table->GetElementAt = &DefaultGetElementAt;
    table->SetElementAt = &DefaultSetElementAt;
    table->QueryMemberFunction = &DefaultQueryMemberFunction;
    table->CallMemberFunction = &DefaultCallMemberFunction;
    table->RelinkChildren = &DefaultRelinkChildren;
    table->ReleaseAllReference = &DefaultReleaseAllReference;
    table->CommitAllReference = &DefaultCommitAllReference;
    table->Save = &DefaultSaveOrLoad;
    table->Load = &DefaultSaveOrLoad;
    table->DumpObject = &DefaultDumpObject;
}

// The block is tested before the table's address is taken. With 8-byte pointers, a null block
// would otherwise yield address 16, which passes every null check. The address points into the
// block and is good only as long as the block is.
ZUN_OBJECT* GetObjectTable(ZUNObject* object) {
    ZUNInterfaceBlock* block = object ? object->GetObjectInterface() : nullptr;
    return block ? &block->table : nullptr;
}
