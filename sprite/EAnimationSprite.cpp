/*
 * Plays a DAVAnimation by turning elapsed milliseconds into a time within the pass, that time into
 * a frame number and the frame into an image index, attaching an image when the index changes.
 * AttachAnimation comes first, since BeginAnimation fails without an animation; it sets up the
 * whole sequence, which BeginAnimation can narrow. AdvanceTime then drives playback through
 * StepTime, which handles wraps and the loop count. One atomic flags word, shared by the whole
 * process, can hold playback back.
 */
#include "sprite/EAnimationSprite.h"

#include <atomic>

namespace {

std::atomic<std::uint32_t> animationFlags{AnimationFlagsAtStart};

} // namespace

std::uint32_t GetAnimationFlags() {
    return animationFlags.load();
}

void ChangeAnimationFlags(std::uint32_t clear, std::uint32_t set) {
    std::uint32_t flags = animationFlags.load();
    // A failed exchange reloads flags with the current value, so the next try works from it and no
    // other thread's change is lost. A bit in both masks ends up set.
    while (!animationFlags.compare_exchange_weak(flags, (flags & ~clear) | set)) {
    }
}

QORRESULT EAnimationSprite::DeleteImage() {
    animation_ = nullptr;
    return ESpriteInterface::DeleteImage();
}

void EAnimationSprite::SetSpriteFlags(std::uint32_t flags) {
    ESpriteInterface::SetSpriteFlags(flags | SpriteTakesTimer);
}

void EAnimationSprite::ShowImage(std::uint32_t index) {
    imageIndex_ = index;
    AttachImage(animation_->GetImage(index));
}

QORRESULT EAnimationSprite::AttachAnimation(DAVAnimation* animation) {
    // Has to precede the assignment below, because DeleteImage also nulls animation_.
    DeleteImage();
    animation_ = animation;
    frameNumber_ = 0;
    imageIndex_ = animation ? animation->GetFrameImageIndex(0) : 0;
    loopBackFrame_ = 0;
    currentTime_ = 0;
    endFrame_ = 0;
    endTime_ = 0;
    if (!animation)
        return QOR_SUCCESS;
    // Without a frame sequence the images count as frames; with neither, endFrame_ stays 0.
    if (animation->GetFrameCount())
        endFrame_ = static_cast<std::int32_t>(animation->GetFrameCount() - 1);
    else if (animation->GetImageCount())
        endFrame_ = static_cast<std::int32_t>(animation->GetImageCount() - 1);
    endTime_ = animation->GetTotalTime();
    ShowImage(imageIndex_);
    ESpriteParam param;
    GetParameter(&param);
    param.ptRevCenter = animation->GetHotSpot();
    SetParameter(param);
    return QOR_SUCCESS;
}

QORRESULT EAnimationSprite::BeginAnimation(std::int32_t loops, std::int32_t startFrame,
                                           std::int32_t endTime, std::int32_t loopBackFrame,
                                           std::int32_t endFrame) {
    if (!animation_)
        return QOR_FAILURE;
    if (startFrame != AnimationCurrentFrame) {
        frameNumber_ = static_cast<std::uint32_t>(startFrame);
        ShowImage(animation_->GetFrameImageIndex(frameNumber_));
    }
    loopCount_ = loops;
    loopBackFrame_ = loopBackFrame;
    endFrame_ = endFrame;
    // An explicit end time is taken as given. Otherwise the pass ends where the frame after
    // endFrame begins, so that the end frame plays in full.
    if (endTime != AnimationComputedEndTime)
        endTime_ = static_cast<std::uint32_t>(endTime);
    else if (endFrame == AnimationWholeSequence)
        endTime_ = animation_->GetTotalTime();
    else
        endTime_ = animation_->FrameToTime(static_cast<std::uint32_t>(endFrame) + 1);
    currentTime_ = animation_->FrameToTime(frameNumber_);
    return QOR_SUCCESS;
}

QORRESULT EAnimationSprite::EndAnimation() {
    loopCount_ = AnimationStopped;
    return QOR_SUCCESS;
}

std::uint64_t EAnimationSprite::PassFrames() const {
    if (endFrame_ == AnimationWholeSequence)
        return animation_->GetFrameCount();
    return static_cast<std::uint32_t>(endFrame_) + std::uint64_t{1};
}

// Treats frames as equally long. With 10 frames, an end time of 1000 and loop-back frame 4,
// loopBack is 400, and a time of 1150 wraps to 400 + 150 % 600 = 550.
std::uint64_t EAnimationSprite::StepTime(std::uint32_t elapsed) {
    // In 64 bits: frames times milliseconds passes 32 bits for long animations.
    std::uint64_t time = std::uint64_t{currentTime_} + elapsed;
    const std::uint64_t end = endTime_;
    if (time < end)
        return time;
    const std::uint64_t frames = PassFrames();
    const std::uint64_t loopBack =
        frames ? std::uint64_t{static_cast<std::uint32_t>(loopBackFrame_)} * end / frames : 0;
    if (loopCount_ != AnimationEndless)
        --loopCount_;
    // Ending one millisecond short keeps the frame that AdvanceTime computes below PassFrames().
    if (loopCount_ == AnimationStopped)
        return end ? end - 1 : loopBack;
    if (end == 0)
        return loopBack;
    // The test also keeps the modulo from dividing by zero.
    if (end > loopBack)
        return loopBack + (time - end) % (end - loopBack);
    return time - end + loopBack;
}

std::int32_t EAnimationSprite::AdvanceTime(std::uint32_t milliseconds) {
    if (animation_ && loopCount_ != AnimationStopped) {
        // With the bit clear, a counted animation stops until the next BeginAnimation, while an
        // endless one only pauses and goes on from currentTime_ once the bit is back.
        if (!(GetAnimationFlags() & AnimationFlagAdvance)) {
            if (loopCount_ != AnimationEndless)
                loopCount_ = AnimationStopped;
        } else {
            const std::uint64_t time = StepTime(milliseconds);
            currentTime_ = static_cast<std::uint32_t>(time);
            std::uint32_t index = 0;
            if (endTime_ > 0) {
                // Time 550 of 1000 over 10 frames gives frame 5.
                frameNumber_ = static_cast<std::uint32_t>(PassFrames() * time / endTime_);
                index = animation_->GetFrameImageIndex(frameNumber_);
            }
            if (index != imageIndex_)
                ShowImage(index);
        }
    }
    return ESpriteServer::AdvanceTime(milliseconds);
}

void EAnimationSprite::CopyParameters(const EImageSprite& other) {
    EImageSprite::CopyParameters(other);
    // The cast only reads the other sprite.
    const EAnimationSprite* source =
        DynamicCastToEAnimationSprite(const_cast<EImageSprite*>(&other));
    if (!animation_ || !source)
        return;
    imageIndex_ = source->imageIndex_;
    frameNumber_ = source->frameNumber_;
    loopCount_ = source->loopCount_;
    loopBackFrame_ = source->loopBackFrame_;
    endFrame_ = source->endFrame_;
    endTime_ = source->endTime_;
    currentTime_ = source->currentTime_;
}
