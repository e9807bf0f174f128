// Coded sound files for the tests of the streaming player and the coded sound stream: the
// speech fixture coded block by block, beside the decoder's own output for each block.
#pragma once

#include "KFASoundFile.h"
#include "codec/KFADynamicPlayer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace soundtest {

using codectest::Bytes;
using codectest::KFASoundFileShape;

inline std::vector<std::int16_t> Speech() {
    std::ifstream file(kmwtest::TestDataPath("sound", "kfa-speech.raw"), std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// A coded file with the decoder's own output for each of its blocks, decoded in order.
struct CodedFile {
    KFASoundFileShape shape;
    std::uint32_t frames = 0;
    std::string bytes;
    std::vector<Bytes> decoded;

    Bytes Whole() const {
        Bytes all;
        for (const Bytes& block : decoded)
            all.insert(all.end(), block.begin(), block.end());
        return all;
    }
};

inline CodedFile MakeFile(bool lossless, unsigned block = 1024, const std::string& description = "",
                          unsigned rate = 22050) {
    static const std::vector<std::int16_t> speech = Speech();
    CodedFile file;
    file.shape.lossless = lossless;
    file.shape.rate = rate;
    file.shape.block = block;
    file.shape.description = description;
    file.frames = std::uint32_t(speech.size() / 2);
    const auto blocks = codectest::KFASoundBlocks(file.shape, speech.data(), file.frames);
    file.bytes = codectest::KFASoundFileFromBlocks(file.shape, file.frames, blocks);
    const HKOSoundInfoHeader info = codectest::KFASoundInfo(file.shape, file.frames);
    KFADecoder decoder;
    EXPECT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
    codectest::MemoryDecodeContext context({});
    for (const std::string& coded : blocks) {
        HKOSoundBlockHeader header;
        std::memcpy(&header, coded.data(), sizeof header);
        context.bytes.assign(coded.begin() + sizeof header, coded.end());
        context.at = 0;
        Bytes out(std::size_t(header.Samples) * 4);
        EXPECT_EQ(decoder.DecodeSoundData(&context, &header, out.data()), QOR_SUCCESS);
        file.decoded.push_back(out);
    }
    return file;
}

// The buffer's bytes, freed through the player. The sizes are read once the call that
// filled them has returned.
inline Bytes Take(KFADynamicPlayer& player, void* buffer, const std::uint32_t& bytes,
                  const std::uint32_t& from = 0) {
    Bytes out;
    if (buffer)
        out.assign(static_cast<std::uint8_t*>(buffer) + from,
                   static_cast<std::uint8_t*>(buffer) + bytes);
    player.FreeBuffer(buffer);
    return out;
}

} // namespace soundtest
