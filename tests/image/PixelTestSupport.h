// Reading and writing whole images a pixel at a time, and which path a processor word
// chooses, for the pixel routine tests.
#pragma once

#include "image/DAVImageInfo.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"

#include <cstdint>
#include <vector>

namespace imagetest {

// Every pixel value, row by row.
inline std::vector<std::uint32_t> Pixels(const DAVImageInfo* image) {
    std::vector<std::uint32_t> out;
    for (std::int32_t y = 0; y < image->Height; ++y)
        for (std::int32_t x = 0; x < image->Width; ++x)
            out.push_back(GetImagePixel(image, x, y));
    return out;
}

inline void FillPixels(DAVImageInfo* image, std::uint32_t value) {
    for (std::int32_t y = 0; y < image->Height; ++y)
        for (std::int32_t x = 0; x < image->Width; ++x)
            SetImagePixel(image, x, y, value);
}

// Whether the fast paths run under a word of kmwtest::ForEachProcessorWord.
inline bool ChoosesSSE(int word) {
    return (word == 0 ? kmwGetEnabledProcessorType() : word) & KMW_PROCESSOR_SSE;
}

} // namespace imagetest
