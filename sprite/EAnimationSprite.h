// The plain image control: an interface sprite that plays an animation by the time its
// server passes down, with a loop count, a loop-back frame and an end frame. Page
// backgrounds and the targets of button status reflection are animation sprites too.
#pragma once

#include "sprite/ESpriteInterface.h"

#include <cstdint>

// The process-wide animation flags word. Bit 0 lets animation sprites advance; the script
// library reads the other bits itself.
constexpr std::uint32_t AnimationFlagAdvance = 0x1;
constexpr std::uint32_t AnimationFlagsAtStart = 0x7;

std::uint32_t GetAnimationFlags();
// The bits of `clear` go first, then those of `set` are added.
void ChangeAnimationFlags(std::uint32_t clear, std::uint32_t set);

// Loop counts and frame arguments.
constexpr std::int32_t AnimationEndless = -1;
constexpr std::int32_t AnimationStopped = 0;
constexpr std::int32_t AnimationCurrentFrame = -1;  // start frame: keep the current one
constexpr std::int32_t AnimationWholeSequence = -1; // end frame: the last of the sequence
constexpr std::int32_t AnimationComputedEndTime = -1;

class EAnimationSprite : public ESpriteInterface {
    QOR_DECLARE_CLASS(EAnimationSprite, ESpriteInterface)

public:
    EAnimationSprite() = default;
    ~EAnimationSprite() override = default;

    std::int32_t AdvanceTime(std::uint32_t milliseconds) override;
    // The play state comes along only when both sprites play an animation.
    void CopyParameters(const EImageSprite& other) override;
    // Animation sprites always take the timer.
    void SetSpriteFlags(std::uint32_t flags) override;
    // Forgets the animation with the image.
    QORRESULT DeleteImage() override;

    // The animation (not owned) is shown from its first frame over its whole sequence;
    // the loop count stays. Answers 0.
    QORRESULT AttachAnimation(DAVAnimation* animation);
    // 0, or 1 without an animation.
    QORRESULT BeginAnimation(std::int32_t loops, std::int32_t startFrame, std::int32_t endTime,
                             std::int32_t loopBackFrame, std::int32_t endFrame);
    // The current image stays.
    QORRESULT EndAnimation();

    DAVAnimation* GetAnimation() const { return animation_; }
    std::uint32_t GetImageIndex() const { return imageIndex_; }
    std::uint32_t GetFrameNumber() const { return frameNumber_; }
    std::int32_t GetLoopCount() const { return loopCount_; }
    std::int32_t GetLoopBackFrame() const { return loopBackFrame_; }
    std::int32_t GetEndFrame() const { return endFrame_; }
    std::uint32_t GetEndTime() const { return endTime_; }
    std::uint32_t GetCurrentTime() const { return currentTime_; }

private:
    // Frames in one pass.
    std::uint64_t PassFrames() const;
    // The time of the pass after `elapsed` more, the loop count stepped on a wrap.
    std::uint64_t StepTime(std::uint32_t elapsed);
    void ShowImage(std::uint32_t index);

    std::uint32_t imageIndex_ = 0;
    std::uint32_t frameNumber_ = 0;
    std::int32_t loopCount_ = AnimationEndless;
    std::int32_t loopBackFrame_ = 0;
    std::int32_t endFrame_ = 0;
    std::uint32_t endTime_ = 0;
    std::uint32_t currentTime_ = 0;
    DAVAnimation* animation_ = nullptr;
};
