/*
 * Decodes small WAV fixtures to 16-bit PCM through the host's audio conversion calls and compares
 * the bytes with reference files, then probes IsBadReadPtr on pages of known protection. ReadWave
 * splits a file into its format and data, Pcm16Like derives the destination format from the
 * source, and Decode drives one stream from open to close. Within Decode each round asks for the
 * output size, prepares a header, converts and unprepares, and source bytes that a call leaves
 * unused are carried into the next round.
 */
#include "host/exceptions.h"
#include "host/msacm.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// The format is kept as raw bytes because a coded format can carry extra fields after
// WAVEFORMATEX. Format() points into that vector, so the pointer holds only while the Wave lives
// and its format is not resized.
struct Wave {
    Bytes format; // the whole "fmt " chunk
    Bytes data;
    const WAVEFORMATEX* Format() const {
        return reinterpret_cast<const WAVEFORMATEX*>(format.data());
    }
};

Wave ReadWave(const std::string& name) {
    std::ifstream in(kmwtest::TestDataPath("sound", name), std::ios::binary);
    const Bytes file(std::istreambuf_iterator<char>(in), {});
    Wave wave;
    // Chunks begin after the 12-byte RIFF header. Each has a 4-byte tag and a 4-byte length, so
    // the walk stops once fewer than 8 bytes remain.
    for (std::size_t at = 12; at + 8 <= file.size();) {
        DWORD length;
        std::memcpy(&length, &file[at + 4], 4);
        const Bytes chunk(file.begin() + at + 8, file.begin() + at + 8 + length);
        if (std::memcmp(&file[at], "fmt ", 4) == 0)
            wave.format = chunk;
        else if (std::memcmp(&file[at], "data", 4) == 0)
            wave.data = chunk;
        // RIFF pads odd chunks to an even size without counting the pad in the length: a length of
        // 5 advances by 8 + 5 + 1 = 14.
        at += 8 + length + (length & 1);
    }
    // A plain PCM format chunk may be 16 bytes, shorter than WAVEFORMATEX. Growing it with zeros
    // lets Format() read the whole structure, with cbSize as 0.
    wave.format.resize(std::max<std::size_t>(wave.format.size(), sizeof(WAVEFORMATEX)));
    return wave;
}

// Channels and rate are copied, since only the sample coding may change. Stereo at 22050 Hz gives
// an alignment of 4 and 88200 bytes a second.
WAVEFORMATEX Pcm16Like(const WAVEFORMATEX* source) {
    const WORD align = WORD(source->nChannels * 2);
    return {WAVE_FORMAT_PCM,
            source->nChannels,
            source->nSamplesPerSec,
            source->nSamplesPerSec * align,
            align,
            16,
            0};
}

// Decodes in pieces of `piece` source bytes, as a caller streaming the data would.
Bytes Decode(const Wave& wave, DWORD piece) {
    WAVEFORMATEX pcm = Pcm16Like(wave.Format());
    HACMSTREAM stream = nullptr;
    // GoogleTest's ASSERT macros need a function returning void, so a failed open is recorded here
    // and left through the null check below.
    EXPECT_EQ(MMSYSERR_NOERROR,
              acmStreamOpen(&stream, nullptr, const_cast<WAVEFORMATEX*>(wave.Format()), &pcm,
                            nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME));
    if (!stream)
        return {};
    // `pending` holds source bytes not consumed yet. It is declared outside the loop because a
    // coded block may span several pieces.
    Bytes out, pending;
    for (std::size_t at = 0; at < wave.data.size();) {
        const std::size_t take = std::min<std::size_t>(piece, wave.data.size() - at);
        pending.insert(pending.end(), wave.data.begin() + at, wave.data.begin() + at + take);
        at += take;
        const bool end = at == wave.data.size();
        DWORD room = 0;
        EXPECT_EQ(MMSYSERR_NOERROR,
                  acmStreamSize(stream, DWORD(pending.size()), &room, ACM_STREAMSIZEF_SOURCE));
        Bytes space(room);
        ACMSTREAMHEADER header{};
        header.cbStruct = sizeof header;
        header.pbSrc = pending.data();
        header.cbSrcLength = DWORD(pending.size());
        header.pbDst = space.data();
        header.cbDstLength = room;
        EXPECT_EQ(MMSYSERR_NOERROR, acmStreamPrepareHeader(stream, &header, 0));
        // Before the end only whole blocks are converted and the remainder stays in `pending`; the
        // last call passes END so that nothing is held back. With 3-byte pieces many rounds pass
        // before one ADPCM block is complete.
        const DWORD flags = end ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN;
        EXPECT_EQ(MMSYSERR_NOERROR, acmStreamConvert(stream, &header, flags));
        EXPECT_EQ(MMSYSERR_NOERROR, acmStreamUnprepareHeader(stream, &header, 0));
        // The buffer was sized by an estimate for the whole input, so only the part reported as
        // used is output.
        out.insert(out.end(), space.begin(), space.begin() + header.cbDstLengthUsed);
        pending.erase(pending.begin(), pending.begin() + header.cbSrcLengthUsed);
    }
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamClose(stream, 0));
    return out;
}

// Every format decodes exactly as SoX does: the laws by their tables, IMA ADPCM by the
// format's bit-by-bit step sum and MS ADPCM by its predictor shifted right by 8, the integer
// steps the formats define (libavcodec, which decoded ADPCM here before, rounds them its own
// way and came within 16 and 64 steps).
TEST(AcmTest, DecodesAsSoxDoesWholeAndInPieces) {
    for (const char* name : {"mulaw", "alaw", "ima", "msadpcm"}) {
        SCOPED_TRACE(name);
        const Wave coded = ReadWave(std::string("acm-") + name + ".wav");
        const Wave expected = ReadWave(std::string("acm-") + name + "-pcm.wav");
        ASSERT_FALSE(coded.data.empty());
        // Guards against a reference made of one repeated byte, such as silence, which a broken
        // decoder could match by chance.
        ASSERT_NE(std::count(expected.data.begin(), expected.data.end(), expected.data[0]),
                  std::ptrdiff_t(expected.data.size()));
        // The whole data at once, then pieces that need not end on a block boundary, must all give
        // the same bytes.
        for (DWORD piece : {DWORD(coded.data.size()), DWORD(700), DWORD(3)}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(expected.data, Decode(coded, piece));
        }
    }
}

TEST(AcmTest, SizesAreWholeBlocksAndNeverZero) {
    const Wave ima = ReadWave("acm-ima.wav");
    WAVEFORMATEX pcm = Pcm16Like(ima.Format());
    HACMSTREAM stream = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR,
              acmStreamOpen(&stream, nullptr, const_cast<WAVEFORMATEX*>(ima.Format()), &pcm,
                            nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME));
    const DWORD block = ima.Format()->nBlockAlign;
    // 0x1F9 is 505, so a block decodes to 505 * 4 = 2020 bytes.
    const DWORD blockOutput = 0x1F9 * 4; // samples per block times a stereo frame
    DWORD size = 0;
    // Both directions round up to whole blocks: one source byte reserves 2020 output bytes, and
    // 2021 output bytes call for two source blocks.
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamSize(stream, 1, &size, ACM_STREAMSIZEF_SOURCE));
    EXPECT_EQ(blockOutput, size);
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamSize(stream, 1, &size, ACM_STREAMSIZEF_DESTINATION));
    EXPECT_EQ(block, size);
    EXPECT_EQ(MMSYSERR_NOERROR,
              acmStreamSize(stream, blockOutput + 1, &size, ACM_STREAMSIZEF_DESTINATION));
    EXPECT_EQ(2 * block, size);
    acmStreamClose(stream, 0);
}

TEST(AcmTest, OtherConversionsDoNotOpen) {
    const Wave mulaw = ReadWave("acm-mulaw.wav");
    WAVEFORMATEX pcm = Pcm16Like(mulaw.Format());
    WAVEFORMATEX source = *mulaw.Format();
    HACMSTREAM stream = nullptr;
    const auto open = [&](WAVEFORMATEX* from, WAVEFORMATEX* to, DWORD flags) {
        return acmStreamOpen(&stream, nullptr, from, to, nullptr, 0, 0, flags);
    };
    // Each format below differs from a working pair in one field, so the refusal can be put down
    // to that field.
    WAVEFORMATEX eightBit = pcm;
    eightBit.wBitsPerSample = 8;
    WAVEFORMATEX otherRate = pcm;
    otherRate.nSamplesPerSec = 22050;
    WAVEFORMATEX mp3 = source;
    mp3.wFormatTag = 0x55;
    EXPECT_EQ(ACMERR_NOTPOSSIBLE, open(&source, &eightBit, ACM_STREAMOPENF_NONREALTIME));
    EXPECT_EQ(ACMERR_NOTPOSSIBLE, open(&source, &otherRate, ACM_STREAMOPENF_NONREALTIME));
    EXPECT_EQ(ACMERR_NOTPOSSIBLE, open(&mp3, &pcm, ACM_STREAMOPENF_NONREALTIME));
    EXPECT_EQ(ACMERR_NOTPOSSIBLE, open(&pcm, &pcm, ACM_STREAMOPENF_NONREALTIME));
    // The same pair that opens with the non-realtime flag is refused without it.
    EXPECT_EQ(ACMERR_NOTPOSSIBLE, open(&source, &pcm, 0));
    EXPECT_EQ(nullptr, stream);
}

TEST(IsBadReadPtrTest, AnswersWhetherEveryByteCanBeRead) {
    const long page = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<BYTE*>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(pages));
    // Only the third page is unreadable, so the boundary lies at exactly 2 * page.
    ASSERT_EQ(0, mprotect(pages + 2 * page, page, PROT_NONE));
    EXPECT_FALSE(IsBadReadPtr(pages, 2 * page));
    // page + 5 plus page - 5 ends right at the boundary; the next check is 5 bytes longer and runs
    // over it.
    EXPECT_FALSE(IsBadReadPtr(pages + page + 5, page - 5));
    EXPECT_TRUE(IsBadReadPtr(pages + page + 5, page));
    EXPECT_TRUE(IsBadReadPtr(pages + 2 * page, 1));
    EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
    // A zero length touches no byte, so even a null pointer passes.
    EXPECT_FALSE(IsBadReadPtr(nullptr, 0));
    munmap(pages, 3 * page);
}

} // namespace
