/*
 * Checks an array of untyped pointers and the owning arrays built on it. The first half stores
 * small integers as pointers, since the plain array does not look into its elements, and compares
 * contents, count and capacity after each operation; calls that can fail return 0 for success and
 * 1 for failure. The second half uses elements that log their deletion, which shows the order of
 * destruction and that destructors may change the array while it is deleting. Logs are declared
 * before the arrays that write to them, because array destructors still append to them.
 */
#include "runtime/EObjArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The result is a mere value and must not be dereferenced. P(0) would look the same as an empty
// slot.
void* P(std::uintptr_t n) {
    return reinterpret_cast<void*>(n);
}

// Elements 1..n.
void Fill(EPtrArray& array, unsigned n) {
    // Appends without clearing, and starts at 1 so that no element can be mistaken for a null
    // slot.
    for (unsigned i = 1; i <= n; ++i)
        array.Add(P(i));
}

// Null slots come out as 0, which is how the expected lists below spell them.
std::vector<std::uintptr_t> Contents(const EPtrArray& array) {
    std::vector<std::uintptr_t> contents;
    for (unsigned i = 0; i < array.GetCount(); ++i)
        contents.push_back(reinterpret_cast<std::uintptr_t>(array.GetAt(i)));
    return contents;
}

using Values = std::vector<std::uintptr_t>;

} // namespace

TEST(EPtrArray, GrowsByItsStepToTheNextMultipleAboveTheCount) {
    struct Case {
        unsigned count, growth, capacity;
    };
    // The capacity lies strictly above the count: 8 by 4 gives 12, not 8. With growth 0 a fresh
    // array counts in steps of 1, so 3 gives 4 and an empty array still gets room for 1.
    for (Case c : {Case{10, 4, 12}, Case{8, 4, 12}, Case{0, 0, 1}, Case{3, 0, 4}}) {
        EPtrArray array;
        EXPECT_EQ(array.SetSize(c.count, c.growth), 0);
        EXPECT_EQ(array.GetCount(), c.count);
        EXPECT_EQ(array.GetCapacity(), c.capacity) << c.count << " by " << c.growth;
    }
    // Without a step, each growth adds half the old count.
    EPtrArray array;
    // The step is half the old count, but at least 1, and the capacity is the next multiple above
    // the new count. The fifth Add has old count 4, step 2 and so capacity 6; the seventh has old
    // count 6, step 3 and so capacity 9.
    std::vector<unsigned> capacities;
    for (unsigned i = 0; i < 7; ++i) {
        EXPECT_EQ(array.Add(P(i + 1)), static_cast<int>(i));
        capacities.push_back(array.GetCapacity());
    }
    EXPECT_EQ(capacities, (std::vector<unsigned>{2, 2, 4, 4, 6, 6, 9}));
    // Shrinking keeps the buffer.
    array.SetSize(2);
    EXPECT_EQ(array.GetCapacity(), 9u);
    EXPECT_EQ(Contents(array), (Values{1, 2}));
}

TEST(EPtrArray, StoresPastTheEndExtendWithNullSlots) {
    EPtrArray array;
    EXPECT_EQ(array.SetAt(5, P(9)), 0);
    EXPECT_EQ(Contents(array), (Values{0, 0, 0, 0, 0, 9}));
    array.SetSize(8);
    EXPECT_EQ(Contents(array), (Values{0, 0, 0, 0, 0, 9, 0, 0}));

    EPtrArray inserted;
    Fill(inserted, 3);
    // The list goes from 1,2,3 to 1,7,2,3 and then 8,1,7,2,3. Index 6 lies one past the end at 5,
    // so slot 5 is filled with null before 9 goes in.
    inserted.InsertAt(1, P(7));
    inserted.InsertAt(0, P(8));
    inserted.InsertAt(6, P(9));
    EXPECT_EQ(Contents(inserted), (Values{8, 1, 7, 2, 3, 0, 9}));
}

TEST(EPtrArray, RemovesAreCutToTheEnd) {
    EPtrArray array;
    Fill(array, 5);
    // Two elements remain from index 3 on, so a count of 100 removes just those.
    array.RemoveAt(3, 100);
    EXPECT_EQ(Contents(array), (Values{1, 2, 3}));
    // The cast turns -1 into 0xFFFFFFFF, an index past any end, so nothing is removed. The
    // destructors of Remover and SelfUnlinking below rely on this when Find misses.
    array.RemoveAt(static_cast<unsigned>(array.Find(P(42)))); // not there: -1
    array.RemoveAt(3);
    array.RemoveAt(0, 0);
    EXPECT_EQ(Contents(array), (Values{1, 2, 3}));
    array.RemoveAt(0);
    EXPECT_EQ(Contents(array), (Values{2, 3}));
    // Unlike SetSize with a smaller count, this gives the buffer back too.
    array.RemoveAll();
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(array.GetCapacity(), 0u);
    EXPECT_EQ(array.Add(P(1)), 0) << "usable again";
}

TEST(EPtrArray, InsertArrayTakesARangeOfTheOther) {
    EPtrArray other;
    Fill(other, 4);
    struct Case {
        unsigned index, start;
        int n;
        Values expected;
    };
    // A count of -1 means up to the end of the source, and a larger count than is left is cut:
    // start 3 with 5 yields just the 4. In the last row the index 4 is past the two elements, so
    // slots 2 and 3 become null first.
    const Case cases[] = {
        {1, 0, -1, {10, 1, 2, 3, 4, 20}},
        {1, 2, -1, {10, 3, 4, 20}},
        {1, 1, 2, {10, 2, 3, 20}},
        {1, 3, 5, {10, 4, 20}},
        {1, 4, -1, {10, 20}},
        {4, 0, 2, {10, 20, 0, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        EPtrArray array;
        array.Add(P(10));
        array.Add(P(20));
        EXPECT_EQ(array.InsertArray(c.index, other, c.start, c.n), 0);
        EXPECT_EQ(Contents(array), c.expected) << c.index << " " << c.start << " " << c.n;
    }
    // Into itself: the source is the array before the insertion.
    EPtrArray self;
    Fill(self, 3);
    // Opening the gap moves 2 and 3 up, so a plain element-by-element copy from the live array
    // would read shifted slots.
    self.InsertArray(1, self, 0, -1);
    EXPECT_EQ(Contents(self), (Values{1, 1, 2, 3, 2, 3}));
}

TEST(EPtrArray, FindExchangeCopyAndPeek) {
    EPtrArray array;
    Fill(array, 3);
    array.Add(P(2));
    EXPECT_EQ(array.Find(P(2)), 1);
    // The second argument is the index where the search starts. Starting at 4, the count, finds
    // nothing.
    EXPECT_EQ(array.Find(P(2), 2), 3);
    EXPECT_EQ(array.Find(P(2), 4), -1);
    array.Exchange(0, 3);
    array.Exchange(0, 4); // out of range: nothing
    EXPECT_EQ(Contents(array), (Values{2, 2, 3, 1}));
    // Counts back from the last element: 0 is the last, 3 the first of four, and 4 is outside.
    EXPECT_EQ(array.PeekFromTop(0), P(1));
    EXPECT_EQ(array.PeekFromTop(3), P(2));
    EXPECT_EQ(array.PeekFromTop(4), nullptr);

    EPtrArray copy;
    // The target starts longer than the source, so leftovers beyond the fourth element would show.
    Fill(copy, 9);
    EXPECT_EQ(copy.Copy(array), 0);
    EXPECT_EQ(Contents(copy), Contents(array));
    // Copying onto itself must not empty the array before reading it.
    EXPECT_EQ(copy.Copy(copy), 0);
    EXPECT_EQ(Contents(copy), Contents(array));
}

TEST(EPtrArray, SubArrayTakesTheRangeAndTheGrowthStep) {
    EPtrArray other;
    other.SetSize(0, 4);
    Fill(other, 6);
    // Takes the start index and a count, not an end index: three elements from index 1 are 2, 3
    // and 4.
    EPtrArray middle(other, 1, 3);
    EXPECT_EQ(Contents(middle), (Values{2, 3, 4}));
    EXPECT_EQ(middle.GetGrowth(), 4u);
    EXPECT_EQ(middle.GetCapacity(), 4u);
    EXPECT_EQ(Contents(EPtrArray(other, 4, -1)), (Values{5, 6}));
    EXPECT_EQ(Contents(EPtrArray(other, 4, 10)), (Values{5, 6}));
    EXPECT_EQ(EPtrArray(other, 6, 1).GetCount(), 0u);

    EPtrArray automatic;
    Fill(automatic, 8);
    // Half of the six elements taken is a step of 3, and the next multiple above 6 is 9. The
    // source's own count of 8 plays no part.
    EPtrArray part(automatic, 0, 6);
    EXPECT_EQ(part.GetGrowth(), 0u);
    EXPECT_EQ(part.GetCapacity(), 9u) << "a step of half the count";
}

TEST(EPtrArray, ReserveSetsExactlyTheCapacityButNeverBelowTheCount) {
    EPtrArray array;
    Fill(array, 5);
    // The capacity is taken as given and not rounded to the step, which would have made it 21.
    EXPECT_EQ(array.Reserve(20, 7), 0);
    EXPECT_EQ(array.GetCapacity(), 20u);
    EXPECT_EQ(array.GetGrowth(), 7u);
    array.Reserve(3);
    EXPECT_EQ(array.GetCapacity(), 20u);
    EXPECT_EQ(Contents(array), (Values{1, 2, 3, 4, 5}));
}

TEST(EPtrArray, SizesBeyondTheHeapFailAndLeaveTheArrayAlone) {
    EPtrArray array;
    Fill(array, 3);
    // A failing call must leave count and contents as they were, which the comparison after these
    // four calls checks for them together.
    EXPECT_EQ(array.SetSize(0xFFFFFFFFu), 1);
    EXPECT_EQ(array.SetAt(0xFFFFFFF0u, P(1)), 1);
    EXPECT_EQ(array.InsertAt(0x7FFFFFFFu, P(1)), 1);
    // With 8-byte pointers this many elements need 8 GiB.
    EXPECT_EQ(array.AllocBuffer(0x40000000u), 1);
    EXPECT_EQ(Contents(array), (Values{1, 2, 3}));
    // The count never exceeds the capacity.
    EXPECT_EQ(array.AllocBuffer(2), 0);
    EXPECT_EQ(Contents(array), (Values{1, 2}));
    array.FreeBuffer();
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(array.GetAt(0), nullptr);
}

TEST(EPtrArray, SearchSortedNameFindsTheNameOrItsInsertionPoint) {
    struct Named {
        std::u16string name;
    };
    Named alpha{u"Alpha"}, gamma{u"Gamma"};
    EPtrArray array;
    // The array stores untyped pointers, so the callback must cast to the type that was added. The
    // view it returns points into the element's own string.
    auto nameOf = [](const void* element) -> std::u16string_view {
        return static_cast<const Named*>(element)->name;
    };
    EXPECT_EQ(array.SearchSortedName(u"Beta", nameOf), 0);
    array.Add(&alpha);
    array.Add(&gamma);
    struct Case {
        const char16_t* name;
        int index;
    };
    // A hit and an insertion point look alike, as "Beta" and "Gamma" both give 1, so a caller must
    // compare the name at the index. A prefix sorts before the longer name, and case counts: 'a'
    // is above 'G' in code units, which puts "alpha" at the end.
    for (Case c : {Case{u"Beta", 1}, Case{u"Gamma", 1}, Case{u"Alpha", 0}, Case{u"", 0},
                   Case{u"Alp", 0}, Case{u"Alphabet", 1}, Case{u"Zeta", 2}, Case{u"alpha", 2}})
        EXPECT_EQ(array.SearchSortedName(c.name, nameOf), c.index)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
}

TEST(EPtrArray, AnswersItsClassName) {
    EPtrArray plain;
    // The owning template answers to the name of its base and does not know its own, so a check by
    // name cannot tell the two apart.
    EObjArray<> owning;
    for (EPtrArray* array : {&plain, static_cast<EPtrArray*>(&owning)}) {
        EXPECT_STREQ(array->GetClassName(), "EPtrArray");
        EXPECT_TRUE(array->IsKindOf("EPtrArray"));
        EXPECT_TRUE(array->IsKindOf("QORObject"));
        EXPECT_FALSE(array->IsKindOf("EObjArray"));
        EXPECT_FALSE(array->IsKindOf(nullptr));
        EXPECT_EQ(array->DynamicCast("EPtrArray"), array);
        EXPECT_EQ(array->DynamicCast("QORThread"), nullptr);
    }
}

// ---- owning arrays ----

namespace {

using Log = std::vector<int>;

// Appends its id to a borrowed log when destroyed. A second deletion would show up as a repeated
// id.
class Tracked : public QORObject {
public:
    Tracked(int id, Log* log) : id_(id), log_(log) {}
    ~Tracked() override { log_->push_back(id_); }

private:
    int id_;
    Log* log_;
};

// On its deletion, takes another element out of the owning array and deletes it.
class Remover : public Tracked {
public:
    Remover(int id, Log* log, EObjArray<>* owner, Tracked* victim)
        : Tracked(id, log), owner_(owner), victim_(victim) {}
    // The victim leaves the array before it is deleted, or the array would delete it again. This
    // body runs before the base destructor, so the victim's id is logged ahead of the remover's.
    ~Remover() override {
        owner_->RemoveAt(static_cast<unsigned>(owner_->Find(victim_)));
        delete victim_;
    }

private:
    EObjArray<>* owner_;
    Tracked* victim_;
};

// On its deletion, takes itself out of the owning array.
class SelfUnlinking : public Tracked {
public:
    SelfUnlinking(int id, Log* log, EObjArray<>* owner) : Tracked(id, log), owner_(owner) {}
    ~SelfUnlinking() override { owner_->RemoveAt(static_cast<unsigned>(owner_->Find(this))); }

private:
    EObjArray<>* owner_;
};

} // namespace

TEST(EObjArray, DeletesItsElementsLastFirst) {
    Log log;
    {
        EObjArray<Tracked> array;
        for (int i = 1; i <= 4; ++i)
            array.Add(new Tracked(i, &log));
        array.Add(nullptr);
        EXPECT_EQ(array.GetAt(0)->IsKindOf("QORObject"), 1);
        // Index 1 with count 2 covers ids 2 and 3, deleted from the back. Ids 1 and 4 and the null
        // slot remain, and the null is skipped when the array goes.
        array.DeleteAt(1, 2);
        EXPECT_EQ(log, (Log{3, 2}));
        EXPECT_EQ(array.GetCount(), 3u);
    }
    EXPECT_EQ(log, (Log{3, 2, 4, 1}));

    log.clear();
    EObjArray<Tracked> cleared;
    cleared.Add(new Tracked(1, &log));
    cleared.Add(new Tracked(2, &log));
    cleared.DeleteAll();
    EXPECT_EQ(log, (Log{2, 1}));
    EXPECT_EQ(cleared.GetCount(), 0u);
    EXPECT_EQ(cleared.GetCapacity(), 0u);
}

TEST(EObjArray, ElementsWhoseDestructorsRemoveOthersAreDeletedOnce) {
    Log log;
    {
        EObjArray<> array;
        auto* first = new Tracked(1, &log);
        array.Add(first);
        array.Add(new Tracked(2, &log));
        array.Add(new Remover(3, &log, &array, first));
        array.Add(new SelfUnlinking(4, &log, &array));
    }
    // Id 4 goes first, then the remover 3 takes out and deletes 1 before logging itself, which
    // leaves 2.
    EXPECT_EQ(log, (Log{4, 1, 3, 2}));

    // A range whose destructors remove elements below it, inside it and above it.
    log.clear();
    EObjArray<> array;
    auto* below = new Tracked(1, &log);
    auto* inside = new Tracked(3, &log);
    auto* above = new Tracked(7, &log);
    array.Add(below);
    array.Add(new Tracked(2, &log));
    array.Add(inside);
    array.Add(new Remover(4, &log, &array, inside));
    array.Add(new Remover(5, &log, &array, above));
    array.Add(new Remover(6, &log, &array, below));
    array.Add(above);
    array.Add(new Tracked(8, &log));
    // The range holds ids 3 to 6 and is worked from the back. Remover 6 deletes 1 below it, which
    // shifts the rest down by one; 5 deletes 7 above; 4 deletes 3 inside. The array must follow
    // these shifts, or it would reach ids 2 or 8, which lie outside the range.
    array.DeleteAt(2, 4);
    EXPECT_EQ(log, (Log{1, 6, 7, 5, 3, 4}));
    ASSERT_EQ(array.GetCount(), 2u);
    array.DeleteAll();
    EXPECT_EQ(log, (Log{1, 6, 7, 5, 3, 4, 8, 2}));
}

TEST(EObjArray, PairsAndPlainObjectsAreReleasedWithTheirOwnAllocators) {
    Log log;
    {
        EObjPairArray pairs;
        for (int i = 1; i <= 3; ++i)
            pairs.Add(new EObjectEntry(static_cast<std::uintptr_t>(i * 10), new Tracked(i, &log)));
        EXPECT_EQ(pairs.GetAt(1)->key, 20u);
        // The second argument does not include entry 2: keys 10 and 20 go, each with its object,
        // and key 30 moves to index 0.
        pairs.DeleteRange(0, 2);
        EXPECT_EQ(log, (Log{2, 1}));
        EXPECT_EQ(pairs.GetAt(0)->key, 30u);
    }
    EXPECT_EQ(log, (Log{2, 1, 3}));

    // The elements do not derive from QORObject, so this array has to release them as ordinary
    // objects made with new.
    EPlainObjArray<std::string> strings;
    strings.Add(new std::string(100, 'x'));
    strings.Add(new std::string("short"));
    EXPECT_EQ(*strings.GetAt(1), "short");
}

TEST(EObjArray, GetStringAtMakesMissingElements) {
    struct Text : QORObject {
        std::string value;
    };
    EObjArray<Text> texts;
    // The slot lies past the end of an empty array, so the count becomes 3 and a new element is
    // put into slot 2 alone.
    texts.GetStringAt(2)->value = "two";
    EXPECT_EQ(texts.GetCount(), 3u);
    EXPECT_EQ(texts.GetStringAt(2)->value, "two") << "an existing element is kept";
    Text* zero = texts.GetStringAt(0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->value, "");
    EXPECT_EQ(texts.GetAt(0), zero);
    EXPECT_EQ(texts.GetAt(1), nullptr) << "only the asked slot is filled";
    // An index the array cannot grow to yields null, so callers using unchecked indexes must test
    // the result.
    EXPECT_EQ(texts.GetStringAt(0xFFFFFFF0u), nullptr);
}
