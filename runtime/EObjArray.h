// Pointer arrays that own their elements and delete them, last first, when they are
// destroyed or cleared. They keep the class name of the plain array.
#pragma once

#include "runtime/EPtrArray.h"

#include <cstdint>

// Library objects, deleted through their virtual destructors.
template <class T = QORObject> class EObjArray : public EPtrArray {
public:
    EObjArray() = default;
    ~EObjArray() override { DeleteAll(); }

    T* GetAt(unsigned index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }
    T* PeekFromTop(unsigned i) const { return static_cast<T*>(EPtrArray::PeekFromTop(i)); }

    // The element at index; a missing one (a null slot or one beyond the end) is made
    // empty and stored there first. Null when no room can be had. Used with strings.
    T* GetStringAt(unsigned index) {
        if (T* element = GetAt(index))
            return element;
        T* element = new T;
        if (element && SetAt(index, element) != 0) {
            delete element;
            element = nullptr;
        }
        return element;
    }

    void DeleteAll() {
        DeleteElements(0, GetCount(), &DeleteElement);
        RemoveAll();
    }
    void DeleteAt(unsigned start, unsigned n = 1) { DeleteElements(start, n, &DeleteElement); }

private:
    static void DeleteElement(void* element) { delete static_cast<T*>(element); }
};

// Plain objects made with the standard allocator: the same deletion releases them there.
template <class T> using EPlainObjArray = EObjArray<T>;

// A key word and an owned library object; destroying the entry deletes the object. The
// entry itself comes from the standard allocator.
struct EObjectEntry {
    std::uintptr_t key = 0;
    QORObject* object = nullptr;

    EObjectEntry() = default;
    EObjectEntry(std::uintptr_t entryKey, QORObject* entryObject)
        : key(entryKey), object(entryObject) {}
    ~EObjectEntry() { delete object; }
    EObjectEntry(const EObjectEntry&) = delete;
    EObjectEntry& operator=(const EObjectEntry&) = delete;
};

// Pairs of a key word and a library object.
class EObjPairArray : public EPlainObjArray<EObjectEntry> {
public:
    void DeleteRange(unsigned start, unsigned n) { DeleteAt(start, n); }
};
