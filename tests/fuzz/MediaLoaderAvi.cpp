// AVI files through the media loader's own reader, which opens them by path, with the
// frame count and memory budget the viewer gives. What one file may add to the process's
// peak is held well below what a few kilobytes could once make FFmpeg zero (1.6 GB for a
// text tag claiming that much).
#include "tests/fuzz/support/MediaLoaderFuzz.h"

#include <fstream>
#include <sys/resource.h>

namespace {

std::uint64_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::uint64_t(usage.ru_maxrss) * 1024;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzsupport::StartsWith(data, size, "RIFF"))
        return 0;
    fuzzsupport::StartLibrary();
    static const std::string path = fuzzsupport::ScratchFolder() + "/input.avi";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    const std::uint64_t before = PeakResidentBytes();
    {
        DAVMediaLoader loader;
        loader.ReadAVIFile(path.c_str(), 0, 32, 30, fuzzsupport::kMediaBudget);
    }
    // The budget's frames, FFmpeg's frame for the largest of them and its conversion.
    fuzzsupport::Require(PeakResidentBytes() - before <
                             3 * std::uint64_t(fuzzsupport::kMediaBudget),
                         "one file cost more than its frames could");
    return 0;
}
