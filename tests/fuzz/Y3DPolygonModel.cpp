// Loads any bytes as a model file, saves what loaded and loads that again.
#include "Y3DPolygonModelFuzzing.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Texture images coded lossily read the codec tables that the library's start computes.
    fuzzsupport::StartLibrary();
    modelfuzz::LoadAnyModel(data, size);
    return 0;
}
