/*
 * Checks the PCM routines for sample counts, conversion, gains, mixing, re-mixing and silence. The
 * first tests call the public functions with results worked by hand, some of them once per
 * processor path. The re-mix tests compare a changed mix with one made directly at the new
 * volumes, or with double-precision arithmetic. The last ones call the SSE2 and plain kernel
 * tables side by side on random buffers, where short lengths bring out the scalar remainder after
 * the vector loop.
 */
#include "codec/PcmSamples.h"

#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "support/SoundSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using kmwtest::PcmFormat;

using Samples = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;

// 100 output frames at 48000 need 45.9 source frames at 22050, rounded up to 46, while 100 source
// frames give 217.7 output frames, rounded down to 217. One frame from 44100 to 22050 would round
// down to 0 and is raised to 1. A count of 0 stays 0, and a zero rate on either side gives 0.
TEST(PcmSampleCount, RoundsUpForSourceAndDownForOutputNeverToZero) {
    struct Case {
        DWORD outputRate, sourceRate, count;
        int direction;
        DWORD expected;
    };
    const Case cases[] = {
        {44100, 22050, 100, PCM_SOURCE_FOR_OUTPUT, 50},
        {44100, 22050, 100, PCM_OUTPUT_FOR_SOURCE, 200},
        {48000, 22050, 100, PCM_SOURCE_FOR_OUTPUT, 46},
        {48000, 22050, 100, PCM_OUTPUT_FOR_SOURCE, 217},
        {22050, 44100, 1, PCM_OUTPUT_FOR_SOURCE, 1},
        {8000, 44100, 0, PCM_SOURCE_FOR_OUTPUT, 0},
        // The product of count and rate is wider than 32 bits.
        {48000, 44100, 4000000, PCM_SOURCE_FOR_OUTPUT, 3675000},
        {0, 44100, 100, PCM_SOURCE_FOR_OUTPUT, 0},
        {44100, 0, 100, PCM_OUTPUT_FOR_SOURCE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.outputRate) + " from " + std::to_string(c.sourceRate));
        const WAVEFORMATEX output = PcmFormat(c.outputRate, 2, 16),
                           source = PcmFormat(c.sourceRate, 2, 16);
        EXPECT_EQ(ConvertSampleCount(&output, &source, c.count, c.direction), c.expected);
    }
}

// The values of both lists are interleaved by channel. An 8-bit case leaves sourceFrames empty,
// and ConvertToBytes supplies its three source bytes instead.
struct ConversionCase {
    const char* name;
    WAVEFORMATEX output, source;
    Samples sourceFrames; // 16-bit stereo, or the bytes of 8-bit formats
    Samples expected;
};

// Expected frames worked by hand from the conversion's steps.
const ConversionCase kConversions[] = {
    // Linear steps between frames; a negative odd difference rounds its half step up.
    {"22050 to 44100",
     PcmFormat(44100, 2, 16),
     PcmFormat(22050, 2, 16),
     {0, 0, 100, -100, 51, -51, 51, -51},
     {0, 0, 50, -50, 100, -100, 76, -76, 51, -51, 51, -51, 51, -51, 51, -51}},
    {"44100 to 22050",
     PcmFormat(22050, 2, 16),
     PcmFormat(44100, 2, 16),
     {10, 1, 21, 2, -5, 3, -6, 4},
     {15, 1, -6, 3}},
    // Four frames a source frame; after the last full group the next frame repeats.
    {"11025 to 44100",
     PcmFormat(44100, 2, 16),
     PcmFormat(11025, 2, 16),
     {0, 8, 100, 8},
     {0, 8, 25, 8, 50, 8, 75, 8, 100, 8, 100, 8}},
    // 4 source frames for 8 output frames: positions step by half a frame.
    {"22050 to 48000",
     PcmFormat(48000, 2, 16),
     PcmFormat(22050, 2, 16),
     {0, 7, 1000, 7, -1000, 7, 3, 7},
     {0, 7, 500, 7, 1000, 7, 0, 7, -1000, 7, -499, 7, 3, 7, 3, 7}},
    {"8-bit mono to 16-bit stereo",
     PcmFormat(8000, 2, 16),
     PcmFormat(8000, 1, 8),
     {},
     {-32768, -32768, 0, 0, 32512, 32512}},
    {"16-bit stereo to 16-bit mono",
     PcmFormat(8000, 1, 16),
     PcmFormat(8000, 2, 16),
     {-3, 0, 1000, 3000, 32767, 32767},
     {-2, 2000, 32767}},
};

// Leaves eight bytes of 0xEE behind the output so that a write past the end shows. The 8-bit
// source bytes 0x00, 0x80 and 0xFF become (v - 128) * 256: -32768, 0 and 32512.
Bytes ConvertToBytes(const ConversionCase& c, DWORD frames) {
    Bytes output(frames * c.output.nBlockAlign + 8, 0xEE);
    const Bytes eightBit = {0x00, 0x80, 0xFF};
    const void* source = c.source.wBitsPerSample == 8 ? static_cast<const void*>(eightBit.data())
                                                      : c.sourceFrames.data();
    EXPECT_EQ(ConvertPcmSamples(&c.output, output.data(), &c.source, source, frames), QOR_SUCCESS);
    return output;
}

// Averages in the table round toward minus infinity: 10 and 21 give 15, -5 and -6 give -6.
// Interpolation does the same: halfway from -1000 to 3 is -498.5, which becomes -499.
TEST(PcmConversion, CasesWorkedByHandOnEveryPath) {
    kmwtest::ForEachProcessorWord([](int) {
        for (const ConversionCase& c : kConversions) {
            SCOPED_TRACE(c.name);
            // The count passed to the conversion is in output frames: the 44100 to 22050 case has
            // four expected values, so it asks for two frames although its source holds four.
            const DWORD frames = DWORD(c.expected.size() / c.output.nChannels);
            const Bytes output = ConvertToBytes(c, frames);
            Samples got(c.expected.size());
            std::memcpy(got.data(), output.data(), got.size() * 2);
            EXPECT_EQ(got, c.expected);
            EXPECT_EQ(output[frames * c.output.nBlockAlign], 0xEE) << "wrote past the end";
        }
    });
}

// The output is the sample's high byte plus 128, so 255 gives 128 and -1 gives 127. For mono the
// channels are averaged first, rounding down: 255 and -256 average to -1 and give 127, while 256
// and -1 average to 127, whose high byte is 0, and give 128.
TEST(PcmConversion, EightBitOutputsTakeTheHighByte) {
    const Samples stereo = {-32768, 32767, 255, -256, 256, -1};
    const WAVEFORMATEX source = PcmFormat(8000, 2, 16), mono = PcmFormat(8000, 1, 8),
                       both = PcmFormat(8000, 2, 8);
    Bytes output(6);
    ASSERT_EQ(ConvertPcmSamples(&both, output.data(), &source, stereo.data(), 3), QOR_SUCCESS);
    EXPECT_EQ(output, (Bytes{0, 255, 128, 127, 129, 127}));
    ASSERT_EQ(ConvertPcmSamples(&mono, output.data(), &source, stereo.data(), 3), QOR_SUCCESS);
    // Mono writes three bytes; the other three still hold the stereo result of the call before.
    EXPECT_EQ(Bytes(output.begin(), output.begin() + 3), (Bytes{127, 127, 128}));
}

// Each refused format is tried as the output and as the source of a conversion, then with mixing,
// silence and re-mixing. The destination starts with another byte than the source, so a call that
// wrote anything before refusing would show in the last check.
TEST(PcmRoutines, RefuseFormatsOtherThanEightOrSixteenBitsOneOrTwoChannels) {
    const WAVEFORMATEX good = PcmFormat(44100, 2, 16);
    const WAVEFORMATEX refused[] = {PcmFormat(44100, 2, 24), PcmFormat(44100, 3, 16),
                                    PcmFormat(44100, 0, 8)};
    const float volumes[2] = {1, 1};
    for (const WAVEFORMATEX& bad : refused) {
        SCOPED_TRACE(std::to_string(bad.nChannels) + " channels " +
                     std::to_string(bad.wBitsPerSample) + " bits");
        Bytes destination(64, 0x11);
        const Bytes source(64, 0x22);
        EXPECT_EQ(ConvertPcmSamples(&bad, destination.data(), &good, source.data(), 4),
                  QOR_INVALID_PARAMETER);
        EXPECT_EQ(ConvertPcmSamples(&good, destination.data(), &bad, source.data(), 4),
                  QOR_INVALID_PARAMETER);
        EXPECT_EQ(MixPcmSamples(&bad, destination.data(), source.data(), volumes, 4),
                  QOR_INVALID_PARAMETER);
        EXPECT_EQ(FillSilence(&bad, destination.data(), 4), QOR_INVALID_PARAMETER);
        EXPECT_EQ(RemixPcmSamples(&bad, destination.data(), source.data(), volumes, volumes, 4),
                  QOR_INVALID_PARAMETER);
        EXPECT_EQ(destination, Bytes(64, 0x11));
    }
}

// Both sides need a rate, as the ratio between them sets the step through the source. The refusal
// must come before anything is written.
TEST(PcmConversion, RefusesAZeroRate) {
    const WAVEFORMATEX good = PcmFormat(44100, 2, 16), zero = PcmFormat(0, 2, 16);
    Bytes destination(64, 0x11);
    const Bytes source(64, 0x22);
    EXPECT_EQ(ConvertPcmSamples(&zero, destination.data(), &good, source.data(), 4),
              QOR_INVALID_PARAMETER);
    EXPECT_EQ(ConvertPcmSamples(&good, destination.data(), &zero, source.data(), 4),
              QOR_INVALID_PARAMETER);
    EXPECT_EQ(destination, Bytes(64, 0x11));
}

// The count is in frames, not bytes: three frames of 8-bit stereo fill six bytes and four of
// 16-bit mono fill eight. The 0x33 bytes behind them must stay.
TEST(PcmRoutines, SilenceIsMidScaleForEightBitsAndZeroForSixteen) {
    const WAVEFORMATEX eight = PcmFormat(8000, 2, 8), sixteen = PcmFormat(8000, 1, 16);
    Bytes buffer(10, 0x33);
    ASSERT_EQ(FillSilence(&eight, buffer.data(), 3), QOR_SUCCESS);
    EXPECT_EQ(buffer, (Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x33, 0x33, 0x33, 0x33}));
    ASSERT_EQ(FillSilence(&sixteen, buffer.data(), 4), QOR_SUCCESS);
    EXPECT_EQ(buffer, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x33, 0x33}));
}

// Gains are 16.16 fixed point, with 0x10000 as unity. 0.7 is 11.2 sixteenths, rounded to 11, or
// 0xB000; 0.97 is 15.5 sixteenths, which rounds up to 16 and so to unity. Smaller volumes keep
// four bits of their own: 0.3 is 9.6 thirty-seconds and becomes 10, or 0x5000. The sign is kept,
// larger volumes stop at unity and tiny ones become 0.
TEST(PcmVolume, RoundsToFourSignificantBitsAndStopsAtUnity) {
    const std::pair<float, std::int32_t> cases[] = {
        {0.0f, 0},         {-0.0f, 0},       {1.0f, 0x10000},  {-1.0f, -0x10000},
        {0.7f, 0xB000},    {0.5f, 0x8000},   {0.97f, 0x10000}, {1.5f, 0x10000},
        {200.0f, 0x10000}, {-0.3f, -0x5000}, {1e-9f, 0},
    };
    for (const auto& [volume, gain] : cases) {
        SCOPED_TRACE(volume);
        EXPECT_EQ(PcmVolumeGain(volume), gain);
    }
}

// Negative zero must count as silence too. At unity 32000 + 1000 stops at 32767, while 10 + 5
// gives exactly 15 on every path, without the bits a scaled vector mix loses. Five stereo frames
// are ten samples: one register of eight and two left over.
TEST(PcmMix, ZeroVolumesLeaveTheDestinationAndUnityAddsWithSaturation) {
    kmwtest::ForEachProcessorWord([](int) {
        const WAVEFORMATEX format = PcmFormat(44100, 2, 16);
        const Samples source = {1000, -1000, 5, -5, 100, 100, 0, 0, 7, 7};
        const Samples start = {32000, -32000, 10, 10, -200, 300, 1, -1, 0, 0};
        Samples destination = start;
        const float silent[2] = {0.0f, -0.0f}, unity[2] = {1.0f, 1.0f};
        ASSERT_EQ(MixPcmSamples(&format, destination.data(), source.data(), silent, 5),
                  QOR_SUCCESS);
        EXPECT_EQ(destination, start);
        ASSERT_EQ(MixPcmSamples(&format, destination.data(), source.data(), unity, 5), QOR_SUCCESS);
        EXPECT_EQ(destination, (Samples{32767, -32768, 15, 5, -100, 400, 1, -1, 7, 7}));
    });
}

// 8-bit samples are mixed as distances from 128: the second source byte is -64, which scales to
// -44 and takes the destination from 128 to 84.
TEST(PcmMix, SevenTenthsMixesAsElevenSixteenths) {
    const WAVEFORMATEX format = PcmFormat(22050, 1, 8);
    const Bytes source = {128 + 64, 128 - 64, 255};
    Bytes destination = {128, 128, 250};
    const float volume[1] = {0.7f};
    ASSERT_EQ(MixPcmSamples(&format, destination.data(), source.data(), volume, 3), QOR_SUCCESS);
    // 64 * 11/16 = 44; 127 * 11/16 = 87.3, and 250 + 87 clamps to 255.
    EXPECT_EQ(destination, (Bytes{172, 84, 255}));
}

// The plain scaled mix multiplies by half the gain; the vector one takes the high half of
// the product with a quarter gain and loses the two bits below it.
TEST(PcmMix, ScaledSixteenBitMixesTakeTheMmxFormOnTheVectorPath) {
    // A source of 3 makes the loss visible: 3 times the quarter gain 0x4000 is 49152, whose high
    // half is 0, so the vector loop adds nothing and leaves 100. The ninth sample goes through the
    // scalar rest and gets the full 3.
    const WAVEFORMATEX mono = PcmFormat(44100, 1, 16);
    const Samples source(9, 3); // eight through the vector loop, one through the scalar rest
    const float unity[1] = {1.0f};
    for (const int word : {KMW_PROCESSOR_SSE, KMW_PROCESSOR_MMX}) {
        SCOPED_TRACE(word);
        kmwEnableProcessorType(word);
        Samples destination(9, 100);
        ASSERT_EQ(MixPcmSamples(&mono, destination.data(), source.data(), unity, 9), QOR_SUCCESS);
        Samples expected(9, word == KMW_PROCESSOR_MMX ? 100 : 103);
        expected[8] = 103;
        EXPECT_EQ(destination, expected);
    }
    // Detects the processor again, so that the forced path does not carry over into later tests.
    kmwEnableProcessorType(0);
}

// Re-mixing cancels the old contribution exactly where every product divides evenly:
// samples that are multiples of 1024 and gains of at least 2^-7, without saturation.
TEST(PcmRemix, MovesMixedSamplesToTheNewVolumesAndBackToSilence) {
    // In the first change the volumes move by -0.5 and +0.5, which four significant bits can hold.
    // In the last, 0.9375 to 0.0078125 is a move of 119/128, which needs seven bits, so no single
    // gain can express it. Mono formats use the first volume of each pair.
    struct Change {
        float oldVolumes[2], newVolumes[2];
    };
    const Change changes[] = {
        {{0.75f, 0.5f}, {0.25f, 1.0f}},           // representable: one mix with the differences
        {{1.0f, 1.0f}, {0.5f, 0.5f}},             // from the unity add
        {{0.9375f, 0.9375f}, {0.0078125f, 0.5f}}, // not representable: removed, then added
    };
    const WAVEFORMATEX formats[] = {PcmFormat(44100, 2, 16), PcmFormat(44100, 1, 16),
                                    PcmFormat(44100, 2, 8)};
    kmwtest::ForEachProcessorWord([&](int) {
        for (const WAVEFORMATEX& format : formats) {
            for (const Change& change : changes) {
                SCOPED_TRACE(std::to_string(format.nChannels) + "x" +
                             std::to_string(format.wBitsPerSample) + " from " +
                             std::to_string(change.oldVolumes[0]));
                Samples source16(32), start16(32);
                Bytes source8(32), start8(32);
                for (int i = 0; i < 32; ++i) {
                    // Multiples of 1024 from -8192 to 8192. At the smallest gain, 1/128, 1024
                    // gives exactly 8, and in the vector form too: 1024 times the quarter gain
                    // 0x80 has the high half 2, which doubled twice is 8. With starts between
                    // -1400 and 1400 the sums stay far from saturation.
                    source16[i] = std::int16_t(((i * 7) % 17 - 8) * 1024);
                    start16[i] = std::int16_t((i * 13) % 29 * 100 - 1400);
                    // Distances of -128 or 0 from the midpoint: 1/128 of -128 is exactly -1. Added
                    // to starts of 160 to 191, the full -128 still leaves at least 32, so nothing
                    // clamps.
                    source8[i] = i % 3 ? 0 : 128;
                    start8[i] = std::uint8_t(160 + i);
                }
                const bool eight = format.wBitsPerSample == 8;
                void* source = eight ? static_cast<void*>(source8.data()) : source16.data();
                const DWORD frames = 32 / format.nChannels;
                // Mixes into fresh copies of the start and returns both buffers. The one the
                // format does not use stays equal to its start, so whole pairs can be compared.
                auto mixed = [&](const float* volumes) {
                    Samples d16 = start16;
                    Bytes d8 = start8;
                    MixPcmSamples(&format, eight ? static_cast<void*>(d8.data()) : d16.data(),
                                  source, volumes, frames);
                    return std::make_pair(d16, d8);
                };
                // Mixed at the old volumes, then re-mixed in place. It must match a direct mix at
                // the new volumes, and then the plain start once it is re-mixed to silence.
                auto result = mixed(change.oldVolumes);
                void* destination =
                    eight ? static_cast<void*>(result.second.data()) : result.first.data();
                ASSERT_EQ(RemixPcmSamples(&format, destination, source, change.newVolumes,
                                          change.oldVolumes, frames),
                          QOR_SUCCESS);
                EXPECT_EQ(result, mixed(change.newVolumes));
                const float silent[2] = {0, 0};
                RemixPcmSamples(&format, destination, source, silent, change.newVolumes, frames);
                EXPECT_EQ(result, std::make_pair(start16, start8));
            }
        }
    });
}

// On samples whose products do not divide evenly, each re-mix moves the destination within
// one step of the exact move at double precision, and a fade through many volumes neither
// drifts from the exact mix at its last volume nor leaves a trace once back at its first.
TEST(PcmRemix, StaysWithinAStepOfTheExactMixThroughAFade) {
    // Starts and ends at 0.7, so the last state can be compared exactly with the first mix. On the
    // way it passes through unity and silence.
    const float fade[] = {0.7f, 0.3f, 0.9375f, 0.1f, 0.55f, 0.0078125f, 1.0f, 0.0f, 0.26f, 0.7f};
    const WAVEFORMATEX formats[] = {PcmFormat(44100, 2, 16), PcmFormat(44100, 1, 16),
                                    PcmFormat(44100, 2, 8), PcmFormat(44100, 1, 8)};
    // A fixed seed, with values drawn by remainder rather than through a distribution, gives the
    // same samples with every standard library.
    std::mt19937 random(146);
    for (const WAVEFORMATEX& format : formats) {
        SCOPED_TRACE(std::to_string(format.nChannels) + "x" +
                     std::to_string(format.wBitsPerSample));
        const bool eight = format.wBitsPerSample == 8;
        // An odd frame count leaves a remainder after the blocks of eight samples: 257 is 32
        // blocks and one sample in mono, 514 is 64 blocks and two in stereo.
        const DWORD frames = 257, samples = frames * format.nChannels;
        // Samples and a start that leave room, so that no mix saturates.
        Samples source16(samples), start16(samples);
        Bytes source8(samples), start8(samples);
        for (DWORD i = 0; i < samples; ++i) {
            // The largest sum is 16000 + 10000 = 26000, below 32767. The 8-bit values below reach
            // 60 either side of 128, so their sums stay between 8 and 248. Saturation would lose
            // part of a contribution, and a later re-mix could not take it back out.
            source16[i] = std::int16_t(int(random() % 32001) - 16000);
            start16[i] = std::int16_t(int(random() % 20001) - 10000);
            source8[i] = std::uint8_t(68 + random() % 121);
            start8[i] = std::uint8_t(68 + random() % 121);
        }
        void* source = eight ? static_cast<void*>(source8.data()) : source16.data();
        const auto value = [&](const void* buffer, DWORD i) {
            return eight ? double(static_cast<const std::uint8_t*>(buffer)[i])
                         : double(static_cast<const std::int16_t*>(buffer)[i]);
        };
        // The signed distance from silence, which is what a gain scales; 8-bit silence is 128.
        const auto sample = [&](DWORD i) { return value(source, i) - (eight ? 128 : 0); };
        // Takes the rounded gain rather than the volume asked for: a volume of 0.7 counts as
        // 0.6875 here, so the rounding of volumes is not mistaken for an error of the re-mix.
        const auto gain = [](float volume) { return PcmVolumeGain(volume) / 65536.0; };
        Samples d16 = start16;
        Bytes d8 = start8;
        void* destination = eight ? static_cast<void*>(d8.data()) : d16.data();
        // The second channel runs at half the volume of the first, so in stereo a mix-up of the
        // two gains would show.
        const float first[2] = {fade[0], fade[0] / 2};
        ASSERT_EQ(MixPcmSamples(&format, destination, source, first, frames), QOR_SUCCESS);
        const Samples mixed16 = d16;
        const Bytes mixed8 = d8;
        double worst = 0;
        for (std::size_t k = 1; k < std::size(fade); ++k) {
            const float before[2] = {fade[k - 1], fade[k - 1] / 2};
            const float after[2] = {fade[k], fade[k] / 2};
            // A copy from before the step, as the re-mix changes the destination in place and the
            // move is measured against it.
            const Samples previous16 = d16;
            const Bytes previous8 = d8;
            const void* previous =
                eight ? static_cast<const void*>(previous8.data()) : previous16.data();
            ASSERT_EQ(RemixPcmSamples(&format, destination, source, after, before, frames),
                      QOR_SUCCESS);
            for (DWORD i = 0; i < samples; ++i) {
                const unsigned c = i % format.nChannels;
                // The exact change this step should make: the sample times the difference of its
                // channel's two gains. From 0.7 to 0.3 the gain goes from 0.6875 to 0.3125, so a
                // sample of 1000 moves by -375.
                const double move = sample(i) * (gain(after[c]) - gain(before[c]));
                worst =
                    std::max(worst, std::fabs(value(destination, i) - value(previous, i) - move));
                // The fade so far adds up to its first and latest volumes only.
                const double mixed =
                    value(eight ? static_cast<const void*>(mixed8.data()) : mixed16.data(), i);
                // Measured from the first mix, not from the step before. If rounding errors added
                // up over the nine re-mixes, they could pass the limit of 1 here even with each
                // single step inside it.
                ASSERT_LE(std::fabs(value(destination, i) -
                                    (mixed + sample(i) * (gain(after[c]) - gain(first[c])))),
                          1.0)
                    << "sample " << i << " at step " << k;
            }
        }
        EXPECT_LE(worst, 1.0);
        EXPECT_GT(worst, 0.0); // the products did not all divide evenly
        // The fade ends at its first volume: exactly the first mix again.
        EXPECT_EQ(d16, mixed16);
        EXPECT_EQ(d8, mixed8);
    }
}

// 0.7 and 0.69 both round to 11/16, and 0.5 and 0.51 both to 8/16, so there is no difference to
// mix. The loud source of 30000 would make even a small change of gain visible.
TEST(PcmRemix, SameRoundedVolumesChangeNothing) {
    const WAVEFORMATEX format = PcmFormat(44100, 2, 16);
    const Samples source = {30000, 30000};
    Samples destination = {1, 2};
    const float before[2] = {0.7f, 0.5f}, after[2] = {0.69f, 0.51f};
    ASSERT_EQ(RemixPcmSamples(&format, destination.data(), source.data(), after, before, 1),
              QOR_SUCCESS);
    EXPECT_EQ(destination, (Samples{1, 2}));
}

// The vector kernels against the plain ones (or, for the scaled mixes, against the
// MMX arithmetic they stand in for) on random buffers of every length around the vector width.
class PcmKernelTwins : public ::testing::Test {
protected:
    // About one value in four lies within 2 of a multiple of 10000 up to 30000 either way, so that
    // large sums which saturate and values close to zero both turn up often. The rest cover the
    // full 16-bit range. A length of 0 gives an empty buffer.
    Samples Random(std::size_t n) {
        Samples samples(n);
        std::uniform_int_distribution<int> any(-32768, 32767), small(-3, 3);
        for (auto& s : samples)
            s = std::int16_t(random_() % 4 == 0 ? small(random_) * 10000 + any(random_) % 3
                                                : any(random_));
        return samples;
    }
    // Covers both signs, a small volume and unity. 0.97 reaches unity by rounding.
    std::int32_t RandomGain() {
        const float volumes[] = {-1.0f, -0.3f, 0.0625f, 0.7f, 0.97f, 1.0f};
        return PcmVolumeGain(volumes[random_() % 6]);
    }
    // googletest makes a new fixture for each test, so each one draws from the start of the same
    // sequence, whatever ran before it.
    std::mt19937 random_{20260514};
};

// Models one lane of the vector mix: the high half of the product with a quarter gain, doubled
// twice to make up for the quarter. At gain 0xB000 a source of 1000 gives 171 and then 684, where
// the exact product is 687.5. The shift rounds down, so at unity -3 adds -4 while 3 adds 0. The
// quarter gain is at most 0x4000 in size and so fits 16 bits.
std::int16_t MmxScaledAdd(std::int16_t destination, std::int16_t source, std::int32_t gain) {
    const auto saturate = [](int v) { return std::clamp(v, -32768, 32767); };
    const int high = (source * std::int16_t(gain >> 2)) >> 16;
    // Each doubling saturates by itself, as the 16-bit lanes do: -32768 at gain -0x10000 gives
    // 8192, 16384 and then 32767, not 32768.
    return std::int16_t(saturate(destination + saturate(saturate(high * 2) * 2)));
}

// The same samples are mixed once as mono, with frames * 2 as the count, and once as stereo.
// Lengths from 0 to 78 samples cover empty buffers, buffers shorter than a register and the
// possible remainders.
TEST_F(PcmKernelTwins, ScaledMixesMatchTheMmxArithmetic) {
    for (DWORD frames = 0; frames < 40; ++frames) {
        SCOPED_TRACE(frames);
        const Samples source = Random(frames * 2), start = Random(frames * 2);
        const std::int32_t left = RandomGain(), right = RandomGain();
        Samples mono = start, stereo = start, expectedMono = start, expectedStereo = start;
        kPcmKernelsSSE2.mixMono16(mono.data(), source.data(), frames * 2, left);
        kPcmKernelsSSE2.mixStereo16(stereo.data(), source.data(), frames, left, right);
        // Whole registers of eight samples only: 5 stereo frames are 10 samples, of which 8 take
        // the vector form and 2 the plain one.
        const DWORD vectorSamples = frames * 2 / 8 * 8;
        for (DWORD i = 0; i < vectorSamples; ++i) {
            expectedMono[i] = MmxScaledAdd(start[i], source[i], left);
            expectedStereo[i] = MmxScaledAdd(start[i], source[i], i % 2 ? right : left);
        }
        // The remainder must match the plain kernel, which keeps the low bits that the vector form
        // drops. The split falls on a multiple of eight samples, so the stereo remainder still
        // begins with a left sample; with 5 frames it is 5 - 4 = 1 frame.
        kPcmKernelsPlain.mixMono16(expectedMono.data() + vectorSamples,
                                   source.data() + vectorSamples, frames * 2 - vectorSamples, left);
        kPcmKernelsPlain.mixStereo16(expectedStereo.data() + vectorSamples,
                                     source.data() + vectorSamples, frames - vectorSamples / 2,
                                     left, right);
        EXPECT_EQ(mono, expectedMono);
        EXPECT_EQ(stereo, expectedStereo);
    }
}

// Unlike the scaled mixes, these kernels must give the same bits in both tables, so the plain
// output serves as the expectation for the whole buffer, remainder included.
TEST_F(PcmKernelTwins, SaturatedAddRateAndFormatKernelsMatchThePlainOnes) {
    for (DWORD frames = 0; frames < 40; ++frames) {
        SCOPED_TRACE(frames);
        const Samples start = Random(frames * 2);
        Samples vector = start, plain = start;
        const Samples added = Random(frames * 2);
        kPcmKernelsSSE2.addSaturated16(vector.data(), added.data(), frames * 2);
        kPcmKernelsPlain.addSaturated16(plain.data(), added.data(), frames * 2);
        EXPECT_EQ(vector, plain);
        for (unsigned shift = 1; shift <= 3; ++shift) {
            SCOPED_TRACE(shift);
            // Holds frames << shift source frames, as the downsampling by 2, 4 or 8 needs, and one
            // frame more. With 5 frames and a shift of 3 that is 41 frames, or 82 samples.
            const Samples many = Random((std::size_t(frames) << shift) * 2 + 2);
            Samples down(frames * 2), downPlain(frames * 2), up(frames * 2), upPlain(frames * 2);
            kPcmKernelsSSE2.downsample(down.data(), many.data(), frames, shift);
            kPcmKernelsPlain.downsample(downPlain.data(), many.data(), frames, shift);
            EXPECT_EQ(down, downPlain);
            kPcmKernelsSSE2.upsample(up.data(), many.data(), frames, shift);
            kPcmKernelsPlain.upsample(upPlain.data(), many.data(), frames, shift);
            EXPECT_EQ(up, upPlain);
        }
        for (const auto& [channels, bits] : {std::pair{1u, 8u}, {2u, 8u}, {1u, 16u}, {2u, 16u}}) {
            SCOPED_TRACE(std::to_string(channels) + "x" + std::to_string(bits));
            // Large enough for the widest format, 16-bit stereo; the narrower ones use just the
            // front of the same memory.
            const Samples pcm = Random(frames * 2);
            Samples vectorOut(frames * 2), plainOut(frames * 2);
            kPcmKernelsSSE2.expand(vectorOut.data(), pcm.data(), frames, channels, bits);
            kPcmKernelsPlain.expand(plainOut.data(), pcm.data(), frames, channels, bits);
            EXPECT_EQ(vectorOut, plainOut);
            // Filled with 7 beforehand, so that whatever a narrower format leaves unwritten is
            // compared as well: a kernel that stored a full register past its end would differ.
            Samples vectorStore(frames * 2, 7), plainStore(frames * 2, 7);
            kPcmKernelsSSE2.store(vectorStore.data(), pcm.data(), frames, channels, bits);
            kPcmKernelsPlain.store(plainStore.data(), pcm.data(), frames, channels, bits);
            EXPECT_EQ(vectorStore, plainStore);
        }
        // Steps below, just above and well above one source frame: for 9 output frames there are
        // 4, 10 and 21 source frames.
        for (const DWORD sourceFrames : {frames / 3 + 1, frames + 1, frames * 2 + 3}) {
            // One frame more than the step is worked out from, so that the last position still has
            // a right-hand neighbour to interpolate toward.
            const Samples source = Random((sourceFrames + 1) * 2);
            Samples vectorOut(frames * 2), plainOut(frames * 2);
            // The distance between output frames in 16.16 fixed point, rounded down: 4 source
            // frames over 9 give 29127, or about 0.44. With no frames the step is set to 0 to
            // avoid dividing by zero.
            const std::uint64_t step = frames ? (std::uint64_t(sourceFrames) << 16) / frames : 0;
            kPcmKernelsSSE2.interpolate(vectorOut.data(), source.data(), frames, step);
            kPcmKernelsPlain.interpolate(plainOut.data(), source.data(), frames, step);
            EXPECT_EQ(vectorOut, plainOut);
        }
    }
}

} // namespace
