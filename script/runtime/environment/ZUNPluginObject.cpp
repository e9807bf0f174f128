/*
 * Carries out a script object's operations by calling the functions in its table. An operation
 * takes its function from WordOf, converts the context and any objects to the tables plug-ins
 * know, and makes the call under a guard, so a thrown exception ends as null, a fixed message or,
 * where nothing is returned, silence. Results that are objects are converted back from table to
 * owner. Saving, loading and dumping lend the plug-in a stream record that lives on the host's
 * stack and is released after the call, even a failed one.
 */
#include "script/runtime/environment/ZUNPluginObject.h"

#include "runtime/EMemoryFile.h"
#include "runtime/EPtrArray.h"
#include "runtime/EStreamBuffer.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNPluginStream.h"

#include <memory>
#include <new>

namespace {

// Room the plug-in's dump starts with; the memory file grows past it.
constexpr unsigned kDumpStartSize = 1024;

// Null when there is no context or the context has no block; the plug-in's function is called all
// the same and gets that null.
ZUNPluginHostTable* HostTableOf(ZUNContextCore* context) {
    ZUNPluginHostBlock* block = context ? MachineOf(context)->GetPluginHostTable() : nullptr;
    return block ? &block->table : nullptr;
}

// Runs the plug-in's function; an exception it throws gives `onFault`.
template <class Result, class Call> Result Guarded(Result onFault, Call call) {
    try {
        return call();
    } catch (...) {
        return onFault;
    }
}

// With no result to return, an exception here leaves no trace for the caller, and the plug-in's
// work may be half done.
template <class Call> void GuardedVoid(Call call) {
    try {
        call();
    } catch (...) {
    }
}

const char* Message(ZUNMessageId id) {
    return ZUNMessage(id);
}

} // namespace

const ZUN_OBJECT& GetPluginObjectDefaults() {
    // Built once, on first use, by the same initialiser that fills a new object's table. A slot
    // the plug-in sets to null therefore behaves like one it never touched.
    static const ZUN_OBJECT defaults = [] {
        ZUN_OBJECT table;
        InitPluginObjectInterface(&table);
        return table;
    }();
    return defaults;
}

// GetTable only reads interfaceBlock and makes nothing, so the block is made here, before a
// plug-in can ask for the table.
ZUNPluginObject::ZUNPluginObject() {
    ZUNPluginObject::GetObjectInterface();
}

ZUNInterfaceBlock* ZUNPluginObject::GetObjectInterface() {
    return MakeInterfaceBlock(&InitPluginObjectInterface);
}

// The slot is read anew for every operation, so a function the plug-in stores later takes effect
// at the next one. When memory ran out for the table, the defaults still run, with a null table as
// their first argument.
template <class Word> Word ZUNPluginObject::WordOf(Word ZUN_OBJECT::*word) const {
    ZUN_OBJECT* table = GetTable();
    return table && table->*word ? table->*word : GetPluginObjectDefaults().*word;
}

const char16_t* ZUNPluginObject::GetTypeName() const {
    // Result is named because nullptr alone would be deduced as std::nullptr_t, which could not
    // hold the call's answer.
    return Guarded<const char16_t*>(nullptr,
                                    [&] { return WordOf(&ZUN_OBJECT::GetTypeName)(GetTable()); });
}

ZUNObject* ZUNPluginObject::CastToType(const char16_t* typeName) {
    return Guarded<ZUNObject*>(nullptr, [&] {
        return GetTableOwner(WordOf(&ZUN_OBJECT::CastToType)(GetTable(), typeName));
    });
}

ZUNObject* ZUNPluginObject::Duplicate() {
    return Guarded<ZUNObject*>(
        nullptr, [&] { return GetTableOwner(WordOf(&ZUN_OBJECT::Duplicate)(GetTable())); });
}

const char* ZUNPluginObject::Move(ZUNContextCore* context, ZUNObject* source) {
    return Guarded(Message(ZUNMessageId::PluginMoveFault), [&] {
        return WordOf(&ZUN_OBJECT::Move)(GetTable(), HostTableOf(context), GetObjectTable(source));
    });
}

const char* ZUNPluginObject::UnaryOperate(ZUNContextCore* context, int code) {
    return Guarded(Message(ZUNMessageId::PluginUnaryFault), [&] {
        return WordOf(&ZUN_OBJECT::UnaryOperate)(GetTable(), HostTableOf(context), code);
    });
}

const char* ZUNPluginObject::Operate(ZUNContextCore* context, int code, ZUNObject* operand) {
    return Guarded(Message(ZUNMessageId::PluginOperateFault), [&] {
        return WordOf(&ZUN_OBJECT::Operate)(GetTable(), HostTableOf(context), code,
                                            GetObjectTable(operand));
    });
}

const char* ZUNPluginObject::Compare(ZUNContextCore* context, int* result, int code,
                                     ZUNObject* operand) {
    // After a fault *result holds whatever the plug-in wrote before it threw, so it counts only
    // when no message came back.
    return Guarded(Message(ZUNMessageId::PluginCompareFault), [&] {
        return WordOf(&ZUN_OBJECT::Compare)(GetTable(), HostTableOf(context), result, code,
                                            GetObjectTable(operand));
    });
}

const char* ZUNPluginObject::GetElementIndexByName(int* index, const char16_t* name) {
    return Guarded(Message(ZUNMessageId::PluginElementFault), [&] {
        return WordOf(&ZUN_OBJECT::GetElementIndexByName)(GetTable(), index, name);
    });
}

const char* ZUNPluginObject::GetElementIndex(int* index, int subscript) {
    return Guarded(Message(ZUNMessageId::PluginElementFault), [&] {
        return WordOf(&ZUN_OBJECT::GetElementIndex)(GetTable(), index, subscript);
    });
}

ZUNObject* ZUNPluginObject::GetElementAt(int index) {
    return Guarded<ZUNObject*>(nullptr, [&] {
        return GetTableOwner(WordOf(&ZUN_OBJECT::GetElementAt)(GetTable(), index));
    });
}

ZUNObject* ZUNPluginObject::SetElementAt(int index, ZUNObject* object) {
    return Guarded<ZUNObject*>(nullptr, [&] {
        ZUN_OBJECT* argument = GetObjectTable(object);
        return GetTableOwner(WordOf(&ZUN_OBJECT::SetElementAt)(GetTable(), index, argument));
    });
}

const char* ZUNPluginObject::QueryMemberFunction(ZUNContextCore* context, int* function,
                                                 const char16_t* name) {
    return Guarded(Message(ZUNMessageId::PluginQueryFault), [&] {
        return WordOf(&ZUN_OBJECT::QueryMemberFunction)(GetTable(), HostTableOf(context), function,
                                                        name);
    });
}

const char* ZUNPluginObject::CallMemberFunction(ZUNContextCore* context, int function,
                                                EPtrArray* arguments) {
    const unsigned count = arguments ? arguments->GetCount() : 0;
    // One slot more than the arguments: a call without any still allocates one, while the plug-in
    // is told the real count, 0. The allocation is nothrow and comes before the guard, so lack of
    // memory gives its own message and not the call fault.
    std::unique_ptr<ZUN_OBJECT*[]> tables(new (std::nothrow) ZUN_OBJECT*[count + 1]);
    if (!tables)
        return Message(ZUNMessageId::OutOfMemory);
    return Guarded(Message(ZUNMessageId::PluginCallFault), [&] {
        // The array is freed when this method returns, so the plug-in may use it during the call
        // but must not keep it.
        for (unsigned i = 0; i < count; ++i)
            tables[i] = GetObjectTable(static_cast<ZUNObject*>(arguments->GetAt(i)));
        return WordOf(&ZUN_OBJECT::CallMemberFunction)(GetTable(), HostTableOf(context), function,
                                                       tables.get(), static_cast<int>(count));
    });
}

void ZUNPluginObject::RelinkChildren() {
    GuardedVoid([&] { WordOf (&ZUN_OBJECT::RelinkChildren)(GetTable()); });
}

void ZUNPluginObject::ReleaseAllReference(ZUNContextCore* context) {
    GuardedVoid(
        [&] { WordOf (&ZUN_OBJECT::ReleaseAllReference)(GetTable(), HostTableOf(context)); });
}

const char* ZUNPluginObject::CommitAllReference(ZUNContextCore* context) {
    return Guarded(Message(ZUNMessageId::PluginCommitFault), [&] {
        return WordOf(&ZUN_OBJECT::CommitAllReference)(GetTable(), HostTableOf(context));
    });
}

// The record lends the caller's file: a claim of ownership the plug-in writes into it
// never makes the host delete that file.
const char* ZUNPluginObject::SaveOrLoad(QORFileObject* file, ZUNContextCore* context, bool save) {
    ZUNPluginStream record;
    InitPluginStream(&record, file);
    const char* error =
        Guarded(Message(save ? ZUNMessageId::PluginSaveFault : ZUNMessageId::PluginLoadFault), [&] {
            // Save and Load have the same signature, so one variable can hold either slot's
            // function.
            auto word = WordOf(save ? &ZUN_OBJECT::Save : &ZUN_OBJECT::Load);
            return word(GetTable(), &record, HostTableOf(context));
        });
    // Runs after a fault too: the plug-in may have changed the record before it threw.
    ReleaseClaimedStreamFile(&record, file);
    return error;
}

const char* ZUNPluginObject::Save(QORFileObject* file, ZUNContextCore* context) {
    return SaveOrLoad(file, context, true);
}

const char* ZUNPluginObject::Load(QORFileObject* file, ZUNContextCore* context) {
    return SaveOrLoad(file, context, false);
}

const char* ZUNPluginObject::DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) {
    EMemoryFile text;
    if (text.Create(kDumpStartSize) != QOR_SUCCESS)
        return Message(ZUNMessageId::OutOfMemory);
    ZUNPluginStream record;
    InitPluginStream(&record, &text);
    const char* error = Guarded(Message(ZUNMessageId::PluginDumpFault), [&] {
        return WordOf(&ZUN_OBJECT::DumpObject)(GetTable(), &record, depth, HostTableOf(context));
    });
    // Whatever the plug-in wrote is passed on even when error is set, so a dump that broke off
    // still shows its first part. Without an out buffer or any text nothing is written.
    if (out && text.GetLength())
        out->Write(text.GetBuffer(), text.GetLength());
    ReleaseClaimedStreamFile(&record, &text);
    return error;
}
