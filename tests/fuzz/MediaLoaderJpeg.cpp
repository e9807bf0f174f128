// JPEG pictures through the media loader's GDI+ route, as the viewer reads them.
#include "tests/fuzz/support/MediaLoaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::LoadFromMemoryFile(data, size, "\xFF\xD8\xFF");
}
