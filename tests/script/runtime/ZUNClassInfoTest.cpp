#include "script/runtime/ZUNClassInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ZUNCastEntry EntryWithSlot(std::int32_t slot) {
    ZUNCastEntry entry;
    entry.variableSlot = slot;
    return entry;
}

TEST(ZUNClassInfo, CastTableIsSortedAndSearchedByWholeNames) {
    ZUNClassInfo info;
    for (const char16_t* name : {u"Widget", u"Base", u"Wid", u"a"})
        ASSERT_EQ(info.AddCastEntry(name, EntryWithSlot(int(info.castTable.GetCount()))), 0);
    const char16_t* order[] = {u"Base", u"Wid", u"Widget", u"a"}; // unsigned units
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(std::u16string(info.castTable.GetAt(i)->className.GetBuffer()), order[i]);
    const struct {
        const char16_t* name;
        std::int32_t slot; // -1: absent
    } cases[] = {{u"Widget", 0}, {u"Base", 1},     {u"Wid", 2},   {u"a", 3},
                 {u"Widge", -1}, {u"Widgets", -1}, {u"base", -1}, {nullptr, -1}};
    for (const auto& c : cases) {
        const ZUNCastEntry* entry = info.FindCastEntry(c.name);
        EXPECT_EQ(entry ? entry->variableSlot : -1, c.slot);
    }
}

TEST(ZUNClassInfo, AnEqualNameGoesBeforeTheOldEntry) {
    ZUNClassInfo info;
    ASSERT_EQ(info.AddCastEntry(u"X", EntryWithSlot(1)), 0);
    ASSERT_EQ(info.AddCastEntry(u"X", EntryWithSlot(2)), 0);
    EXPECT_EQ(info.castTable.GetAt(0)->entry.variableSlot, 2);
    EXPECT_EQ(info.castTable.GetAt(1)->entry.variableSlot, 1);
}

TEST(ZUNClassInfo, ACopyHasItsOwnTablesAndTheSameBases) {
    ZUNClassInfo base;
    ZUNClassInfo info;
    info.flags = 0x20000000;
    info.name = u"Point";
    info.fullName = u"Geometry::Point";
    ASSERT_EQ(info.AddBase(ZUN_ACCESS_PROTECTED, &base), 0);
    ASSERT_EQ(info.AddCastEntry(u"Geometry::Point", EntryWithSlot(4)), 0);
    ZUNClassInfo copy(info);
    EXPECT_EQ(copy.flags, info.flags);
    EXPECT_EQ(std::u16string(copy.fullName.GetBuffer()), u"Geometry::Point");
    ASSERT_EQ(copy.bases.GetCount(), 1u);
    EXPECT_EQ(copy.bases.GetAt(0)->classInfo, &base);
    EXPECT_EQ(copy.bases.GetAt(0)->access, ZUN_ACCESS_PROTECTED);
    ZUNCastEntry* entry = copy.FindCastEntry(u"Geometry::Point");
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry, info.FindCastEntry(u"Geometry::Point"));
    EXPECT_EQ(entry->variableSlot, 4);
}

} // namespace
