// Photoshop files through the media loader's own reader, layers composed.
#include "tests/fuzz/support/MediaLoaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::LoadFromMemoryFile(data, size, "8BPS");
}
