/*
 * Keeps names in the order they were added and finds them by binary search. The array itself holds
 * the name pointers, so a name's index is its position; order_ holds those positions sorted by
 * name. ZUNStrTagArray keeps the caller's pointer, whose text must outlive the entry, while
 * ZUNStrTagObjectArray first makes a copy that it owns.
 */
#include "script/runtime/ZUNStrTagArray.h"

#include "runtime/QORHeap.h"
#include "script/runtime/LibraryEnvironment.h"

#include <cstdint>

namespace {

void* PositionEntry(int position) {
    // The position is stored as the pointer value itself; such an entry must not be dereferenced
    // or freed.
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(position));
}

int PositionOf(const void* entry) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(entry));
}

} // namespace

void* ZUNStrTagArray::operator new(std::size_t size) noexcept {
    if (size > 0xFFFFFFF0u)
        return nullptr;
    return qorHeapAllocate(GetScriptStringHeap(), static_cast<unsigned>(size), 0);
}

void ZUNStrTagArray::operator delete(void* block) noexcept {
    qorHeapFree(GetScriptStringHeap(), block, 0);
}

int ZUNStrTagArray::AddTag(const char16_t* name) {
    const int position = Add(const_cast<char16_t*>(name));
    // An unnamed entry takes a position but stays out of order_, so Find does not meet it.
    if (position < 0 || !name)
        return position;
    // After every equal name, so that equal names keep their order of addition.
    int low = 0, high = static_cast<int>(order_.GetCount()) - 1;
    // Adding "b" to the sorted names a, b, c ends with low = 2, between b and c.
    while (low <= high) {
        const int middle = (low + high) / 2;
        if (WideStringCompare(name, GetName(PositionOf(order_.GetAt(middle)))) < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    if (order_.InsertAt(static_cast<unsigned>(low), PositionEntry(position)) != 0) {
        // Undone so that no named entry is missing from order_.
        EPtrArray::RemoveAt(static_cast<unsigned>(position));
        return -1;
    }
    return position;
}

int ZUNStrTagArray::Find(const char16_t* name) const {
    int low = 0, high = static_cast<int>(order_.GetCount()) - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int position = PositionOf(order_.GetAt(middle));
        const int order = WideStringCompare(GetName(position), name);
        if (order > 0)
            high = middle - 1;
        else if (order < 0)
            low = middle + 1;
        else
            return position;
    }
    return -1;
}

void ZUNStrTagArray::RemoveAll() {
    FreeBuffer();
    order_.FreeBuffer();
}

int ZUNStrTagArray::GetOrderedPosition(unsigned i) const {
    return i < order_.GetCount() ? PositionOf(order_.GetAt(i)) : -1;
}

int ZUNStrTagObjectArray::AddTagCopy(const char16_t* name) {
    auto* copy = new EWideString(name);
    if (!copy)
        return -1;
    if (copies_.Add(copy) < 0) {
        delete copy;
        return -1;
    }
    const char16_t* text = copy->GetBuffer();
    // A null would count as unnamed and be left out of order_.
    const int position = AddTag(text ? text : u"");
    if (position < 0)
        copies_.DeleteAt(copies_.GetCount() - 1);
    return position;
}

void ZUNStrTagObjectArray::DeleteAll() {
    // The array points into the copies' texts, so it is emptied before they are deleted.
    RemoveAll();
    copies_.DeleteAll();
}
