// Any bytes through the image decoder under a picture record taken from the input's first
// 68 bytes (pictures of at most 1024 x 1024): the record is refused or the picture decodes
// into a destination of the record's depth, guarded on every side, which the decoder
// never writes outside of. The first reserved word picks the decode flags, whether a
// difference frame starts from a reference (and a lossy one from a second reference too),
// whether a lossy picture has a filter source
// (guarded too) and whether it may decode ahead on a thread.
#include "codec/HKOMADecoder.h"
#include "runtime/EMemoryFile.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::int64_t kMostSide = 1024;
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kMargin = 64;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

struct Picture {
    Picture(const HKOImageInfoHeader& info, std::uint32_t flags) {
        const int side = (flags & HKOMA_DECODE_REDUCED) ? 1 << info.BlockDegree : 1;
        const int bits =
            info.BitsPerPixel == 8 || info.BitsPerPixel == 16 || info.BitsPerPixel == 24
                ? int(info.BitsPerPixel)
                : 32;
        record.InfoSize = DAVImageViewInfoSize;
        record.Format = info.Format;
        record.Width = (info.Width + side - 1) / side;
        record.Height = int((std::llabs(std::int64_t{info.Height}) + side - 1) / side);
        record.BitsPerPixel = std::uint32_t(bits);
        // A stereo pair's row holds both images side by side.
        const int images = (info.Format & ImageFlagStereoPair) ? 2 : 1;
        record.Pitch = record.Width * images * (bits / 8);
        rows = std::size_t(record.Pitch) * std::size_t(record.Height);
        memory.assign(rows + 2 * kMargin, kGuard);
        record.Pixels = memory.data() + kMargin;
        std::memset(record.Pixels, 0, rows);
    }
    bool GuardsIntact() const {
        for (std::size_t i = 0; i < kMargin; ++i)
            if (memory[i] != kGuard || memory[kMargin + rows + i] != kGuard)
                return false;
        return true;
    }
    DAVImageInfo record{};
    std::size_t rows = 0;
    std::vector<std::uint8_t> memory;
};

bool Small(const HKOImageInfoHeader& info) {
    const std::int64_t height = std::llabs(std::int64_t{info.Height});
    return info.Width > 0 && info.Width <= kMostSide && height > 0 && height <= kMostSide &&
           info.BlockDegree <= HKOMA_MOST_LOSSLESS_DEGREE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HKOImageInfoHeader info;
    if (size < sizeof info)
        return 0;
    std::memcpy(&info, data, sizeof info);
    if (!Small(info))
        return 0;
    const std::uint32_t choice = info.Reserved1[0];
    const std::uint32_t flags =
        choice & (HKOMA_DECODE_ORIENTATION | HKOMA_DECODE_DIFFERENCE | HKOMA_DECODE_REDUCED |
                  HKOMA_DECODE_FAST | HKOMA_DECODE_NOT_FAST | HKOMA_DECODE_NO_POST_STEP |
                  HKOMA_DECODE_SMOOTH_INTO_FILTER);
    // The lossy picture's transforms read the cosine tables the library's start computes.
    fuzzsupport::StartLibrary();
    HKOMADecoder decoder;
    if (decoder.Initialize(&info) != QOR_SUCCESS)
        return 0;
    Picture destination(info, flags), reference(info, flags), second(info, flags),
        filter(info, flags);
    std::memset(reference.record.Pixels, 0x3C, reference.rows);
    std::memset(second.record.Pixels, 0xC3, second.rows);
    if (choice & 0x10000)
        decoder.SetReferenceImages(&reference.record,
                                   (choice & 0x80000) ? &second.record : nullptr);
    if (choice & 0x20000)
        decoder.SetFilterSource(&filter.record);
    decoder.AllowDecodeAhead(!(choice & 0x40000));
    std::vector<std::uint8_t> stream(data + sizeof info, data + size);
    EMemoryFile file;
    file.Attach(stream.data(), unsigned(stream.size()));
    // A small buffer, so that refills happen often.
    HKOMADecodeContext context(68);
    context.AttachInputFile(&file);
    const QORRESULT result = decoder.DecodeImage(&destination.record, &context, flags);
    Require(result == QOR_SUCCESS || result == QOR_FAILURE);
    Require(destination.GuardsIntact() && filter.GuardsIntact());
    return 0;
}
