// The C function table through which plug-ins see a script object ("ZUN_OBJECT"), and the
// block that carries it. A plug-in holds only the table's address; the owning object
// stands two words in front of it.
#pragma once

#include "runtime/QORHeap.h"
#include "script/runtime/object/ZUNPluginInterface.h"

#include <cstddef>
#include <cstdint>
#include <new>

class ZUNContextCore;
class ZUNObject;

// Releases the object behind the table; called with the table's address.
constexpr int ZUN_OBJECT_RELEASE = 1;

static_assert(sizeof(ZUN_OBJECT) == ZUN_OBJECT_WORD_COUNT * sizeof(void*));
static_assert(offsetof(ZUN_OBJECT, DumpObject) == 21 * sizeof(void*),
              "the named words stand at their places");

using ZUNObjectRelease = void (*)(ZUN_OBJECT* table);

// Zero-filled on the global library heap and owned by its object.
struct ZUNInterfaceBlock {
    // Cleared while the object is destroyed, so that the host's Release does nothing.
    ZUNObject* owner;
    void* reserved;
    ZUN_OBJECT table;
};

static_assert(offsetof(ZUNInterfaceBlock, table) == 2 * sizeof(void*),
              "plug-ins find the owner two words in front of the table");

inline ZUNInterfaceBlock* GetInterfaceBlock(ZUN_OBJECT* table) {
    return reinterpret_cast<ZUNInterfaceBlock*>(reinterpret_cast<char*>(table) -
                                                offsetof(ZUNInterfaceBlock, table));
}

// Zeroes the table and installs the host's functions of words 1 to 21, which forward to
// the owner. A null table given to them answers what a plug-in object's default word does.
void InitObjectInterface(ZUN_OBJECT* table);
// The words a plug-in object's table starts with: the host's Release, the two interface
// names, and answers that the operation is not defined.
void InitPluginObjectInterface(ZUN_OBJECT* table);
// The object's table, its block made on first use; null for a null object or when memory
// runs out.
ZUN_OBJECT* GetObjectTable(ZUNObject* object);
// The owner of a table; null for a null table.
inline ZUNObject* GetTableOwner(ZUN_OBJECT* table) {
    return table ? GetInterfaceBlock(table)->owner : nullptr;
}

// A context's block for plug-ins: the table they are handed, with the context two words in
// front of it.
struct ZUNPluginHostBlock {
    ZUNContextCore* context;
    void* reserved;
    ZUNPluginHostTable table;
};

static_assert(offsetof(ZUNPluginHostBlock, table) == 2 * sizeof(void*),
              "plug-ins find the context two words in front of the host table");

// The context of a host table; null for a null table.
inline ZUNContextCore* GetHostTableContext(ZUNPluginHostTable* host) {
    return host ? reinterpret_cast<ZUNPluginHostBlock*>(reinterpret_cast<char*>(host) -
                                                        offsetof(ZUNPluginHostBlock, table))
                      ->context
                : nullptr;
}

// The value types' own tables. Each lives inside its object behind one owner word, so that
// a function given the table finds the object one pointer in front of it.
struct ZUN_INTEGER_INTERFACE {
    std::int32_t (*GetValue)(ZUN_INTEGER_INTERFACE* table);
    // Sign-extended, then stored through the Integer's mask.
    void (*SetValue)(ZUN_INTEGER_INTERFACE* table, std::int32_t value);
    std::int64_t (*GetValue64)(ZUN_INTEGER_INTERFACE* table);
    void (*SetValue64)(ZUN_INTEGER_INTERFACE* table, std::int64_t value);
};

struct ZUN_REAL_INTERFACE {
    double (*GetValue)(ZUN_REAL_INTERFACE* table);
    void (*SetValue)(ZUN_REAL_INTERFACE* table, double value);
};

struct ZUN_STRING_INTERFACE {
    // Null while the String has no buffer.
    char16_t* (*GetText)(ZUN_STRING_INTERFACE* table);
    // Room for n units and the terminator when n is not below the capacity.
    char16_t* (*GetTextBuffer)(ZUN_STRING_INTERFACE* table, std::int32_t n);
    // n >= 0: the length, terminated there; n < 0: measured up to the first zero unit.
    void (*SetLength)(ZUN_STRING_INTERFACE* table, std::int32_t n);
};

// The tables are the ZUN_OBJECT tables of the objects (their addresses, as plug-ins
// hold them).
struct ZUN_REFERENCE_INTERFACE {
    // The first plain object along the chain of references; 0 when there is none.
    ZUN_OBJECT* (*GetReferent)(ZUN_REFERENCE_INTERFACE* table);
    // The context is found two words in front of its host table, as an object is; null for
    // none.
    void (*SetReferent)(ZUN_REFERENCE_INTERFACE* table, ZUN_OBJECT* target, void* contextTable);
};

// Indices past the count are refused: nothing changes and Detach answers null.
struct ZUN_ARRAY_INTERFACE {
    std::int32_t (*GetLength)(ZUN_ARRAY_INTERFACE* table);
    // 1 when there is no element at the index, else 0.
    std::int32_t (*IsEmptyAt)(ZUN_ARRAY_INTERFACE* table, std::int32_t index);
    void (*Exchange)(ZUN_ARRAY_INTERFACE* table, std::int32_t a, std::int32_t b);
    // The Array owns the object from then on, stored or not.
    void (*InsertAt)(ZUN_ARRAY_INTERFACE* table, std::int32_t index, ZUN_OBJECT* object);
    // Deletes the elements of the range and removes their slots.
    void (*RemoveRange)(ZUN_ARRAY_INTERFACE* table, std::int32_t index, std::int32_t count);
    // Takes the element out without deleting it.
    ZUN_OBJECT* (*Detach)(ZUN_ARRAY_INTERFACE* table, std::int32_t index);
};

struct ZUN_HASH_INTERFACE {
    std::int32_t (*GetLength)(ZUN_HASH_INTERFACE* table);
    // Null when the tag is absent or has no value.
    ZUN_OBJECT* (*GetElementByTag)(ZUN_HASH_INTERFACE* table, const char16_t* tag);
    // A new String of the tag, which the caller owns; null past the count.
    ZUN_OBJECT* (*GetTagName)(ZUN_HASH_INTERFACE* table, std::int32_t index);
    void (*Remove)(ZUN_HASH_INTERFACE* table, const char16_t* tag);
    void (*RemoveAll)(ZUN_HASH_INTERFACE* table);
    // The Hash owns the object.
    void (*SetDefaultElement)(ZUN_HASH_INTERFACE* table, ZUN_OBJECT* object);
};

template <class Table> struct ZUNValueInterfaceBlock {
    void* owner;
    Table table;
};

// A value's table, made on first request and kept until the value goes: most values never
// meet a plug-in, and a table inside every one of them made each a third larger.
template <class Table> class ZUNValueInterfaceSlot {
public:
    ZUNValueInterfaceSlot() = default;
    ~ZUNValueInterfaceSlot() {
        if (block_) // most values never made one
            qorHeapFree(nullptr, block_, 0);
    }
    ZUNValueInterfaceSlot(const ZUNValueInterfaceSlot&) = delete;
    ZUNValueInterfaceSlot& operator=(const ZUNValueInterfaceSlot&) = delete;

    // The table of `owner`, filled from `table` when first made; null when memory runs out.
    Table* Get(void* owner, const Table& table) {
        if (!block_) {
            void* memory = qorHeapAllocate(nullptr, sizeof(ZUNValueInterfaceBlock<Table>), 0);
            if (!memory)
                return nullptr;
            block_ = new (memory) ZUNValueInterfaceBlock<Table>{owner, table};
        }
        return &block_->table;
    }
    bool IsMade() const { return block_ != nullptr; }

private:
    ZUNValueInterfaceBlock<Table>* block_ = nullptr;
};

template <class Table> inline void* GetValueInterfaceOwner(Table* table) {
    static_assert(offsetof(ZUNValueInterfaceBlock<Table>, table) == sizeof(void*),
                  "the owner stands one word in front of the table");
    return reinterpret_cast<ZUNValueInterfaceBlock<Table>*>(reinterpret_cast<char*>(table) -
                                                            sizeof(void*))
        ->owner;
}
