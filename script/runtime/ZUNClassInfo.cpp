/*
 * Keeps a script class's base list and its cast table, sorted by class name. Insertion and lookup
 * share one binary search over the same text views, so both must go on using the same key order.
 * The records belong to the lists; the class infos they point to do not.
 */
#include "script/runtime/ZUNClassInfo.h"

#include <new>
#include <string_view>

namespace {

std::u16string_view CastEntryName(const void* element) {
    const EWideString& name = static_cast<const ZUNCastTableEntry*>(element)->className;
    return name.GetBuffer() ? std::u16string_view(name.GetBuffer(), name.GetLength())
                            : std::u16string_view();
}

// A null text becomes an empty view, so null and empty names compare as equal.
std::u16string_view ViewOf(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

} // namespace

ZUNClassInfo::ZUNClassInfo(const ZUNClassInfo& other)
    : QORObject(), flags(other.flags), name(other.name), fullName(other.fullName) {
    for (unsigned i = 0; i < other.bases.GetCount(); ++i) {
        const ZUNClassBase* base = other.bases.GetAt(i);
        AddBase(base->access, base->classInfo);
    }
    // The source table is already sorted, so adding at the end in its order keeps this one sorted
    // without a search.
    for (unsigned i = 0; i < other.castTable.GetCount(); ++i) {
        const ZUNCastTableEntry* entry = other.castTable.GetAt(i);
        auto* copy = new (std::nothrow) ZUNCastTableEntry{entry->className, entry->entry};
        if (copy && castTable.Add(copy) < 0)
            delete copy;
    }
}

int ZUNClassInfo::AddCastEntry(const char16_t* className, const ZUNCastEntry& entry) {
    const int at = castTable.SearchSortedName(ViewOf(className), &CastEntryName);
    auto* record = new (std::nothrow) ZUNCastTableEntry{EWideString(className), entry};
    if (!record)
        return 1;
    if (castTable.InsertAt(unsigned(at), record) != 0) {
        delete record;
        return 1;
    }
    return 0;
}

ZUNCastEntry* ZUNClassInfo::FindCastEntry(const char16_t* className) const {
    const std::u16string_view key = ViewOf(className);
    const int at = castTable.SearchSortedName(key, &CastEntryName);
    ZUNCastTableEntry* entry = castTable.GetAt(unsigned(at));
    // The search gives a place even for an absent name: with A and C in the table, B leads to C's
    // place, and the comparison turns that into null.
    return entry && CastEntryName(entry) == key ? &entry->entry : nullptr;
}

int ZUNClassInfo::AddBase(std::int32_t access, ZUNClassInfo* base) {
    auto* record = new (std::nothrow) ZUNClassBase{access, base};
    if (!record)
        return 1;
    if (bases.Add(record) < 0) {
        delete record;
        return 1;
    }
    return 0;
}
