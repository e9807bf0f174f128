// JPEG pictures through the GDI+ stand-in's stream path.
#include "tests/fuzz/support/GdiplusFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::DecodeGdiplusStream(data, size, "\xFF\xD8\xFF");
}
