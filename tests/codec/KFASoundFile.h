// Coded sound files written for the tests and benchmarks: interleaved samples coded block
// by block by the sound encoder, each block a "SoundStm" record of a sound file.
#pragma once

#include "CodecStreams.h"
#include "HKOFileBytes.h"
#include "codec/KFAEncoder.h"

#include <algorithm>
#include <string>

namespace codectest {

struct KFASoundFileShape {
    bool lossless = true;
    unsigned channels = 2;
    unsigned bits = 16;
    unsigned rate = 22050;
    // Samples per channel of each block; every keyEvery-th block is a key block.
    unsigned block = 1024;
    unsigned keyEvery = 4;
    // The "descript" record's text, left out when empty.
    std::string description;
};

inline HKOSoundInfoHeader KFASoundInfo(const KFASoundFileShape& shape, std::uint32_t frames) {
    HKOSoundInfoHeader info = {};
    info.Version = HKO_CODEC_VERSION;
    info.Transformation = shape.lossless        ? KFA_TRANSFORM_LOSSLESS
                          : shape.channels == 2 ? KFA_TRANSFORM_JOINT_STEREO
                                                : KFA_TRANSFORM_LOSSY;
    info.Architecture = shape.lossless ? KFA_ARCHITECTURE_STANDARD : KFA_ARCHITECTURE_ARITHMETIC;
    info.Channels = shape.channels;
    info.SamplesPerSecond = shape.rate;
    info.SubbandDegree = 10;
    info.TotalSamples = frames;
    info.LappedDegree = 1;
    info.BitsPerSample = shape.bits;
    return info;
}

inline std::string KFASoundInfoRecord(const HKOSoundInfoHeader& info) {
    return std::string(reinterpret_cast<const char*>(&info), sizeof info);
}

// The coded blocks of `frames` interleaved samples, each with its 8-byte block header.
inline std::vector<std::string> KFASoundBlocks(const KFASoundFileShape& shape, const void* samples,
                                               std::uint32_t frames) {
    const HKOSoundInfoHeader info = KFASoundInfo(shape, frames);
    KFAEncoder encoder;
    encoder.Initialize(&info);
    MemoryEncodeContext context;
    const std::size_t frame = shape.channels * shape.bits / 8;
    std::vector<std::string> blocks;
    for (std::uint32_t at = 0, index = 0; at < frames; at += shape.block, ++index) {
        const HKOSoundBlockHeader header = {
            HKO_SOUND_BLOCK_VERSION,
            std::uint8_t(index % shape.keyEvery == 0 ? HKO_SOUND_BLOCK_KEY : 0),
            {},
            std::min<std::uint32_t>(shape.block, frames - at)};
        context.written.clear();
        encoder.EncodeSoundData(&context, &header,
                                static_cast<const std::uint8_t*>(samples) + at * frame);
        blocks.push_back(std::string(reinterpret_cast<const char*>(&header), sizeof header) +
                         std::string(context.written.begin(), context.written.end()));
    }
    return blocks;
}

inline std::string KFASoundFileFromBlocks(const KFASoundFileShape& shape, std::uint32_t frames,
                                          const std::vector<std::string>& blocks) {
    HKOFileBytes file;
    file.Header(FileHeaderRecord(HKO_FILE_VERSION, HKO_CONTENT_SOUND, 0))
        .Header(HKO_RECORD_SOUND_INFO, KFASoundInfoRecord(KFASoundInfo(shape, frames)));
    if (!shape.description.empty())
        file.Header(HKO_RECORD_DESCRIPTION, shape.description);
    for (const std::string& block : blocks)
        file.Stream(HKO_RECORD_SOUND_STREAM, block);
    return file.Bytes();
}

inline std::string KFASoundFile(const KFASoundFileShape& shape, const void* samples,
                                std::uint32_t frames) {
    return KFASoundFileFromBlocks(shape, frames, KFASoundBlocks(shape, samples, frames));
}

} // namespace codectest
