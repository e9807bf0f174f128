// GIF pictures through the GDI+ stand-in's stream path, every frame composed.
#include "tests/fuzz/support/GdiplusFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both versions: the magic is checked only up to the common part.
    return fuzzsupport::DecodeGdiplusStream(data, size, "GIF8");
}
