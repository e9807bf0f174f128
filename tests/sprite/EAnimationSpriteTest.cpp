/*
 * Feeds EAnimationSprite hand-picked milliseconds and checks the frame, time and picture it then
 * reports. An animation is attached first, BeginAnimation may then choose loops, start, end and
 * loop-back frame, and AdvanceTime moves the play position. Ten frames over 1000 ms last 100 ms
 * each, so the expected frame is the time divided by 100. The animation flags belong to no single
 * sprite, so the fixture puts them back after each test.
 */
#include "SkinTestSupport.h"
#include "sprite/EAnimationSprite.h"

#include <memory>
#include <vector>

namespace {

class EAnimationSpriteTest : public spritetest::SpriteTest {
protected:
    void TearDown() override {
        // The first argument names the bits to clear and the second the bits to set, so this drops
        // every bit and then restores the starting ones. Without it, a test that ended early with
        // the advance flag cleared would freeze the sprites of later tests.
        ChangeAnimationFlags(~0u, AnimationFlagsAtStart);
        SpriteTest::TearDown();
    }

    // The frame numbers after each of `steps` advances of `step` ms.
    std::vector<std::uint32_t> Play(EAnimationSprite& sprite, int steps, std::uint32_t step) {
        std::vector<std::uint32_t> frames;
        for (int i = 0; i < steps; ++i) {
            // The frame is read after the advance, so the starting frame is not in the list: from
            // frame 0 with 100 ms steps the first entry is 1.
            sprite.AdvanceTime(step);
            frames.push_back(sprite.GetFrameNumber());
        }
        return frames;
    }
};

TEST_F(EAnimationSpriteTest, AttachingShowsTheFirstFrameAroundTheHotSpotOverTheWholeSequence) {
    // Declared before the sprite, so it is destroyed after it; the sprite is only given a plain
    // pointer.
    std::unique_ptr<DAVAnimation> animation(skintest::MakeAnimation(10, 8, 4, 1000));
    animation->SetHotSpot(3, 2);
    EAnimationSprite sprite;
    ASSERT_EQ(sprite.AttachAnimation(animation.get()), QOR_SUCCESS);
    EXPECT_EQ(sprite.GetImageInfo(), animation->GetImage(0));
    EXPECT_EQ(sprite.GetEndFrame(), 9);
    EXPECT_EQ(sprite.GetEndTime(), 1000u);
    EXPECT_EQ(sprite.GetLoopCount(), AnimationEndless);
    ESpriteParam param;
    sprite.GetParameter(&param);
    EXPECT_EQ(param.ptRevCenter.x, 3);
    EXPECT_EQ(param.ptRevCenter.y, 2);
}

// With no sequence to give an order or times, the end frame comes from the image count: three
// images end at index 2.
TEST_F(EAnimationSpriteTest, AnAnimationWithoutSequenceEndsAtItsLastImage) {
    auto animation = std::make_unique<DAVAnimation>();
    for (int i = 0; i < 3; ++i)
        animation->AddImage(CreateImageBuffer(ImageKindRGB, 2, 2, 32, 0));
    EAnimationSprite sprite;
    sprite.AttachAnimation(animation.get());
    EXPECT_EQ(sprite.GetEndFrame(), 2);
    EXPECT_EQ(sprite.GetImageInfo(), animation->GetImage(0));
}

TEST_F(EAnimationSpriteTest, ANewSpritePlaysForEverAndShowsEachFrameImage) {
    std::unique_ptr<DAVAnimation> animation(skintest::MakeAnimation(10, 2, 2, 1000));
    EAnimationSprite sprite;
    sprite.AttachAnimation(animation.get());
    // 950 ms lies in frame 9, which covers 900 to 999. Another 100 ms makes 1050, which is 50 past
    // the end, so an endless sprite carries the remainder over and stands at 50 ms in frame 0.
    sprite.AdvanceTime(950);
    EXPECT_EQ(sprite.GetFrameNumber(), 9u);
    EXPECT_EQ(sprite.GetImageInfo(), animation->GetImage(9));
    sprite.AdvanceTime(100);
    EXPECT_EQ(sprite.GetFrameNumber(), 0u);
    EXPECT_EQ(sprite.GetCurrentTime(), 50u);
    EXPECT_EQ(sprite.GetImageInfo(), animation->GetImage(0));
}

TEST_F(EAnimationSpriteTest, CountedPassesReplayFromTheLoopBackFrameAndHoldTheLastFrame) {
    std::unique_ptr<DAVAnimation> animation(skintest::MakeAnimation(10, 2, 2, 1000));
    struct Case {
        std::int32_t loops, loopBack;
        std::vector<std::uint32_t> frames;
    };
    // The loop count includes the first pass. With 3 loops and loop-back frame 5, the sprite plays
    // 0 to 9 once, then 5 to 9 twice, and then stays on 9. The extra 9s at the end of each list
    // prove that further advances change nothing.
    const Case cases[] = {
        {1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9}},
        {3, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 6, 7, 8, 9, 5, 6, 7, 8, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loops);
        EAnimationSprite sprite;
        sprite.AttachAnimation(animation.get());
        ASSERT_EQ(sprite.BeginAnimation(c.loops, 0, AnimationComputedEndTime, c.loopBack,
                                        AnimationWholeSequence),
                  QOR_SUCCESS);
        EXPECT_EQ(Play(sprite, int(c.frames.size()), 100), c.frames);
        EXPECT_EQ(sprite.GetLoopCount(), AnimationStopped);
        // A finished animation rests on the last millisecond before its end time, 1000 - 1, which
        // still falls in frame 9.
        EXPECT_EQ(sprite.GetCurrentTime(), 999u);
        EXPECT_EQ(sprite.GetImageInfo(), animation->GetImage(9));
    }
}

TEST_F(EAnimationSpriteTest, BeginningComputesTheEndTimeOfTheEndFrameAndStartsAtTheStartFrame) {
    std::unique_ptr<DAVAnimation> animation(skintest::MakeAnimation(10, 2, 2, 1000));
    EAnimationSprite sprite;
    // Beginning needs an attached animation and fails without one.
    EXPECT_EQ(sprite.BeginAnimation(1, 0, -1, 0, -1), QOR_FAILURE);
    sprite.AttachAnimation(animation.get());
    ASSERT_EQ(sprite.BeginAnimation(AnimationEndless, 2, AnimationComputedEndTime, 2, 4),
              QOR_SUCCESS);
    // The end frame is included, so ending at frame 4 gives 5 * 100 = 500 ms, while starting at
    // frame 2 gives 200 ms. Reaching 500 goes back to 200, the time of loop-back frame 2.
    EXPECT_EQ(sprite.GetEndTime(), 500u);
    EXPECT_EQ(sprite.GetCurrentTime(), 200u);
    EXPECT_EQ(sprite.GetImageInfo(), animation->GetImage(2));
    // Frames 2 to 4 over and over.
    EXPECT_EQ(Play(sprite, 6, 100), (std::vector<std::uint32_t>{3, 4, 2, 3, 4, 2}));
    // Keeping the current frame.
    sprite.BeginAnimation(AnimationEndless, AnimationCurrentFrame, 1000, 0, -1);
    // Play left the sprite at 200 ms, so the frame kept is 2 and not the loop-back frame 0.
    EXPECT_EQ(sprite.GetFrameNumber(), 2u);
}

TEST_F(EAnimationSpriteTest, ClearingTheAdvanceFlagFreezesEndlessAndStopsCountedAnimations) {
    std::unique_ptr<DAVAnimation> animation(skintest::MakeAnimation(10, 2, 2, 1000));
    EAnimationSprite endless, counted;
    endless.AttachAnimation(animation.get());
    counted.AttachAnimation(animation.get());
    counted.BeginAnimation(2, 0, AnimationComputedEndTime, 0, AnimationWholeSequence);
    endless.AdvanceTime(300);
    counted.AdvanceTime(300);
    // Both sprites stand at 300 ms here. An advance with the flag cleared leaves the endless one
    // waiting, but ends the counted one for good.
    ChangeAnimationFlags(AnimationFlagAdvance, 0);
    EXPECT_EQ(GetAnimationFlags(), AnimationFlagsAtStart & ~AnimationFlagAdvance);
    endless.AdvanceTime(300);
    counted.AdvanceTime(300);
    EXPECT_EQ(endless.GetFrameNumber(), 3u);
    EXPECT_EQ(endless.GetLoopCount(), AnimationEndless);
    EXPECT_EQ(counted.GetFrameNumber(), 3u);
    EXPECT_EQ(counted.GetLoopCount(), AnimationStopped);
    ChangeAnimationFlags(0, AnimationFlagAdvance);
    endless.AdvanceTime(300);
    counted.AdvanceTime(300);
    // The 300 ms passed while the flag was cleared are lost, not caught up: 300 + 300 gives frame
    // 6. The counted sprite stays on 3 because setting the flag again does not restart it.
    EXPECT_EQ(endless.GetFrameNumber(), 6u);
    EXPECT_EQ(counted.GetFrameNumber(), 3u);
}

TEST_F(EAnimationSpriteTest, LongAnimationsKeepTheirFramesAndLoopBackTime) {
    // 1000 frames over ten hours: frames times milliseconds pass 32 bits.
    constexpr std::uint32_t kTenHours = 36000000;
    std::unique_ptr<DAVAnimation> animation(skintest::MakeAnimation(1000, 1, 1, kTenHours));
    EAnimationSprite sprite;
    sprite.AttachAnimation(animation.get());
    sprite.BeginAnimation(AnimationEndless, 999, AnimationComputedEndTime, 500,
                          AnimationWholeSequence);
    // A frame lasts 36000 ms, so frame 999 starts at 999 * 36000 = 35964000. Multiplying 999 by
    // the full 36000000 ms first gives about 36 billion, far above the 32-bit limit of about 4.29
    // billion.
    EXPECT_EQ(sprite.GetCurrentTime(), 35964000u);
    sprite.AdvanceTime(10000);
    EXPECT_EQ(sprite.GetFrameNumber(), 999u);
    // The time would be 36004000, 4000 past the end. Frame 500 starts at 18000000, so the sprite
    // continues at 18004000.
    sprite.AdvanceTime(30000);
    EXPECT_EQ(sprite.GetCurrentTime(), 18004000u);
    EXPECT_EQ(sprite.GetFrameNumber(), 500u);
}

TEST_F(EAnimationSpriteTest, ChildrenReceiveTheTimeWhetherOrNotTheSpriteAnimates) {
    std::unique_ptr<DAVAnimation> animation(skintest::MakeAnimation(10, 2, 2, 1000));
    EAnimationSprite parent;
    auto* child = new EAnimationSprite;
    parent.AddSprite(0, child);
    child->AttachAnimation(animation.get());
    // The parent has no animation of its own, yet the 250 ms must still reach the child, which
    // then shows frame 2.
    parent.AdvanceTime(250);
    EXPECT_EQ(child->GetFrameNumber(), 2u);
}

TEST_F(EAnimationSpriteTest, CopyingTakesThePlayStateOnlyBetweenAnimatingSprites) {
    std::unique_ptr<DAVAnimation> animation(skintest::MakeAnimation(10, 2, 2, 1000));
    EAnimationSprite source, target, still;
    source.AttachAnimation(animation.get());
    source.BeginAnimation(4, 3, AnimationComputedEndTime, 2, 7);
    // Starting at frame 3 means 300 ms, so the source now stands at 450 ms in frame 4.
    source.AdvanceTime(150);
    target.AttachAnimation(animation.get());
    target.CopyParameters(source);
    EXPECT_EQ(target.GetFrameNumber(), source.GetFrameNumber());
    EXPECT_EQ(target.GetLoopCount(), 4);
    EXPECT_EQ(target.GetLoopBackFrame(), 2);
    EXPECT_EQ(target.GetEndFrame(), 7);
    EXPECT_EQ(target.GetEndTime(), source.GetEndTime());
    EXPECT_EQ(target.GetCurrentTime(), source.GetCurrentTime());
    // The image shown is not copied.
    EXPECT_EQ(target.GetImageInfo(), animation->GetImage(0));
    // This sprite has no animation attached, so it keeps its endless default and does not take the
    // source's 4 loops.
    still.CopyParameters(source);
    EXPECT_EQ(still.GetLoopCount(), AnimationEndless);
}

TEST_F(EAnimationSpriteTest, FlagsAlwaysTakeTheTimerAndDeletingTheImageForgetsTheAnimation) {
    std::unique_ptr<DAVAnimation> animation(skintest::MakeAnimation(2, 2, 2, 100));
    EAnimationSprite sprite;
    sprite.SetSpriteFlags(SpriteTabStop);
    // The timer flag is added to whatever the caller sets, so replacing the flags cannot cut a
    // sprite off from its time.
    EXPECT_EQ(sprite.GetSpriteFlags(), SpriteTabStop | SpriteTakesTimer);
    sprite.AttachAnimation(animation.get());
    sprite.DeleteImage();
    EXPECT_EQ(sprite.GetAnimation(), nullptr);
    EXPECT_EQ(sprite.GetImageInfo(), nullptr);
    // 50 ms would be frame 1 of this two-frame animation; no picture may come back once the
    // animation is forgotten.
    sprite.AdvanceTime(50);
    EXPECT_EQ(sprite.GetImageInfo(), nullptr);
    EXPECT_EQ(DynamicCastToEAnimationSprite(&sprite), &sprite);
}

} // namespace
