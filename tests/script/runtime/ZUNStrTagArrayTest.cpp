#include "runtime/EMemoryFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNStrTagArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<int> OrderOf(const ZUNStrTagArray& table) {
    std::vector<int> order;
    for (unsigned i = 0; table.GetOrderedPosition(i) >= 0; ++i)
        order.push_back(table.GetOrderedPosition(i));
    return order;
}

std::unique_ptr<ZUNStrTagArray> TableOf(const std::vector<const char16_t*>& names) {
    std::unique_ptr<ZUNStrTagArray> table(new ZUNStrTagArray);
    for (const char16_t* name : names)
        table->AddTag(name);
    return table;
}

} // namespace

TEST(ZUNStrTagArray, PositionsFollowAdditionAndTheOrderFollowsTheNames) {
    struct Case {
        std::vector<const char16_t*> names;
        std::vector<int> order;
    } cases[] = {
        {{u"b", u"a", u"b"}, {1, 0, 2}},
        {{u"Left", u"Char", u"Middle"}, {1, 0, 2}},
        // Upper case sorts before lower case; a prefix before the longer name.
        {{u"b", u"B", u"a", u"A", u"ab"}, {3, 1, 2, 4, 0}},
        {{u"x", nullptr, u"", u"x"}, {2, 0, 3}},
    };
    for (const Case& c : cases) {
        auto table = TableOf(c.names);
        EXPECT_EQ(table->GetCount(), c.names.size());
        for (unsigned i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(table->GetName(i), c.names[i]) << "names are not copied";
        EXPECT_EQ(OrderOf(*table), c.order);

        // Added unordered, a small table answers lookups by reading its names through (a
        // repeated name orders them first) and gives the same answers and order.
        std::unique_ptr<ZUNStrTagArray> unordered(new ZUNStrTagArray);
        for (const char16_t* name : c.names)
            unordered->AddTagUnordered(name);
        for (const char16_t* name : {u"a", u"b", u"B", u"x", u"", u"ab", u"Middle", u"none"})
            EXPECT_EQ(unordered->Find(name), table->Find(name)) << std::u16string(name).size();
        EXPECT_EQ(unordered->Find(nullptr), table->Find(nullptr));
        EXPECT_EQ(OrderOf(*unordered), c.order);
    }
}

TEST(ZUNStrTagArray, FindIsExactAndNeverAnswersANullEntry) {
    auto empty = TableOf({});
    EXPECT_EQ(empty->Find(u""), -1);
    EXPECT_EQ(empty->Find(u"a"), -1);

    auto table = TableOf({u"b", u"a", nullptr, u"b", u"GetLength"});
    EXPECT_EQ(table->Find(u"a"), 1);
    const int b = table->Find(u"b");
    EXPECT_TRUE(b == 0 || b == 3) << b;
    EXPECT_EQ(table->Find(u"GetLength"), 4);
    EXPECT_EQ(table->Find(u"getlength"), -1);
    EXPECT_EQ(table->Find(u"GetLengt"), -1);
    EXPECT_EQ(table->Find(u""), -1) << "the null entry is not in the order";
    EXPECT_EQ(table->Find(nullptr), -1);

    table->RemoveAll();
    EXPECT_EQ(table->GetCount(), 0u);
    EXPECT_TRUE(OrderOf(*table).empty());
    EXPECT_EQ(table->Find(u"a"), -1);
    EXPECT_EQ(table->AddTag(u"c"), 0);
    EXPECT_EQ(table->Find(u"c"), 0);
}

// Many names with repeats: the order is the stable sort of the positions by name, and
// every name is found at a position holding an equal name, whether the names were ordered
// as they came, all on the first lookup, or partly by lookups and ordered additions while
// unordered ones waited.
TEST(ZUNStrTagArray, OrderMatchesAStableSortOverManyNames) {
    std::mt19937 random(7);
    std::vector<std::u16string> texts;
    for (int i = 0; i < 600; ++i) {
        std::u16string text;
        const int length = static_cast<int>(random() % 4);
        for (int k = 0; k < length; ++k)
            text += static_cast<char16_t>(u"aAbZ\u00E9\uFF21"[random() % 6]);
        texts.push_back(text);
    }
    std::vector<int> expected(texts.size());
    for (unsigned i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<int>(i);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int a, int b) { return texts[a] < texts[b]; });

    enum class Adding { Ordered, Unordered, Mixed };
    for (Adding adding : {Adding::Ordered, Adding::Unordered, Adding::Mixed}) {
        SCOPED_TRACE(static_cast<int>(adding));
        ZUNStrTagArray* table = new ZUNStrTagArray;
        for (unsigned i = 0; i < texts.size(); ++i) {
            const bool ordered =
                adding == Adding::Ordered || (adding == Adding::Mixed && i % 7 == 3);
            const char16_t* text = texts[i].c_str();
            ASSERT_EQ(ordered ? table->AddTag(text) : table->AddTagUnordered(text), int(i));
            if (adding == Adding::Mixed && i % 50 == 20) {
                const int found = table->Find(text);
                ASSERT_GE(found, 0);
                EXPECT_EQ(texts[found], texts[i]);
            }
        }
        EXPECT_EQ(OrderOf(*table), expected);
        for (const std::u16string& text : texts) {
            const int found = table->Find(text.c_str());
            ASSERT_GE(found, 0);
            EXPECT_EQ(texts[found], text);
        }
        // Names waiting for the order go with the table's names.
        table->AddTagUnordered(u"waiting");
        table->Clear();
        EXPECT_EQ(table->Find(u"waiting"), -1);
        EXPECT_EQ(table->AddTag(u"after"), 0);
        EXPECT_EQ(OrderOf(*table), std::vector<int>{0});
        delete table;
    }
}

TEST(ZUNStrTagArray, OwningTableKeepsCopiesAndAnswersForThePlainClass) {
    std::unique_ptr<ZUNStrTagObjectArray> table(new ZUNStrTagObjectArray);
    char16_t name[] = u"Name";
    EXPECT_EQ(table->AddTagCopy(name), 0);
    EXPECT_EQ(table->AddTagCopy(nullptr), 1);
    name[0] = u'G';
    EXPECT_NE(table->GetName(0), name);
    EXPECT_EQ(table->Find(u"Name"), 0);
    EXPECT_EQ(table->Find(u"Game"), -1);
    EXPECT_EQ(table->Find(u""), 1) << "a null name is copied as an empty one";

    EXPECT_STREQ(table->GetClassName(), "ZUNStrTagArray");
    EXPECT_TRUE(table->IsKindOf("EPtrArray"));
    EXPECT_EQ(table->DynamicCast("ZUNStrTagArray"), static_cast<ZUNStrTagArray*>(table.get()));
}

// Copies are packed together: thousands of names, some longer than any packing block, each
// keep their own text (no copy runs into the next) and survive Clear; after DeleteAll the
// table fills again from nothing.
TEST(ZUNStrTagArray, OwningTableKeepsEveryCopyIntactAcrossManyNames) {
    std::unique_ptr<ZUNStrTagObjectArray> table(new ZUNStrTagObjectArray);
    std::vector<std::u16string> names;
    for (int i = 0; i < 3000; ++i) {
        std::u16string name = u"n";
        for (char c : std::to_string(i * 7919 % 3001))
            name += char16_t(c);
        if (i % 500 == 7)
            name += std::u16string(5000 + i, u'x');
        names.push_back(name);
    }
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < names.size(); ++i)
            ASSERT_EQ(table->AddTagCopy(names[i].c_str()), int(i));
        for (std::size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(std::u16string(table->GetName(unsigned(i))), names[i]) << i;
            ASSERT_EQ(table->Find(names[i].c_str()), int(i));
        }
        const char16_t* kept = table->GetName(17);
        table->Clear();
        EXPECT_EQ(table->Find(names[17].c_str()), -1);
        EXPECT_EQ(std::u16string(kept), names[17]) << "Clear frees no copy";
        table->DeleteAll();
    }
}

// Saved tables read back: a cut record keeps the names read before the cut and still
// answers success, while the strict form refuses it with the load-failure text; a count
// far beyond the bytes reserves nothing.
TEST(ZUNStrTagArray, LoadKeepsTheNamesReadBeforeTheRecordEnds) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<std::u16string> names; // "<null>" for a null name
        bool whole;
    };
    const Case cases[] = {
        {"count 2, one name a", {2, 0, 0, 0, 1, 0, 0, 0, 'a', 0}, {u"a"}, false},
        {"count 2, a, then half a length word",
         {2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 3, 0},
         {u"a"},
         false},
        {"a name longer than the bytes left", {1, 0, 0, 0, 9, 0, 0, 0, 'a', 0}, {}, false},
        {"a huge count and nothing behind it", {0xFF, 0xFF, 0xFF, 0x7F}, {}, false},
        {"no count at all", {1, 0}, {}, false},
        {"a null name and a whole one",
         {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'b', 0, 'c', 0},
         {u"<null>", u"bc"},
         true},
    };
    const std::string failed = "データの読み込みに失敗しました。";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZUNContext context;
        std::vector<std::uint8_t> bytes = c.bytes;
        EMemoryFile file;
        ASSERT_EQ(file.Attach(bytes.data(), unsigned(bytes.size())), 0);
        ZUNStrTagArray table;
        bool whole = !c.whole;
        EXPECT_EQ(table.Load(&file, &context, &whole), nullptr);
        EXPECT_EQ(whole, c.whole);
        std::vector<std::u16string> names;
        for (unsigned i = 0; i < table.GetCount(); ++i)
            names.push_back(table.GetName(i) ? table.GetName(i) : u"<null>");
        EXPECT_EQ(names, c.names);
        for (unsigned i = 0; i < table.GetCount(); ++i)
            if (table.GetName(i))
                EXPECT_EQ(table.Find(table.GetName(i)), int(i));

        EMemoryFile again;
        ASSERT_EQ(again.Attach(bytes.data(), unsigned(bytes.size())), 0);
        ZUNStrTagArray strict;
        const char* message = strict.LoadWhole(&again, &context);
        EXPECT_EQ(std::string(message ? message : ""), c.whole ? "" : failed);
    }
}
