#include "script/runtime/object/ZUNStrTagArray.h"

#include "runtime/QORHeap.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/object/ZUNContainerSupport.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

// A name's bytes go through one file call, whose count is 32-bit.
constexpr std::uint64_t kLargestTagNameBytes = 0x7FFFFFFE;

// The most names a lookup in a table with unordered names reads through before ordering.
constexpr unsigned kNamesReadThrough = 8;

void* PositionEntry(int position) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(position));
}

int PositionOf(const void* entry) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(entry));
}

// WideStringCompare's order (code units as unsigned numbers, a null text as the empty one),
// in line: a search compares at every step, and most names differ in their first units.
inline int CompareNames(const char16_t* a, const char16_t* b) {
    if (!a || !b) [[unlikely]]
        return WideStringCompare(a, b);
    for (;; ++a, ++b) {
        const unsigned ca = *a, cb = *b;
        if (ca != cb || ca == 0)
            return static_cast<int>(ca) - static_cast<int>(cb);
    }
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

bool ZUNStrTagArray::Order(int position, const char16_t* name) const {
    // The first name of a table (a frame's usual one) is its whole order.
    if (order_.GetCount() == 0)
        return order_.Add(PositionEntry(position)) >= 0;
    // The order follows the names' buffer, so that it grows no more often than they do.
    if (order_.GetCount() == order_.GetCapacity() && GetCapacity() > order_.GetCapacity())
        order_.Reserve(GetCapacity());
    // After every equal name, so that equal names keep their order of addition.
    int low = 0, high = static_cast<int>(order_.GetCount()) - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        if (CompareNames(name, GetName(PositionOf(order_.GetAt(middle)))) < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    // A name that sorts last (a frame's first) is appended without moving the others.
    if (static_cast<unsigned>(low) >= order_.GetCount())
        return order_.Add(PositionEntry(position)) >= 0;
    return order_.InsertAt(static_cast<unsigned>(low), PositionEntry(position)) == 0;
}

bool ZUNStrTagArray::OrderWaiting() const {
    for (; unordered_ > 0; --unordered_) {
        const unsigned position = GetCount() - unordered_;
        const char16_t* name = GetName(position);
        if (name && !Order(static_cast<int>(position), name))
            return false;
    }
    return true;
}

int ZUNStrTagArray::AddTag(const char16_t* name) {
    if (unordered_ && !OrderWaiting()) [[unlikely]]
        return -1;
    const int position = Add(const_cast<char16_t*>(name));
    if (position < 0 || !name)
        return position;
    if (!Order(position, name)) {
        EPtrArray::RemoveAt(static_cast<unsigned>(position));
        return -1;
    }
    return position;
}

int ZUNStrTagArray::Find(const char16_t* name) const {
    if (unordered_) {
        // A few names are read through: when one name alone is equal, it is the one the
        // order would find, and the order is not needed. A repeated name or a longer table
        // orders the names first.
        const unsigned count = GetCount();
        int found = -1;
        bool repeated = false;
        if (count <= kNamesReadThrough) {
            for (unsigned i = 0; i < count; ++i) {
                const char16_t* entry = GetName(i);
                if (entry && CompareNames(entry, name) == 0) {
                    repeated = found >= 0;
                    if (repeated)
                        break;
                    found = static_cast<int>(i);
                }
            }
            if (!repeated)
                return found;
        }
        if (!OrderWaiting()) [[unlikely]] {
            // No memory for the order: the names themselves, newest first.
            for (unsigned i = count; i-- > 0;)
                if (GetName(i) && CompareNames(GetName(i), name) == 0)
                    return static_cast<int>(i);
            return -1;
        }
    }
    int low = 0, high = static_cast<int>(order_.GetCount()) - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int position = PositionOf(order_.GetAt(middle));
        const int order = CompareNames(GetName(position), name);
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
    unordered_ = 0;
}

int ZUNStrTagArray::GetOrderedPosition(unsigned i) const {
    if (unordered_ && !OrderWaiting())
        return -1;
    return i < order_.GetCount() ? PositionOf(order_.GetAt(i)) : -1;
}

namespace {

// The first block of copies holds a few usual names; each later one doubles, up to the
// largest.
constexpr std::size_t kFirstCopyBlockUnits = 64;
constexpr std::size_t kLargestCopyBlockUnits = 4096;

} // namespace

char16_t* ZUNStrTagObjectArray::TakeCopyRoom(std::size_t units) {
    if (units > copyRoom_) {
        copyBlockUnits_ = copyBlockUnits_ ? std::min(copyBlockUnits_ * 2, kLargestCopyBlockUnits)
                                          : kFirstCopyBlockUnits;
        const std::size_t size = std::max(units, copyBlockUnits_);
        std::unique_ptr<char16_t[]> block(new (std::nothrow) char16_t[size]);
        if (!block)
            return nullptr;
        copyNext_ = block.get();
        copyRoom_ = size;
        copyBlocks_.push_back(std::move(block));
    }
    char16_t* room = copyNext_;
    copyNext_ += units;
    copyRoom_ -= units;
    return room;
}

int ZUNStrTagObjectArray::AddCopy(const char16_t* name, bool ordered) {
    const std::size_t length = name ? std::char_traits<char16_t>::length(name) : 0;
    char16_t* copy = TakeCopyRoom(length + 1);
    if (!copy)
        return -1;
    std::char_traits<char16_t>::copy(copy, name ? name : u"", length);
    copy[length] = 0;
    const int position = ordered ? AddTag(copy) : AddTagUnordered(copy);
    if (position < 0) {
        copyNext_ -= length + 1;
        copyRoom_ += length + 1;
    }
    return position;
}

void ZUNStrTagObjectArray::DeleteAll() {
    RemoveAll();
    copyBlocks_.clear();
    copyNext_ = nullptr;
    copyRoom_ = 0;
    copyBlockUnits_ = 0;
}

bool WriteTagName(QORFileObject* file, const char16_t* name) {
    const std::size_t length = name ? std::char_traits<char16_t>::length(name) : 0;
    const std::uint64_t bytes = std::uint64_t(length) * sizeof(char16_t);
    if (bytes > kLargestTagNameBytes || !WriteWord32(file, static_cast<std::uint32_t>(length)))
        return false;
    return bytes == 0 || file->Write(name, static_cast<unsigned>(bytes)) == bytes;
}

bool ReadTagName(QORFileObject* file, std::u16string* name) {
    std::uint32_t length = 0;
    if (!ReadWord32(file, &length))
        return false;
    const std::uint64_t bytes = std::uint64_t(length) * sizeof(char16_t);
    if (bytes > kLargestTagNameBytes || bytes > BytesLeft(file))
        return false;
    name->resize(length);
    if (bytes && file->Read(name->data(), static_cast<unsigned>(bytes)) != bytes)
        return false;
    // Names are zero-terminated texts: a saved unit 0 ends the name.
    name->resize(std::char_traits<char16_t>::length(name->c_str()));
    return true;
}

const char* ZUNStrTagArray::Save(QORFileObject* file) const {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    if (!WriteWord32(file, GetCount()))
        return failed;
    for (unsigned i = 0; i < GetCount(); ++i)
        if (!WriteTagName(file, GetName(i)))
            return failed;
    return nullptr;
}

const char* ZUNStrTagArray::Load(QORFileObject* file, ZUNContextCore* context, bool* whole) {
    if (whole)
        *whole = false;
    // A cut record keeps the names read before the cut. Names are added as they are read,
    // never reserved from the count, so a large count allocates nothing by itself.
    std::uint32_t count = 0;
    if (!ReadWord32(file, &count))
        return nullptr;
    std::u16string name;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!ReadTagName(file, &name))
            return nullptr;
        const char16_t* text = nullptr;
        if (!name.empty()) {
            const EWideString* interned = context->InternString(name.c_str());
            if (!interned)
                return ZUNMessage(ZUNMessageId::OutOfMemory);
            text = interned->GetBuffer();
        }
        if (AddTag(text) < 0)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    if (whole)
        *whole = true;
    return nullptr;
}

const char* ZUNStrTagArray::LoadWhole(QORFileObject* file, ZUNContextCore* context) {
    bool whole = false;
    if (const char* error = Load(file, context, &whole))
        return error;
    return whole ? nullptr : ZUNMessage(ZUNMessageId::DataLoadFailed);
}
