/*
 * Checks how ESpriteServer lists what has to be redrawn, keeps its children in order and leaves
 * out draws that would not be seen. A test marks rectangles through UpdateRect, lets Refresh
 * compose them, and reads the server's list and state or the log that the recording sprites write
 * when drawn. Drawing goes back to front, so index 0 comes last in the log. The children hold the
 * address of that log, so the server that owns them has to be deleted before it.
 */
#include "SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using spritetest::DrawLog;
using spritetest::Names;
using spritetest::RecordingSprite;
using spritetest::SpriteTest;
using Strings = std::vector<std::string>;

constexpr RECT kWhole32{0, 0, 31, 31};

class ServerTest : public SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        server_ = new ESpriteServer;
        ASSERT_NE(server_->CreateImage(ImageKindRGB, 100, 100, 32, 0), nullptr);
    }
    void TearDown() override {
        delete server_;
        SpriteTest::TearDown();
    }

    // Lists the rectangle and answers what UpdateRect answered and wrote back.
    bool Invalidate(RECT r, RECT* written = nullptr) {
        // r is this helper's own copy, so UpdateRect can write the clipped rectangle into it
        // without touching the caller's.
        const bool listed = server_->UpdateRect(&r);
        if (written)
            *written = r;
        return listed;
    }
    std::vector<RECT> Listed() const {
        std::vector<RECT> list;
        for (unsigned i = 0; i < server_->GetInvalidRectCount(); ++i)
            list.push_back(server_->GetInvalidRect(i));
        return list;
    }
    // The sprite logs its draws and paints nothing, so the server's image shows the background
    // fill alone.
    RecordingSprite* Add(std::int32_t priority, const std::string& name, RECT area = kWhole32) {
        auto* sprite = new RecordingSprite(name, area, &log_);
        server_->AddSprite(priority, sprite);
        return sprite;
    }
    // Composes everything again from scratch.
    void RedrawAll() {
        log_.clear();
        // A null rectangle marks the whole image, so earlier rectangles do not matter.
        server_->UpdateRect(nullptr);
        server_->Refresh();
    }

    ESpriteServer* server_ = nullptr;
    DrawLog log_;
};

// A server whose image is the 32 x 32 the recording sprites cover.
class SmallServerTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        server_->CreateImage(ImageKindRGB, 32, 32, 32, 0);
    }
};

} // namespace

// The 3 x 3 rectangles lie 10 apart, so none covers another and their number alone forces the
// merge. Their union runs from (0, 0) to (72, 42), as the 33rd starts at (0, 40).
TEST_F(ServerTest, ThirtyThreeRectanglesMergeIntoOne) {
    RECT all = EmptySpriteRect;
    for (int i = 0; i < 33; ++i) {
        const RECT r{(i % 8) * 10, (i / 8) * 10, (i % 8) * 10 + 2, (i / 8) * 10 + 2};
        all = UnionSpriteRect(all, r);
        EXPECT_TRUE(Invalidate(r));
    }
    EXPECT_EQ(Listed(), std::vector<RECT>{all});
    EXPECT_EQ(server_->GetInvalidState(), SpriteServerPartlyInvalid);
}

TEST_F(ServerTest, RectangleReachingOffTheImageIsClippedAndWrittenBack) {
    RECT written;
    EXPECT_TRUE(Invalidate({-5, -5, 3, 3}, &written));
    EXPECT_EQ(written, (RECT{0, 0, 3, 3}));
    EXPECT_EQ(Listed(), std::vector<RECT>{(RECT{0, 0, 3, 3})});
}

TEST_F(ServerTest, CoveredRectanglesAreIgnoredAndCoveringOnesReplace) {
    ASSERT_TRUE(Invalidate({10, 10, 20, 20}));
    ASSERT_TRUE(Invalidate({40, 40, 45, 45}));
    // An equal rectangle counts as covered too, and false tells that nothing was added.
    EXPECT_FALSE(Invalidate({10, 10, 20, 20}));
    EXPECT_FALSE(Invalidate({12, 12, 18, 18}));
    EXPECT_EQ(Listed().size(), 2u);
    EXPECT_TRUE(Invalidate({5, 5, 50, 50}));
    EXPECT_EQ(Listed(), std::vector<RECT>{(RECT{5, 5, 50, 50})});
}

TEST_F(ServerTest, RectanglesThatListNothing) {
    // Two inverted rectangles, then one beyond each edge. Column and row 100 are the first outside
    // the image.
    const RECT cases[] = {{3, 3, 2, 8},     {3, 3, 8, 2},   {-9, 0, -1, 5},
                          {100, 0, 120, 5}, {0, -9, 5, -1}, {0, 100, 5, 120}};
    for (const RECT& r : cases) {
        SCOPED_TRACE(testing::Message() << r);
        EXPECT_FALSE(Invalidate(r));
        EXPECT_TRUE(Listed().empty());
    }
}

// Once clipping gives (0, 0, 99, 99), the state alone stands for the whole image and the list is
// emptied.
TEST_F(ServerTest, WholeImageMakesStateTwoAndLaterRectanglesOnlyGoToTheParent) {
    ASSERT_TRUE(Invalidate({1, 1, 2, 2}));
    RECT written;
    EXPECT_TRUE(Invalidate({-10, -10, 120, 99}, &written));
    EXPECT_EQ(written, (RECT{0, 0, 99, 99}));
    EXPECT_EQ(server_->GetInvalidState(), SpriteServerWhollyInvalid);
    EXPECT_TRUE(Listed().empty());
    // Detached, the parent's part answers false.
    EXPECT_FALSE(Invalidate({1, 1, 2, 2}));
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(server_->GetInvalidState(), SpriteServerWhollyInvalid);
}

// Children with a depth form a run sorted by depth instead of priority; flat has none and stays
// behind them at priority 4.
TEST_F(ServerTest, DepthSortedRunIsOrderedByDepth) {
    const float depths[] = {5, 3, 1, 4};
    for (int i = 0; i < 4; ++i)
        Add(i, "z" + std::to_string(int(depths[i])))->SetDepth(depths[i]);
    Add(4, "flat");
    RedrawAll();
    // Index 0 (depth 1) is drawn last, in front.
    EXPECT_EQ(Names(log_), (Strings{"flat", "z5", "z4", "z3", "z1"}));
}

// A new child goes in front of those with its priority. A changed one stops at the first equal
// neighbour: rising, coming from 3, stays before the fives, and falling, coming from 7, stays
// behind them.
TEST_F(ServerTest, EqualPrioritiesGoBeforeTheEntryTheSearchMeets) {
    RecordingSprite* first = Add(5, "first");
    RecordingSprite* second = Add(5, "second");
    EXPECT_EQ(server_->GetSpriteAt(0), second);
    EXPECT_EQ(server_->GetSpriteAt(1), first);
    EXPECT_EQ(server_->FindSprite(first), 1);
    EXPECT_EQ(server_->FindSprite(second), 0);

    RecordingSprite* rising = Add(3, "rising");
    RecordingSprite* falling = Add(7, "falling");
    rising->ChangePriority(5);
    falling->ChangePriority(5);
    EXPECT_EQ(server_->GetSpriteAt(0), rising);
    EXPECT_EQ(server_->GetSpriteAt(3), falling);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(server_->FindSprite(server_->GetSpriteAt(i)), static_cast<std::int32_t>(i));
}

TEST_F(ServerTest, PriorityChangesMovePastStrictlyOrderedNeighbours) {
    RecordingSprite* a = Add(1, "a");
    RecordingSprite* b = Add(2, "b");
    RecordingSprite* c = Add(3, "c");
    RecordingSprite* d = Add(4, "d");
    a->ChangePriority(3); // past b, in front of c
    d->ChangePriority(2); // past c and a, behind b
    // The first change gives b, a, c, d. Then d passes c and a, both at 3, and stops behind b at
    // 2.
    const ESprite* expected[] = {b, d, a, c};
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(server_->GetSpriteAt(i), expected[i]) << i;
    EXPECT_EQ(a->GetPriority(), 3);
    EXPECT_EQ(d->GetPriority(), 2);
}

// With the opaque child at index 4, drawing starts there: 5 sprites and no background. At index 3
// it is outside the window, so the background and all 20 are drawn although covered.
TEST_F(SmallServerTest, OpaqueChildSkipsTheBackgroundOnlyInsideTheOcclusionWindow) {
    struct Case {
        unsigned opaqueIndex;
        bool backgroundDrawn;
        std::size_t drawn;
    };
    // With 20 children the window is indices 4 to 19.
    const Case cases[] = {{4, false, 5}, {3, true, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "opaque child at " << c.opaqueIndex);
        server_->DeleteAllSprite();
        for (int i = 0; i < 20; ++i) {
            RecordingSprite* sprite = Add(i, std::to_string(i));
            if (unsigned(i) == c.opaqueIndex)
                sprite->SetOpaque(kWhole32);
        }
        server_->SetBackColor(0xFF123456, true);
        // Zero marks pixels that the background fill did not touch.
        FillImageBuffer(server_->GetImageInfo(), 0);
        RedrawAll();
        EXPECT_EQ(GetImagePixel(server_->GetImageInfo(), 7, 7),
                  c.backgroundDrawn ? 0xFF123456u : 0u);
        ASSERT_EQ(log_.size(), c.drawn);
        EXPECT_EQ(log_.back().name, "0");
    }
}

// The opaque area of front holds all of covered, but partly reaches to 20, past its edge at 15,
// and has to be drawn.
TEST_F(SmallServerTest, SpritesCoveredByOnesInFrontAreSkipped) {
    Add(0, "front")->SetOpaque({0, 0, 15, 15});
    Add(1, "covered", {2, 2, 10, 10});
    Add(2, "partly", {10, 10, 20, 20});
    Add(3, "hidden", {0, 0, 5, 5})->Hide();
    RedrawAll();
    EXPECT_EQ(Names(log_), (Strings{"partly", "front"}));
}

TEST_F(SmallServerTest, OnlyInvalidRectanglesAreRedrawn) {
    Add(0, "a");
    Add(1, "b");
    RedrawAll();
    log_.clear();
    Invalidate({1, 2, 3, 4});
    Invalidate({10, 10, 12, 14});
    server_->Refresh();
    // Two rectangles times two sprites: one rectangle is finished before the next, and the sprites
    // get it as their clip.
    ASSERT_EQ(log_.size(), 4u);
    EXPECT_EQ(log_[0].clip, (RECT{1, 2, 3, 4}));
    EXPECT_EQ(log_[1].clip, (RECT{1, 2, 3, 4}));
    EXPECT_EQ(log_[2].clip, (RECT{10, 10, 12, 14}));
    EXPECT_EQ(log_[3].clip, (RECT{10, 10, 12, 14}));
    EXPECT_EQ(server_->GetInvalidState(), SpriteServerClean);

    log_.clear();
    server_->Refresh();
    EXPECT_TRUE(log_.empty());
}

TEST_F(SmallServerTest, DetachedAndDeletedChildrenLeaveTheDrawList) {
    RecordingSprite* kept = Add(0, "kept");
    RecordingSprite* detached = Add(1, "detached");
    RecordingSprite* deleted = Add(2, "deleted");
    RedrawAll();
    log_.clear();
    // Both removals have to reach the list made by the last Refresh as well, or DrawRect would
    // call a deleted sprite.
    ASSERT_EQ(server_->DetachSprite(detached), QOR_SUCCESS);
    ASSERT_EQ(server_->DeleteSprite(deleted), QOR_SUCCESS);
    EXPECT_EQ(server_->DetachSprite(detached), QOR_FAILURE);
    EXPECT_EQ(detached->GetParent(), nullptr);
    // No Refresh in between: the draw list is the last one's.
    server_->DrawRect(kWhole32);
    EXPECT_EQ(Names(log_), (Strings{"kept"}));
    EXPECT_EQ(server_->GetSpriteAt(0), kept);
    delete detached;
}

// The sprite has to leave server_ completely: other deletes it at the end of the test, before
// TearDown deletes server_.
TEST_F(SmallServerTest, AddingAnotherServersChildMovesIt) {
    ESpriteServer other;
    RecordingSprite* sprite = Add(0, "moved");
    other.AddSprite(3, sprite);
    EXPECT_EQ(server_->GetSpriteCount(), 0u);
    EXPECT_EQ(other.GetSpriteCount(), 1u);
    EXPECT_EQ(sprite->GetParent(), &other);
    EXPECT_EQ(sprite->GetPriority(), 3);
}

// Without an image of its own the server is in dynamic mode. Its bounds are the union of both
// areas: left -5 and bottom 60 come from the hidden child, top 20 and right 30 from the shown one.
TEST_F(SpriteTest, DynamicServerBoundsHoldEveryChildHiddenOrNot) {
    DrawLog log;
    ESpriteServer server;
    server.AddSprite(0, new RecordingSprite("shown", {10, 20, 30, 40}, &log));
    auto* hidden = new RecordingSprite("hidden", {-5, 50, 0, 60}, &log);
    hidden->Hide();
    server.AddSprite(1, hidden);
    ASSERT_TRUE(server.IsDynamicMode());

    DAVImageBuffer* target = CreateImageBuffer(ImageKindRGB, 64, 64, 32, 0);
    RendererContext* context = CreateRendererContext();
    ASSERT_EQ(rc::AttachDestination(context, target, nullptr, nullptr, nullptr), 0);
    server.Draw(context);
    RECT bounds;
    server.GetRectangle(&bounds);
    EXPECT_EQ(bounds, (RECT{-5, 20, 30, 60}));
    EXPECT_EQ(Names(log), (Strings{"shown"}));
    rc::Destroy(context);
    ReleaseImageBuffer(target);
}
