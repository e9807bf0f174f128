/*
 * Checks how keyboard focus moves among the children of an interface, into nested groups and
 * around modal ones, and how radio groups and child indexes are searched. The tests build a small
 * tree under one top interface, move the focus, and compare the chain of focused sprites, read
 * from the top down, with a path such as "g/g1". Names are matched by address, so a sprite has to
 * be registered to show up by name.
 */
#include "RecordingInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using spritetest::EventLog;
using spritetest::RecordingInterface;

// Interfaces without images, added by ID in front-to-back order, with the flags given.
class FocusTest : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        top_ = new RecordingInterface("top", &log_);
    }
    void TearDown() override {
        delete top_;
        SpriteTest::TearDown();
    }

    // The parent takes the child over; deleting the top or clearing its children frees it. The ID
    // is the name widened character by character, which suits plain ASCII names.
    RecordingInterface* Add(ESpriteInterface* parent, const std::string& name,
                            std::uint32_t flags) {
        auto* child = new RecordingInterface(name, &log_);
        child->SetSpriteFlags(flags);
        parent->AddSpriteWithID(std::u16string(name.begin(), name.end()).c_str(), child);
        return child;
    }
    // The names along the focus chain from the top.
    std::string Chain() const {
        // Walks down from the top's focused child, leaving out the top itself. The result is empty
        // when nothing has the focus.
        std::string chain;
        for (ESpriteInterface* at = top_->GetFocusSprite(); at; at = at->GetFocusSprite())
            chain += (chain.empty() ? "" : "/") + std::string(Name(at));
        return chain;
    }
    const char* Name(ESpriteInterface* sprite) const {
        for (const auto& [name, known] : named_)
            if (known == sprite)
                return name;
        // A focused sprite nobody registered shows as "?", so focus landing on the wrong one fails
        // the comparison instead of passing unseen.
        return "?";
    }
    void Name(const char* name, ESpriteInterface* sprite) { named_.emplace_back(name, sprite); }

    EventLog log_;
    RecordingInterface* top_ = nullptr;
    std::vector<std::pair<const char*, ESpriteInterface*>> named_;
};

constexpr std::uint32_t kTab = SpriteTabStop;

} // namespace

// False does not mean the focus was lost: on the fourth step it has already wrapped to the other
// end. KillFocus clears the focus between rows, so that the first step enters at the first or last
// stop.
TEST_F(FocusTest, MovingPastTheLastTabStopWrapsAndAnswersFalse) {
    Name("t1", Add(top_, "t1", kTab));
    Name("n", Add(top_, "n", 0));
    Name("t2", Add(top_, "t2", kTab));
    Name("t3", Add(top_, "t3", kTab));
    const struct {
        bool forward;
        std::vector<std::pair<std::string, bool>> steps;
    } cases[] = {
        {true, {{"t1", true}, {"t2", true}, {"t3", true}, {"t1", false}}},
        {false, {{"t3", true}, {"t2", true}, {"t1", true}, {"t3", false}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.forward ? "forward" : "backward");
        top_->KillFocus();
        for (const auto& [name, answer] : row.steps) {
            EXPECT_EQ(top_->MoveFocus(row.forward), answer);
            EXPECT_EQ(Chain(), name);
        }
    }
}

TEST_F(FocusTest, TabStopsThatAreDisabledOrHiddenAreSkipped) {
    Name("t1", Add(top_, "t1", kTab));
    Add(top_, "off", kTab)->Enable(false);
    Add(top_, "hidden", kTab)->SetVisible(false);
    Name("t2", Add(top_, "t2", kTab));
    top_->MoveFocus(true);
    EXPECT_TRUE(top_->MoveFocus(true));
    EXPECT_EQ(Chain(), "t2");
}

// Neither direction may drop or shift the focus when no child is a tab stop, and an interface with
// no children at all answers false too.
TEST_F(FocusTest, WithoutTabStopsTheFocusStays) {
    ESpriteInterface* kept = Add(top_, "kept", 0);
    Add(top_, "other", 0);
    top_->SetFocus(kept);
    EXPECT_FALSE(top_->MoveFocus(true));
    EXPECT_FALSE(top_->MoveFocus(false));
    EXPECT_EQ(top_->GetFocusSprite(), kept);
    ESpriteInterface empty;
    EXPECT_FALSE(empty.MoveFocus(false));
}

// The rows differ only in SpriteModalEnd. With it the search wraps inside the group, from m2 to
// m1, and answers true. Without it the focus leaves the group; as m is the top's last child, the
// move wraps to x and answers false.
TEST_F(FocusTest, ModalGroupKeepsTheFocusCyclingInside) {
    const struct {
        std::uint32_t groupFlags;
        const char* chain;
        bool answer;
    } cases[] = {
        {kTab | SpriteModalFirst | SpriteModalEnd, "m/m1", true},
        {kTab | SpriteModalFirst, "x", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.groupFlags);
        // Deleting the children leaves the registered addresses dangling, so the names have to be
        // cleared along with them.
        top_->DeleteAllSprite();
        named_.clear();
        Name("x", Add(top_, "x", kTab));
        ESpriteInterface* group = Add(top_, "m", row.groupFlags);
        Name("m", group);
        Name("m1", Add(group, "m1", kTab));
        ESpriteInterface* last = Add(group, "m2", kTab);
        group->SetFocus(last);
        // From the group's last tab stop the search inside wraps to its first.
        EXPECT_EQ(top_->MoveFocus(true), row.answer);
        EXPECT_EQ(Chain(), row.chain);
    }
}

// Going forward enters the group at its first tab stop, going backward at its last. x stands
// before g, so backward has to wrap around the top to reach g and answers false; that is why the
// direction doubles as the expected answer.
TEST_F(FocusTest, MovingOntoAGroupEntersIt) {
    Name("x", Add(top_, "x", kTab));
    ESpriteInterface* group = Add(top_, "g", 0);
    Name("g", group);
    Name("g1", Add(group, "g1", kTab));
    Name("g2", Add(group, "g2", kTab));
    // The group became a tab stop through its children.
    EXPECT_TRUE(group->GetSpriteFlags() & kTab);
    const struct {
        bool forward;
        const char* chain;
    } cases[] = {{true, "g/g1"}, {false, "g/g2"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.forward);
        // Clears the focus inside the group, so that the second row does not start with g1 still
        // focused from the first.
        group->KillFocus(group);
        top_->SetFocus(top_->FindSpriteByID(u"x", false));
        EXPECT_EQ(top_->MoveFocus(row.forward), row.forward);
        EXPECT_EQ(Chain(), row.chain);
    }
}

// A group runs from one SpriteGroupStart up to the next, and the search does not wrap. r2 has no
// next because s0 starts another group, and r0 and s0 have no previous because they are starts
// themselves. A sprite that is not a child of the top gets null.
TEST_F(FocusTest, NeighboursInARadioGroupStopAtTheGroupStarts) {
    constexpr std::uint32_t kStart = SpriteGroupStart;
    ESpriteInterface* r0 = Add(top_, "r0", kStart);
    ESpriteInterface* r1 = Add(top_, "r1", 0);
    // Not an interface: stepped over.
    top_->AddSprite(20, new spritetest::RecordingSprite("plain", EmptySpriteRect, nullptr));
    ESpriteInterface* r2 = Add(top_, "r2", 0);
    ESpriteInterface* s0 = Add(top_, "s0", kStart);
    ESpriteInterface* s1 = Add(top_, "s1", 0);
    ESpriteInterface outsider;
    const struct {
        ESpriteInterface* from;
        bool forward;
        ESpriteInterface* next;
    } cases[] = {
        {r0, true, r1},  {r1, true, r2},       {r2, true, nullptr},        {s1, true, nullptr},
        {r2, false, r1}, {r1, false, r0},      {r0, false, nullptr},       {s1, false, s0},
        {s0, true, s1},  {s0, false, nullptr}, {&outsider, true, nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << row.from->GetPriority() << (row.forward ? " +" : " -"));
        EXPECT_EQ(top_->GetNextSprite(row.from, row.forward), row.next);
    }
}

// Indexes count from zero, so 0 is also the first child's index; the answer alone does not tell
// whether the sprite is a child.
TEST_F(FocusTest, FindSpriteIndexAnswersZeroForAStranger) {
    Add(top_, "first", 0);
    ESpriteInterface* second = Add(top_, "second", 0);
    ESpriteInterface stranger;
    EXPECT_EQ(top_->FindSpriteIndex(second), 1);
    EXPECT_EQ(top_->FindSpriteIndex(&stranger), 0);
}
