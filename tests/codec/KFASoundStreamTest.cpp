// The coded sound stream: whole decoding, streaming plays through the memory-mode mixer in
// both streaming modes, the rewind point, copies, and how Stop waits for lent blocks.
#include "CodedSoundSupport.h"
#include "SoundSourceSupport.h"
#include "codec/EWaveOutDevice.h"
#include "codec/KFASoundStream.h"
#include "support/SoundSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using codectest::Fill;
using codectest::KFASoundFileShape;
using mixtest::Advance;
using soundtest::Bytes;
using soundtest::CodedFile;
using soundtest::Contains;
using soundtest::MakeFile;
using soundtest::PieceServer;

// Opens coded sound files as streams and compares what comes out, byte for byte, with the same
// blocks decoded directly. A stream is opened first, then given a device through SetMixingServer,
// and Play hands that device blocks until the sound ends or Stop is called. Three devices take the
// sound: a mixer that writes to memory, a wave device whose output is read back from disk, and one
// that just holds its blocks so that the wait in Stop can be timed.
constexpr DWORD kRate = 22050;

TEST(KFASoundStream, WholeModeDecodesTheSoundIntoItsData) {
    for (bool lossless : {true, false}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        const CodedFile coded = MakeFile(lossless);
        EMemoryFile file;
        Fill(file, coded.bytes);
        KFASoundStream stream;
        ASSERT_EQ(stream.Open(&file, KFA_STREAM_WHOLE), QOR_SUCCESS);
        EXPECT_EQ(stream.GetMode(), KFA_STREAM_WHOLE);
        // Whole mode has decoded everything by the time Open returns, so the player must be closed
        // again and the data stands on its own.
        EXPECT_FALSE(stream.GetPlayer()->IsOpen());
        const WAVEFORMATEX* format = stream.GetFormat();
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->nSamplesPerSec, kRate);
        EXPECT_EQ(format->nBlockAlign, 4);
        EXPECT_TRUE(Bytes(stream.GetData(), stream.GetData() + stream.GetDataLength()) ==
                    coded.Whole());
    }
}

TEST(KFASoundStream, FilesThatCannotBeOpenedLeaveTheStreamEmpty) {
    KFASoundFileShape shape;
    // 0xFFFFFFFF frames of 4 bytes come to almost 16 GiB, while the file holds no block at all.
    // The total in the sound information must be enough to refuse it; in 32 bits the size would
    // wrap to 0xFFFFFFFC.
    std::string huge = codectest::KFASoundFileFromBlocks(shape, 0xFFFFFFFFu, {});
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"without sound information", codectest::StillImage().Bytes()},
        {"a whole sound larger than is held", huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EMemoryFile file;
        Fill(file, c.bytes);
        KFASoundStream stream;
        EXPECT_STREQ(GetErrorMessage(stream.Open(&file, KFA_STREAM_WHOLE)),
                     "KFA ファイルを開けませんでした。");
        // After a failed Open the stream must look unopened, with neither data nor a format left
        // from the attempt.
        EXPECT_EQ(stream.GetMode(), KFA_STREAM_WHOLE);
        EXPECT_EQ(stream.GetData(), nullptr);
        EXPECT_EQ(stream.GetFormat(), nullptr);
    }
}

// A memory-mode mixer in the stream's format, so that what it writes is the decoded sound.
class StreamPlay : public ::testing::Test {
protected:
    // This has to match the files' format of 22050 Hz, two channels and 16 bits. With any other
    // the mixer would have to convert, and its output could not be compared byte for byte.
    void SetUp() override { server_.Open(output_, kRate, 2, 16); }
    // Runs after the locals of the test body are gone, so a stream is destroyed before the server
    // it plays on is closed.
    void TearDown() override { server_.Close(); }
    Bytes Run(DWORD samples) { return Advance(server_, output_, samples, 1000); }

    EStreamBuffer output_;
    PieceServer server_;
};

TEST_F(StreamPlay, StreamingPlaysWhatDecodingGivesAndEnds) {
    const CodedFile coded = MakeFile(false);
    for (int mode : {KFA_STREAM_FROM_FILE, KFA_STREAM_FROM_MEMORY}) {
        SCOPED_TRACE(mode);
        EMemoryFile file;
        Fill(file, coded.bytes);
        KFASoundStream stream;
        ASSERT_EQ(stream.Open(&file, mode), QOR_SUCCESS);
        EXPECT_TRUE(stream.IsStreaming());
        stream.SetMixingServer(&server_);
        // A manual-reset event that starts unsignalled, so the signal stays up until the test
        // looks at it.
        const HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_EQ(stream.Play(0, ended), QOR_SUCCESS);
        // Two seconds of output must take the stream past its end. The wait below has a timeout of
        // 0, so the event has to be set by the time Run returns.
        EXPECT_TRUE(Contains(Run(2 * kRate), coded.Whole()));
        EXPECT_EQ(WaitForSingleObject(ended, 0), WAIT_OBJECT_0);
        EXPECT_FALSE(stream.IsPlaying());
        CloseHandle(ended);
    }
}

// The wave device keeps two blocks queued; SDL's period is longer than two short blocks at
// every one of these rates, and the device must still play the sound without a gap.
TEST(KFASoundStreamOnWaveDevice, ShortBlocksComeOutSampleForSampleAtEveryRate) {
    for (unsigned rate : {8000u, 11025u, 22050u, 44100u}) {
        SCOPED_TRACE(rate);
        // With blocks of 100 samples the two queued ones last 25 ms at 8000 Hz and about 4.5 ms at
        // 44100 Hz.
        const CodedFile coded = MakeFile(true, 100, "", rate);
        const Bytes whole = coded.Whole();
        std::vector<std::int16_t> expected(whole.size() / 2);
        std::memcpy(expected.data(), whole.data(), expected.size() * 2);
        // Silence would make the search for the first sound come up empty and the comparison below
        // pass without comparing anything.
        ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](auto s) { return s != 0; }));
        kmwtest::DiskAudio disk("kfa-wave-device");
        {
            EMemoryFile file;
            Fill(file, coded.bytes);
            KFASoundStream stream;
            ASSERT_EQ(stream.Open(&file, KFA_STREAM_FROM_MEMORY), QOR_SUCCESS);
            EWaveOutDevice device;
            ASSERT_EQ(device.Open(stream.GetFormat()), QOR_SUCCESS);
            stream.SetMixingServer(&device);
            const HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            ASSERT_EQ(stream.Play(0, ended), QOR_SUCCESS);
            EXPECT_EQ(WaitForSingleObject(ended, 20000), WAIT_OBJECT_0);
            // Stop and Close come before CloseHandle because the stream was given the event, which
            // must stay valid while it can still be signalled.
            stream.Stop();
            device.Close();
            CloseHandle(ended);
        }
        // Read after the inner scope, when the stream and the device are gone and nothing more is
        // being played.
        const std::vector<std::int16_t> played = disk.Samples();
        const auto first =
            std::find_if(played.begin(), played.end(), [](auto s) { return s != 0; });
        // Keeps the comparison inside the played samples: it reads from first no more than
        // expected.size() of them.
        ASSERT_GE(played.end() - first, std::ptrdiff_t(expected.size()));
        const auto head =
            std::find_if(expected.begin(), expected.end(), [](auto s) { return s != 0; });
        // The device's output starts with silence; the sound starts at its first sound.
        EXPECT_TRUE(std::equal(head, expected.end(), first))
            << "the stream did not come out whole and in one run";
    }
}

TEST_F(StreamPlay, LoopsGoBackToTheRewindPointTag) {
    const CodedFile coded = MakeFile(true, 1024, "#rewind-point\r\n5000\r\n");
    EMemoryFile file;
    Fill(file, coded.bytes);
    KFASoundStream stream;
    ASSERT_EQ(stream.Open(&file, KFA_STREAM_FROM_FILE), QOR_SUCCESS);
    EXPECT_EQ(stream.GetRewindPoint(), 5000u);
    stream.SetMixingServer(&server_);
    // The 1 turns looping on and is not a number of repeats, as the third pass in the expected
    // bytes and the IsPlaying check after the run show.
    ASSERT_EQ(stream.Play(1, nullptr), QOR_SUCCESS);
    const Bytes whole = coded.Whole();
    Bytes expected = whole;
    // Each frame is 4 bytes, so sample 5000 is at byte 20000. With blocks of 1024 it lies 904
    // samples into block 4, so a loop has to start in the middle of a block.
    expected.insert(expected.end(), whole.begin() + 5000 * 4, whole.end());
    expected.insert(expected.end(), whole.begin() + 5000 * 4, whole.begin() + 6000 * 4);
    EXPECT_TRUE(Contains(Run(3 * kRate), expected));
    EXPECT_TRUE(stream.IsPlaying());
    EXPECT_EQ(stream.Stop(), QOR_SUCCESS);
}

TEST_F(StreamPlay, CopiesShareTheMemoryCopyOrReopenTheFile) {
    const CodedFile coded = MakeFile(true);
    for (int mode : {KFA_STREAM_FROM_FILE, KFA_STREAM_FROM_MEMORY, KFA_STREAM_WHOLE}) {
        SCOPED_TRACE(mode);
        auto file = std::make_unique<EMemoryFile>();
        Fill(*file, coded.bytes);
        auto original = std::make_unique<KFASoundStream>();
        ASSERT_EQ(original->Open(file.get(), mode), QOR_SUCCESS);
        KFASoundStream copy;
        ASSERT_EQ(copy.CopyFrom(original.get()), QOR_SUCCESS);
        EXPECT_EQ(copy.GetMode(), mode);
        // The original goes before the file it was opened on. With both gone before Play, the copy
        // has to manage in each mode with what it shares or has opened for itself.
        original.reset();
        file.reset();
        copy.SetMixingServer(&server_);
        ASSERT_EQ(copy.Play(0, nullptr), QOR_SUCCESS);
        EXPECT_TRUE(Contains(Run(2 * kRate), coded.Whole()));
    }
}

// A device that keeps what it is lent until the test returns it.
class HoldingDevice : public EWaveOutDevice {
public:
    // The header is allocated here and freed in UnprepareBuffer. dwUser keeps the source, so that
    // ReturnAll can give each block back to the stream it came from.
    WAVEHDR* PrepareBuffer(EWaveStreamBuffer* source, void* data, DWORD length) override {
        auto* header = new WAVEHDR{};
        header->lpData = static_cast<LPSTR>(data);
        header->dwBufferLength = length;
        header->dwUser = reinterpret_cast<DWORD_PTR>(source);
        return header;
    }
    QORRESULT UnprepareBuffer(WAVEHDR* header) override {
        delete header;
        return QOR_SUCCESS;
    }
    // Asks for a second block at once, so a single write leaves two on loan, which is the count
    // the Stop test expects after Play. A null answer means there is no further block and is not
    // kept.
    QORRESULT WriteBuffer(EWaveStreamBuffer* source, WAVEHDR* header) override {
        held.push_back(header);
        if (WAVEHDR* next = source->GetNextBuffer(this))
            held.push_back(next);
        return QOR_SUCCESS;
    }
    // With returnOnReset the blocks go back inside this call, so they are home before Stop begins
    // to wait for them; without it the reset succeeds but they stay out.
    QORRESULT ResetSource(EWaveStreamBuffer*) override {
        if (returnOnReset)
            ReturnAll();
        return QOR_SUCCESS;
    }
    // The list is emptied before the first callback. If OnBufferDone leads to another WriteBuffer,
    // the new header goes into the fresh list and does not disturb the one being walked.
    void ReturnAll() {
        for (WAVEHDR* header : std::exchange(held, {}))
            reinterpret_cast<EWaveStreamBuffer*>(header->dwUser)
                ->OnBufferDone(header, header->lpData, header->dwBufferLength);
    }
    std::vector<WAVEHDR*> held;
    bool returnOnReset = true;
};

TEST(KFASoundStreamStop, ReturnsOnceTheLentBlocksAreBackOrAfterASecond) {
    const CodedFile coded = MakeFile(true);
    for (bool returned : {true, false}) {
        SCOPED_TRACE(returned ? "returned on reset" : "kept by the device");
        EMemoryFile file;
        Fill(file, coded.bytes);
        HoldingDevice device;
        device.returnOnReset = returned;
        KFASoundStream stream;
        ASSERT_EQ(stream.Open(&file, KFA_STREAM_FROM_FILE), QOR_SUCCESS);
        stream.SetMixingServer(&device);
        ASSERT_EQ(stream.Play(0, nullptr), QOR_SUCCESS);
        ASSERT_EQ(device.held.size(), 2u);
        // The tick count is unsigned, so the difference stays right even if the counter wraps
        // between the two readings.
        const DWORD start = GetTickCount();
        EXPECT_EQ(stream.Stop(), QOR_SUCCESS);
        const DWORD waited = GetTickCount() - start;
        // Blocks returned on reset must end the wait well before the second is up. The other bound
        // is 990 and not 1000 because GetTickCount moves in steps of several milliseconds. Stop
        // reports success either way.
        if (returned)
            EXPECT_LT(waited, 900u);
        else
            EXPECT_GE(waited, 990u);
        EXPECT_FALSE(stream.IsPlaying());
        // Blocks still held after the timeout go back while the stream is alive, since each header
        // points to it and is handed to its OnBufferDone.
        device.ReturnAll();
    }
}

TEST(KFASoundStream, CastsAnswerNullForOtherObjects) {
    EMemoryFile memory;
    KFASoundStream stream;
    EWaveSound sound;
    EXPECT_EQ(CastToMemoryFile(&memory), &memory);
    EXPECT_EQ(CastToMemoryFile(&stream), nullptr);
    EXPECT_EQ(CastToMemoryFile(nullptr), nullptr);
    EXPECT_EQ(CastToKFASoundStream(&stream), &stream);
    // An EWaveSound is the base of the stream class and not a stream, so the cast must refuse it,
    // although a stream does answer to the name EWaveSound.
    EXPECT_EQ(CastToKFASoundStream(&sound), nullptr);
    EXPECT_TRUE(stream.IsKindOf("EWaveSound"));
    EXPECT_STREQ(stream.GetClassName(), "KFASoundStream");
}

} // namespace
