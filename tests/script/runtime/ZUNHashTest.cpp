#include "script/runtime/values/ZUNHash.h"

#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNString.h"
#include "ContainerRecordSupport.h"
#include "ScriptValueSupport.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using scripttest::Dump;
using scripttest::ScriptValueTest;
using scripttest::Text;

// The tags in order, each with its Integer value, -100 for none, -200 for another type.
std::vector<std::pair<std::u16string, std::int64_t>> Pairs(const ZUNHash& hash) {
    std::vector<std::pair<std::u16string, std::int64_t>> pairs;
    hash.pairs.ForEach([&](unsigned, ZUNHashPair* pair) {
        const ZUNObject* value = pair->value;
        std::int64_t shown = !value ? -100
                             : value->typeCode == typeInteger
                                 ? static_cast<const ZUNInteger*>(value)->value
                                 : -200;
        pairs.emplace_back(std::u16string(pair->Tag()), shown);
        return true;
    });
    return pairs;
}

using PairList = std::vector<std::pair<std::u16string, std::int64_t>>;

class ZUNHashTest : public ScriptValueTest {
protected:
    // h[tag], as the virtual machine subscripts: the index by name, then the element.
    ZUNObject* Subscript(ZUNHash& hash, const char16_t* tag) {
        int index = -1;
        EXPECT_EQ(hash.GetElementIndexByName(&index, tag), nullptr);
        return hash.GetElementAt(index);
    }

    void Set(ZUNHash& hash, const char16_t* tag, std::int64_t value) {
        int index = -1;
        ASSERT_EQ(hash.GetElementIndexByName(&index, tag), nullptr);
        ASSERT_NE(hash.SetElementAt(index, new ZUNInteger(value)), nullptr);
    }

    std::int64_t IntegerResult() {
        EXPECT_NE(result, nullptr);
        return result && result->typeCode == typeInteger
                   ? static_cast<ZUNInteger*>(result.get())->value
                   : -999;
    }
};

TEST_F(ZUNHashTest, IndicesFollowTagOrderNotInsertionOrder) {
    ZUNHash hash;
    for (const char16_t* tag : {u"b", u"a", u"c"})
        Subscript(hash, tag);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Call(hash, u"GetTagName", {new ZUNInteger(i)}), nullptr);
        EXPECT_EQ(Text(static_cast<ZUNString*>(result.get())->text),
                  std::u16string(1, char16_t(u'a' + i)));
    }
    ASSERT_EQ(Call(hash, u"GetTagName", {new ZUNInteger(3)}), nullptr);
    EXPECT_EQ(Text(static_cast<ZUNString*>(result.get())->text), u"");
    ASSERT_EQ(Call(hash, u"OrderIndex", {new ZUNString(u"bb")}), nullptr);
    EXPECT_EQ(IntegerResult(), 2);
    ASSERT_EQ(Call(hash, u"OrderIndex", {new ZUNString(u"0")}), nullptr);
    EXPECT_EQ(IntegerResult(), 0);
    EXPECT_EQ(hash.GetCount(), 3u) << "asking for an order adds nothing";
}

TEST_F(ZUNHashTest, ReadingAMissingTagCreatesIt) {
    ZUNHash hash;
    EXPECT_EQ(Subscript(hash, u"x"), nullptr);
    ASSERT_EQ(Call(hash, u"GetLength"), nullptr);
    EXPECT_EQ(IntegerResult(), 1);
    ASSERT_EQ(Call(hash, u"IsEmpty", {new ZUNString(u"x")}), nullptr);
    EXPECT_EQ(IntegerResult(), -1);
    ASSERT_EQ(Call(hash, u"FindTagIndex", {new ZUNString(u"x")}), nullptr);
    EXPECT_EQ(IntegerResult(), -1);

    ZUNHash typed;
    typed.SetDefaultElement(new ZUNInteger(0, ZUNIntegerMask::Uint8));
    ZUNObject* made = Subscript(typed, u"x");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<ZUNInteger*>(made)->mask, ZUNIntegerMask::Uint8);
    EXPECT_EQ(Subscript(typed, u"x"), made);
}

// A value taken through a subscript stays the tag's own while thousands of tags go in
// before and after it (splitting the leaf and the branches above it, and putting new
// first pairs into leaves): the subscript answers it again at its new index, a repeated
// tag adds nothing, and the walk still goes in tag order.
TEST_F(ZUNHashTest, AValueHeldAcrossInsertionsStaysItsTags) {
    ZUNHash hash;
    Set(hash, u"m", 7);
    ZUNObject* held = Subscript(hash, u"m");
    ASSERT_NE(held, nullptr);
    std::map<std::u16string, std::int64_t> expected{{u"m", 7}};
    std::mt19937 random(5);
    for (int i = 0; i < 6000; ++i) {
        // Tags just below "m" ("l" and its extensions) land in front of it, the rest
        // anywhere; every tag is given twice.
        std::u16string tag(1, char16_t(i % 3 ? u'a' + random() % 26 : u'l'));
        for (unsigned n = random() % 1000; n; n /= 10)
            tag += char16_t(u'0' + n % 10);
        if (tag == u"m")
            continue;
        Set(hash, tag.c_str(), i);
        Set(hash, tag.c_str(), i);
        expected[tag] = i;
    }
    int index = -1;
    ASSERT_EQ(hash.GetElementIndexByName(&index, u"m"), nullptr);
    EXPECT_EQ(index, std::distance(expected.begin(), expected.find(u"m")));
    EXPECT_EQ(hash.GetElementAt(index), held);
    EXPECT_EQ(static_cast<ZUNInteger*>(held)->value, 7);
    EXPECT_EQ(Pairs(hash), PairList(expected.begin(), expected.end()));
}

TEST_F(ZUNHashTest, IsEmptyAsksAnIndexForThePairATagForItsValue) {
    ZUNHash hash;
    Set(hash, u"a", 1);
    Subscript(hash, u"b");
    Set(hash, u"c", 3);
    struct Case {
        ZUNObject* subscript;
        std::int64_t empty;
    } const cases[] = {
        {new ZUNInteger(5), -1},   {new ZUNInteger(1), 0},   {new ZUNInteger(-1), -1},
        {new ZUNString(u"b"), -1}, {new ZUNString(u"a"), 0}, {new ZUNString(u"q"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        ASSERT_EQ(Call(hash, u"IsEmpty", {c.subscript}), nullptr);
        EXPECT_EQ(IntegerResult(), c.empty);
    }
    EXPECT_STREQ(Call(hash, u"IsEmpty", {new ZUNReference}), "指標が指定されていません。");
    EXPECT_STREQ(Call(hash, u"IsEmpty", {new ZUNHash}),
                 "指標は整数、または文字列でなければなりません。");
}

TEST_F(ZUNHashTest, RemoveAndDetachTakeTheTag) {
    ZUNHash hash;
    Subscript(hash, u"novalue");
    Set(hash, u"one", 1);
    Set(hash, u"two", 2);
    ASSERT_EQ(Call(hash, u"Remove", {new ZUNString(u"novalue")}), nullptr);
    ASSERT_EQ(Call(hash, u"Remove", {new ZUNString(u"absent")}), nullptr);
    EXPECT_EQ(Pairs(hash), (PairList{{u"one", 1}, {u"two", 2}}));

    ZUNObject* value = hash.PairAt(1)->value;
    ASSERT_EQ(Call(hash, u"Detach", {new ZUNString(u"two")}), nullptr);
    EXPECT_EQ(result.get(), value);
    ASSERT_EQ(Call(hash, u"Detach", {new ZUNString(u"absent")}), nullptr);
    ASSERT_EQ(result->typeCode, typeReference);
    EXPECT_EQ(static_cast<ZUNReference*>(result.get())->referent, nullptr);
    EXPECT_EQ(Pairs(hash), (PairList{{u"one", 1}}));

    ASSERT_EQ(Call(hash, u"RemoveAll"), nullptr);
    EXPECT_EQ(hash.GetCount(), 0u);
}

TEST_F(ZUNHashTest, AddingAHashMergesItsTags) {
    ZUNHash left, right;
    Set(left, u"a", 1);
    Set(left, u"b", 2);
    Set(right, u"b", 20);
    Set(right, u"c", 30);
    Subscript(right, u"d");
    ZUNObject* rightB = right.PairAt(0)->value;
    ASSERT_EQ(left.Operate(&context, binaryAdd, new ZUNReference(&right)), nullptr);
    EXPECT_EQ(Pairs(left), (PairList{{u"a", 1}, {u"b", 20}, {u"c", 30}}))
        << "a tag without a value is not merged";
    EXPECT_NE(left.PairAt(1)->value, rightB) << "values are copied";
    ZUNInteger notAHash(1);
    EXPECT_STREQ(left.Operate(&context, binaryAdd, &notAHash),
                 "定義されていない Hash 型への演算です。");
}

TEST_F(ZUNHashTest, TypedAssignmentLeavesExactlyTheSourcesTagsAndKeepsSurvivors) {
    ZUNHash source;
    Set(source, u"b", 2);
    Set(source, u"d", 4);
    Subscript(source, u"e");

    ZUNHash typed;
    typed.SetDefaultElement(new ZUNInteger(0, ZUNIntegerMask::Int8));
    Set(typed, u"a", 9);
    Set(typed, u"b", 9);
    Set(typed, u"c", 9);
    Set(typed, u"d", 9);
    ZUNObject* keptB = typed.PairAt(1)->value;
    ASSERT_EQ(typed.Move(&context, new ZUNReference(&source)), nullptr);
    EXPECT_EQ(Pairs(typed), (PairList{{u"b", 2}, {u"d", 4}, {u"e", -100}}));
    EXPECT_EQ(typed.PairAt(0)->value, keptB);

    ZUNHash untyped;
    Set(untyped, u"z", 1);
    ASSERT_EQ(untyped.Move(&context, new ZUNReference(&source)), nullptr);
    EXPECT_EQ(Pairs(untyped), (PairList{{u"b", 2}, {u"d", 4}}));
    ASSERT_EQ(untyped.Move(&context, new ZUNReference(&untyped)), nullptr);
    EXPECT_EQ(untyped.GetCount(), 2u) << "assigning a Hash to itself keeps it";
}

TEST_F(ZUNHashTest, TheHelpersStoreThroughExistingValues) {
    ZUNHash hash;
    Set(hash, u"n", 0);
    static_cast<ZUNInteger*>(hash.PairAt(0)->value)->mask = ZUNIntegerMask::Uint8;
    ZUNObject* kept = hash.PairAt(0)->value;
    ASSERT_EQ(hash.SetIntegerAt(u"n", 300), nullptr);
    ASSERT_EQ(hash.SetIntegerAt(u"m", -5), nullptr);
    ASSERT_EQ(hash.SetStringAt(u"s", u"text"), nullptr);
    EXPECT_EQ(Pairs(hash), (PairList{{u"m", -5}, {u"n", 44}, {u"s", -200}}));
    EXPECT_EQ(hash.PairAt(1)->value, kept);
}

TEST_F(ZUNHashTest, SetDefaultElementClonesWhatTheArgumentLeadsTo) {
    ZUNHash hash;
    ZUNInteger prototype(7);
    ASSERT_EQ(Call(hash, u"SetDefaultElement", {new ZUNReference(&prototype)}), nullptr);
    ASSERT_NE(hash.defaultElement, nullptr);
    EXPECT_NE(hash.defaultElement, &prototype);
    ASSERT_EQ(Call(hash, u"SetDefaultElement"), nullptr);
    EXPECT_EQ(hash.defaultElement, nullptr);
}

TEST_F(ZUNHashTest, TheInterfaceReachesValuesByTag) {
    ZUNHash hash;
    Set(hash, u"a", 1);
    Subscript(hash, u"b");
    auto* table = static_cast<ZUN_HASH_INTERFACE*>(hash.GetInterface(u"ZUN_HASH_INTERFACE"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetLength(table), 2);
    EXPECT_EQ(GetTableOwner(table->GetElementByTag(table, u"a")), hash.PairAt(0)->value);
    EXPECT_EQ(table->GetElementByTag(table, u"b"), nullptr);
    EXPECT_EQ(table->GetTagName(table, 2), nullptr);
    std::unique_ptr<ZUNObject> name(GetTableOwner(table->GetTagName(table, 1)));
    EXPECT_EQ(Text(static_cast<ZUNString*>(name.get())->text), u"b");
    table->Remove(table, u"a");
    EXPECT_EQ(Pairs(hash), (PairList{{u"b", -100}}));
    table->SetDefaultElement(table, GetObjectTable(new ZUNInteger(3)));
    EXPECT_NE(hash.defaultElement, nullptr);
    table->RemoveAll(table);
    EXPECT_EQ(hash.GetCount(), 0u);
}

TEST_F(ZUNHashTest, DumpShowsTagsAndValues) {
    ZUNHash hash;
    Subscript(hash, u"k");
    hash.SetElementAt(0, new ZUNHash);
    Subscript(hash, u"j");
    EXPECT_EQ(Dump(hash, &context),
              "要素数 = 2\r\n\t[0] \"j\" : <nothing>\r\n\t[1] \"k\" : Hash : 要素数 = 0\r\n");
}

TEST_F(ZUNHashTest, ASavedHashReloadsWithItsTagsValuesAndPrototype) {
    ZUNHash hash;
    Set(hash, u"b", 2);
    Subscript(hash, u"");
    Set(hash, u"a", 1);
    hash.SetDefaultElement(new ZUNInteger(5));
    const std::string record = scripttest::Record(context, &hash);
    std::unique_ptr<ZUNObject> loaded = scripttest::ReadRecord(context, record);
    ASSERT_NE(loaded, nullptr);
    auto* copy = static_cast<ZUNHash*>(loaded.get());
    EXPECT_EQ(Pairs(*copy), (PairList{{u"", -100}, {u"a", 1}, {u"b", 2}}));
    ASSERT_NE(copy->defaultElement, nullptr);
    EXPECT_EQ(scripttest::Record(context, copy), record);
}

TEST_F(ZUNHashTest, DamagedRecordsFailWithoutLargeAllocations) {
    ZUNHash hash;
    Set(hash, u"ab", 2);
    hash.SetDefaultElement(new ZUNInteger(5));
    const std::string record = scripttest::Record(context, &hash);
    scripttest::ExpectEveryCutFails(context, record);
    // type byte, count, tag length
    for (std::size_t offset : {std::size_t(1), std::size_t(5)}) {
        SCOPED_TRACE(offset);
        std::string claimsMore = record;
        scripttest::PutWord(&claimsMore, offset, 0x7FFFFFFF);
        const char* error = nullptr;
        EXPECT_EQ(scripttest::ReadRecord(context, claimsMore, &error), nullptr);
        EXPECT_STREQ(error, "連想配列の読み込みに失敗しました。");
    }
    scripttest::ExpectEveryShortWriteFails(context, hash, nullptr);
}

// Positions, insertions and removals against an ordered map, through enough tags to split
// and join nodes at every level; each value stays with its tag as the pairs move. A quarter
// of the tags share a long beginning, so that nodes hold common prefixes of up to eight
// units and more, and a tag differs from them at every unit.
TEST(ZUNHashPairTreeTest, PositionsMatchAnOrderedMapThroughGrowthAndShrinking) {
    ZUNHashPairTree tree;
    std::map<std::u16string, int> reference;
    std::mt19937 random(7);
    auto tagOf = [](unsigned n) {
        std::u16string tag = n % 4 ? u"" : u"abcab";
        for (; n; n /= 7)
            tag += char16_t(u'a' + n % 7);
        return tag;
    };
    auto check = [&] {
        ASSERT_EQ(tree.GetCount(), reference.size());
        unsigned index = 0;
        for (const auto& [tag, value] : reference) {
            ZUNHashPair* pair = nullptr;
            ASSERT_EQ(tree.Search(tag, &pair), index);
            ASSERT_EQ(pair, tree.GetAt(index));
            ASSERT_EQ(std::u16string(pair->Tag()), tag);
            ASSERT_NE(pair->value, nullptr);
            ASSERT_EQ(static_cast<ZUNInteger*>(pair->value)->value, value);
            ++index;
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20000; ++i) {
            const std::u16string tag = tagOf(random() % 30000);
            ZUNHashPair* found = nullptr;
            const unsigned at = tree.Search(tag, &found);
            if (found)
                continue;
            ZUNHashLoosePair pair(tag, new ZUNInteger(i));
            ASSERT_EQ(tree.Insert(pair), static_cast<int>(at));
            ASSERT_FALSE(pair);
            reference[tag] = i;
        }
        check();
        const unsigned keep = round == 2 ? 0 : 50;
        while (tree.GetCount() > keep) {
            const unsigned at = random() % tree.GetCount();
            ZUNHashLoosePair pair = tree.RemoveAt(at);
            ASSERT_TRUE(pair);
            const auto kept = reference.find(std::u16string(pair->Tag()));
            ASSERT_NE(kept, reference.end());
            ASSERT_EQ(static_cast<ZUNInteger*>(pair->value)->value, kept->second);
            reference.erase(kept);
        }
        check();
    }
    EXPECT_EQ(tree.GetAt(0), nullptr);
    EXPECT_FALSE(tree.RemoveAt(0));
}

// A pair put at the position Search answered lands where Insert puts it, and where
// FindOrInsert puts it, also at the edges between leaves, so every later search finds the
// same positions.
TEST(ZUNHashPairTreeTest, InsertAtTheSearchedPositionKeepsTheOrder) {
    ZUNHashPairTree byTag, byPosition, byFinding;
    std::mt19937 random(11);
    for (int i = 0; i < 20000; ++i) {
        const std::u16string tag = std::u16string(1 + random() % 3, u'a') +
                                   char16_t(u'a' + random() % 26) + char16_t(u'a' + random() % 26);
        ZUNHashPair* found = nullptr;
        const unsigned at = byPosition.Search(tag, &found);
        ZUNHashPair* made = nullptr;
        ASSERT_EQ(byFinding.FindOrInsert(tag, &made), static_cast<int>(at));
        ASSERT_NE(made, nullptr);
        ASSERT_EQ(std::u16string(made->Tag()), tag);
        if (found)
            continue;
        ZUNHashLoosePair atPosition(tag), byItsTag(tag);
        ASSERT_EQ(byPosition.InsertAt(at, atPosition), static_cast<int>(at));
        ASSERT_EQ(byTag.Insert(byItsTag), static_cast<int>(at));
        // A second look finds the same pair at the same place and adds nothing.
        ZUNHashPair* again = nullptr;
        ASSERT_EQ(byFinding.FindOrInsert(tag, &again), static_cast<int>(at));
        ASSERT_EQ(again, made);
    }
    ASSERT_EQ(byFinding.GetCount(), byTag.GetCount());
    ASSERT_EQ(byPosition.GetCount(), byTag.GetCount());
    for (unsigned i = 0; i < byTag.GetCount(); ++i) {
        ZUNHashPair* found = nullptr;
        ASSERT_EQ(byPosition.Search(byTag.GetAt(i)->Tag(), &found), i);
        ASSERT_EQ(found, byPosition.GetAt(i));
        ASSERT_EQ(byFinding.Search(byTag.GetAt(i)->Tag(), &found), i);
    }
    ZUNHashLoosePair late(u"zzz");
    EXPECT_EQ(byPosition.InsertAt(byPosition.GetCount() + 1, late), -1);
    EXPECT_TRUE(late);
}

std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Tags that agree for a long way, end in U+0000 units or differ only in length are told
// apart, whether a pair holds them in place, in the short-record slabs or in heap blocks;
// absent ones answer the place they would take.
TEST(ZUNHashPairTreeTest, TagsThatAgreeForLongAreToldApart) {
    const std::u16string shared(30, u'k');
    const std::u16string held(ZUNHashTagSlot::kInlineUnits, u'h');
    const std::vector<std::u16string> tags = {
        u"",
        // The most a pair holds in place, one more, and tags that differ only after that.
        held,
        held + u"1",
        held + u"2",
        held + u"12",
        held.substr(1) + std::u16string(1, u'\0'),
        held.substr(1) + std::u16string(2, u'\0'),
        std::u16string(u"ab"),
        std::u16string(u"ab\0", 3),
        std::u16string(u"ab\0\0", 4),
        std::u16string(u"ab\0\0\0\0x", 7),
        shared.substr(0, 23),
        shared.substr(0, 24),
        shared.substr(0, 25),
        shared + u"1",
        shared + u"2",
        shared + u"\0",
        shared + std::u16string(u"\xffff"),
        // Four largest units after a shared beginning: the word a node's unused places hold.
        shared + std::u16string(4, u'\xffff'),
        std::u16string(u"ab") + std::u16string(5, u'\xffff'),
    };
    ZUNHashPairTree tree;
    // Each tag's value, which must move with it when leaves split.
    std::map<std::u16string, ZUNObject*> reference;
    // Enough neighbours around them that they spread over several leaves.
    for (int n = 0; n < 600; ++n) {
        const std::u16string filler =
            std::u16string(n % 3 ? u"ab" : u"k") + Widen(std::to_string(n));
        ZUNHashPair* made = nullptr;
        ASSERT_GE(tree.FindOrInsert(filler, &made), 0);
        reference[filler] = made->value = new ZUNInteger(n);
    }
    for (std::size_t i = 0; i < tags.size(); ++i) {
        for (std::size_t j = i; j < tags.size(); ++j) {
            ZUNHashPair* found = nullptr;
            const unsigned at = tree.Search(tags[j], &found);
            EXPECT_EQ(at, unsigned(std::distance(reference.begin(), reference.lower_bound(tags[j]))));
            EXPECT_EQ(found, nullptr) << j;
        }
        ZUNHashPair* made = nullptr;
        ASSERT_GE(tree.FindOrInsert(tags[i], &made), 0);
        ASSERT_EQ(made->value, nullptr);
        reference[tags[i]] = made->value = new ZUNInteger(-1 - int(i));
        for (std::size_t j = 0; j <= i; ++j) {
            ZUNHashPair* found = nullptr;
            const unsigned at = tree.Search(tags[j], &found);
            EXPECT_EQ(at, unsigned(std::distance(reference.begin(), reference.find(tags[j]))));
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->value, reference[tags[j]]) << j;
            EXPECT_EQ(std::u16string(found->Tag()), tags[j]);
        }
    }
    // Taken out again, each is gone and its neighbours keep their places.
    for (const std::u16string& tag : tags) {
        ZUNHashPair* found = nullptr;
        const unsigned at = tree.Search(tag, &found);
        ASSERT_NE(found, nullptr);
        ZUNObject* value = found->value;
        ZUNHashLoosePair taken = tree.RemoveAt(at);
        EXPECT_EQ(std::u16string(taken->Tag()), tag);
        EXPECT_EQ(taken->value, value);
        EXPECT_EQ(tree.Search(tag, &found), at);
        EXPECT_EQ(found, nullptr);
    }
}

// Each tag below all the others, all sharing their first units: every insertion goes down
// the leftmost nodes and compares below their common prefixes, at each of its units.
TEST(ZUNHashPairTreeTest, NewSmallestTagsFindTheirPlaces) {
    ZUNHashPairTree tree;
    std::vector<std::u16string> added;
    for (int n = 99999; n >= 96000; n -= 3) {
        const std::u16string tag = u"abcd" + Widen(std::to_string(n)) + u"xyz";
        ZUNHashPair* made = nullptr;
        ASSERT_EQ(tree.FindOrInsert(tag, &made), 0) << n;
        made->value = new ZUNInteger(n);
        added.push_back(tag);
    }
    ASSERT_GT(tree.GetCount(), 1000u);
    for (std::size_t i = 0; i < added.size(); ++i) {
        ZUNHashPair* found = nullptr;
        ASSERT_EQ(tree.Search(added[i], &found), added.size() - 1 - i);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(std::u16string(found->Tag()), added[i]);
        EXPECT_EQ(static_cast<ZUNInteger*>(found->value)->value, 99999 - 3 * int(i));
    }
}

// Insertions and removals mixed in the same leaves, so that a leaf's freed places are taken
// again while its other pairs stay: after every change the tags around it keep their values
// and positions, and at intervals every tag is checked in order, by search and by walking.
TEST(ZUNHashPairTreeTest, MixedInsertionsAndRemovalsKeepEveryPairWithItsTag) {
    ZUNHashPairTree tree;
    std::map<std::u16string, int> reference;
    std::mt19937 random(23);
    auto tagOf = [](unsigned n) { return u"t" + Widen(std::to_string(n * 7919 % 1000)); };
    auto checkAround = [&](const std::u16string& tag) {
        auto it = reference.lower_bound(tag);
        if (it != reference.begin())
            --it;
        for (int k = 0; k < 3 && it != reference.end(); ++k, ++it) {
            ZUNHashPair* found = nullptr;
            ASSERT_EQ(tree.Search(it->first, &found),
                      unsigned(std::distance(reference.begin(), it)));
            ASSERT_NE(found, nullptr);
            ASSERT_EQ(static_cast<ZUNInteger*>(found->value)->value, it->second);
        }
    };
    for (int step = 0; step < 20000; ++step) {
        const std::u16string tag = tagOf(random() % 1000);
        // Grows to about 600 tags over a dozen leaves, then holds about as many removals as
        // insertions.
        if (random() % 100 < (reference.size() < 600 ? 70u : 50u)) {
            ZUNHashPair* pair = nullptr;
            const int at = tree.FindOrInsert(tag, &pair);
            ASSERT_GE(at, 0);
            if (!pair->value) {
                pair->value = new ZUNInteger(step);
                reference[tag] = step;
            }
            ASSERT_EQ(static_cast<ZUNInteger*>(pair->value)->value, reference[tag]);
        } else if (!reference.empty()) {
            const unsigned at = random() % tree.GetCount();
            ZUNHashLoosePair taken = tree.RemoveAt(at);
            ASSERT_TRUE(taken);
            const auto kept = reference.find(std::u16string(taken->Tag()));
            ASSERT_NE(kept, reference.end());
            ASSERT_EQ(unsigned(std::distance(reference.begin(), kept)), at);
            ASSERT_EQ(static_cast<ZUNInteger*>(taken->value)->value, kept->second);
            reference.erase(kept);
        }
        checkAround(tag);
        if (step % 2500 == 2499) {
            ASSERT_GT(reference.size(), 300u);
            auto it = reference.begin();
            tree.ForEach([&](unsigned index, ZUNHashPair* pair) {
                EXPECT_EQ(index, unsigned(std::distance(reference.begin(), it)));
                EXPECT_EQ(std::u16string(pair->Tag()), it->first);
                EXPECT_EQ(static_cast<ZUNInteger*>(pair->value)->value, it->second);
                ++it;
                return true;
            });
            ASSERT_EQ(it, reference.end());
        }
    }
}

// A large tree searched far more often than it changes answers searches through a table of
// its tags, rebuilt only after enough searches since the last change: between changes of
// every kind (one insertion, a run of removals, a new smallest tag, clearing) every search
// and find answers the positions and pairs an ordered map gives, present and absent tags
// alike. Short tags sit in the pairs, long ones (past ten units) in records of their own,
// and many tags are the beginnings of others.
TEST(ZUNHashPairTreeTest, SearchesBetweenChangesOfALargeTreeMatchAnOrderedMap) {
    ZUNHashPairTree tree;
    std::map<std::u16string, int> reference;
    std::mt19937 random(31);
    auto tagOf = [](unsigned n) {
        std::u16string tag = Widen(std::to_string(n));
        if (n % 3 == 0)
            tag += u"-and-a-long-tail";
        return n % 5 == 0 ? tag.substr(0, tag.size() / 2) : tag;
    };
    auto insert = [&](unsigned n, int value) {
        const std::u16string tag = tagOf(n);
        ZUNHashPair* pair = nullptr;
        ASSERT_GE(tree.FindOrInsert(tag, &pair), 0);
        if (!pair->value) {
            pair->value = new ZUNInteger(value);
            reference[tag] = value;
        }
    };
    // Random tags, then a walk in tag order through present tags and absent ones between
    // them.
    auto lookUp = [&](unsigned searches) {
        std::vector<std::u16string> tags;
        for (const auto& entry : reference)
            tags.push_back(entry.first);
        for (unsigned k = 0; k < searches + 2 * tags.size(); ++k) {
            const unsigned walked = (k - searches) / 2;
            const std::u16string tag = k < searches ? tagOf(random() % 40000)
                                       : k % 2      ? tags[walked]
                                                    : tags[walked] + u"!";
            const auto it = std::lower_bound(tags.begin(), tags.end(), tag);
            const auto position = unsigned(it - tags.begin());
            const bool present = it != tags.end() && *it == tag;
            ZUNHashPair* pair = nullptr;
            ASSERT_EQ(tree.Search(tag, &pair), position) << k;
            ASSERT_EQ(pair != nullptr, present) << k;
            if (!present)
                continue;
            ASSERT_EQ(pair, tree.GetAt(position));
            ASSERT_EQ(static_cast<ZUNInteger*>(pair->value)->value, reference[tag]);
            ZUNHashPair* found = nullptr;
            ASSERT_EQ(tree.FindOrInsert(tag, &found), static_cast<int>(position));
            ASSERT_EQ(found, pair);
        }
    };
    for (int i = 0; i < 12000; ++i)
        insert(random() % 40000, i);
    ASSERT_GT(reference.size(), 8000u);
    for (int round = 0; round < 12; ++round) {
        // Enough searches for a table, then a few after the change below.
        lookUp(round % 3 == 2 ? 50 : unsigned(reference.size()));
        switch (round % 4) {
        case 0:
            insert(random() % 40000, 100000 + round);
            break;
        case 1:
            for (int k = 0; k < 300; ++k) {
                const unsigned at = random() % tree.GetCount();
                ZUNHashLoosePair taken = tree.RemoveAt(at);
                ASSERT_TRUE(taken);
                ASSERT_EQ(reference.erase(std::u16string(taken->Tag())), 1u);
            }
            break;
        case 2: {
            ZUNHashLoosePair first(u"", new ZUNInteger(-round));
            if (!reference.count(u"")) {
                ASSERT_EQ(tree.Insert(first), 0);
                reference[u""] = -round;
            }
            break;
        }
        default:
            ASSERT_TRUE(tree.RemoveAt(0));
            reference.erase(reference.begin());
        }
    }
    lookUp(unsigned(reference.size()));
    tree.DeleteAll();
    reference.clear();
    for (int i = 0; i < 3000; ++i)
        insert(random() % 40000, i);
    lookUp(unsigned(reference.size()));
}

} // namespace
