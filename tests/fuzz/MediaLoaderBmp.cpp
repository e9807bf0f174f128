// BMP files through the media loader's own reader (and GDI+ for what it refuses).
#include "tests/fuzz/support/MediaLoaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::LoadFromMemoryFile(data, size, "BM");
}
