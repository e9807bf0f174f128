/*
 * Checks that a named tag owns the object attached to it, and that an array of tags can be
 * searched by name. A small class counts its own deletions, which shows when the tag lets go of an
 * object: on replacement and at its own end, but not when it is given the same object again.
 */
#include "runtime/EObjArray.h"
#include "runtime/EStrTag.h"

#include <gtest/gtest.h>

namespace {

class Counted : public QORObject {
public:
    explicit Counted(int* deletions) : deletions_(deletions) {}
    ~Counted() override { ++*deletions_; }

private:
    int* deletions_;
};

} // namespace

TEST(EStrTag, OwnsItsTagObjectAndReplacesIt) {
    int deletions = 0;
    {
        EStrTag tag(EWideString(u"name"), new Counted(&deletions));
        EXPECT_EQ(tag.Compare(u"name"), 0);
        // The capacity is the four units of "name"; no terminator is counted.
        EXPECT_EQ(tag.GetCapacity(), 4u);
        EXPECT_STREQ(tag.GetClassName(), "EStrTag");
        EXPECT_TRUE(tag.IsKindOf("EWideString"));
        QORObject* kept = tag.GetTagObject();
        tag.SetTagObject(kept);
        EXPECT_EQ(deletions, 0) << "setting the same object again keeps it";
        tag.SetTagObject(new Counted(&deletions));
        EXPECT_EQ(deletions, 1);
    }
    // The end of the scope deleted the second object along with the tag.
    EXPECT_EQ(deletions, 2);
}

TEST(EStrTag, SortedTagsAreFoundByName) {
    EObjArray<EStrTag> tags;
    EXPECT_EQ(tags.SearchSortedName(EWideString(u"Beta")), 0);
    tags.Add(new EStrTag(EWideString(u"Alpha"), nullptr));
    tags.Add(new EStrTag(EWideString(u"Gamma"), nullptr));
    // An absent name yields the index where it would be inserted: 1 for Beta, between Alpha and
    // Gamma. Gamma itself also yields 1, so a caller must compare the tag at that index to know
    // whether it was found.
    EXPECT_EQ(tags.SearchSortedName(EWideString(u"Beta")), 1);
    EXPECT_EQ(tags.SearchSortedName(EWideString(u"Gamma")), 1);
    EXPECT_EQ(tags.GetAt(1)->Compare(u"Gamma"), 0);
    EXPECT_EQ(tags.SearchSortedName(EWideString(u"Zeta")), 2);
    EXPECT_EQ(tags.SearchSortedName(EWideString()), 0);
}
