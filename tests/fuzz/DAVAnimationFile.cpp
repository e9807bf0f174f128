// Any bytes as the maker's raster image or animation file, through the image objects and
// the animation reader.
#include "tests/fuzz/support/AnimationFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::ReadAnyAnimation(data, size);
    return 0;
}
