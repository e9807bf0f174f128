/*
 * Implements an array that owns its elements, where a slot may be null. Copies are made through
 * AppendFrom, which Duplicate builds on, and ranges leave through RemoveElements, which hands the
 * objects to the context instead of deleting them as the destructor does. The reference passes
 * walk the elements and recurse through their own overrides. Operations that need element types
 * answer an error text.
 */
#include "script/runtime/ZUNArray.h"

#include "script/runtime/ZUNContext.h"
#include "script/runtime/ZUNMessages.h"
#include "script/runtime/ZUNReference.h"

#include <algorithm>

ZUNArray::ZUNArray() {
    typeCode = typeArray;
}

ZUNArray::~ZUNArray() {
    SetDefaultElement(nullptr);
    elements.DeleteAll();
}

const char16_t* ZUNArray::GetTypeName() const {
    return u"Array";
}

ZUNObject* ZUNArray::Duplicate() {
    auto* copy = new ZUNArray;
    if (!copy)
        return nullptr;
    copy->AppendFrom(*this, 0, -1);
    if (defaultElement)
        copy->SetDefaultElement(defaultElement->Duplicate());
    copy->limit = limit;
    return copy;
}

// Typed assignment and append need the element conversions of the array proper.
const char* ZUNArray::Move(ZUNContext*, ZUNObject*) {
    return ZUNMessage(ZUNMessageId::UndefinedArrayOperation);
}

const char* ZUNArray::UnaryOperate(ZUNContext*, int) {
    return ZUNMessage(ZUNMessageId::UndefinedArrayUnary);
}

const char* ZUNArray::Operate(ZUNContext*, int, ZUNObject*) {
    return ZUNMessage(ZUNMessageId::UndefinedArrayOperation);
}

const char* ZUNArray::Compare(ZUNContext*, int*, int, ZUNObject*) {
    return ZUNMessage(ZUNMessageId::UndefinedArrayCompare);
}

const char* ZUNArray::GetElementIndexByName(int*, const char16_t*) {
    return ZUNMessage(ZUNMessageId::ArrayIndexNotInteger);
}

const char* ZUNArray::GetElementIndex(int* index, int subscript) {
    // The cast lets one comparison reject both ends: -1 becomes 0xFFFFFFFF, which is past even the
    // open limit of 0x80000000. The bound is the limit, not the current element count.
    if (static_cast<std::uint32_t>(subscript) >= limit)
        return ZUNMessage(ZUNMessageId::ArrayBounds);
    *index = subscript;
    return nullptr;
}

ZUNObject* ZUNArray::GetElementAt(int index) {
    return index < 0 ? nullptr : elements.GetAt(static_cast<unsigned>(index));
}

const char* ZUNArray::SizeOf(std::int64_t* out) {
    *out = elements.GetCount();
    return nullptr;
}

// Rebuilds each element's back link to its owner and slot number, then does the same below it.
// Null slots are skipped but still count in the numbering.
void ZUNArray::RelinkChildren() {
    for (unsigned i = 0; i < elements.GetCount(); ++i) {
        if (ZUNObject* element = elements.GetAt(i)) {
            element->parent = this;
            element->indexInParent = static_cast<std::int32_t>(i);
            element->RelinkChildren();
        }
    }
}

void ZUNArray::ReleaseAllReference(ZUNContext* context) {
    for (unsigned i = 0; i < elements.GetCount(); ++i)
        if (ZUNObject* element = elements.GetAt(i))
            element->ReleaseAllReference(context);
    ZUNObject::ReleaseAllReference(context);
}

// Stops at the first element that fails; the elements before it stay committed.
const char* ZUNArray::CommitAllReference(ZUNContext* context) {
    for (unsigned i = 0; i < elements.GetCount(); ++i)
        if (ZUNObject* element = elements.GetAt(i))
            if (const char* error = element->CommitAllReference(context))
                return error;
    return nullptr;
}

void ZUNArray::ClearContents(ZUNContext* context) {
    RemoveElements(context, 0, -1);
}

int ZUNArray::AppendFrom(const ZUNArray& source, int start, int count) {
    // The count is read once, so appending an array to itself copies just the elements it had at
    // the start.
    const unsigned sourceCount = source.elements.GetCount();
    unsigned index = start < 0 ? 0 : static_cast<unsigned>(start);
    // With 5 source elements, start 3 and count 10, the end is min(5, 13) = 5: elements 3 and 4
    // are copied and 5 is returned. A start past the end copies nothing and comes back unchanged.
    const unsigned end = count < 0 ? sourceCount
                                   : static_cast<unsigned>(std::min<std::uint64_t>(
                                         sourceCount, std::uint64_t(index) + unsigned(count)));
    for (; index < end; ++index) {
        ZUNObject* element = source.elements.GetAt(index);
        ZUNObject* copy = nullptr;
        if (element && element->typeCode == typeReference)
            copy = new ZUNReference(static_cast<ZUNReference*>(element)->referent);
        else if (element)
            copy = element->Duplicate();
        // A copy that was not added still belongs to this function. The index returned is then
        // that of the first element not copied.
        if (elements.Add(copy) < 0) {
            delete copy;
            break;
        }
    }
    return static_cast<int>(index);
}

void ZUNArray::RemoveElements(ZUNContext* context, int index, int count) {
    const unsigned first = index < 0 ? 0 : static_cast<unsigned>(index);
    const unsigned total = elements.GetCount();
    if (first >= total)
        return;
    // With 10 elements, index 4 and count 20, n is min(20, 6) = 6.
    const unsigned n = count < 0 ? total - first : std::min(unsigned(count), total - first);
    for (unsigned i = first; i < first + n; ++i) {
        if (ZUNObject* element = elements.GetAt(i)) {
            // The slot is cleared before the release, so the array no longer points at an object
            // the context may pool or delete.
            elements.SetAt(i, nullptr);
            context->ReleaseObject(element);
        }
    }
    elements.RemoveAt(first, n);
}

void ZUNArray::SetDefaultElement(ZUNObject* object) {
    // Without this test, setting the current default again would delete the object being kept.
    if (object == defaultElement)
        return;
    delete defaultElement;
    defaultElement = object;
}

ZUNArray* DynamicCastToArray(ZUNObject* object) {
    return DynamicCastObject<ZUNArray>(object, "ZUNArray");
}
