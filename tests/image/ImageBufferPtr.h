// An image buffer owned by a test: released when it goes out of scope.
#pragma once

#include "image/DAVImageInfo.h"

#include <cstdint>
#include <memory>
#include <random>

namespace imagetest {

struct ReleaseBuffer {
    void operator()(DAVImageBuffer* buffer) const { ReleaseImageBuffer(buffer); }
};
using BufferPtr = std::unique_ptr<DAVImageBuffer, ReleaseBuffer>;

inline BufferPtr Create(std::uint32_t format, std::int32_t width, std::int32_t height,
                        std::uint32_t bits, std::uint32_t flags = 0) {
    return BufferPtr(CreateImageBuffer(format, width, height, bits, flags));
}

// Random values into every pixel of a 32-bit image, the fourth byte too.
inline void FillNoise(DAVImageInfo* image, std::mt19937& random) {
    for (std::int32_t y = 0; y < image->Height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(ImageRow(image, y));
        for (std::int32_t x = 0; x < image->Width; ++x)
            row[x] = static_cast<std::uint32_t>(random());
    }
}

// 32-bit pixels of random values.
inline BufferPtr Noise(std::int32_t width, std::int32_t height, std::mt19937& random) {
    BufferPtr image = Create(ImageKindRGB, width, height, 32);
    FillNoise(image.get(), random);
    return image;
}

} // namespace imagetest
