// Library images seen by pixman, the reference the pixel tests hold compositing against.
// Only suites that link pixman include this.
#pragma once

#include "image/DAVImageInfo.h"

#include <pixman.h>

#include <cstdint>
#include <memory>

namespace kmwtest {

struct PixmanUnref {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanUnref>;

// A pixman image over the pixels of a 32-bit image (no copy): premultiplied a8r8g8b8 for
// alpha formats, x8r8g8b8 otherwise.
inline PixmanImage WrapForPixman(const DAVImageInfo* image, bool alpha = true) {
    return PixmanImage(pixman_image_create_bits(
        alpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, image->Width, image->Height,
        reinterpret_cast<std::uint32_t*>(image->Pixels), image->Pitch));
}

} // namespace kmwtest
