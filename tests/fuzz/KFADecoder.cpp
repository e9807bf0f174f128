// Any bytes decoded as sound blocks under a sound information record picked by the first
// bytes: every form the codec takes (and some it refuses), block sizes up to 2^16, a key
// block followed by a non-key block over the same bytes. The decoder writes only the samples
// the block header names and frees what it took.
#include "codec/KFADecoder.h"
#include "runtime/CodecServices.h"
#include "runtime/EMemoryFile.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t kRecordBytes = 5;
constexpr std::uint32_t kTransformations[] = {KFA_TRANSFORM_LOSSLESS, KFA_TRANSFORM_LOSSY,
                                              KFA_TRANSFORM_JOINT_STEREO, 6};
constexpr std::int32_t kArchitectures[] = {KFA_ARCHITECTURE_FAST, KFA_ARCHITECTURE_STANDARD,
                                           KFA_ARCHITECTURE_ARITHMETIC, -2};

HKOSoundInfoHeader Record(const std::uint8_t* data) {
    HKOSoundInfoHeader info = {};
    info.Transformation = kTransformations[data[0] & 3];
    info.Architecture = kArchitectures[(data[0] >> 2) & 3];
    info.Channels = 1 + ((data[0] >> 4) & 1);
    info.BitsPerSample = data[0] & 0x20 ? 8 : 16;
    info.LappedDegree = data[0] & 0x40 ? 2 : 1;
    info.SubbandDegree = 7 + data[1] % 7;
    return info;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kRecordBytes)
        return 0;
    InitializeCosineTables();
    const HKOSoundInfoHeader info = Record(data);
    KFADecoder decoder;
    if (decoder.Initialize(&info) != QOR_SUCCESS)
        return 0;
    HKOSoundBlockHeader header = {HKO_SOUND_BLOCK_VERSION, HKO_SOUND_BLOCK_KEY, {}, 0};
    header.Samples = std::uint32_t(data[2] | data[3] << 8);
    const std::uint8_t flags = data[4];
    std::vector<std::uint8_t> stream(data + kRecordBytes, data + size);
    std::vector<std::uint8_t> output(std::size_t(header.Samples) * info.Channels *
                                     (info.BitsPerSample / 8));
    // One context for both blocks: the models of the key block carry over.
    HKOMADecodeContext context(flags & 1 ? 68 : HKOMA_BUFFER_SIZE);
    for (int block = 0; block < 2; ++block) {
        EMemoryFile file;
        file.Attach(stream.data(), unsigned(stream.size()));
        context.AttachInputFile(&file);
        decoder.DecodeSoundData(&context, &header, output.data());
        header.Flags = 0;
    }
    return 0;
}
