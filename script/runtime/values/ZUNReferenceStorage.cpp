// Where a reference's referent lives: the storage class and the path of subscripts from
// its root, which a saved context stores in place of the referent and rebinds after
// loading, and the diagnostic line built from them.
#include "runtime/EStreamBuffer.h"
#include "runtime/EWideString.h"
#include "runtime/EnvironmentLock.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/object/ZUNValueSupport.h"

namespace {

// A path step of -1 on a reference stands for its owned object.
constexpr std::int32_t kOwnedObjectStep = -1;

void* StepWord(std::int32_t step) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(step));
}

std::int32_t StepAt(const EPtrArray& path, unsigned i) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(path.GetAt(i)));
}

// The root object of a storage class in the context; null for a class without one.
ZUNObject* RootOf(ZUNContextCore* context, ZUNStorageClass storage) {
    switch (storage) {
    case storageStack:
        return context->GetStackRoot();
    case storageGlobal:
        return context->imageRoots.global;
    case storageData:
        return context->imageRoots.data;
    case storageArgument:
        return context->GetArgumentRoot();
    case storageHeap:
        return context->imageRoots.heap;
    default:
        return nullptr;
    }
}

// A saved path names elements; reading past an Array's end would make every element up to
// the step from its default one, so a step from a file could ask for gigabytes. Such an
// element is missing (the reference waits for it) as it was when the path was saved.
bool BeyondArrayEnd(ZUNObject* container, std::int32_t step) {
    const ZUNArray* array =
        container->typeCode == typeArray ? DynamicCastToArray(container) : nullptr;
    return array && step >= 0 && unsigned(step) >= array->elements.GetCount();
}

bool IsRootedClass(std::int32_t storage) {
    return storage == storageStack || storage == storageGlobal || storage == storageData ||
           storage == storageArgument || storage == storageHeap;
}

// The class whose root is the object; storageNothing for none.
ZUNStorageClass ClassOfRoot(ZUNContextCore* context, ZUNObject* root) {
    if (!context || !root)
        return storageNothing;
    for (ZUNStorageClass storage :
         {storageStack, storageGlobal, storageData, storageArgument, storageHeap})
        if (RootOf(context, storage) == root)
            return storage;
    return storageNothing;
}

const char* ClassLabel(ZUNStorageClass storage) {
    switch (storage) {
    case storageNothing:
        return "[nothing]";
    case storageStack:
        return "[stack]";
    case storageGlobal:
        return "[global]";
    case storageData:
        return "[data]";
    case storageArgument:
        return "[arg]";
    case storageHeap:
        return "[heap]";
    default:
        return "";
    }
}

} // namespace

const char* ZUNReference::CheckStorageClass(ZUNContextCore* context) {
    subscriptPath.RemoveAll();
    storageClass = storageNothing;
    ZUNObject* start = referent;
    if (ownedObject || (!referent && !PendingContainer()))
        return nullptr;
    if (!start) {
        start = PendingContainer();
        if (subscriptPath.Add(StepWord(subscript)) < 0)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    for (; start->parent; start = start->parent)
        if (subscriptPath.InsertAt(0, StepWord(start->indexInParent)) < 0)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
    const ZUNStorageClass found = ClassOfRoot(context, start);
    if (found == storageNothing) {
        subscriptPath.RemoveAll();
        return ZUNMessage(ZUNMessageId::OutsideStorageClass);
    }
    storageClass = found;
    return nullptr;
}

// Rebinding from the saved position: a missing last element leaves a reference to it.
const char* ZUNReference::CommitAllReference(ZUNContextCore* context) {
    if (ownedObject) {
        {
            EnvironmentLockGuard guard;
            Unlink();
            referent = ownedObject;
            LinkTo(ownedObject);
        }
        return ownedObject->CommitAllReference(context);
    }
    {
        EnvironmentLockGuard guard;
        Release(context);
    }
    container = nullptr;
    subscript = 0;
    const char* error = storageClass == storageNothing ? nullptr : Rebind(context);
    subscriptPath.RemoveAll();
    return error;
}

const char* ZUNReference::Rebind(ZUNContextCore* context) {
    if (!IsRootedClass(storageClass))
        return ZUNMessage(ZUNMessageId::InvalidStorageClass);
    ZUNObject* current = context ? RootOf(context, storageClass) : nullptr;
    if (!current)
        return ZUNMessage(ZUNMessageId::ReferentNotFound);
    const unsigned steps = subscriptPath.GetCount();
    for (unsigned i = 0; i < steps; ++i) {
        const std::int32_t step = StepAt(subscriptPath, i);
        ZUNObject* next = step == kOwnedObjectStep && current->typeCode == typeReference
                              ? static_cast<ZUNReference*>(current)->ownedObject
                          : BeyondArrayEnd(current, step) ? nullptr
                                                          : current->GetElementAt(step);
        if (!next) {
            if (i + 1 < steps)
                return ZUNMessage(ZUNMessageId::ReferentNotFound);
            container = current;
            subscript = step;
            return nullptr;
        }
        current = next;
    }
    EnvironmentLockGuard guard;
    referent = current;
    LinkTo(current);
    return nullptr;
}

const char* ZUNReference::SaveFields(QORFileObject* file) {
    bool written = WriteWord32(file, static_cast<std::uint32_t>(offset)) &&
                   WriteWord32(file, static_cast<std::uint32_t>(length)) &&
                   WriteWord32(file, static_cast<std::uint32_t>(functionBase)) &&
                   WriteWord32(file, static_cast<std::uint32_t>(storageClass)) &&
                   WriteWord32(file, subscriptPath.GetCount());
    for (unsigned i = 0; written && i < subscriptPath.GetCount(); ++i)
        written = WriteWord32(file, static_cast<std::uint32_t>(StepAt(subscriptPath, i)));
    return written ? nullptr : ZUNMessage(ZUNMessageId::ObjectSaveFailed);
}

const char* ZUNReference::Save(QORFileObject* file, ZUNContextCore* context) {
    if (const char* error = CheckStorageClass(context))
        return error;
    const char* error = SaveFields(file);
    subscriptPath.RemoveAll();
    return error ? error : context->WriteObject(file, ownedObject);
}

// The step count is checked against what the record still holds before the path grows.
const char* ZUNReference::LoadFields(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::DataLoadFailed);
    std::uint32_t words[5] = {};
    for (std::uint32_t& word : words)
        if (!ReadWord32(file, &word))
            return failed;
    const std::uint32_t steps = words[4];
    if (std::uint64_t(steps) * sizeof(std::uint32_t) > BytesLeft(file))
        return failed;
    {
        EnvironmentLockGuard guard;
        Release(context);
    }
    container = nullptr;
    subscript = 0;
    offset = static_cast<std::int32_t>(words[0]);
    length = static_cast<std::int32_t>(words[1]);
    functionBase = static_cast<std::int32_t>(words[2]);
    storageClass = static_cast<ZUNStorageClass>(words[3]);
    for (std::uint32_t i = 0; i < steps; ++i) {
        std::uint32_t step = 0;
        if (!ReadWord32(file, &step))
            return failed;
        if (subscriptPath.Add(StepWord(static_cast<std::int32_t>(step))) < 0)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    return nullptr;
}

// The referent of a reference that owns nothing is found later, by CommitAllReference.
const char* ZUNReference::Load(QORFileObject* file, ZUNContextCore* context) {
    if (const char* error = LoadFields(file, context)) {
        subscriptPath.RemoveAll();
        return error;
    }
    ZUNObject* owned = nullptr;
    if (const char* error = context->ReadObject(file, &owned)) {
        subscriptPath.RemoveAll();
        return error;
    }
    EnvironmentLockGuard guard;
    referent = owned;
    ownedObject = owned;
    return nullptr;
}

void ZUNReference::DumpReference(EString* out, ZUNContextCore* context) {
    if (!referent) {
        *out += "<null>";
        return;
    }
    *out += "Type = ";
    *out += EString(referent->GetTypeName()).GetBuffer();
    if (ownedObject) {
        *out += " : ";
        return;
    }
    if (CheckStorageClass(context))
        return;
    *out += ClassLabel(storageClass);
    for (unsigned i = 0; i < subscriptPath.GetCount(); ++i) {
        *out += "[";
        *out += EString::FromInteger(StepAt(subscriptPath, i)).GetBuffer();
        *out += "]";
    }
    subscriptPath.RemoveAll();
}

const char* ZUNReference::DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) {
    EString line;
    DumpReference(&line, context);
    out->Write(line.GetBuffer(), line.GetLength());
    return ownedObject ? ownedObject->DumpObject(out, depth, context) : nullptr;
}
