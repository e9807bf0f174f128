// A saved MovieSprite record read through the context's object reader, against a base
// folder that holds one small animation, so that a path in the record reopens a movie only
// from there; then rebound (seeking and, for a playing record, playing), dumped, written and
// read again.
#include "codec/HKOAnimationWriter.h"
#include "image/DAVImageInfo.h"
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/runtime/environment/LibraryEnvironment.h"

#include "support/ScriptContextFuzz.h"
#include "support/FuzzSupport.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Longer records find nothing new and only slow the run.
constexpr size_t kMaxRecord = 1 << 12;

// Three 4 x 4 frames, lossless.
std::string SmallAnimation() {
    HKOImageInfoHeader info{};
    info.Version = HKO_CODEC_VERSION_ENTROPY;
    info.Transformation = HKO_TRANSFORM_LOSSLESS;
    info.Architecture = HKO_ARCHITECTURE_HUFFMAN;
    info.Format = ImageKindRGB;
    info.Width = 4;
    info.Height = 4;
    info.BitsPerPixel = 32;
    info.BlockDegree = 3;
    EMemoryFile file;
    HKOAnimationWriter writer;
    if (file.Create(0) || writer.Open(&file, HKO_KIND_ANIMATION) ||
        writer.BeginFileHeader(0, 0, 1) || writer.WriteImageInfo(&info) ||
        writer.EndFileHeader() || writer.BeginStream())
        std::abort();
    DAVImageBuffer* frame = ::CreateImageBuffer(ImageKindRGB, 4, 4, 32, 0);
    for (int f = 0; f < 3; ++f) {
        FillImageBuffer(frame, 0xFF000000u | std::uint32_t(f * 0x304050));
        if (writer.WriteImageFrame(frame, 0))
            std::abort();
    }
    ReleaseImageBuffer(frame);
    if (writer.EndStream(30))
        std::abort();
    writer.Close();
    std::string bytes(file.GetLength(), '\0');
    file.Seek(0, QOR_SEEK_BEGIN);
    file.Read(bytes.data(), unsigned(bytes.size()));
    return bytes;
}

const std::string& BaseFolder() {
    static const std::string folder = [] {
        const std::string pattern = fuzzsupport::ScratchSubfolder("movie-record");
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        std::ofstream(std::string(pattern) + "/m.hko", std::ios::binary) << SmallAnimation();
        return std::string(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxRecord)
        return 0;
    kmwfuzz::RoundTripObjectRecordIn(BaseFolder().c_str(), data, size);
    return 0;
}
