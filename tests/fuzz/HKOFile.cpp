// Opens any bytes as a raster image, animation or sound file to its first key frame and
// parses the description it found.
#include "HKOFileFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hkofuzz::OpenAnyFile(data, size);
    return 0;
}
