// AVI files through the media loader's own reader, which opens them by path, with the
// frame count and memory budget the viewer gives.
#include "tests/fuzz/support/MediaLoaderFuzz.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzsupport::StartsWith(data, size, "RIFF"))
        return 0;
    fuzzsupport::StartLibrary();
    static const std::string path = fuzzsupport::ScratchFolder() + "/input.avi";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    DAVMediaLoader loader;
    loader.ReadAVIFile(path.c_str(), 0, 32, 30, fuzzsupport::kMediaBudget);
    return 0;
}
