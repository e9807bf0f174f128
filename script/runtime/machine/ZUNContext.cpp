/*
 * Implements what native functions and the rest of the machine ask of a script context: typed
 * argument reading, recycling of temporaries, string interning, results, and object records in
 * files. A native reads the argument list through the Get...Argument readers, then hands its
 * result to PushResult, which puts it on the object stack. Released temporaries wait in per-type
 * pools for reuse, while interned strings stay in one sorted array. Functions returning const
 * char* give null for success and a message otherwise, so the value itself travels through an out
 * parameter. WriteObject and ReadObject must agree on the record layout byte for byte.
 */
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNHotCode.h"

#include "runtime/EnvironmentLock.h"
#include "runtime/QORFileObject.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QORHeap.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/values/ZUNEmptyValue.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/object/ZUNPluginHost.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <string_view>

namespace {

// Follows references to the value behind them, so the readers never test a reference's own type.
// They treat a null from here as an omitted argument.
ZUNObject* ArgumentTarget(const EPtrArray* arguments, unsigned index) {
    return ZUNReference::Follow(static_cast<ZUNObject*>(arguments->GetAt(index)));
}

// Stops at the first null popped, which works because ReleaseObject never pools a null.
void DeletePooled(EPtrArray& pool) {
    while (void* object = pool.PopLast())
        delete static_cast<ZUNObject*>(object);
}

// A tag without a buffer reads as the empty name, so null and empty text compare equal in
// searches.
std::u16string_view TagName(const void* element) {
    const auto* tag = static_cast<const EStrTag*>(element);
    return tag->GetBuffer() ? std::u16string_view(tag->GetBuffer(), tag->GetLength())
                            : std::u16string_view();
}

// The type byte of an absent object in an object record.
constexpr unsigned char kNoObjectRecord = 255;

// The kinds an object record is read into; the others are not held by the runtime yet.
constexpr ZUNTypeSet kRecordTypes =
    ZUNTypes({typeReference, typeInteger, typeReal, typeString, typePointer,
              typePointerReference, typeArray, typeHash, typeBuffer});

} // namespace

ZUNContext::~ZUNContext() {
    Reset(false);
    // The process must not keep a context that is gone as its global one.
    if (GetGlobalContext() == this)
        SetGlobalContext(nullptr);
    delete result;
    result = nullptr;
    CloseHandles();
    {
        // Children are orphaned, not deleted: the context does not own them. Each next link is
        // read before it is cleared, and no child keeps a pointer to this context or to a sibling.
        QORCriticalSection& lock = GetScriptEngineLock();
        lock.Lock();
        while (ZUNThreadContext* child = firstThread) {
            firstThread = child->nextThread;
            child->parentContext = nullptr;
            child->previousThread = nullptr;
            child->nextThread = nullptr;
        }
        lock.Unlock();
    }
    stack.DeleteAll();
    arguments.elements.DeleteAll();
    // These are deleted directly, since ReleaseObject would put them back into the pools being
    // emptied. A type added to PoolOf needs its pool listed here too.
    for (EPtrArray* pool : {&referencePool, &integerPool, &realPool, &stringPool, &pointerPool,
                            &pointerReferencePool})
        DeletePooled(*pool);
    // Goes after the stack and the arguments, because structures made by CreateStructureObject
    // take their type name from these strings.
    constantStrings.DeleteAll();
    qorHeapFree(nullptr, pluginHostBlock_, 0);
}

// A max of 0 means exactly min: (2, 0) accepts only two arguments, (1, 3) accepts one to three,
// and (0, 0) accepts only an empty list.
const char* ZUNContextCore::VerifyArgumentCount(const EPtrArray* list, unsigned min, unsigned max) {
    const unsigned count = list->GetCount();
    if (count < min || count > (max == 0 ? min : max))
        return ZUNMessage(ZUNMessageId::ArgumentCount);
    return nullptr;
}

// Reads 64 bits and keeps the low 32 without a range check: 0x100000005 gives 5, and 0xFFFFFFFF
// gives -1. On an error *out is left as it was.
const char* ZUNContextCore::GetIntegerArgument(std::int32_t* out, const EPtrArray* list,
                                               unsigned index, std::int32_t defaultValue) {
    std::int64_t value = 0;
    if (const char* error = GetInteger64Argument(&value, list, index, defaultValue))
        return error;
    *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return nullptr;
}

// An omitted argument gives the default, an integer is read directly, and anything else goes
// through ConvertToInteger, where a nonzero answer means failure.
const char* ZUNContextCore::GetInteger64Argument(std::int64_t* out, const EPtrArray* list,
                                                 unsigned index, std::int64_t defaultValue) {
    ZUNObject* target = ArgumentTarget(list, index);
    if (!target) {
        *out = defaultValue;
        return nullptr;
    }
    if (target->typeCode == typeInteger) {
        *out = static_cast<ZUNInteger*>(target)->value;
        return nullptr;
    }
    // Converting into a local keeps a failed conversion from disturbing the caller's variable.
    std::int64_t value = 0;
    if (target->ConvertToInteger(&value))
        return ZUNMessage(ZUNMessageId::IntegerArgument);
    *out = value;
    return nullptr;
}

// Works in the same order as GetInteger64Argument; an integer argument is not a typeReal, so it
// takes the conversion path.
const char* ZUNContextCore::GetRealArgument(double* out, const EPtrArray* list, unsigned index,
                                            double defaultValue) {
    ZUNObject* target = ArgumentTarget(list, index);
    if (!target) {
        *out = defaultValue;
        return nullptr;
    }
    if (target->typeCode == typeReal) {
        *out = static_cast<ZUNReal*>(target)->value;
        return nullptr;
    }
    double value = 0;
    if (target->ConvertToReal(&value))
        return ZUNMessage(ZUNMessageId::RealArgument);
    *out = value;
    return nullptr;
}

const char* ZUNContextCore::GetStringArgument(EWideString* out, const EPtrArray* list,
                                              unsigned index, const char16_t* defaultText) {
    ZUNObject* target = ArgumentTarget(list, index);
    if (!target) {
        *out = defaultText ? defaultText : u"";
        return nullptr;
    }
    if (target->typeCode == typeString) {
        EWideString& text = static_cast<ZUNString*>(target)->text;
        // The caller may pass the argument's own text as the destination; copying it onto itself
        // is skipped.
        if (out != &text)
            *out = text;
        return nullptr;
    }
    EWideString converted;
    if (target->ConvertToString(&converted))
        return ZUNMessage(ZUNMessageId::StringArgument);
    *out = converted;
    return nullptr;
}

// Reports no message, so a null answer alone does not tell an omitted argument from one that could
// not be cast.
ZUNObject* ZUNContextCore::GetObjectArgument(const EPtrArray* list, unsigned index,
                                             const char16_t* typeName) {
    ZUNObject* target = ArgumentTarget(list, index);
    return target ? target->CastToType(typeName) : nullptr;
}

// Null tells ReleaseObject that the type is not recycled and must be deleted.
EPtrArray* ZUNContextCore::PoolOf(ZUNObjectType type) {
    switch (type) {
    case typeReference:
        return &referencePool;
    case typeInteger:
        return &integerPool;
    case typeReal:
        return &realPool;
    case typeString:
        return &stringPool;
    case typePointer:
        return &pointerPool;
    case typePointerReference:
        return &pointerReferencePool;
    default:
        return nullptr;
    }
}

ZUNHeld<ZUNPointer> ZUNContextCore::AcquirePointerObject() {
    return TakeFromPool<ZUNPointer>(pointerPool);
}

void ZUNRelease::Delete(ZUNObject* object) {
    delete object;
}

// Among the hot functions, which every call runs.
ZUN_HOT_CODE("40") void ZUNContextCore::ReleaseObject(ZUNObject* object) {
    if (!object)
        return;
    // Contents are cleared before any path is chosen, so an object does not carry its old value
    // into the pool.
    object->ClearContents(this);
    EPtrArray* pool = PoolOf(object->typeCode);
    if (!pool) {
        object->ReleaseAllReference(this);
        delete object;
        return;
    }
    // A full pool takes no more, which bounds the memory kept for idle temporaries.
    if (pool->GetCount() >= ZUN_POOL_LIMIT) {
        delete object;
        return;
    }
    // A pooled object stays alive, so referrers left attached would later see whatever value its
    // next user stores. The lock is taken only when there are some.
    if (object->firstReferrer) {
        EnvironmentLockGuard guard;
        // A reference-like object hands its referrers on to its referent; a value drops
        // them.
        const ZUNObjectType type = object->typeCode;
        if (type == typeReference || type == typePointer || type == typePointerReference)
            static_cast<ZUNReference*>(object)->ForwardReferrers();
        else
            object->ZUNObject::DetachReferrers(object);
    }
    if (pool->Add(object) < 0)
        delete object;
}

// The answer points into the interned string, so it is valid only while its tag stays in
// constantStrings. Null text shares the entry of the empty string; a null answer means no memory.
const EWideString* ZUNContextCore::InternString(const char16_t* text) {
    const std::u16string_view key = text ? std::u16string_view(text) : std::u16string_view();
    // The search gives the place where the key is or belongs, so a tag found there may carry
    // another name and has to be compared.
    const int index = constantStrings.SearchSortedName(key, &TagName);
    EStrTag* found = constantStrings.GetAt(static_cast<unsigned>(index));
    if (found && TagName(found) == key) {
        // A tag can be present without a string object; one is then made and attached, leaving the
        // array's order unchanged.
        if (auto* string = static_cast<ZUNString*>(found->GetTagObject()))
            return &string->text;
        auto* string = new ZUNString(text);
        found->SetTagObject(string);
        return string ? &string->text : nullptr;
    }
    ZUNHeld<ZUNString> string = Own(new ZUNString(text));
    if (!string)
        return nullptr;
    ZUNString* interned = string.get();
    auto* tag = new EStrTag(EWideString(text), interned);
    if (!tag)
        return nullptr;
    string.release(); // the tag holds it
    // Inserting at the searched position keeps the array sorted, which later searches depend on.
    if (constantStrings.InsertAt(static_cast<unsigned>(index), tag) != 0) {
        delete tag;
        return nullptr;
    }
    return &interned->text;
}

// Takes ownership whatever happens: the object ends up on the stack or is deleted. A null object
// is reported as out of memory, so a native can pass a fresh allocation without checking it.
const char* ZUNContext::PushResult(ZUNObject* object) {
    if (object && stack.elements.Add(object) >= 0)
        return nullptr;
    delete object;
    return ZUNMessage(ZUNMessageId::OutOfMemory);
}

const char* ZUNContext::CallFunctionByName(const char16_t* name, EPtrArray* given) {
    // A script function binds its parameters from the context's own list when it starts.
    auto& list = arguments.elements;
    // When the caller passes the context's own list, the arguments are already in place, and
    // emptying it would destroy them.
    if (given != &list) {
        list.DeleteAll();
        for (unsigned i = 0; i < given->GetCount(); ++i)
            if (list.Add(given->GetAt(i)) < 0)
                return ZUNMessage(ZUNMessageId::OutOfMemory);
        // The objects now belong to the context's list, so the caller's list forgets them without
        // deleting them.
        given->RemoveAll();
    }
    return FindFunction(name);
}

ZUNObject* ZUNContext::ResolveImageAddress(std::uint64_t address) {
    return image ? image->ResolveAddress(address).object : nullptr;
}

ZUNObject* ZUNContext::GetStackRoot() {
    return &stack;
}

ZUNObject* ZUNContext::GetArgumentRoot() {
    return &arguments;
}

void ZUNContext::FlagCurrentFrame() {
    if (ZUNStack::ENamespace* frame = stack.frames.PeekFromTop(0))
        frame->flags |= ZUNStack::ENamespace::kCallMade;
}

std::int32_t ZUNContext::SetState(std::int32_t newState) {
    // The new state is stored before attention is raised and the event is set, so a run that
    // reacts to either finds the new state.
    const std::int32_t old = state.exchange(newState, std::memory_order_acq_rel);
    // This context's own word: another context's run cannot clear it.
    processor.attention.fetch_or(Vintre2StateChanged, std::memory_order_release);
    // The event is made on first need and may not exist yet.
    if (HANDLE wake = __atomic_load_n(&wakeEvent_, __ATOMIC_ACQUIRE))
        ::SetEvent(wake);
    return old;
}

ZUNPluginHostBlock* ZUNContext::GetPluginHostTable() {
    if (!pluginHostBlock_) {
        // Zero filling leaves null any table entry that is not filled in. If allocation fails the
        // member stays null, and the next call tries again.
        void* block = qorHeapAllocate(nullptr, sizeof(ZUNPluginHostBlock), QOR_HEAP_ZERO_FILL);
        pluginHostBlock_ = static_cast<ZUNPluginHostBlock*>(block);
        if (pluginHostBlock_) {
            pluginHostBlock_->context = this;
            FillPluginHostTable(&pluginHostBlock_->table);
        }
    }
    return pluginHostBlock_;
}

// Classes of an attached image come with execution images; until then every name makes a
// dynamic structure.
ZUNStructure* ZUNContext::CreateStructureObject(const char16_t* typeName) {
    // The structure takes its name from the interned copy, so the caller's text need not outlive
    // this call.
    const EWideString* name = InternString(typeName);
    if (!name)
        return nullptr;
    auto* structure = new ZUNStructure;
    if (structure)
        structure->typeName = name->GetBuffer();
    return structure;
}

ZUNStructureInterface* ZUNContext::CreateStructureInterface(const char16_t* typeName) {
    // Unknown names, native or naked classes and enumerations all fall through to a dynamic
    // structure.
    ZUNClassInfo* info = image && typeName ? image->FindClassInfo(typeName) : nullptr;
    if (info && !info->IsNative() && !info->IsNaked() &&
        !(info->flags & ZUNClassFlag::Enumeration)) {
        // Held so that an instance which turns out not to be a record is released before the
        // fallback.
        ZUNHeld<> declared = Own(CreateClassObject(info));
        if (ZUNStructureInterface* record = DynamicCastToStructureInterface(declared.get())) {
            declared.release(); // the caller holds it as the record
            return record;
        }
    }
    return CreateStructureObject(typeName);
}

// A record is one type byte, then, for typeObject only, the class name, then whatever the object's
// Save writes. An absent object is the single byte 255.
const char* ZUNContext::WriteObject(QORFileObject* file, ZUNObject* object) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    if (!object)
        return file->Write(&kNoObjectRecord, 1) == 1 ? nullptr : failed;
    object->RelinkChildren();
    const auto type = static_cast<unsigned char>(object->typeCode);
    if (file->Write(&type, 1) != 1)
        return failed;
    if (object->typeCode == typeObject) {
        const EWideString name(object->GetTypeName());
        const unsigned bytes = name.GetLength() * sizeof(char16_t);
        // The length counts UTF-16 units, not bytes: a name of 3 units is written as 3 followed by
        // 6 bytes. An empty name writes just the zero.
        if (!WriteWord32(file, name.GetLength()) ||
            (bytes && file->Write(name.GetBuffer(), bytes) != bytes))
            return failed;
    }
    return object->Save(file, this);
}

// A null return with *out also null is a valid absent object, not a failure; callers have to check
// the message first.
const char* ZUNContext::ReadObject(QORFileObject* file, ZUNObject** out) {
    *out = nullptr;
    unsigned char type = 0;
    if (file->Read(&type, 1) != 1)
        return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    if (type == kNoObjectRecord)
        return nullptr;
    // Tested before the count goes up: 1024 nested objects load and the next one fails. Absent
    // records have already returned, so they are accepted even at the limit.
    if (readDepth_ >= ZUN_READ_DEPTH_LIMIT)
        return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    ZUNObject* object = nullptr;
    // typeObject needs its class name to be built, so it is kept out of kRecordTypes and read
    // separately.
    if (type == typeObject) {
        if (const char* error = ReadNamedObject(file, &object))
            return error;
    } else if (!(object = NewEmptyValue(ZUNObjectType(type), kRecordTypes))) {
        return ZUNMessage(ZUNMessageId::InvalidObjectType);
    }
    // Until release, a failed Load discards the partly filled object instead of handing it out.
    ZUNHeld<> held = Own(object);
    ++readDepth_;
    const char* error = object->Load(file, this);
    // Lowered before the error check, so a failed load does not leave the depth raised for later
    // reads.
    --readDepth_;
    if (error)
        return error;
    *out = held.release();
    return nullptr;
}
