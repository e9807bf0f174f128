/*
 * Plays sources of several formats through a mixing server that writes to a stream in memory, then
 * compares that stream sample by sample with what was handed in. The fixture opens the server on
 * its own stream; a test starts a RecordSource, moves the play position on with Run and examines
 * the bytes that Run returns. Two buffers are mixed ahead of the position, so a pause, a volume
 * change or a reset has to correct samples already mixed, and the small tolerances in the checks
 * allow for the rounding this costs. Control calls on a source therefore come between two runs,
 * where the position is known.
 */
#include "codec/EWaveMixingServer.h"

#include "MixingTestSupport.h"
#include "codec/PcmSamples.h"
#include "host/msacm.h"
#include "support/SoundSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using kmwtest::PcmFormat;
using mixtest::Advance;
using mixtest::AsSamples;
using mixtest::Bytes;
using mixtest::RecordSource;

constexpr DWORD kRate = 44100;
// 500 ms are 22050 samples, rounded up to 6 * 4096 = 24576. This is the length of one of the two
// buffers, so 2 * kN is what the server holds mixed ahead.
constexpr DWORD kN = 24576; // 500 ms at 44100 Hz
const WAVEFORMATEX kStereo16 = PcmFormat(kRate, 2, 16);

// Success gives an empty string, so a call that wrongly succeeds fails the comparison with the
// message expected of it.
std::string MessageOf(QORRESULT result) {
    return result == QOR_SUCCESS ? std::string() : GetErrorMessage(result);
}

// A memory-mode server on a stream of the test's own, 44100 Hz 16-bit stereo.
class MemoryServer : public ::testing::Test {
protected:
    void SetUp() override { Reopen(); }
    // Closing writes both buffers out; the stream starts empty all the same.
    void Reopen() {
        // A failed assertion here leaves only this function. Out of SetUp it also keeps the test
        // body from running, but a test that calls Reopen itself goes on.
        ASSERT_EQ(QOR_SUCCESS, server_.OpenOnStream(&stream_, 500, 33, kRate, 2, 16));
        stream_.Delete();
    }
    void TearDown() override { server_.Close(); }

    // Moves the play position on by the given samples in passes of step samples. The tests join
    // the results of successive calls, so the step changes how often the server is called and not
    // what is heard.
    Bytes Run(DWORD samples, DWORD step = 1000) { return Advance(server_, stream_, samples, step); }

    // Declared before the server, which is given its address, so that it is destroyed after the
    // server.
    EStreamBuffer stream_;
    EWaveMixingServer server_;
};

// Distinct non-zero frames, so that a gap or a repeat shows.
Bytes Ramp(DWORD frames) {
    Bytes bytes(frames * 4);
    // Values run from 100 to 30099 and begin again after 30000 samples, that is 15000 frames. They
    // stay above the limit of 3 in Silent and within 16 bits.
    for (DWORD i = 0; i < frames * 2; ++i) {
        const auto value = std::int16_t(100 + i % 30000);
        std::memcpy(&bytes[i * 2], &value, 2);
    }
    return bytes;
}

// Taking samples out at a volume leaves what the fixed-point products round away: at most
// 3 in either direction on the vector paths.
bool Silent(std::int16_t sample) {
    return sample >= -3 && sample <= 3;
}

// Drops a frame when both its channels are silent and keeps it whole otherwise, so left and right
// stay paired: of (0, 0), (2, -3) and (0, 100) the last alone is kept. What is left can be
// compared with the original across a pause.
std::vector<std::int16_t> WithoutSilence(const std::vector<std::int16_t>& samples) {
    std::vector<std::int16_t> kept;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        if (!Silent(samples[i]) || !Silent(samples[i + 1])) {
            kept.push_back(samples[i]);
            kept.push_back(samples[i + 1]);
        }
    }
    return kept;
}

// Each call has one unfit argument, 3 or 0 channels or 24 bits, so the message tells which check
// refused it.
TEST(MixingServerOpenTest, RefusesFormatsItCannotMixWhateverTheBackEnd) {
    EStreamBuffer stream;
    EWaveMixingServer server;
    const std::string channels = "無効なチャネル数を指定しています。";
    const std::string bits = "無効なビット分解能を指定しています。";
    EXPECT_EQ(channels, MessageOf(server.OpenOnStream(&stream, 500, 33, kRate, 3, 16)));
    EXPECT_EQ(bits, MessageOf(server.OpenOnStream(&stream, 500, 33, kRate, 2, 24)));
    EXPECT_EQ(channels, MessageOf(server.OpenMemoryStream(500, 33, kRate, 3, 16)));
    EXPECT_EQ(bits, MessageOf(server.OpenWaveOutDevice(500, 33, kRate, 2, 24)));
    EXPECT_EQ(channels, MessageOf(server.OpenDirectSound(200, 33, kRate, 0, 16)));
    // None of the refused opens may leave a format behind.
    EXPECT_EQ(nullptr, server.GetFormat());
}

TEST(MixingServerOpenTest, BufferLengthIsRoundedUpTo4096Samples) {
    EStreamBuffer stream;
    EWaveMixingServer server;
    ASSERT_EQ(QOR_SUCCESS, server.OpenOnStream(&stream, 500, 33, kRate, 2, 16));
    EXPECT_EQ(24576u, server.GetBufferLength());
    // A second open without a Close between replaces the first: 200 ms are 8820 samples, which
    // round up to 3 * 4096 = 12288.
    ASSERT_EQ(QOR_SUCCESS, server.OpenOnStream(&stream, 200, 33, kRate, 2, 16));
    EXPECT_EQ(12288u, server.GetBufferLength());
    EXPECT_EQ("EWaveMixingServer", std::string(server.GetClassName()));
    EXPECT_TRUE(server.IsKindOf("EWaveOutDevice"));
}

// Each source alone, then all at once: the mix is the sum of what each gave alone, and a
// source already in the mixer's format comes out unchanged.
TEST_F(MemoryServer, TheMixIsTheSumOfEachSourceAlone) {
    // Sources take these in turn by index modulo the count of formats. The first has to stay the
    // mixer's own format, as source 0 is compared with its input unchanged.
    const WAVEFORMATEX formats[] = {kStereo16,
                                    PcmFormat(22050, 1, 8),
                                    PcmFormat(11025, 2, 8),
                                    PcmFormat(48000, 1, 16),
                                    mixtest::MuLawFormat(8000, 2),
                                    PcmFormat(32000, 2, 16),
                                    PcmFormat(kRate, 1, 8)};
    // The seed is fixed, so each run of the test gets the same noise.
    std::mt19937 random(7);
    for (const int count : {1, 8, 32}) {
        SCOPED_TRACE(count);
        std::vector<Bytes> datas;
        for (int i = 0; i < count; ++i) {
            const WAVEFORMATEX& format = formats[i % std::size(formats)];
            // Lengths run from 300 ms up to less than 700 ms, so the sources end at different
            // places. Source 1 gets 337 ms, 22050 * 337 / 1000 = 7430 frames; source 11 gets 307
            // ms, since 407 % 400 = 7.
            const DWORD frames = format.nSamplesPerSec * (300 + 37 * i % 400) / 1000;
            datas.push_back(mixtest::QuietNoise(format, frames, random));
        }
        // That is 73728 frames, about 1.67 s, so even the longest source ends within the run.
        const DWORD total = 3 * kN; // the stream takes whole buffers
        // The sums are kept in 32 bits, where 32 sources of 16 bits cannot overflow. They match
        // the 16-bit mix only while the true sum fits 16 bits too, so the noise has to be quiet.
        std::vector<std::int32_t> expected(total * 2, 0);
        for (int i = 0; i < count; ++i) {
            // Each source alone begins at position 0 of an empty stream, so its sample k lines up
            // with sample k of the mix.
            Reopen();
            RecordSource alone(server_, formats[i % std::size(formats)], datas[i], 8192);
            ASSERT_EQ(QOR_SUCCESS, alone.Start());
            const auto samples = AsSamples(Run(total));
            EXPECT_TRUE(alone.AllReported());
            for (std::size_t k = 0; k < expected.size(); ++k)
                expected[k] += samples[k];
            if (i == 0) {
                const auto original = AsSamples(datas[0]);
                ASSERT_LE(original.size(), samples.size());
                for (std::size_t k = 0; k < original.size(); ++k)
                    ASSERT_EQ(original[k], samples[k]) << k;
            }
        }
        Reopen();
        std::vector<std::unique_ptr<RecordSource>> sources;
        // There is no Run between these starts. The position stands still and the sources all
        // begin at the same sample, without which the sums would not line up.
        for (int i = 0; i < count; ++i) {
            // The server is handed the address of a source, so each is held by pointer and stays
            // where it is while the vector grows.
            sources.push_back(std::make_unique<RecordSource>(
                server_, formats[i % std::size(formats)], datas[i], 8192));
            ASSERT_EQ(QOR_SUCCESS, sources.back()->Start());
        }
        const auto mixed = AsSamples(Run(total));
        // The comparison below reads as many samples of the mix as expected holds, so a shorter
        // mix has to stop the test here.
        ASSERT_GE(mixed.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), mixed.begin()));
        for (auto& source : sources)
            EXPECT_TRUE(source->AllReported());
    }
}

// Compressed records go through ACM in pieces; all of the sound plays, its end included.
TEST_F(MemoryServer, ACompressedSourcePlaysEveryDecodedSample) {
    WAVEFORMATEX format = mixtest::MuLawFormat(kRate, 1);
    // The length is no multiple of the 7001 bytes of a record: four records take 28004 bytes and a
    // last one of 1997 is left, so the short end is tested too.
    Bytes data(30001);
    // The codes run from 0x80 to 0xFE and leave out 0xFF, which mu-law decodes to zero.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(0x80 + i % 0x7F); // no code of silence
    WAVEFORMATEX pcm = PcmFormat(kRate, 1, 16);
    // The reference is made by decoding the whole input in a single conversion. It keeps the rate
    // and the one channel, so nothing but the decoding shapes it.
    HACMSTREAM stream = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, acmStreamOpen(&stream, nullptr, &format, &pcm, nullptr, 0, 0,
                                              ACM_STREAMOPENF_NONREALTIME));
    std::vector<std::int16_t> decoded(data.size());
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = data.data();
    header.cbSrcLength = DWORD(data.size());
    header.pbDst = reinterpret_cast<LPBYTE>(decoded.data());
    // Each mu-law byte becomes one 16-bit sample, so 30001 bytes need room for 60002.
    header.cbDstLength = DWORD(decoded.size() * 2);
    acmStreamPrepareHeader(stream, &header, 0);
    ASSERT_EQ(MMSYSERR_NOERROR, acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_END));
    acmStreamUnprepareHeader(stream, &header, 0);
    acmStreamClose(stream, 0);
    RecordSource source(server_, format, data, 7001);
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    const auto out = AsSamples(Run(3 * kN));
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        // The mono sample appears in both channels of the stereo output, at 2i and 2i + 1.
        ASSERT_EQ(decoded[i], out[i * 2]) << i;
        ASSERT_EQ(decoded[i], out[i * 2 + 1]) << i;
    }
    // The frame after the last decoded one must be silent: nothing is played past the end of the
    // data.
    EXPECT_EQ(0, out[decoded.size() * 2]);
    EXPECT_TRUE(source.AllReported());
}

// Averaging pairs of frames, a record that ends on a lone frame gives nothing for it rather
// than reading the frame after the record.
TEST_F(MemoryServer, AShortRestIsNeverReadPast) {
    // At twice the mixer's rate two frames make one. A single frame gives no output at all, and
    // 101 frames give 50 with one left over.
    for (const DWORD frames : {1u, 101u}) {
        SCOPED_TRACE(frames);
        const Bytes data = Ramp(frames);
        RecordSource source(server_, PcmFormat(2 * kRate, 2, 16), data);
        ASSERT_EQ(QOR_SUCCESS, source.Start());
        const auto out = AsSamples(Run(2 * kN));
        // With one frame there is no pair to average, so there is no sound to look for; the record
        // must still be reported.
        if (frames > 1)
            EXPECT_NE(0, out[0]);
        EXPECT_TRUE(source.AllReported());
    }
}

TEST_F(MemoryServer, PauseAndRestartPlayOnWithoutGapOrRepeat) {
    // These are 54152 frames, more than both buffers hold, so the source is still being read when
    // it is paused. Records of 30000 bytes carry 7500 frames each.
    const Bytes data = Ramp(2 * kN + 5000);
    RecordSource source(server_, kStereo16, data, 30000);
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    Bytes out = Run(5000);
    ASSERT_EQ(QOR_SUCCESS, server_.PauseSource(&source));
    EXPECT_EQ(1, source.GetPausedFlag());
    const ULONGLONG paused = server_.GetPosition(&source);
    EXPECT_EQ(5000u, paused);
    // The first wait ends at 12000 samples, within the first buffer. The second ends at 42000 and
    // so crosses the flip at 24576, where a paused source must not be mixed into the next buffer
    // either.
    for (const DWORD wait : {7000u, 30000u}) {
        const Bytes more = Run(wait, 700);
        out.insert(out.end(), more.begin(), more.end());
        EXPECT_EQ(paused, server_.GetPosition(&source));
    }
    ASSERT_EQ(QOR_SUCCESS, server_.RestartSource(&source));
    const Bytes rest = Run(4 * kN);
    out.insert(out.end(), rest.begin(), rest.end());
    // Removing the silent frames closes the hole the pause made, and what is left must be the
    // original in order.
    const auto kept = WithoutSilence(AsSamples(out));
    const auto original = AsSamples(data);
    // The samples are compared before the lengths, so that a gap or a repeat is reported at the
    // sample where it begins.
    for (std::size_t k = 0; k < std::min(original.size(), kept.size()); ++k)
        ASSERT_NEAR(original[k], kept[k], 3) << k;
    ASSERT_EQ(original.size(), kept.size());
    EXPECT_TRUE(source.AllReported());
}

// Samples mixed before the change keep their volume; those already mixed ahead of the play
// position are re-mixed, and later ones are mixed at the new volume.
TEST_F(MemoryServer, AVolumeChangeTakesEffectAtThePlayPosition) {
    std::mt19937 random(3);
    // Three buffers of 4-byte frames: two are mixed ahead at the start, and the third is mixed
    // after the volume has changed.
    Bytes data(3 * kN * 4);
    for (auto& byte : data)
        byte = std::uint8_t(random());
    RecordSource source(server_, kStereo16, data);
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    Bytes out = Run(3000);
    const float factors[2] = {0.5f, 0.25f};
    ASSERT_EQ(QOR_SUCCESS, server_.SetSourceVolume(&source, factors));
    const Bytes rest = Run(4 * kN);
    out.insert(out.end(), rest.begin(), rest.end());
    const auto samples = AsSamples(out);
    const auto original = AsSamples(data);
    // Mixing the original into zeros at the new factors gives the samples a source would have if
    // it were mixed once at that volume.
    std::vector<std::int16_t> quieter(original.size(), 0);
    MixPcmSamples(&kStereo16, quieter.data(), original.data(), factors, 3 * kN);
    // Frames below 3000 were played before the change and must be untouched. Those up to 49151
    // were taken out and mixed again, which costs some rounding. Those from 49152 on were mixed
    // once and must match exactly.
    for (DWORD i = 0; i < 3 * kN * 2; ++i) {
        const DWORD frame = i / 2;
        if (frame < 3000)
            ASSERT_EQ(original[i], samples[i]) << frame;
        else if (frame < 2 * kN) // both buffers were mixed ahead at the start
            ASSERT_NEAR(quieter[i], samples[i], 4) << frame;
        else
            ASSERT_EQ(quieter[i], samples[i]) << frame;
    }
}

TEST_F(MemoryServer, AResetReportsEveryRecordAndFreesThem) {
    RecordSource source(server_, kStereo16, Ramp(3 * kN), 4 * 5000);
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    // One more record is queued by hand, so the reset finds a record waiting besides those the
    // source supplies when asked.
    WAVEHDR* queued = source.PrepareNext();
    ASSERT_EQ(QOR_SUCCESS, server_.AddSource(&source, queued, 0));
    Run(6000);
    EXPECT_GT(server_.GetPosition(&source), 0u);
    ASSERT_EQ(QOR_SUCCESS, server_.ResetSource(&source));
    EXPECT_EQ(source.prepared.size(), source.reported.size());
    // Both lists are sorted because the order of the reports does not matter. Equal lists then
    // mean that each record was reported exactly once.
    std::vector<WAVEHDR*> prepared = source.prepared, reported = source.reported;
    std::sort(prepared.begin(), prepared.end());
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(prepared, reported);
    // The reset has already released this record, so its handle is refused as one the server does
    // not know.
    EXPECT_EQ("不正な音声バッファハンドルです。", MessageOf(server_.UnprepareBuffer(queued)));
    EXPECT_EQ(0u, server_.GetPosition(&source));
    // The reset took the source's samples out: what follows is silence.
    const auto after = AsSamples(Run(3 * kN));
    // The stream takes whole buffers, so this output still begins with the 6000 frames played
    // before the reset. The search starts behind them, at sample 2 * 6000.
    const auto loud = std::find_if(after.begin() + 2 * 6000, after.end(),
                                   [](std::int16_t s) { return !Silent(s); });
    // Comparing offsets instead of iterators makes a failure print where the first loud sample
    // lies.
    EXPECT_EQ(after.end() - after.begin(), loud - after.begin());
}

// The first record is still being read (both buffers hold 2N of it) when the second comes.
TEST_F(MemoryServer, ASecondRecordPlaysRightAfterTheFirst) {
    // The first record takes 54152 frames and the second the remaining 10000. With 49152 mixed
    // ahead, 5000 frames of the first are still unread.
    const Bytes data = Ramp(2 * kN + 15000);
    RecordSource source(server_, kStereo16, data, 4 * (2 * kN + 5000));
    // The source must not supply the second record itself, as the test hands it over through
    // AddSource.
    source.suppliesNext = false;
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    ASSERT_EQ(QOR_SUCCESS, server_.AddSource(&source, source.PrepareNext(), 0));
    const auto out = AsSamples(Run(4 * kN));
    const auto original = AsSamples(data);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), out.begin()));
    EXPECT_TRUE(source.AllReported());
}

// Records are retired as the buffer ahead is filled, which begins with the first flip.
TEST_F(MemoryServer, RecordsAreReportedThePassAfterTheirEndIsReached) {
    // Brings the position to the first flip, so that the source starts where the filling of the
    // buffer ahead already retires records.
    Run(kN);
    RecordSource source(server_, kStereo16, Ramp(10000));
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    Run(9000);
    EXPECT_TRUE(source.reported.empty());
    // The position now stands exactly at the record's end, 9000 + 1000 = 10000.
    Run(1000);
    EXPECT_TRUE(source.reported.empty()); // marked on this pass
    // Any further pass is enough to report the marked record, even one of 8 samples.
    Run(8);
    EXPECT_EQ(1u, source.reported.size());
}

TEST_F(MemoryServer, SourceFacingErrors) {
    RecordSource source(server_, kStereo16, Ramp(100));
    EXPECT_EQ("無効な音声バッファハンドルが指定されています。",
              MessageOf(server_.AddSource(&source, nullptr, 0)));
    EXPECT_EQ(nullptr, server_.PrepareBuffer(&source, nullptr, 16));
    EXPECT_EQ("不正な音声バッファハンドルです。", MessageOf(server_.UnprepareBuffer(nullptr)));
    RecordSource formatless(server_, kStereo16, Ramp(100));
    formatless.SetFormat(nullptr);
    EXPECT_EQ("無効な音声ストリームバッファを指定します。",
              MessageOf(server_.AddSource(&formatless, formatless.PrepareNext(), 0)));
    // A format tag for which no ACM stream can be opened. The record itself is well formed, so the
    // failure comes from the decoder.
    RecordSource unknown(server_, {0x55, 2, kRate, 16000, 1, 0, 0}, Bytes(100));
    EXPECT_EQ("ACM ストリームを開けませんでした。",
              MessageOf(server_.AddSource(&unknown, unknown.PrepareNext(), 0)));
    // From here on the server is closed, and the source that has a format gets the message for a
    // device that is not open.
    server_.Close();
    EXPECT_EQ("音声出力デバイスが開かれていません。",
              MessageOf(server_.AddSource(&source, source.PrepareNext(), 0)));
    const float factors[2] = {0.5f, 0.5f};
    EXPECT_EQ("音声出力デバイスが開かれていません。",
              MessageOf(server_.SetSourceVolume(&source, factors)));
}

// A source that plays again keeps its channel and plays from its start; a new format drops it.
TEST_F(MemoryServer, AChannelServesItsSourceAgain) {
    // These are 29576 frames, so a run of 2 * kN plays them to the end.
    const Bytes data = Ramp(kN + 5000);
    RecordSource source(server_, kStereo16, data);
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    Run(2 * kN);
    ASSERT_TRUE(source.AllReported());
    EWaveMixingChannel* first = source.GetMixingChannel();
    ASSERT_NE(nullptr, first);
    // Takes the source back to its first sample; without it the next Start would have nothing left
    // to hand over.
    source.Rewind();
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    EXPECT_EQ(first, source.GetMixingChannel());
    const auto out = AsSamples(Run(2 * kN));
    const auto original = AsSamples(data);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), out.begin()));
    EXPECT_TRUE(source.AllReported());
    // Reset while paused, the channel held the unplayed samples; a new play starts afresh.
    source.Rewind();
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    Run(1000);
    ASSERT_EQ(QOR_SUCCESS, server_.PauseSource(&source));
    ASSERT_EQ(QOR_SUCCESS, server_.ResetSource(&source));
    ASSERT_EQ(QOR_SUCCESS, server_.RestartSource(&source)); // clears the paused flag
    source.Rewind();
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    EXPECT_EQ(first, source.GetMixingChannel());
    // The runs before the last play came to whole buffers, so this output begins with the 1000
    // frames heard before the reset, and the new play follows at sample 2 * 1000. It lies over
    // rounding left by the samples taken out, hence the limit of 3.
    const auto fresh = AsSamples(Run(3 * kN));
    // Over what the reset left of the old samples.
    EXPECT_TRUE(std::equal(original.begin(), original.end(), fresh.begin() + 2 * 1000,
                           [](int a, int b) { return std::abs(a - b) <= 3; }));
    // The source is stopped before its format changes, so no record of the old format is still
    // queued when the channel is dropped.
    ASSERT_EQ(QOR_SUCCESS, server_.ResetSource(&source));
    const WAVEFORMATEX slower = PcmFormat(22050, 2, 16);
    source.SetFormat(&slower);
    EXPECT_EQ(nullptr, source.GetMixingChannel());
}

} // namespace
