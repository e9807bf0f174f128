// Loads any bytes as a model file, saves what loaded and loads that again.
#include "Y3DPolygonModelFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    modelfuzz::LoadAnyModel(data, size);
    return 0;
}
