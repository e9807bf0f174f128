// TIFF pictures of either byte order through the media loader's GDI+ route, as the viewer
// reads them.
#include "tests/fuzz/support/MediaLoaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool bigEndian = fuzzsupport::StartsWith(data, size, "MM");
    return fuzzsupport::LoadFromMemoryFile(data, size, bigEndian ? "MM" : "II");
}
