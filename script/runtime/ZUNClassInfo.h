// The record of one script class. So far what an execution image keeps and copies between
// images: kind, names, base classes and the cast table that places every class of the
// hierarchy inside an instance. Member variables with their types and member functions
// with their prototypes come with the type and prototype records.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EWideString.h"

#include <cstdint>

class ZUNClassInfo;

// Where class X sits inside an instance of the owning class.
struct ZUNCastEntry {
    // For a native X: the member variable holding the embedded X; otherwise 0.
    std::int32_t variableSlot = 0;
    std::int32_t variableBase = 0;
    // -1 for a native X and for the owning class's own entry.
    std::int32_t variableCount = -1;
    std::int32_t functionBase = 0;
    std::int32_t access = 0;
    // X's record; not owned.
    ZUNClassInfo* classInfo = nullptr;
    std::int32_t nakedOffset = 0;
};

// Access words of base records and cast entries.
constexpr std::int32_t ZUN_ACCESS_PUBLIC = 0;
constexpr std::int32_t ZUN_ACCESS_PROTECTED = 0x100;
constexpr std::int32_t ZUN_ACCESS_PRIVATE = 0x200;

struct ZUNClassBase {
    std::int32_t access = ZUN_ACCESS_PUBLIC;
    // Not owned.
    ZUNClassInfo* classInfo = nullptr;
};

struct ZUNCastTableEntry {
    EWideString className;
    ZUNCastEntry entry;
};

class ZUNClassInfo : public QORObject {
public:
    ZUNClassInfo() = default;
    // Copies kind, names, the base records (the same bases) and the cast table.
    ZUNClassInfo(const ZUNClassInfo& other);
    ZUNClassInfo& operator=(const ZUNClassInfo&) = delete;

    QOR_DECLARE_CLASS(ZUNClassInfo, QORObject)

    // Inserts at the name's sorted place, before an equal name. 0, or 1 when memory runs
    // out.
    int AddCastEntry(const char16_t* className, const ZUNCastEntry& entry);
    // Ordinal binary search; null when absent.
    ZUNCastEntry* FindCastEntry(const char16_t* className) const;
    // 0, or 1 when memory runs out.
    int AddBase(std::int32_t access, ZUNClassInfo* base);

    std::uint32_t flags = 0;
    EWideString name;
    // The key of the class everywhere.
    EWideString fullName;
    EPlainObjArray<ZUNClassBase> bases;
    // Sorted by class name.
    EPlainObjArray<ZUNCastTableEntry> castTable;
};
