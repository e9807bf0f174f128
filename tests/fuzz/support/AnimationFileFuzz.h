// The maker's raster image and animation files read from any bytes, shared by the fuzz
// target and the image tests that replay damaged files through it: the image objects load
// every frame (within a budget), and the animation reader plays the file on its
// decode-ahead thread, skipping and seeking.
#pragma once

#include "tests/fuzz/support/FuzzSupport.h"

#include "codec/HKOAnimation.h"
#include "image/DAVImage.h"
#include "image/DAVMediaLoader.h"
#include "runtime/EMemoryFile.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace fuzzsupport {

// Longer inputs find nothing new; larger pictures only slow the run.
constexpr std::size_t kMostAnimationInput = 1 << 20;
constexpr std::int64_t kMostAnimationPixels = 1 << 20;
constexpr std::uint32_t kAnimationBudget = 256u << 20;
constexpr std::uint32_t kMostAdvances = 64;

// Pictures of at most kMostAnimationPixels; false for anything else.
inline bool SmallPicture(std::vector<std::uint8_t>& bytes) {
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(bytes.size()));
    HKOFile hko;
    if (hko.Open(&file, HKO_OPEN_HEADER) != QOR_SUCCESS ||
        !(hko.PresenceFlags & HKO_HAS_IMAGE_INFO))
        return false;
    const std::int64_t width = hko.ImageInfo.Width;
    const std::int64_t height = std::llabs(std::int64_t{hko.ImageInfo.Height});
    return width > 0 && height > 0 && width * height <= kMostAnimationPixels;
}

inline void LoadAnimation(std::vector<std::uint8_t>& bytes) {
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(bytes.size()));
    DAVAnimation animation;
    MediaByteBudget budget(kAnimationBudget, 32);
    animation.SetLoadBudget(&budget);
    animation.LoadImageFile(&file, nullptr, nullptr);
    for (std::uint32_t i = 0; i < animation.GetFrameCount(); ++i)
        Require(animation.GetFrameImageIndex(i) < animation.GetImageCount(),
                "a frame shows a listed image");
}

inline void PlayAnimation(std::vector<std::uint8_t>& bytes) {
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(bytes.size()));
    HKOAnimation animation;
    if (animation.Open(&file, 2, 0) != QOR_SUCCESS)
        return;
    for (std::uint32_t i = 0; i < kMostAdvances && animation.AdvanceFrames(i % 3) == 0; ++i)
        Require(animation.GetCurrentFrameImage() != nullptr, "a frame is shown");
    animation.SeekToFrame(1);
    animation.SkipFramesToTime(animation.GetTotalTime());
    animation.Rewind();
}

// The input copied when it is short and its picture small, with the library started (lossy
// pictures read the cosine tables its start computes); false for inputs to leave alone.
inline bool TakeSmallAnimation(const std::uint8_t* data, std::size_t size,
                               std::vector<std::uint8_t>& bytes) {
    if (size > kMostAnimationInput)
        return false;
    bytes.assign(data, data + size);
    if (!SmallPicture(bytes))
        return false;
    StartLibrary();
    return true;
}

inline void ReadAnyAnimation(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes;
    if (!TakeSmallAnimation(data, size, bytes))
        return;
    LoadAnimation(bytes);
    PlayAnimation(bytes);
}

} // namespace fuzzsupport
