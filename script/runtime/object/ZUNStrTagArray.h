// Sorted tables of wide names. A name's position (its tag) is the order in which it was
// added, and callers index parallel arrays of handlers or objects with it; a second array
// keeps the positions in name order, so that a lookup is a binary search.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EPtrArray.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class QORFileObject;
class ZUNContextCore;

class ZUNStrTagArray : public EPtrArray {
public:
    ZUNStrTagArray() = default;

    QOR_DECLARE_CLASS(ZUNStrTagArray, EPtrArray)

    // Tables live on the script string heap (the global heap before the environment has
    // chosen one).
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    // Appends the name pointer, which must stay valid as long as the table, and answers
    // its position; -1 when memory runs out, adding nothing. A null name takes a
    // position but is never found.
    int AddTag(const char16_t* name);
    // The same position, but the name joins the order only when a lookup first needs it:
    // a table mostly read by position (a frame's variables) skips the ordering.
    int AddTagUnordered(const char16_t* name) {
        const int position = Add(const_cast<char16_t*>(name));
        if (position >= 0)
            ++unordered_;
        return position;
    }
    // The position of an equal name (compared code unit by code unit, so case counts),
    // or -1.
    int Find(const char16_t* name) const;
    // Empties the names and the order; no text is freed.
    void RemoveAll();
    // Empties them and keeps the memory for the names added next.
    void Clear() {
        EmptyKeepingBuffer();
        order_.EmptyKeepingBuffer();
        unordered_ = 0;
    }

    const char16_t* GetName(unsigned position) const {
        return static_cast<const char16_t*>(GetAt(position));
    }
    // The position at place i of the name order, -1 past its end.
    int GetOrderedPosition(unsigned i) const;

    // The saved table: the name count, then each name as its length in code units (0 for
    // a null name) and its units. A short write fails.
    const char* Save(QORFileObject* file) const;
    // Appends the saved names, interned in the context's constant strings. A short read
    // ends the load and keeps the names read before it; only memory running out fails.
    // *whole, when asked for, tells whether every counted name was there.
    const char* Load(QORFileObject* file, ZUNContextCore* context, bool* whole = nullptr);
    // The same for records whose later fields depend on the table being whole (the saved
    // context's global and frame names): a cut table fails.
    const char* LoadWhole(QORFileObject* file, ZUNContextCore* context);

private:
    // Puts the position of a non-null name into the order after every equal name; false
    // when memory runs out.
    bool Order(int position, const char16_t* name) const;
    // Orders the names added unordered, oldest first; false when memory runs out, with the
    // ones not yet ordered still waiting.
    bool OrderWaiting() const;

    // Positions in name order; a lookup completes it, so it changes under const.
    mutable EPtrArray order_;
    // The last positions, added unordered, that the order lacks.
    mutable unsigned unordered_ = 0;
};

// One saved name: its length in code units (0 for null or empty), then its units.
bool WriteTagName(QORFileObject* file, const char16_t* name);
// False when the file ends first or the length claims more than the bytes left. The name
// ends at a unit 0 it holds.
bool ReadTagName(QORFileObject* file, std::u16string* name);

// A table that owns a copy of each name added with AddTagCopy. The copies are packed into
// blocks that grow with the table, so a name costs no allocation of its own; they stay
// where they are until DeleteAll or the table's end.
class ZUNStrTagObjectArray : public ZUNStrTagArray {
public:
    // Copies the text (a null name becomes an empty one) and adds the copy.
    int AddTagCopy(const char16_t* name) { return AddCopy(name, true); }
    // The same, with the copy joining the order only when a lookup first needs it (see
    // AddTagUnordered): a class's members, added one by one, are ordered once.
    int AddTagCopyUnordered(const char16_t* name) { return AddCopy(name, false); }
    // Empties the table and frees the copies.
    void DeleteAll();

private:
    int AddCopy(const char16_t* name, bool ordered);
    // Room for `units` code units, or null when memory runs out.
    char16_t* TakeCopyRoom(std::size_t units);

    std::vector<std::unique_ptr<char16_t[]>> copyBlocks_;
    char16_t* copyNext_ = nullptr;
    std::size_t copyRoom_ = 0;
    std::size_t copyBlockUnits_ = 0;
};
