// What the sprite benchmarks share for their pixman anchors: owned pixman images and image
// buffers, library images seen by pixman, premultiplied noise to composite and opaque noise.
#pragma once

#include "image/DAVImageInfo.h"

#include <pixman.h>

#include <cstdint>
#include <memory>
#include <random>

namespace pixmanbench {

struct Release {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
    void operator()(DAVImageBuffer* buffer) const { ReleaseImageBuffer(buffer); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, Release>;
using Buffer = std::unique_ptr<DAVImageBuffer, Release>;

// A pixman image over the pixels of a 32-bit image with alpha (no copy).
inline PixmanImage Wrap(const DAVImageInfo* image) {
    return PixmanImage(pixman_image_create_bits(PIXMAN_a8r8g8b8, image->Width, image->Height,
                                                reinterpret_cast<std::uint32_t*>(image->Pixels),
                                                image->Pitch));
}

// Premultiplied noise with every alpha, or with cut-out only opaque and clear pixels.
inline void FillNoise(DAVImageInfo* image, std::mt19937& random, bool cutOut = false) {
    for (std::int32_t y = 0; y < image->Height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(ImageRow(image, y));
        for (std::int32_t x = 0; x < image->Width; ++x) {
            std::uint32_t r = static_cast<std::uint32_t>(random());
            if (cutOut)
                r = (r & 0x100) ? r | 0xFF000000 : 0;
            const std::uint32_t a = r >> 24;
            std::uint32_t p = a << 24;
            for (int i = 0; i < 24; i += 8)
                p |= (((r >> i) & 0xFF) * a / 255) << i;
            row[x] = p;
        }
    }
}

// Opaque noise from a seed.
inline void FillOpaqueNoise(DAVImageInfo* image, std::uint32_t seed) {
    std::mt19937 random(seed);
    for (std::int32_t y = 0; y < image->Height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(ImageRow(image, y));
        for (std::int32_t x = 0; x < image->Width; ++x)
            row[x] = static_cast<std::uint32_t>(random()) | 0xFF000000;
    }
}

} // namespace pixmanbench
