// TIFF pictures through the GDI+ stand-in's stream path, either byte order.
#include "tests/fuzz/support/GdiplusFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (fuzzsupport::StartsWith(data, size, "II"))
        return fuzzsupport::DecodeGdiplusStream(data, size, "II");
    return fuzzsupport::DecodeGdiplusStream(data, size, "MM");
}
