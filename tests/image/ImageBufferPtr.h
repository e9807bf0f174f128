// An image buffer owned by a test: released when it goes out of scope.
#pragma once

#include "image/DAVImageInfo.h"

#include <memory>

namespace imagetest {

struct ReleaseBuffer {
    void operator()(DAVImageBuffer* buffer) const { ReleaseImageBuffer(buffer); }
};
using BufferPtr = std::unique_ptr<DAVImageBuffer, ReleaseBuffer>;

inline BufferPtr Create(std::uint32_t format, std::int32_t width, std::int32_t height,
                        std::uint32_t bits, std::uint32_t flags = 0) {
    return BufferPtr(CreateImageBuffer(format, width, height, bits, flags));
}

} // namespace imagetest
