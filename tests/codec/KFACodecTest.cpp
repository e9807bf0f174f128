// The sound codec: lossless round trips of recorded signals, the lossy form's fidelity in
// every layout and coefficient code, the bit-stream header it writes, and what the decoder
// refuses.
#include "CodecStreams.h"
#include "codec/KFADecoder.h"
#include "codec/KFAEncoder.h"
#include "codec/TransformKernels.h"
#include "runtime/QORHeap.h"
#include "runtime/CodecServices.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int kmwReplay_KFADecoder(const std::uint8_t* data, std::size_t size);

namespace {

using codectest::Bytes;
using codectest::MemoryDecodeContext;
using codectest::MemoryEncodeContext;
using Samples = std::vector<std::int16_t>;

// Builds a 22050 Hz header with the remaining fields zero. The default degree of 10 makes base
// blocks of 1 << 10 = 1024 samples.
HKOSoundInfoHeader Info(std::uint32_t transformation, std::int32_t architecture, unsigned channels,
                        unsigned bits = 16, unsigned degree = 10) {
    HKOSoundInfoHeader info = {};
    info.Transformation = transformation;
    info.Architecture = architecture;
    info.Channels = channels;
    info.SamplesPerSecond = 22050;
    info.SubbandDegree = degree;
    info.LappedDegree = 1;
    info.BitsPerSample = bits;
    return info;
}

// The sample count is per channel. A key block starts fresh, and a block without the flag
// continues the models of the blocks before it.
HKOSoundBlockHeader Header(std::uint32_t samples, bool key) {
    return {HKO_SOUND_BLOCK_VERSION, std::uint8_t(key ? HKO_SOUND_BLOCK_KEY : 0), {}, samples};
}

// 16-bit stereo from the fixtures.
Samples ReadFixture(const std::string& name) {
    std::ifstream file(kmwtest::TestDataPath("sound", name), std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << name;
    Samples samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Samples are interleaved left, right, so a step of two picks the left ones.
Samples LeftChannel(const Samples& stereo) {
    Samples mono;
    for (std::size_t i = 0; i < stereo.size(); i += 2)
        mono.push_back(stereo[i]);
    return mono;
}

// Moves the high byte from the signed range to the unsigned one: 0 becomes 128 and -1 becomes 127,
// since -1 >> 8 is still -1.
Bytes ToEightBits(const Samples& samples) {
    Bytes bytes;
    for (std::int16_t s : samples)
        bytes.push_back(std::uint8_t((s >> 8) + 128));
    return bytes;
}

// Blocks of `block` samples per channel, the first and every fourth a key block.
struct Stream {
    // blocks[i] and sizes[i] belong together: the coded bytes carry no sample count, so Decode
    // takes it from sizes to rebuild the block header.
    std::vector<Bytes> blocks;
    std::vector<std::uint32_t> sizes;
};

Stream Encode(const HKOSoundInfoHeader& info, const void* samples, std::uint32_t total,
              std::uint32_t block, const KFAEncodeParameters* parameters = nullptr) {
    // One encoder serves the whole stream, because blocks 1 to 3 of each group of four continue
    // what the key block began.
    KFAEncoder encoder;
    Stream stream;
    EXPECT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
    if (parameters)
        encoder.SetParameters(parameters);
    MemoryEncodeContext context;
    const std::size_t frame = info.Channels * (info.BitsPerSample / 8);
    // The test on index lets a total of 0 still code one empty block. Otherwise the last block
    // takes what is left: 2500 samples in blocks of 1000 give 1000, 1000 and 500.
    for (std::uint32_t at = 0, index = 0; at < total || index == 0; at += block, ++index) {
        const std::uint32_t size = std::min(block, total - at);
        const HKOSoundBlockHeader header = Header(size, index % 4 == 0);
        // The context gathers output, so it is emptied to keep each block's bytes apart.
        context.written.clear();
        EXPECT_EQ(encoder.EncodeSoundData(&context, &header,
                                          static_cast<const std::uint8_t*>(samples) + at * frame),
                  QOR_SUCCESS);
        stream.blocks.push_back(context.written);
        stream.sizes.push_back(size);
    }
    return stream;
}

// The decoded bytes, or nothing when a block fails.
Bytes Decode(const HKOSoundInfoHeader& info, const Stream& stream) {
    // The decoder and the context both outlive the loop, as blocks without the key flag depend on
    // those decoded before them.
    KFADecoder decoder;
    EXPECT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
    MemoryDecodeContext context({});
    const std::size_t frame = info.Channels * (info.BitsPerSample / 8);
    Bytes out;
    for (std::size_t i = 0; i < stream.blocks.size(); ++i) {
        context.bytes = stream.blocks[i];
        context.at = 0;
        // The key pattern must match the one in Encode, or a block would be decoded from the wrong
        // model state.
        const HKOSoundBlockHeader header = Header(stream.sizes[i], i % 4 == 0);
        // 64 guard bytes follow the room for the samples. They must still hold 0xA5 after
        // decoding, and they are left out of the result.
        Bytes block(stream.sizes[i] * frame + 64, 0xA5);
        if (decoder.DecodeSoundData(&context, &header, block.data()) != QOR_SUCCESS)
            return {};
        for (std::size_t g = stream.sizes[i] * frame; g < block.size(); ++g)
            EXPECT_EQ(block[g], 0xA5) << "written past the block";
        out.insert(out.end(), block.begin(), block.end() - 64);
    }
    return out;
}

Samples AsSamples(const Bytes& bytes) {
    Samples samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Gives the ratio in dB, with 200 standing for an exact match, where the quotient would divide by
// zero. The decoded samples must be at least as many as the original ones, since the loop runs
// over the original's length.
double SignalToNoise(const Samples& original, const Samples& decoded) {
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
        signal += double(original[i]) * original[i];
        const double e = double(original[i]) - decoded[i];
        noise += e * e;
    }
    return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

class KFACodecTest : public ::testing::Test {
protected:
    // Runs before each test, so the cosine tables are filled before a codec or a kernel is used
    // and no test depends on another having run first.
    void SetUp() override { InitializeCosineTables(); }
};

const char* const kSignals[] = {"kfa-sweep.raw",   "kfa-chord.raw",  "kfa-noise.raw",
                                "kfa-silence.raw", "kfa-square.raw", "kfa-antiphase.raw",
                                "kfa-speech.raw"};

TEST_F(KFACodecTest, LosslessRoundTripsAreExact) {
    for (const char* name : kSignals)
        for (unsigned channels : {1u, 2u})
            for (unsigned bits : {8u, 16u}) {
                SCOPED_TRACE(std::string(name) + " channels " + std::to_string(channels) +
                             " bits " + std::to_string(bits));
                const Samples stereo = ReadFixture(name);
                const Samples samples = channels == 2 ? stereo : LeftChannel(stereo);
                // The 8-bit form is made in either case and then replaced by the raw 16-bit bytes
                // when those are wanted.
                Bytes input = ToEightBits(samples);
                if (bits == 16)
                    input.assign(reinterpret_cast<const std::uint8_t*>(samples.data()),
                                 reinterpret_cast<const std::uint8_t*>(samples.data()) +
                                     samples.size() * 2);
                const auto info =
                    Info(KFA_TRANSFORM_LOSSLESS, KFA_ARCHITECTURE_STANDARD, channels, bits);
                const auto total = std::uint32_t(samples.size() / channels);
                // Blocks of 1000 samples make longer signals cover both key blocks and blocks that
                // continue them. A failed decode gives an empty result, which also fails the
                // comparison.
                const Stream stream = Encode(info, input.data(), total, 1000);
                EXPECT_EQ(Decode(info, stream), input);
            }
}

TEST_F(KFACodecTest, ConstantLosslessBlockCodesZerosAfterTwoValues) {
    const Samples constant(2 * 300, 1234);
    const auto info = Info(KFA_TRANSFORM_LOSSLESS, KFA_ARCHITECTURE_STANDARD, 2);
    const Stream stream = Encode(info, constant.data(), 300, 300);
    // Reads the coded symbols straight from the context, without the decoder, to see the
    // differences before they are summed up again.
    MemoryDecodeContext context(stream.blocks[0]);
    ASSERT_EQ(context.PrepareToDecodeHuffmanCode(true), QOR_SUCCESS);
    // Two bytes for each of 600 samples, laid out as 300 high bytes then 300 low bytes for the
    // left channel, followed by the same for the right.
    Bytes planes(4 * 300);
    ASSERT_EQ(context.ReadDecodedData(planes.data(), unsigned(planes.size())), planes.size());
    for (unsigned c = 0; c < 2; ++c) {
        const std::uint8_t* high = planes.data() + 600 * c;
        const std::uint8_t* low = high + 300;
        // The high byte is stored inverted when bit 7 of the low byte is set, so small negative
        // values also have a high byte of 0. For 1234 = 0x04D2 the low byte 0xD2 has the bit set,
        // and 0x04 is stored as 0xFB.
        const auto value = [&](int i) {
            return std::int16_t((high[i] ^ (low[i] & 0x80 ? 0xFF : 0)) << 8 | low[i]);
        };
        // 1234, then 1234 - 2 x 1234.
        EXPECT_EQ(value(0), 1234);
        EXPECT_EQ(value(1), -1234);
        // Values are differenced twice, with zeros assumed before the start, so from the third on
        // a constant gives 1234 - 2 x 1234 + 1234 = 0.
        for (int i = 2; i < 300; ++i)
            ASSERT_TRUE(high[i] == 0 && low[i] == 0) << i;
    }
}

struct Layout {
    const char* name;
    std::uint32_t transformation;
    unsigned channels;
};
// The order must match the columns of Floor::floors, which are indexed by the same number.
const Layout kLayouts[] = {{"mono", KFA_TRANSFORM_LOSSY, 1},
                           {"stereo", KFA_TRANSFORM_LOSSY, 2},
                           {"joint stereo", KFA_TRANSFORM_JOINT_STEREO, 2}};
const std::int32_t kArchitectures[] = {KFA_ARCHITECTURE_FAST, KFA_ARCHITECTURE_STANDARD,
                                       KFA_ARCHITECTURE_ARITHMETIC};

Samples LossyRoundTrip(const HKOSoundInfoHeader& info, const Samples& samples,
                       std::uint32_t block) {
    // The vector holds the samples of both channels, while the codec counts them per channel.
    const auto total = std::uint32_t(samples.size() / info.Channels);
    return AsSamples(Decode(info, Encode(info, samples.data(), total, block)));
}

// Floors in dB from the first correct run, less half a decibel: mono, stereo, joint stereo.
struct Floor {
    const char* name;
    double floors[3];
};
const Floor kFloors[] = {
    {"kfa-sweep.raw", {14.5, 14.5, 24.8}},  {"kfa-chord.raw", {30.6, 30.8, 31.6}},
    {"kfa-noise.raw", {7.9, 7.8, 19.7}},    {"kfa-silence.raw", {2.8, 2.8, 3.1}},
    {"kfa-square.raw", {28.0, 28.0, 38.6}}, {"kfa-antiphase.raw", {32.9, 32.9, 44.9}},
    {"kfa-speech.raw", {20.8, 20.8, 32.7}},
};

TEST_F(KFACodecTest, LossyKeepsEachSignalAboveItsFloor) {
    for (const Floor& floor : kFloors)
        for (int l = 0; l < 3; ++l) {
            const Layout& layout = kLayouts[l];
            SCOPED_TRACE(std::string(floor.name) + " " + layout.name);
            const Samples stereo = ReadFixture(floor.name);
            const Samples samples = layout.channels == 2 ? stereo : LeftChannel(stereo);
            // Holds the result of the first architecture for this signal and layout; the later
            // ones must equal it bit for bit.
            Samples first;
            for (std::int32_t architecture : kArchitectures) {
                SCOPED_TRACE(architecture);
                const auto info = Info(layout.transformation, architecture, layout.channels);
                // Blocks of 2500 samples: not a multiple of the base block.
                const Samples decoded = LossyRoundTrip(info, samples, 2500);
                // A base block has 1024 samples here, so 2500 need three and use only 452 of the
                // last. The size must be right before SignalToNoise indexes the decoded samples.
                ASSERT_EQ(decoded.size(), samples.size());
                EXPECT_GE(SignalToNoise(samples, decoded), floor.floors[l]);
                // The coefficient codes are lossless: every architecture decodes alike.
                if (first.empty())
                    first = decoded;
                EXPECT_EQ(decoded, first);
            }
        }
}

TEST_F(KFACodecTest, PlainAndVectorPathsDecodeWithinOneUnit) {
    const Samples samples = ReadFixture("kfa-speech.raw");
    const auto info = Info(KFA_TRANSFORM_JOINT_STEREO, KFA_ARCHITECTURE_STANDARD, 2, 16, 9);
    // Encoding happens once, outside the loop, so only the decoding changes with the processor
    // word. With base blocks of 512, 3001 samples leave a last one that is partly filled.
    const Stream stream = Encode(info, samples.data(), std::uint32_t(samples.size() / 2), 3001);
    const Samples reference = AsSamples(Decode(info, stream));
    kmwtest::ForEachProcessorWord([&](int word) {
        SCOPED_TRACE(word);
        const Samples decoded = AsSamples(Decode(info, stream));
        // A failed assertion leaves only the lambda, so the remaining processor words are still
        // tried.
        ASSERT_EQ(decoded.size(), reference.size());
        for (std::size_t i = 0; i < decoded.size(); ++i)
            ASSERT_LE(std::abs(decoded[i] - reference[i]), 1) << i;
    });
}

// What the lossy header of a block holds, read back bit by bit.
struct HeaderWalk {
    // One entry per base block and lane, in stream order. Degree e divides the base block into 1
    // << e sub-blocks.
    std::vector<unsigned> degrees;
    std::vector<std::uint32_t> codes;
    // Position in bits from the start of the block, in the form FlipBit takes.
    std::size_t secondSeparator = 0;
    bool separatorsZero = false;
};

// Follows the header in writing order: a separator bit, then for each base block and lane a 2-bit
// degree and its sub-block fields, then the closing fields and a second separator. The number of
// fields depends on the degrees already read, so one wrong width would shift everything after it.
HeaderWalk WalkHeader(const HKOSoundInfoHeader& info, const Bytes& block, std::uint32_t samples) {
    MemoryDecodeContext context(block);
    HeaderWalk walk;
    std::size_t at = 0;
    const auto bits = [&](unsigned n) {
        at += n;
        return context.GetNBits(n);
    };
    const bool stereo = info.Transformation == KFA_TRANSFORM_JOINT_STEREO && info.Channels == 2;
    // Reads the fields of one sub-block: a 32-bit weight code and a 16-bit step, with an angle in
    // front for joint stereo. The angle takes 2 bits in opening and closing sub-blocks and 4 in
    // internal ones.
    const auto pair = [&](unsigned angleBits) {
        if (stereo)
            bits(angleBits);
        walk.codes.push_back(bits(32));
        bits(16);
    };
    const bool first = bits(1) == 0;
    // The count is rounded up, so a partly filled base block has fields too: 4000 samples at
    // degree 8 give (4000 + 255) / 256 = 16.
    const std::uint32_t b = 1u << info.SubbandDegree;
    // Joint stereo describes both channels with one set of fields, while plain stereo has a lane
    // for each channel.
    const unsigned lanes = stereo ? 1 : info.Channels;
    // -1 equals no 2-bit degree, so the first base block of each lane begins a new run.
    int previous[2] = {-1, -1};
    for (std::uint32_t u = 0; u < (samples + b - 1) / b; ++u)
        for (unsigned lane = 0; lane < lanes; ++lane) {
            const unsigned e = bits(2);
            walk.degrees.push_back(e);
            const bool newRun = int(e) != previous[lane];
            // A change of degree closes the old run before the new one opens; the first base block
            // has nothing to close. Going from degree 0 to 2 reads one closing, one opening and
            // three internal sub-blocks.
            if (newRun && u > 0)
                pair(2);
            for (unsigned s = 0; s < 1u << e; ++s)
                pair(s == 0 && newRun ? 2 : 4);
            previous[lane] = int(e);
        }
    // The last run of each lane is still open here. Without samples no run was begun, so there is
    // nothing to close.
    for (unsigned lane = 0; lane < lanes && samples > 0; ++lane)
        pair(2);
    // Taken before the bit is read, so it names the separator itself and not the bit after it.
    walk.secondSeparator = at;
    walk.separatorsZero = first && bits(1) == 0;
    return walk;
}

// Bits count from the top of each byte, as the stream is read, so bit 0 is 0x80 of the first byte.
// The argument is a copy, and the caller's block stays whole.
Bytes FlipBit(Bytes bytes, std::size_t bit) {
    bytes[bit / 8] ^= std::uint8_t(0x80 >> (bit % 8));
    return bytes;
}

TEST_F(KFACodecTest, HeadersHoldZeroSeparatorsAndTheDefaultBoost) {
    const Samples samples = ReadFixture("kfa-speech.raw");
    for (const Layout& layout : kLayouts)
        for (std::int32_t architecture : {KFA_ARCHITECTURE_STANDARD, KFA_ARCHITECTURE_ARITHMETIC}) {
            SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(architecture));
            const Samples input = layout.channels == 2 ? samples : LeftChannel(samples);
            const auto info = Info(layout.transformation, architecture, layout.channels, 16, 8);
            const Stream stream = Encode(info, input.data(), 4000, 4000);
            const HeaderWalk walk = WalkHeader(info, stream.blocks[0], 4000);
            EXPECT_TRUE(walk.separatorsZero);
            // The top two bits hold the boost. A value of 1 means a factor of (1 + 2) / 2 = 1.5 on
            // the weight of each sixteenth coefficient.
            for (std::uint32_t code : walk.codes)
                ASSERT_EQ(code >> 30, 1u) << std::hex << code;
            for (std::size_t bit : {std::size_t(0), walk.secondSeparator}) {
                SCOPED_TRACE(bit);
                // A new copy for each position, so that only one separator is wrong at a time.
                Stream broken = stream;
                broken.blocks[0] = FlipBit(broken.blocks[0], bit);
                EXPECT_TRUE(Decode(info, broken).empty());
            }
        }
}

TEST_F(KFACodecTest, TransientsDivideTheBaseBlockInFour) {
    // A quiet tone, then noise from the middle of the second base block on.
    Samples samples(4096);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-20000, 20000);
    // Sample 1536 is 1024 + 512, the middle of the second base block, so that block holds both the
    // quiet tone and the onset.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(i < 1536 ? 300 * std::sin(i * 0.05) : noise(random));
    const auto info = Info(KFA_TRANSFORM_LOSSY, KFA_ARCHITECTURE_STANDARD, 1);
    const Stream stream = Encode(info, samples.data(), 4096, 4096);
    const HeaderWalk walk = WalkHeader(info, stream.blocks[0], 4096);
    // Only the block with the onset is divided, into 1 << 2 = 4 sub-blocks of 256. The last two
    // are loud throughout and stay whole.
    EXPECT_EQ(walk.degrees, (std::vector<unsigned>{0, 2, 0, 0}));
    const Samples decoded = AsSamples(Decode(info, stream));
    EXPECT_GE(SignalToNoise(samples, decoded), 6.8);
}

TEST_F(KFACodecTest, EmptyBlocksCodeNoSubBlocks) {
    for (const Layout& layout : kLayouts)
        for (std::int32_t architecture : kArchitectures) {
            SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(architecture));
            const auto info = Info(layout.transformation, architecture, layout.channels, 16, 12);
            const std::int16_t none[2] = {};
            // A total of 0 still codes one block, by the index test in Encode. The array only
            // provides a valid pointer.
            const Stream stream = Encode(info, none, 0, 1);
            const HeaderWalk walk = WalkHeader(info, stream.blocks[0], 0);
            EXPECT_TRUE(walk.separatorsZero);
            EXPECT_TRUE(walk.codes.empty());
            // With no sub-block fields, the second separator directly follows the first.
            EXPECT_EQ(walk.secondSeparator, 1u);
            KFADecoder decoder;
            ASSERT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
            MemoryDecodeContext context(stream.blocks[0]);
            const HKOSoundBlockHeader header = Header(0, true);
            // The sevens show whether decoding an empty block writes to the output.
            std::int16_t out[2] = {7, 7};
            EXPECT_EQ(decoder.DecodeSoundData(&context, &header, out), QOR_SUCCESS);
            EXPECT_EQ(out[0], 7);
        }
}

TEST_F(KFACodecTest, InitializeRefusesWhatTheCodecDoesNotTake) {
    struct Case {
        const char* name;
        HKOSoundInfoHeader info;
    };
    // Copies an accepted header and changes one field, so the refusal can only come from that
    // field.
    const auto with = [](HKOSoundInfoHeader info, auto change) {
        change(info);
        return info;
    };
    const auto lossy = Info(KFA_TRANSFORM_LOSSY, KFA_ARCHITECTURE_STANDARD, 2);
    const auto lossless = Info(KFA_TRANSFORM_LOSSLESS, KFA_ARCHITECTURE_STANDARD, 2);
    // Block degrees 7 and 13 lie just outside 8 and 12, which other tests use. Samples of 8 bits
    // are refused only for the lossy form; the lossless round trip takes them.
    const Case cases[] = {
        {"lossless architecture -1", with(lossless, [](auto& i) { i.Architecture = -1; })},
        {"lossless 12 bits", with(lossless, [](auto& i) { i.BitsPerSample = 12; })},
        {"three channels", with(lossless, [](auto& i) { i.Channels = 3; })},
        {"no channels", with(lossy, [](auto& i) { i.Channels = 0; })},
        {"lossy 8 bits", with(lossy, [](auto& i) { i.BitsPerSample = 8; })},
        {"block degree 7", with(lossy, [](auto& i) { i.SubbandDegree = 7; })},
        {"block degree 13", with(lossy, [](auto& i) { i.SubbandDegree = 13; })},
        {"lapped degree 2", with(lossy, [](auto& i) { i.LappedDegree = 2; })},
        {"architecture -2", with(lossy, [](auto& i) { i.Architecture = -2; })},
        {"transformation 6", with(lossy, [](auto& i) { i.Transformation = 6; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KFADecoder decoder;
        KFAEncoder encoder;
        EXPECT_EQ(decoder.Initialize(&c.info), QOR_FAILURE);
        EXPECT_EQ(encoder.Initialize(&c.info), QOR_FAILURE);
        std::int16_t out[4];
        MemoryDecodeContext context(Bytes(64, 0));
        const HKOSoundBlockHeader header = Header(1, true);
        // After a failed Initialize, decoding must fail as well and not run on settings that were
        // never accepted.
        EXPECT_EQ(decoder.DecodeSoundData(&context, &header, out), QOR_FAILURE);
    }
}

// A lossy mono block of 256 samples (block degree 8) whose header bits are given.
QORRESULT DecodeHeaderBits(const std::vector<std::pair<std::uint32_t, unsigned>>& fields,
                           std::uint32_t samples = 256) {
    MemoryEncodeContext writer;
    for (const auto& [value, count] : fields)
        writer.PutNBits(value, count);
    // Zero bits follow the given fields, so the data does not end right behind the last of them.
    writer.PutNBits(0, 32);
    writer.Flush();
    const auto info = Info(KFA_TRANSFORM_LOSSY, KFA_ARCHITECTURE_STANDARD, 1, 16, 8);
    KFADecoder decoder;
    EXPECT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
    MemoryDecodeContext context(writer.written);
    const HKOSoundBlockHeader header = Header(samples, true);
    std::vector<std::int16_t> out(samples);
    return decoder.DecodeSoundData(&context, &header, out.data());
}

TEST_F(KFACodecTest, DecoderRefusesBrokenBlocks) {
    const std::uint32_t code = 15 * 0x108421u | 1u << 30;
    // Degree 3 makes sub-blocks of 32 samples, which the band table cannot describe.
    EXPECT_EQ(DecodeHeaderBits({{0, 1}, {3, 2}}), QOR_FAILURE);
    // A step of 0 is never written.
    EXPECT_EQ(DecodeHeaderBits({{0, 1}, {0, 2}, {code, 32}, {0, 16}}), QOR_FAILURE);
    // More samples than a block may hold.
    EXPECT_EQ(DecodeHeaderBits({{0, 1}}, KFA_MOST_BLOCK_SAMPLES + 1), QOR_FAILURE);

    const Samples samples = LeftChannel(ReadFixture("kfa-chord.raw"));
    for (const HKOSoundInfoHeader& info :
         {Info(KFA_TRANSFORM_LOSSY, KFA_ARCHITECTURE_ARITHMETIC, 1),
          Info(KFA_TRANSFORM_LOSSY, KFA_ARCHITECTURE_FAST, 1),
          Info(KFA_TRANSFORM_LOSSLESS, KFA_ARCHITECTURE_STANDARD, 1)}) {
        // The sum only labels the trace; it has no meaning to the codec.
        SCOPED_TRACE(info.Transformation + info.Architecture);
        const Stream stream = Encode(info, samples.data(), 2000, 1000);
        Stream truncated = stream;
        // Block 0 stays whole and decodes. Half of block 1 is missing, and Decode drops everything
        // once one block fails.
        truncated.blocks[1].resize(truncated.blocks[1].size() / 2);
        EXPECT_TRUE(Decode(info, truncated).empty());
        // A block that continues models no key block made.
        Stream orphan = stream;
        orphan.blocks.erase(orphan.blocks.begin());
        orphan.sizes.erase(orphan.sizes.begin());
        KFADecoder decoder;
        ASSERT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
        MemoryDecodeContext context(orphan.blocks[0]);
        // Decode would mark the first block it gets as a key block, so the decoder is driven by
        // hand here, with the flag off.
        const HKOSoundBlockHeader header = Header(1000, false);
        Samples out(1000);
        EXPECT_EQ(decoder.DecodeSoundData(&context, &header, out.data()), QOR_FAILURE);
    }
}

TEST_F(KFACodecTest, EncoderReportsASinkThatTakesTooLittle) {
    const Samples samples = ReadFixture("kfa-noise.raw");
    for (const HKOSoundInfoHeader& info :
         {Info(KFA_TRANSFORM_LOSSY, KFA_ARCHITECTURE_ARITHMETIC, 2),
          Info(KFA_TRANSFORM_JOINT_STEREO, KFA_ARCHITECTURE_STANDARD, 2),
          Info(KFA_TRANSFORM_LOSSLESS, KFA_ARCHITECTURE_STANDARD, 2)}) {
        KFAEncoder encoder;
        ASSERT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
        MemoryEncodeContext context;
        // Far less than 2000 stereo samples of noise need, so the sink fills up during encoding.
        // The encoder must pass that on as a failure instead of reporting success for a cut block.
        context.room = 100;
        const HKOSoundBlockHeader header = Header(2000, true);
        EXPECT_EQ(encoder.EncodeSoundData(&context, &header, samples.data()), QOR_FAILURE);
    }
}

// The curve and scaling of the coefficients, in double precision from their definition.
double ReferenceCoefficient(int q, int i, int n, std::uint32_t code, unsigned step) {
    // Seven bands that double in width from the second on and add up to n. For n = 64 they are 1,
    // 1, 2, 4, 8, 16 and 32. Below 64 the first bands would be empty, so n must be at least that.
    const int widths[7] = {n / 64, n / 64, n / 32, n / 16, n / 8, n / 4, n / 2};
    double centres[7], w[7];
    // With n = 64 the centres are 0, 1, 3, 6, 12, 24 and 48.
    for (int k = 0, start = 0; k < 7; start += widths[k++])
        centres[k] = start + widths[k] / 2;
    // Six weights of five bits each, in half powers of two around 15: 15 gives 1, 17 gives 0.5 and
    // 13 gives 2. The seventh weight is fixed at 1 and takes no bits.
    for (int j = 0; j < 6; ++j)
        w[j] = std::pow(2.0, -(int((code >> (5 * j)) & 31) - 15) / 2.0);
    w[6] = 1;
    // The curve is flat at the first weight before the first centre and flat at 1 after the last.
    // In between, the loop interpolates linearly from centre to centre.
    double g = i < centres[0] ? w[0] : 1.0;
    for (int k = 1; k < 7; ++k)
        if (i >= centres[k - 1] && i < centres[k])
            g = w[k - 1] + (w[k] - w[k - 1]) * (i - centres[k - 1]) / (centres[k] - centres[k - 1]);
    if (i % 16 == 15)
        g *= ((code >> 30) + 2) / 2.0;
    // Must come after the boost, since n - 1 is also a sixteenth position. Dividing by the step
    // cancels the multiplication below, so the last coefficient is scaled by sqrt(2 / n) alone.
    if (i == n - 1)
        g = step;
    return q / g * step * std::sqrt(2.0 / n);
}

TEST_F(KFACodecTest, DequantizeFollowsTheCurveOnRandomParameters) {
    std::mt19937 random(11);
    for (int trial = 0; trial < 200; ++trial) {
        // Degrees 6 to 12, so 64 to 4096 coefficients. The step runs from 1 to 0xFFFF and is never
        // 0.
        const int d = 6 + int(random() % 7), n = 1 << d;
        const std::uint32_t code = random();
        const unsigned step = 1 + random() % 0xFFFF;
        std::vector<std::int16_t> q(n);
        for (auto& v : q)
            v = std::int16_t(random());
        std::vector<float> out(n);
        Dequantize(out.data(), q.data(), d, code, step);
        for (int i = 0; i < n; ++i) {
            const double expected = ReferenceCoefficient(q[i], i, n, code, step);
            // The tolerance is relative, as the values span many magnitudes. The small constant
            // keeps the bound above zero when a coefficient is 0.
            ASSERT_NEAR(out[i], expected, std::fabs(expected) * 1e-6 + 1e-30)
                << "d " << d << " code " << code << " step " << step << " at " << i;
        }
    }
}

// A random mono stream of base blocks of 256 samples, and its synthesis in double precision
// from the definition: only the rotation network is the library's own, in single precision.
struct RandomStream {
    Bytes bytes;
    // Neither rounded nor clamped; the comparison has to clamp to the 16-bit range.
    std::vector<double> expected;
};

// A sub-block's dequantised coefficients after the rotation network, the parity fix and the
// halving butterflies. Kind 0 opens, 1 is internal, 2 closes.
std::vector<double> ReferenceHalves(const std::int16_t* q, int kind, int d, std::uint32_t code,
                                    unsigned step) {
    const int n = 1 << d;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) {
        // Opening and closing sub-blocks carry only the odd coefficients. They take n / 2 values
        // from q, and the caller must advance by the same amount.
        const bool taken = kind == 1 || i % 2 == 1;
        x[i] = taken ? float(ReferenceCoefficient(*q++, i, n, code, step)) : 0.0f;
    }
    float* table = BuildRotationTable(d);
    InverseRotationStages(x.data(), table, d);
    // The rotation table is allocated by the library's builder for each call, so it is given back
    // here.
    qorHeapFree(nullptr, table, 0);
    std::vector<double> h(x.begin(), x.end());
    for (int i = 0; i < n; i += 2) {
        // With both values equal, an opening pair becomes (b, 0) after the butterfly; with
        // opposite signs, a closing pair becomes (0, -b). An opening sub-block thus feeds only
        // what follows it, and a closing one only completes what came before.
        if (kind != 1)
            h[i] = kind == 0 ? h[i + 1] : -h[i + 1];
        const double a = h[i], b = h[i + 1];
        h[i] = (a + b) / 2;
        h[i + 1] = (a - b) / 2;
    }
    return h;
}

RandomStream MakeRandomStream(std::mt19937& random, std::uint32_t samples) {
    constexpr int D = 8;
    const std::uint32_t baseBlocks = (samples + 255) / 256;
    // One coefficient per sample, padding included. A run takes half a sub-block to open and half
    // to close, so together with its internal ones it uses exactly as many values as its base
    // blocks have samples.
    std::vector<std::int16_t> values(std::size_t(baseBlocks) << D);
    for (auto& v : values)
        v = std::int16_t(int(random() % 401) - 200);
    MemoryEncodeContext writer;
    RandomStream stream;
    // The half of the previous sub-block that waits for the next one; 256 is the largest size a
    // sub-block has here.
    std::vector<double> tail(256);
    std::size_t next = 0;
    std::uint32_t remaining = samples;
    const auto subBlock = [&](int kind, int d) { // 0 opening, 1 internal, 2 closing
        const int n = 1 << d;
        // Clears bit 30, so the boost field is 0 or 2, for a factor of 1 or 2.
        const std::uint32_t code = random() & 0xBFFFFFFF;
        const unsigned step = 1 + random() % 40;
        writer.PutNBits(code, 32);
        writer.PutNBits(step, 16);
        const std::vector<double> h = ReferenceHalves(values.data() + next, kind, d, code, step);
        next += kind == 1 ? n : n / 2;
        std::vector<double> y(n);
        // An opening sub-block yields no samples yet, as they need the half that the next
        // sub-block brings.
        if (kind == 0) {
            tail = h;
            return;
        }
        // Combines the even entries kept from the previous sub-block with the odd entries of this
        // one. Both must have the same size, which holds because the degree changes only between a
        // closing and an opening sub-block.
        for (int i = 0; i < n; i += 2) {
            y[i] = tail[i] + h[i + 1];
            y[i + 1] = tail[i] - h[i + 1];
        }
        if (kind == 1)
            tail = h;
        // Stops at the requested count, so the padding of the last base block is not expected: 300
        // samples fill two base blocks, and 212 results are dropped.
        for (int t = 0; t < n && remaining > 0; ++t, --remaining) {
            double sum = 0;
            for (int k = 0; k < n; ++k)
                sum += y[k] * std::cos(M_PI * (2.0 * t + 1) * k / (2.0 * n));
            stream.expected.push_back(sum);
        }
    };
    writer.PutNBits(0, 1);
    int previous = -1;
    for (std::uint32_t u = 0; u < baseBlocks; ++u) {
        // Degrees 0 to 2 give sub-blocks of 256, 128 and 64, the last being the smallest the
        // weight bands can divide.
        const int e = int(random() % 3);
        writer.PutNBits(unsigned(e), 2);
        // The old run is closed with its own size, before any sub-block of the new degree is
        // written.
        if (e != previous && u > 0)
            subBlock(2, D - previous);
        for (int s = 0; s < 1 << e; ++s)
            subBlock(s == 0 && e != previous ? 0 : 1, D - e);
        previous = e;
    }
    // Closes the final run. At least one base block must have come before, so samples must not be
    // 0.
    subBlock(2, D - previous);
    writer.PutNBits(0, 1);
    Bytes planes(2 * values.size());
    KFASplitPlanes(planes.data(), values.data(), values.size(), 256);
    // The coefficients follow the header and both separators as coded symbols, two bytes for each
    // value.
    writer.PrepareToEncodeHuffmanCode(true);
    writer.EncodeSymbolBytes(planes.data(), unsigned(planes.size()));
    writer.Flush();
    stream.bytes = writer.written;
    return stream;
}

TEST_F(KFACodecTest, SynthesisFollowsADoublePrecisionVersion) {
    std::mt19937 random(13);
    const auto info = Info(KFA_TRANSFORM_LOSSY, KFA_ARCHITECTURE_STANDARD, 1, 16, 8);
    for (int trial = 0; trial < 20; ++trial) {
        // From 1 to 2000, never 0, because MakeRandomStream needs a run to close.
        const std::uint32_t samples = 1 + random() % 2000;
        const RandomStream stream = MakeRandomStream(random, samples);
        KFADecoder decoder;
        ASSERT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
        MemoryDecodeContext context(stream.bytes);
        const HKOSoundBlockHeader header = Header(samples, true);
        Samples out(samples);
        ASSERT_EQ(decoder.DecodeSoundData(&context, &header, out.data()), QOR_SUCCESS);
        ASSERT_EQ(stream.expected.size(), samples);
        for (std::uint32_t i = 0; i < samples; ++i) {
            // The decoder writes 16-bit samples, so sums beyond that range are compared at its
            // limits. One unit of tolerance covers rounding and single precision.
            const double expected = std::clamp(stream.expected[i], -32768.0, 32767.0);
            ASSERT_LE(std::fabs(out[i] - expected), 1.0) << "trial " << trial << " at " << i;
        }
    }
}

} // namespace
