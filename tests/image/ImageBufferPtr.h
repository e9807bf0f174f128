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

// 32-bit pixels of random values, the fourth byte too.
inline BufferPtr Noise(std::int32_t width, std::int32_t height, std::mt19937& random) {
    BufferPtr image = Create(ImageKindRGB, width, height, 32);
    for (std::int32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(ImageRow(image.get(), y));
        for (std::int32_t x = 0; x < width; ++x)
            row[x] = static_cast<std::uint32_t>(random());
    }
    return image;
}

} // namespace imagetest
