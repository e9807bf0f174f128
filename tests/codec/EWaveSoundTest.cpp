// Sound sources over RIFF WAVE files made by SoX, played through the memory-mode mixer:
// what is read, the pieces handed over, loops, ranges, shared data and the end of a play.
#include "SoundSourceSupport.h"
#include "codec/EWaveSound.h"
#include "host/user.h"
#include "runtime/EMemoryFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using mixtest::Advance;
using soundtest::Bytes;
using soundtest::Contains;
using soundtest::PieceServer;
using soundtest::ReadSoundFixture;

// Keeps the file's bytes, the memory file over them and the sound together. Members are destroyed
// in reverse order, so the sound goes first and the bytes last.
struct LoadedSound {
    Bytes file;
    EMemoryFile memory;
    EWaveSound sound;
    QORRESULT result;

    // Without a device the sound can be read and measured but not played.
    LoadedSound(const char* name, EWaveOutDevice* device = nullptr)
        : file(ReadSoundFixture(name)), sound(device) {
        memory.Attach(file.data(), unsigned(file.size()));
        // An assertion that returns cannot stand in a constructor, so the result is kept for the
        // test to check.
        result = sound.ReadWaveFile(&memory);
    }
    // SoX writes "data" last, with its pad byte.
    Bytes DataChunk() const {
        // Takes from the sound just the length and cuts the bytes out of the file itself, which
        // makes them a check on what was read. An odd length such as 1103 has one pad byte, so the
        // chunk starts 1104 bytes before the end and stops 1 before it.
        const DWORD length = sound.GetDataLength();
        return Bytes(file.end() - length - (length & 1), file.end() - (length & 1));
    }
};

Bytes DataOf(const EWaveSound& sound) {
    return Bytes(sound.GetData(), sound.GetData() + sound.GetDataLength());
}

TEST(EWaveSoundRead, ReadsEveryLayoutSoxWrites) {
    struct Case {
        const char* name;
        WORD tag, channels, bits;
        DWORD rate, frames;
        // 18 is a WAVEFORMATEX with its size field; IMA ADPCM adds one word and comes to 20.
        DWORD formatLength;
    };
    const Case cases[] = {
        {"tone-mono8.wav", WAVE_FORMAT_PCM, 1, 8, 11025, 1103, 18},
        {"tone-stereo8.wav", WAVE_FORMAT_PCM, 2, 8, 8000, 400, 18},
        {"tone-mono16.wav", WAVE_FORMAT_PCM, 1, 16, 8000, 400, 18},
        {"tone-stereo16.wav", WAVE_FORMAT_PCM, 2, 16, 22050, 11025, 18},
        {"odd-chunk-mono16.wav", WAVE_FORMAT_PCM, 1, 16, 8000, 400, 18},
        {"acm-mulaw.wav", WAVE_FORMAT_MULAW, 2, 8, 8000, 2400, 18},
        {"acm-alaw.wav", WAVE_FORMAT_ALAW, 2, 8, 8000, 2400, 18},
        {"acm-ima.wav", WAVE_FORMAT_IMA_ADPCM, 2, 4, 8000, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedSound loaded(c.name);
        ASSERT_EQ(loaded.result, QOR_SUCCESS);
        const WAVEFORMATEX* format = loaded.sound.GetFormat();
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->wFormatTag, c.tag);
        EXPECT_EQ(format->nChannels, c.channels);
        EXPECT_EQ(format->wBitsPerSample, c.bits);
        EXPECT_EQ(format->nSamplesPerSec, c.rate);
        EXPECT_EQ(loaded.sound.GetFormatLength(), c.formatLength);
        // A count of 0 stands for the block-compressed format, where a block is not one frame and
        // this product would not hold.
        if (c.frames)
            EXPECT_EQ(loaded.sound.GetDataLength(), c.frames * format->nBlockAlign);
        // Compared inside EXPECT_TRUE, so that a failure does not print the whole data.
        EXPECT_TRUE(DataOf(loaded.sound) == loaded.DataChunk());
    }
    // The chunk between "fmt " and "data" changes nothing of what is read.
    EXPECT_TRUE(DataOf(LoadedSound("odd-chunk-mono16.wav").sound) ==
                DataOf(LoadedSound("tone-mono16.wav").sound));
}

// The same kind of file with its chunks the other way round. The read must fail and leave no data
// pointer behind.
TEST(EWaveSoundRead, DataBeforeTheFormatIsNotFound) {
    LoadedSound loaded("data-first-mono16.wav");
    EXPECT_STREQ(GetErrorMessage(loaded.result), "無効な音声データヘッダです。");
    EXPECT_EQ(loaded.sound.GetData(), nullptr);
}

// The compressed formats measure through the audio compression streams: a block of IMA
// ADPCM holds the samples its format's extra word names.
TEST(EWaveSoundRead, ConvertsBetweenSamplesBytesAndMilliseconds) {
    LoadedSound pcm("tone-stereo16.wav");
    EXPECT_EQ(pcm.sound.SamplesToBytes(100), 400u);
    // A frame has 4 bytes and the rest is dropped: 401 / 4 = 100.
    EXPECT_EQ(pcm.sound.BytesToSamples(401), 100u);
    // 66150 samples at 22050 in a second are 3000 ms.
    EXPECT_EQ(pcm.sound.SamplesToMilliseconds(22050 * 3), 3000);
    LoadedSound law("acm-mulaw.wav");
    EXPECT_EQ(law.sound.SamplesToBytes(100), 200u);
    EXPECT_EQ(law.sound.BytesToSamples(200), 100u);
    LoadedSound ima("acm-ima.wav");
    const WAVEFORMATEX* format = ima.sound.GetFormat();
    WORD perBlock = 0;
    // The word lies directly behind the WAVEFORMATEX and gives the samples in a block. It is
    // copied out as bytes, so its alignment does not matter.
    std::memcpy(&perBlock, format + 1, 2);
    ASSERT_GT(perBlock, 0);
    EXPECT_EQ(ima.sound.BytesToSamples(format->nBlockAlign), perBlock);
    EXPECT_EQ(ima.sound.SamplesToBytes(perBlock), format->nBlockAlign);
    // With no format there is nothing to divide by, and the answer is 0.
    EWaveSound empty;
    EXPECT_EQ(empty.SamplesToBytes(100), 0u);
    EXPECT_EQ(empty.SamplesToMilliseconds(100), 0);
}

// A memory-mode mixer in the sound's own format, so that what it writes is the data.
class WaveSoundPlay : public ::testing::Test {
protected:
    // Each test opens the server first, in the format it wants to compare in. Sounds local to a
    // test are destroyed before TearDown closes the server.
    void Open(DWORD rate, WORD channels, WORD bits) { server_.Open(stream_, rate, channels, bits); }
    void TearDown() override { server_.Close(); }
    Bytes Run(DWORD samples) { return Advance(server_, stream_, samples, 1000); }
    // The pieces after the first, in samples of 4 bytes.
    std::vector<DWORD> LaterPieces() const {
        // Starts at index 1, so a list with one piece or none gives an empty result. Sizes are
        // recorded in bytes, and the division by 4 holds for 16-bit stereo alone.
        std::vector<DWORD> later;
        for (std::size_t i = 1; i < server_.pieces.size(); ++i)
            later.push_back(server_.pieces[i] / 4);
        return later;
    }

    EStreamBuffer stream_;
    PieceServer server_;
};

TEST_F(WaveSoundPlay, PlaysTheDataOnceAndTellsTheEnd) {
    Open(22050, 2, 16);
    LoadedSound loaded("tone-stereo16.wav", &server_);
    // A manual-reset event, so it still reads as set when it is looked at after the run.
    const HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(loaded.sound.Play(0, ended), QOR_SUCCESS);
    EXPECT_TRUE(loaded.sound.IsPlaying());
    // Three seconds for a sound of half a second, so the end lies well within the run.
    const Bytes out = Run(3 * 22050);
    EXPECT_TRUE(Contains(out, loaded.DataChunk()));
    // The timeout is 0 because the end must already have been told during the run.
    EXPECT_EQ(WaitForSingleObject(ended, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(loaded.sound.IsPlaying());
    EXPECT_EQ(server_.pieces, std::vector<DWORD>{44100}) << "one piece, the whole data";
    CloseHandle(ended);
}

TEST_F(WaveSoundPlay, LoopsPlayTheFirstPieceWholeThenPiecesOf4096Samples) {
    Open(22050, 2, 16);
    LoadedSound loaded("tone-stereo16.wav", &server_);
    // Plays from sample 500 to the end and then repeats from sample 1000, as the expected bytes
    // below spell out.
    ASSERT_EQ(loaded.sound.PlayFrom(1000, 1, nullptr, 33, 500), QOR_SUCCESS);
    const Bytes out = Run(4 * 22050);
    const Bytes data = loaded.DataChunk();
    // The expected bytes are the first pass of 10525 samples, one full loop of 10025 and the first
    // 4000 samples of the next. A gap at either seam would break the run.
    Bytes expected(data.begin() + 500 * 4, data.end());
    expected.insert(expected.end(), data.begin() + 1000 * 4, data.end());
    expected.insert(expected.end(), data.begin() + 1000 * 4, data.begin() + 5000 * 4);
    EXPECT_TRUE(Contains(out, expected));
    // Four pieces are needed for the indexes below, since LaterPieces leaves out the first.
    ASSERT_GE(server_.pieces.size(), 4u);
    EXPECT_EQ(server_.pieces[0], (11025u - 500) * 4);
    EXPECT_EQ(LaterPieces()[0], 4096u);
    EXPECT_EQ(LaterPieces()[1], 4096u);
    // A loop of 10025 samples splits into 4096, 4096 and a rest of 1833; a piece does not reach
    // across the loop's end.
    EXPECT_EQ(LaterPieces()[2], 11025u - 1000 - 8192);
    EXPECT_TRUE(loaded.sound.IsPlaying());
    EXPECT_EQ(loaded.sound.Stop(), QOR_SUCCESS);
    EXPECT_FALSE(loaded.sound.IsPlaying());
}

// Looks for the sizes directly one after another at any place in the list, so pieces read ahead
// before a change do no harm.
bool HasRun(const std::vector<DWORD>& pieces, const std::vector<DWORD>& run) {
    return std::search(pieces.begin(), pieces.end(), run.begin(), run.end()) != pieces.end();
}

// The mixer reads ahead, so a piece of the old range may come first.
TEST_F(WaveSoundPlay, SetLoopRangeWithEndMinusOnePlaysToTheEnd) {
    Open(22050, 2, 16);
    LoadedSound loaded("tone-stereo16.wav", &server_);
    ASSERT_EQ(loaded.sound.Play(1, nullptr), QOR_SUCCESS);
    // The range has 1000 samples, less than a full piece, so each pass through the loop is one
    // piece of 1000. Two in a row show that it repeats.
    loaded.sound.SetLoopRange(2000, 3000, 1);
    // The first pass takes 11025 samples, so this run goes well into the new range.
    Run(22050 + 5000);
    EXPECT_TRUE(HasRun(LaterPieces(), {1000, 1000})) << "the range 2000 to 3000";
    loaded.sound.SetLoopRange(2000, WAVE_SOUND_WHOLE, 1);
    // The list is replaced under the server's lock. The single 0 stands in the first place, which
    // LaterPieces skips, so that no real piece is lost from the check.
    server_.Lock();
    server_.pieces.assign(1, 0);
    server_.Unlock();
    Run(3 * 22050);
    // From 2000 to the end are 9025 samples: 4096, 4096 and 833. The 4096 after them shows that
    // the loop began again.
    EXPECT_TRUE(HasRun(LaterPieces(), {4096, 4096, 11025 - 2000 - 8192, 4096}));
}

TEST_F(WaveSoundPlay, PlayRangeHandsOverEighthsOfASecondAndStopsAtTheData) {
    Open(22050, 2, 16);
    LoadedSound loaded("tone-stereo16.wav", &server_);
    const HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    loaded.sound.SetLoopRange(0, 0, 0);
    // The end is far past the 11025 samples of the data, so the play must stop where the data
    // does.
    ASSERT_EQ(loaded.sound.PlayRange(100, 999999, 0, 0), QOR_SUCCESS);
    const Bytes out = Run(3 * 22050);
    const Bytes data = loaded.DataChunk();
    EXPECT_TRUE(Contains(out, Bytes(data.begin() + 400, data.end())));
    ASSERT_FALSE(server_.pieces.empty());
    // The division comes first and drops the rest: 22050 / 8 = 2756 samples, which are 11024
    // bytes.
    EXPECT_EQ(server_.pieces[0], 22050u / 8 * 4);
    DWORD total = 0;
    for (DWORD piece : server_.pieces)
        total += piece;
    EXPECT_EQ(total, (11025u - 100) * 4) << "an end past the data is held to it";
    CloseHandle(ended);
}

// The mixer decodes the compressed formats; the laws decode as SoX does.
TEST_F(WaveSoundPlay, CompressedSoundsPlayThroughTheirDecoders) {
    // The mixer runs at the rate and channel count of the files, so decoding is the one thing that
    // changes the samples and the bytes can be compared exactly.
    Open(8000, 2, 16);
    for (const char* name : {"acm-mulaw", "acm-alaw"}) {
        SCOPED_TRACE(name);
        LoadedSound loaded((std::string(name) + ".wav").c_str(), &server_);
        LoadedSound decoded((std::string(name) + "-pcm.wav").c_str());
        const HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_EQ(loaded.sound.Play(0, ended), QOR_SUCCESS);
        EXPECT_TRUE(Contains(Run(3 * 8000), decoded.DataChunk()));
        EXPECT_EQ(WaitForSingleObject(ended, 0), WAIT_OBJECT_0);
        CloseHandle(ended);
    }
    // For IMA ADPCM the test checks that the play reaches its end, and does not compare the
    // samples.
    LoadedSound ima("acm-ima.wav", &server_);
    const HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(ima.sound.Play(0, ended), QOR_SUCCESS);
    Run(3 * 8000);
    EXPECT_EQ(WaitForSingleObject(ended, 0), WAIT_OBJECT_0);
    CloseHandle(ended);
}

TEST_F(WaveSoundPlay, ACopyKeepsTheSharedDataWhenTheOriginalGoes) {
    Open(22050, 2, 16);
    // Held by pointer so that the original can be destroyed while the copy lives on.
    auto original = std::make_unique<LoadedSound>("tone-stereo16.wav", &server_);
    const Bytes data = original->DataChunk();
    EWaveSound copy(&server_);
    ASSERT_EQ(copy.CopyFrom(&original->sound), QOR_SUCCESS);
    EXPECT_EQ(copy.GetData(), original->sound.GetData()) << "shared, not copied";
    // This frees the file's bytes and the memory file along with the sound, so the copy has to
    // play without any of them.
    original.reset();
    ASSERT_EQ(copy.Play(0, nullptr), QOR_SUCCESS);
    EXPECT_TRUE(Contains(Run(3 * 22050), data));
}

TEST_F(WaveSoundPlay, TheEndPostsTheNotifyMessage) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "WaveSoundNotify";
    RegisterClassA(&windowClass);
    // A small window that is never shown; it exists to receive the posted message.
    const HWND window = CreateWindowExA(0, "WaveSoundNotify", "", WS_POPUP, 0, 0, 10, 10, nullptr,
                                        nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    Open(8000, 1, 16);
    LoadedSound loaded("tone-mono16.wav", &server_);
    loaded.sound.NotifyWindow = window;
    loaded.sound.NotifyMessage = WM_USER + 7;
    loaded.sound.NotifyLParam = 1234;
    ASSERT_EQ(loaded.sound.Play(0, nullptr), QOR_SUCCESS);
    Run(2 * 8000);
    MSG message{};
    // The message is fetched without waiting, so it must have been posted by the time the run
    // returns. The filter lets no other message through.
    ASSERT_TRUE(PeekMessageA(&message, window, WM_USER + 7, WM_USER + 7, PM_REMOVE));
    EXPECT_EQ(message.wParam, reinterpret_cast<WPARAM>(&loaded.sound));
    EXPECT_EQ(message.lParam, 1234);
    DestroyWindow(window);
}

TEST(EWaveSound, OperationsWithoutADeviceOrDataFail) {
    LoadedSound loaded("tone-mono16.wav");
    EXPECT_EQ(loaded.sound.Play(0, nullptr), QOR_FAILURE);
    EXPECT_EQ(loaded.sound.PlayRange(0, -1, 0, 0), QOR_FAILURE);
    EXPECT_EQ(loaded.sound.Stop(), QOR_FAILURE);
    EXPECT_EQ(loaded.sound.Pause(), QOR_FAILURE);
    // This server is never opened. It shows that a sound with a server but no data refuses to
    // play, while Pause and Restart succeed because there is nothing to act on.
    EWaveMixingServer server;
    EWaveSound empty(&server);
    EXPECT_EQ(empty.Play(0, nullptr), QOR_FAILURE);
    EXPECT_EQ(empty.Pause(), QOR_SUCCESS) << "not playing";
    EXPECT_EQ(empty.Restart(), QOR_SUCCESS);
}

} // namespace

// The mixer's own thread retires a finished sound's channel while the caller frees the
// sound on the end notice, or moves it to another device mid-play: the channel must be
// off the mixer before it goes (ThreadSanitizer and AddressSanitizer see it otherwise).
TEST(EWaveSoundOnAMixingThread, FreeingOrMovingASoundTakesItsChannelOffTheMixerFirst) {
    EWaveMixingServer server;
    // Here the server mixes on its own thread, so the test waits on events and polls the position
    // where the tests above call Run.
    ASSERT_EQ(server.OpenMemoryStream(100, 10, 22050, 2, 16), QOR_SUCCESS);
    const HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (int round = 0; round < 12; ++round) {
        auto loaded = std::make_unique<LoadedSound>("tone-stereo16.wav", &server);
        ASSERT_EQ(loaded->result, QOR_SUCCESS);
        const DWORD total = loaded->sound.BytesToSamples(loaded->sound.GetDataLength());
        // Keeps total - 300 from wrapping round below zero.
        ASSERT_GT(total, 400u);
        ResetEvent(ended);
        // The last 300 samples: the mixer's next pass or two plays them out.
        ASSERT_EQ(loaded->sound.PlayFrom(0, 0, ended, 0, total - 300), QOR_SUCCESS);
        // The notice may come while the mixer's thread is still in the pass that ended the sound,
        // and the sound is freed directly after it.
        ASSERT_EQ(WaitForSingleObject(ended, 5000), WAIT_OBJECT_0) << "round " << round;
        loaded.reset();
    }
    for (int round = 0; round < 4; ++round) {
        LoadedSound loaded("tone-stereo16.wav", &server);
        ASSERT_EQ(loaded.sound.Play(1, nullptr), QOR_SUCCESS);
        // Polls for about a second at least until the position has moved, so the sound is known to
        // be in the middle of its play when it is taken away.
        for (int wait = 0; wait < 500 && server.GetPosition(&loaded.sound) == 0; ++wait)
            Sleep(2);
        ASSERT_GT(server.GetPosition(&loaded.sound), 0u) << "round " << round;
        // The sound is looping and would not end by itself, so its channel is still in use at this
        // moment.
        loaded.sound.SetMixingServer(nullptr);
        Sleep(40); // the mixer passes over where the channel was
        EXPECT_EQ(server.GetPosition(&loaded.sound), 0u) << "off the mixer, round " << round;
    }
    CloseHandle(ended);
    // The sounds of both loops are gone by now, each destroyed at the end of its round while the
    // server was still open.
    server.Close();
}
