// The library's growable array of untyped pointers, on the global library heap.
#pragma once

#include "runtime/EWideString.h"
#include "runtime/QORObject.h"

#include <string_view>

class EPtrArray : public QORObject {
public:
    EPtrArray() = default;
    // Elements start .. start + n - 1 of other (n = -1: to its end; cut to its end).
    EPtrArray(const EPtrArray& other, unsigned start, int n);
    // Frees the buffer; the elements are not touched.
    ~EPtrArray() override;
    EPtrArray(const EPtrArray&) = delete;
    EPtrArray& operator=(const EPtrArray&) = delete;

    QOR_DECLARE_CLASS(EPtrArray, QORObject)

    // Operations that need memory answer 0, or 1 and leave the array as it was when the
    // heap has none or the size is beyond what an array can hold.
    virtual int AllocBuffer(unsigned n);
    virtual void FreeBuffer();

    unsigned GetCount() const { return count_; }
    unsigned GetCapacity() const { return capacity_; }
    unsigned GetGrowth() const { return growth_; }
    // Null past the end.
    void* GetAt(unsigned index) const { return index < count_ ? items_[index] : nullptr; }

    // growth != 0 becomes the growth step. Grows the buffer to the next multiple of the
    // step above count when it is too small; new slots are null; shrinking keeps it.
    int SetSize(unsigned count, unsigned growth = 0);
    // growth != 0 becomes the step; the buffer becomes exactly n slots when n >= count.
    int Reserve(unsigned n, unsigned growth = 0);
    // The new element's index, or -1. The common case, room in the buffer, is inline; a
    // full or missing buffer grows out of line.
    int Add(void* element) {
        if (items_ && count_ < capacity_) {
            items_[count_] = element;
            return static_cast<int>(count_++);
        }
        return AddGrowing(element);
    }
    // Extends the array with null slots when index is beyond its end.
    int SetAt(unsigned index, void* element);
    int InsertAt(unsigned index, void* element);
    // n = -1: the rest of other from start; start beyond its end inserts nothing.
    int InsertArray(unsigned index, const EPtrArray& other, unsigned start = 0, int n = -1);
    // Up to n elements from start; nothing when start is at or beyond the end.
    void RemoveAt(unsigned start, unsigned n = 1);
    void RemoveAll();
    // Empties the array and keeps its buffer.
    void EmptyKeepingBuffer() { count_ = 0; }
    // Index of the first element equal to element at or after start, or -1.
    int Find(const void* element, unsigned start = 0) const;
    void Exchange(unsigned i, unsigned j);
    int Copy(const EPtrArray& other);
    // The element i places below the last one, or null.
    void* PeekFromTop(unsigned i) const { return i < count_ ? items_[count_ - 1 - i] : nullptr; }
    // Removes and answers the last element; null when the array is empty.
    void* PopLast() { return count_ ? items_[--count_] : nullptr; }

    // Binary search in an array kept sorted by the names its elements begin with.
    // Names compare code unit by code unit over the searched name's length, then against
    // the element name's end. Returns the index of an equal name or, when there is none,
    // the index at which the name would be inserted.
    using ElementName = std::u16string_view (*)(const void* element);
    int SearchSortedName(std::u16string_view name, ElementName nameOf) const;
    // The same over elements that are wide strings or begin with one (such as EStrTag).
    int SearchSortedName(const EWideString& name) const;

protected:
    // Deletes elements start .. start + n - 1, last first, taking each out of the array
    // before it is deleted. An element's destructor may remove other elements of this
    // array: those are not touched again.
    void DeleteElements(unsigned start, unsigned n, void (*deleteElement)(void*));

private:
    int Grow(unsigned count, unsigned step);
    int AddGrowing(void* element);

    void** items_ = nullptr;
    unsigned count_ = 0;
    unsigned capacity_ = 0;
    unsigned growth_ = 0;
};

// A typed view of a pointer array that does not own its elements.
template <class T> class ETypedPtrArray : public EPtrArray {
public:
    T* GetAt(unsigned index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }
    T* PeekFromTop(unsigned i) const { return static_cast<T*>(EPtrArray::PeekFromTop(i)); }
};
