// Row access and the checks shared by the frame operations.
#pragma once

#include "codec/DAVImageRecord.h"

#include <cstddef>
#include <cstdint>

namespace framerows {

inline bool HasFrameDepth(const DAVImageInfo* frame) {
    return frame && frame->Pixels && (frame->BitsPerPixel == 24 || frame->BitsPerPixel == 32);
}

inline bool SameSize(const DAVImageInfo* a, const DAVImageInfo* b) {
    return a->Width == b->Width && a->Height == b->Height;
}

inline int BytesPerPixel(const DAVImageInfo* frame) {
    return static_cast<int>(frame->BitsPerPixel / 8);
}

// A height of zero or less gives no rows, so loops over the frame do nothing.
inline int Rows(const DAVImageInfo* frame) {
    return frame->Height > 0 ? frame->Height : 0;
}

// The bytes a row's pixels fill, without padding: 3 pixels of 24 bits give 9, even if the pitch is
// 12.
inline std::size_t RowBytes(const DAVImageInfo* frame) {
    return frame->Width > 0 ? static_cast<std::size_t>(frame->Width) * BytesPerPixel(frame) : 0;
}

// y is widened before it meets the pitch, and a negative pitch steps to lower addresses.
inline std::uint8_t* Row(const DAVImageInfo* frame, int y) {
    return frame->Pixels + static_cast<std::ptrdiff_t>(y) * frame->Pitch;
}

} // namespace framerows
