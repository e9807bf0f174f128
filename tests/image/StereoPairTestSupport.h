// Two eye images and the descriptors a client hands a stereo view: entry 0 the right eye.
#pragma once

#include "ImageBufferPtr.h"
#include "image/IDovrel.h"

#include <utility>

namespace imagetest {

struct Pair {
    BufferPtr images[2];
    StereoImageDesc desc[2];
    StereoImageDesc* pointers[2] = {&desc[0], &desc[1]};

    Pair(BufferPtr right, BufferPtr left) : images{std::move(right), std::move(left)} {
        desc[0].Assign(images[0].get());
        desc[1].Assign(images[1].get());
    }
};

} // namespace imagetest
