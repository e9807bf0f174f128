#include "runtime/EPtrArray.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The most slots whose byte size a library heap request can carry.
constexpr unsigned kMaxElements = 0xFFFFFFF0u / sizeof(void*);

int CompareName(std::u16string_view name, std::u16string_view element) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned theirs = i < element.size() ? element[i] : 0;
        if (name[i] != theirs)
            return static_cast<int>(name[i]) - static_cast<int>(theirs);
    }
    return name.size() < element.size() ? -static_cast<int>(element[name.size()]) : 0;
}

} // namespace

EPtrArray::EPtrArray(const EPtrArray& other, unsigned start, int n) {
    unsigned take = 0;
    if (start < other.count_) {
        unsigned available = other.count_ - start;
        take = n < 0 || static_cast<unsigned>(n) > available ? available : static_cast<unsigned>(n);
    }
    growth_ = other.growth_;
    if (Grow(take, growth_ ? growth_ : std::max(1u, take / 2)) != 0)
        return;
    if (take)
        std::memcpy(items_, other.items_ + start, take * sizeof(void*));
    count_ = take;
}

EPtrArray::~EPtrArray() {
    qorHeapFree(nullptr, items_, 0);
}

int EPtrArray::AllocBuffer(unsigned n) {
    if (n > kMaxElements)
        return 1;
    void* buffer = qorHeapReallocate(nullptr, items_, n * static_cast<unsigned>(sizeof(void*)), 0);
    if (!buffer)
        return 1;
    items_ = static_cast<void**>(buffer);
    capacity_ = n;
    count_ = std::min(count_, n);
    return 0;
}

// The count never exceeds the capacity, so a freed buffer leaves an empty array.
void EPtrArray::FreeBuffer() {
    qorHeapFree(nullptr, items_, 0);
    items_ = nullptr;
    capacity_ = 0;
    count_ = 0;
}

// The buffer becomes the next multiple of step above count.
int EPtrArray::Grow(unsigned count, unsigned step) {
    std::uint64_t slots = std::uint64_t{count} + step - count % step;
    if (count > kMaxElements)
        return 1;
    return AllocBuffer(static_cast<unsigned>(std::min<std::uint64_t>(slots, kMaxElements)));
}

int EPtrArray::SetSize(unsigned count, unsigned growth) {
    if (growth)
        growth_ = growth;
    unsigned step = growth_ ? growth_ : std::max(1u, count_ / 2);
    if ((!items_ || capacity_ < count) && Grow(count, step) != 0)
        return 1;
    for (unsigned i = count_; i < count; ++i)
        items_[i] = nullptr;
    count_ = count;
    return 0;
}

int EPtrArray::Reserve(unsigned n, unsigned growth) {
    if (growth)
        growth_ = growth;
    return n >= count_ ? AllocBuffer(n) : 0;
}

int EPtrArray::AddGrowing(void* element) {
    const unsigned index = count_;
    if (SetSize(count_ + 1) != 0)
        return -1;
    items_[index] = element;
    return static_cast<int>(index);
}

namespace {

// SetAt past the end: the array grows with null slots first. Apart from SetAt, so that a
// store in range saves no registers.
[[gnu::noinline]] int SetBeyondEnd(EPtrArray& array, unsigned index, void* element) {
    if (index >= kMaxElements || array.SetSize(index + 1) != 0)
        return 1;
    return array.SetAt(index, element);
}

} // namespace

int EPtrArray::SetAt(unsigned index, void* element) {
    if (index >= count_) [[unlikely]]
        return SetBeyondEnd(*this, index, element);
    items_[index] = element;
    return 0;
}

int EPtrArray::InsertAt(unsigned index, void* element) {
    unsigned old = count_;
    if (index >= old)
        return SetAt(index, element);
    if (SetSize(old + 1) != 0)
        return 1;
    std::memmove(items_ + index + 1, items_ + index, (old - index) * sizeof(void*));
    items_[index] = element;
    return 0;
}

int EPtrArray::InsertArray(unsigned index, const EPtrArray& other, unsigned start, int n) {
    if (start >= other.count_)
        return 0;
    unsigned available = other.count_ - start;
    unsigned take =
        n < 0 || static_cast<unsigned>(n) > available ? available : static_cast<unsigned>(n);
    if (&other == this) {
        // The source moves while the array grows: insert from a copy.
        EPtrArray copy(other, start, static_cast<int>(take));
        return copy.count_ == take ? InsertArray(index, copy, 0, -1) : 1;
    }
    unsigned old = count_;
    std::uint64_t grown = std::uint64_t{std::max(old, index)} + take;
    if (grown > kMaxElements || SetSize(static_cast<unsigned>(grown)) != 0)
        return 1;
    if (index < old)
        std::memmove(items_ + index + take, items_ + index, (old - index) * sizeof(void*));
    std::memcpy(items_ + index, other.items_ + start, take * sizeof(void*));
    return 0;
}

void EPtrArray::RemoveAt(unsigned start, unsigned n) {
    if (start >= count_)
        return;
    n = std::min(n, count_ - start);
    std::memmove(items_ + start, items_ + start + n, (count_ - start - n) * sizeof(void*));
    count_ -= n;
}

void EPtrArray::RemoveAll() {
    count_ = 0;
    FreeBuffer();
}

int EPtrArray::Find(const void* element, unsigned start) const {
    for (unsigned i = start; i < count_; ++i)
        if (items_[i] == element)
            return static_cast<int>(i);
    return -1;
}

void EPtrArray::Exchange(unsigned i, unsigned j) {
    if (i < count_ && j < count_)
        std::swap(items_[i], items_[j]);
}

int EPtrArray::Copy(const EPtrArray& other) {
    if (&other == this)
        return 0;
    if (SetSize(other.count_) != 0)
        return 1;
    if (count_)
        std::memcpy(items_, other.items_, count_ * sizeof(void*));
    return 0;
}

int EPtrArray::SearchSortedName(std::u16string_view name, ElementName nameOf) const {
    unsigned low = 0, high = count_;
    while (low < high) {
        unsigned middle = low + (high - low) / 2;
        void* element = items_[middle];
        int order = CompareName(name, element ? nameOf(element) : std::u16string_view{});
        if (order == 0)
            return static_cast<int>(middle);
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return static_cast<int>(low);
}

int EPtrArray::SearchSortedName(const EWideString& name) const {
    return SearchSortedName(
        {name.GetBuffer() ? name.GetBuffer() : u"", name.GetLength()}, [](const void* element) {
            const auto* string = static_cast<const EWideString*>(element);
            return std::u16string_view(string->GetBuffer() ? string->GetBuffer() : u"",
                                       string->GetLength());
        });
}

void EPtrArray::DeleteElements(unsigned start, unsigned n, void (*deleteElement)(void*)) {
    if (start >= count_)
        return;
    n = std::min(n, count_ - start);
    if (start == 0 && n == count_) {
        // Every element still in the array is one to delete: go on from the last. The
        // element a few places on is asked for early: a long array's elements are each a
        // cache miss, and a destructor reads its object first thing.
        constexpr unsigned kAhead = 8;
        while (count_ > 0) {
            if (count_ > kAhead)
                __builtin_prefetch(items_[count_ - 1 - kAhead]);
            deleteElement(items_[--count_]);
        }
        return;
    }
    // For a part of the array, the range's elements are remembered so that they can be
    // found again after a destructor has moved them.
    auto* range = static_cast<void**>(
        qorHeapAllocate(nullptr, n * static_cast<unsigned>(sizeof(void*)), QOR_HEAP_NO_PROMPT));
    if (range)
        std::memcpy(range, items_ + start, n * sizeof(void*));
    for (unsigned k = n; k-- > 0;) {
        unsigned position = start + k;
        if (position >= count_ || (range && items_[position] != range[k])) {
            // Without the list, moved elements cannot be told apart: stop, leaving the
            // rest of the range in the array.
            int found = range ? Find(range[k]) : -1;
            if (found < 0) {
                if (range)
                    continue;
                break;
            }
            position = static_cast<unsigned>(found);
        }
        void* element = items_[position];
        unsigned before = count_;
        RemoveAt(position, 1);
        deleteElement(element);
        if (!range && count_ != before - 1)
            break;
    }
    qorHeapFree(nullptr, range, 0);
}
