// The Array's saved record and its dump.
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNContainerSupport.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNMessages.h"

// count, each slot as an object record (a null slot as the null record), the default
// element, the limit.
const char* ZUNArray::Save(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    if (!WriteWord32(file, elements.GetCount()))
        return failed;
    for (unsigned i = 0; i < elements.GetCount(); ++i)
        if (const char* error = context->WriteObject(file, elements.GetAt(i)))
            return error;
    if (const char* error = context->WriteObject(file, defaultElement))
        return error;
    return WriteWord32(file, limit) ? nullptr : failed;
}

// Every object record takes at least its type byte, so a count beyond the bytes left is
// refused before any slot is made. A failure keeps what was read.
const char* ZUNArray::Load(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ArrayLoadFailed);
    std::uint32_t count = 0;
    if (!ReadWord32(file, &count) || !RecordHolds(file, count, 1))
        return failed;
    elements.DeleteAll();
    if (elements.SetSize(count) != 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    for (unsigned i = 0; i < count; ++i) {
        ZUNObject* element = nullptr;
        if (const char* error = context->ReadObject(file, &element))
            return error;
        elements.SetAt(i, element);
    }
    SetDefaultElement(nullptr);
    ZUNObject* prototype = nullptr;
    if (const char* error = context->ReadObject(file, &prototype))
        return error;
    SetDefaultElement(prototype);
    return ReadWord32(file, &limit) ? nullptr : failed;
}

const char* ZUNArray::DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) {
    WriteDumpText(out, DumpCountLine(elements.GetCount()));
    bool first = true;
    for (unsigned i = 0; i < elements.GetCount(); ++i) {
        ZUNObject* element = elements.GetAt(i);
        if (!element)
            continue;
        WriteDumpText(out, (first ? "" : "\r\n") + DumpIndex(depth, i) + " = ");
        first = false;
        if (const char* error = DumpTypedObject(out, element, depth, context))
            return error;
    }
    return nullptr;
}
