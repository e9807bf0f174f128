/*
 * Runs EWaveMixingServer against several outputs and checks what reaches them. The first tests
 * register a fake DirectSound whose buffers are plain memory with a cursor the test moves, so
 * refills, positions and volumes can be checked exactly. The next play through the host layer's
 * DirectSound into a file and compare the samples that come out. The last check the fallbacks, the
 * process-wide server and, on real threads, the time playing and closing take. Where sound is
 * played, a RecordSource supplies the wave and keeps what the server reports back.
 */
#include "codec/EWaveMixingServer.h"

#include "MixingTestSupport.h"
#include "support/SoundSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kmwtest::PcmFormat;
using mixtest::Bytes;
using mixtest::RecordSource;

constexpr DWORD kRate = 44100;
const WAVEFORMATEX kStereo16 = PcmFormat(kRate, 2, 16);

// Success becomes an empty string, so a comparison with an expected message also fails when the
// call succeeds.
std::string MessageOf(QORRESULT result) {
    return result == QOR_SUCCESS ? std::string() : GetErrorMessage(result);
}

// Stereo 16-bit frames whose i-th sample is value(i).
Bytes Pattern(DWORD frames, std::int16_t (*value)(DWORD)) {
    // A frame is two 16-bit samples, 4 bytes. `i` counts samples, so even values land in the left
    // channel and odd ones in the right. memcpy stores a sample without asking for any alignment
    // of the byte array. `value` is a plain function pointer, so a lambda passed here cannot
    // capture.
    Bytes bytes(frames * 4);
    for (DWORD i = 0; i < frames * 2; ++i) {
        const std::int16_t sample = value(i);
        std::memcpy(&bytes[i * 2], &sample, 2);
    }
    return bytes;
}

// Never 0, so that it stands out of silence.
Bytes Ramp(DWORD frames) {
    // Runs from 100 to 30,099, within 16 bits, and starts over after 30,000 samples. Neighbouring
    // samples differ, so data shifted by a frame or a channel does not compare equal.
    return Pattern(frames, [](DWORD i) { return std::int16_t(100 + i % 30000); });
}

// A looping buffer that records what is written and set on it; the test moves its cursor.
// The mixer and the test touch it under the server's lock.
class RecordingBuffer : public IDirectSoundBuffer {
public:
    // The format is copied because the description's pointer belongs to the caller and may be dead
    // by the time a test looks. A description without a format leaves it zeroed until SetFormat.
    explicit RecordingBuffer(const DSBUFFERDESC& description)
        : desc(description), memory(description.dwBufferBytes) {
        if (description.lpwfxFormat)
            format = *description.lpwfxFormat;
    }
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        // The count is kept in a local, since no member may be read after `delete this`.
        const ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }
    // Both cursors are the one the test set, so the mixer sees no gap between them and the
    // expected positions come out to the frame.
    HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
        *play = *write = cursor;
        return S_OK;
    }
    HRESULT GetStatus(LPDWORD status) override {
        *status = playing ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0;
        return S_OK;
    }
    // Hands out the memory itself in one piece. A range past the end is refused instead of
    // wrapping into a second piece, so the mixer has to ask for ranges that stay inside the
    // buffer. Unlock has nothing to copy back.
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                 LPDWORD secondBytes, DWORD) override {
        if (offset + bytes > memory.size())
            return E_INVALIDARG;
        *first = memory.data() + offset;
        *firstBytes = bytes;
        *second = nullptr;
        *secondBytes = 0;
        return S_OK;
    }
    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        playing = true;
        playFlags = flags;
        return S_OK;
    }
    HRESULT SetCurrentPosition(DWORD position) override {
        cursor = position;
        return S_OK;
    }
    HRESULT SetFormat(LPCWAVEFORMATEX value) override {
        format = *value;
        return S_OK;
    }
    HRESULT SetVolume(LONG value) override {
        volume = value;
        return S_OK;
    }
    HRESULT SetPan(LONG value) override {
        pan = value;
        return S_OK;
    }
    HRESULT Stop() override {
        playing = false;
        return S_OK;
    }
    HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return S_OK; }
    HRESULT Restore() override { return S_OK; }

    DSBUFFERDESC desc;
    WAVEFORMATEX format{};
    Bytes memory;
    std::atomic<ULONG> references{1};
    // Counted in bytes, as DirectSound does, not in frames.
    DWORD cursor = 0;
    bool playing = false;
    DWORD playFlags = 0;
    // Volume and pan begin at 1, which no case of the volume test expects, so a mixer that never
    // set them would show up there.
    LONG volume = 1;
    LONG pan = 1;
};

// Every buffer made, primary first; each holds a reference of the list's own.
std::vector<RecordingBuffer*> g_buffers;

// Makes RecordingBuffers and produces no sound. Like them it starts with one reference, the
// creator's, and deletes itself when the last one goes.
class RecordingDevice : public IDirectSound {
public:
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                              IUnknown*) override {
        auto* made = new RecordingBuffer(*description);
        // This makes two references: the one from construction goes to the caller, the second to
        // g_buffers. The list's keeps the buffer readable after the server has let go of its own.
        made->AddRef();
        g_buffers.push_back(made);
        *buffer = made;
        return S_OK;
    }
    HRESULT SetCooperativeLevel(HWND, DWORD level) override {
        // Any level but DSSCL_PRIORITY is refused; DirectSound asks for at least that level before
        // the primary buffer's format may be set.
        return level == DSSCL_PRIORITY ? S_OK : E_INVALIDARG;
    }
    HRESULT Initialize(const GUID*) override { return S_OK; }

private:
    std::atomic<ULONG> references_{1};
};

// The factory that HostRegisterClass is given. The new device leaves with its count at 1, and
// releasing it is up to the caller.
HRESULT CreateRecordingDevice(REFIID iid, LPVOID* object) {
    if (!(iid == IID_IDirectSound))
        return E_NOINTERFACE;
    *object = static_cast<IDirectSound*>(new RecordingDevice);
    return S_OK;
}

class DirectSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The class has to be registered before the server opens, or the open would not reach the
        // fake device. Opening makes just the primary buffer, at index 0; a source adds its own
        // when it starts.
        HostRegisterClass(CLSID_DirectSound, &CreateRecordingDevice);
        ASSERT_EQ(QOR_SUCCESS, server_.OpenDirectSound(200, 33, kRate, 2, 16));
        ASSERT_EQ(1u, g_buffers.size());
    }
    void TearDown() override {
        // The server lets go of its references first, so the list's are the last ones and Release
        // deletes the buffers. Clearing the list keeps the next test from finding dead pointers
        // and puts its primary buffer at index 0 again.
        server_.Close();
        HostRegisterClass(CLSID_DirectSound, nullptr);
        for (RecordingBuffer* buffer : g_buffers)
            buffer->Release();
        g_buffers.clear();
    }
    // Moves the cursor of the source's buffer and runs the timer pass twice.
    void MoveCursor(RecordingBuffer* buffer, DWORD frame) {
        server_.Lock();
        // Four bytes a frame: frame N + 10 becomes (12,288 + 10) * 4 = 49,192.
        buffer->cursor = frame * 4;
        server_.Unlock();
        server_.Mix();
        server_.Mix();
    }
    // A half is kN * 2 samples long, so Half(buffer, 1) is also the end of half 0 and can close a
    // range over it.
    const std::int16_t* Half(RecordingBuffer* buffer, int half) {
        return reinterpret_cast<const std::int16_t*>(buffer->memory.data()) + half * kN * 2;
    }

    // 200 ms are 8,820 frames, and N is the next multiple of 4,096 above that, 3 * 4,096. The
    // buffer holds two such halves.
    static constexpr DWORD kN = 12288; // 200 ms at 44100 Hz
    EWaveMixingServer server_;
};

TEST_F(DirectSoundServer, EachSourceGetsALoopingBufferFilledHalfByHalf) {
    // 2N + 3,000 = 27,576 frames fill both halves at the start and leave 3,000 for one refill.
    const Bytes data = Ramp(2 * kN + 3000);
    const auto samples = mixtest::AsSamples(data);
    RecordSource source(server_, kStereo16, data);
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    ASSERT_EQ(2u, g_buffers.size());
    RecordingBuffer* buffer = g_buffers[1];
    server_.Lock();
    EXPECT_EQ(DSBCAPS_PRIMARYBUFFER, g_buffers[0]->desc.dwFlags);
    EXPECT_EQ(0x181E0u, buffer->desc.dwFlags);
    EXPECT_EQ(2 * kN * 4, buffer->desc.dwBufferBytes);
    EXPECT_EQ(0, std::memcmp(&kStereo16, &buffer->format, sizeof kStereo16));
    EXPECT_TRUE(buffer->playing);
    EXPECT_EQ(DSBPLAY_LOOPING, buffer->playFlags);
    // 4N samples are 2N stereo frames, so both halves are already full after Start.
    EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 4 * kN, Half(buffer, 0)));
    server_.Unlock();
    // The cursor enters the second half: the first is refilled with the rest and silence.
    MoveCursor(buffer, kN + 10);
    server_.Lock();
    EXPECT_TRUE(std::equal(samples.begin() + 4 * kN, samples.end(), Half(buffer, 0)));
    EXPECT_TRUE(std::all_of(Half(buffer, 0) + 2 * 3000, Half(buffer, 1),
                            [](std::int16_t s) { return s == 0; }));
    server_.Unlock();
    // The record ended at 2N + 3000 and is reported once the position is N beyond that.
    MoveCursor(buffer, 0);
    // The cursor went from N + 10 back to 0, which counts as a full turn: the position is 2N, not
    // 0. From here on it is 2N plus the cursor.
    EXPECT_EQ(2 * kN, server_.GetPosition(&source));
    // Eight frames short of the limit. The record ends at 27,576, so the limit is 27,576 + 12,288
    // = 39,864, which is the cursor at N + 3,000 on this second turn.
    MoveCursor(buffer, kN + 3000 - 8);
    EXPECT_EQ(3 * kN + 3000 - 8, server_.GetPosition(&source));
    EXPECT_TRUE(source.reported.empty());
    MoveCursor(buffer, kN + 3000);
    EXPECT_TRUE(source.AllReported());
}

TEST_F(DirectSoundServer, VolumeAndPanFollowTheFactorsAndTheMasterVolume) {
    RecordSource source(server_, kStereo16, Ramp(kN));
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    RecordingBuffer* buffer = g_buffers[1];
    // The louder channel gives the volume and the difference between the channels the pan, in
    // hundredths of a decibel. Factors 0.5 and 1 differ by 6.02 dB, so the pan is 602, toward the
    // right, at volume 0. A silent channel gives the limit of 10,000. A tenth is -20 dB; -1999
    // instead of -2000 fits a fraction cut off toward zero, as 0.1f lies slightly above 0.1.
    struct Case {
        DWORD master[2];
        float factors[2];
        LONG volume, pan;
    } const cases[] = {{{0, 0}, {1, 1}, -10000, 0},
                       {{0xFFFF, 0xFFFF}, {1, 0}, 0, -10000},
                       {{0xFFFF, 0xFFFF}, {0, 1}, 0, 10000},
                       {{0xFFFF, 0xFFFF}, {1, 1}, 0, 0},
                       {{0xFFFF, 0xFFFF}, {0.5f, 1}, 0, 602},
                       {{0xFFFF, 0xFFFF}, {1, 0.5f}, 0, -602},
                       {{0x10000, 0xFFFF}, {0.1f, 0.1f}, -1999, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.factors[0] << " " << c.factors[1]);
        // Each case sets the master volume and the factors both, so none depends on the one before
        // it.
        server_.SetVolume(c.master);
        ASSERT_EQ(QOR_SUCCESS, server_.SetSourceVolume(&source, c.factors));
        server_.Lock();
        EXPECT_EQ(c.volume, buffer->volume);
        EXPECT_EQ(c.pan, buffer->pan);
        server_.Unlock();
    }
}

// The layer's own DirectSound on SDL's disk driver, slower than real time so that a loaded
// machine still refills each half before it plays again.
class HostDirectSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL reads this variable when it opens the device, so it has to be set before the server
        // opens.
        setenv("SDL_DISKAUDIODELAY", "40", 1);
        ASSERT_EQ(QOR_SUCCESS, server_.OpenDirectSound(100, 33, kHostRate, 2, 16));
    }
    void TearDown() override {
        server_.Close();
        unsetenv("SDL_DISKAUDIODELAY");
    }
    // Closes the server, which completes the file, and answers what was played from the
    // first sound on.
    std::vector<std::int16_t> PlayedFromTheFirstSound() {
        server_.Close();
        const std::vector<std::int16_t> played = output_.Samples();
        // The silence before the first sound has no fixed length, so it is cut off. This needs
        // test data that begins with a sample other than 0: a leading 0 would be cut as well and
        // shift left against right.
        const auto first =
            std::find_if(played.begin(), played.end(), [](std::int16_t s) { return s != 0; });
        return {first, played.end()};
    }
    static bool Silent(std::vector<std::int16_t>::const_iterator from,
                       std::vector<std::int16_t>::const_iterator to) {
        return std::all_of(from, to, [](std::int16_t s) { return s == 0; });
    }

    static constexpr DWORD kHostRate = 22050;
    // 100 ms are 2,205 frames, which again go up to the next multiple of 4,096.
    static constexpr DWORD kHalf = 4096; // N for 100 ms at 22050 Hz
    const WAVEFORMATEX format_ = PcmFormat(kHostRate, 2, 16);
    kmwtest::DiskAudio output_{"direct-sound-mixer"};
    // Declared after output_, so the server is destroyed before it.
    EWaveMixingServer server_;
};

TEST_F(HostDirectSoundServer, ASourceLongerThanItsBufferComesOutWholeThenSilence) {
    // 9,692 frames against a buffer of 8,192: the first half has to be refilled while the sound
    // goes on, and what stood in the buffer before must not be heard again after the end.
    const Bytes data = Ramp(2 * kHalf + 1500);
    const auto samples = mixtest::AsSamples(data);
    RecordSource source(server_, format_, data);
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    ASSERT_TRUE(source.WaitUntilPlayed(20000));
    const std::vector<std::int16_t> played = PlayedFromTheFirstSound();
    ASSERT_GE(played.size(), samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), played.begin()));
    EXPECT_TRUE(Silent(played.begin() + samples.size(), played.end()));
}

// Started while the mixer is paused, both run from the same frame once it restarts.
TEST_F(HostDirectSoundServer, SourcesMixAtTheirVolumeAndPan) {
    const Bytes leftData = Ramp(kHalf);
    const Bytes bothData =
        Pattern(kHalf, [](DWORD i) { return std::int16_t(1000 + i * 37 % 3000); });
    RecordSource left(server_, format_, leftData), both(server_, format_, bothData);
    const float leftOnly[2] = {1, 0}, half[2] = {0.5f, 0.5f};
    server_.SetSourceVolume(&left, leftOnly);
    server_.SetSourceVolume(&both, half);
    server_.Pause();
    ASSERT_EQ(QOR_SUCCESS, left.Start());
    ASSERT_EQ(QOR_SUCCESS, both.Start());
    server_.Restart();
    ASSERT_TRUE(left.WaitUntilPlayed(20000));
    ASSERT_TRUE(both.WaitUntilPlayed(20000));
    const std::vector<std::int16_t> played = PlayedFromTheFirstSound();
    ASSERT_GE(played.size(), kHalf * 2);
    const auto a = mixtest::AsSamples(leftData), b = mixtest::AsSamples(bothData);
    // `i` steps over whole frames of interleaved samples. The left channel gets all of `left` and
    // half of `both`, the right channel half of `both` alone. In the first frame that is 100 +
    // 1000 / 2 = 600 and 1037 / 2 = 518, give or take 1 for rounding. The sums stay far below the
    // 16-bit limit, so clipping plays no part.
    for (DWORD i = 0; i < kHalf * 2; i += 2) {
        SCOPED_TRACE(testing::Message() << "frame " << i / 2);
        ASSERT_NEAR(a[i] + b[i] / 2, played[i], 1);
        ASSERT_NEAR(b[i + 1] / 2, played[i + 1], 1);
    }
    EXPECT_TRUE(Silent(played.begin() + kHalf * 2, played.end()));
}

// A second sound played after the reset comes out alone: the first adds nothing to it.
TEST_F(HostDirectSoundServer, ResetStopsTheSourceWhereItIs) {
    // 32,768 frames, four times the buffer, so a reset after one half leaves plenty to cut off.
    const Bytes data = Ramp(8 * kHalf);
    const auto samples = mixtest::AsSamples(data);
    RecordSource source(server_, format_, data);
    ASSERT_EQ(QOR_SUCCESS, source.Start());
    // Polls for about 10 seconds at the least before giving up; the assertion after the loop tells
    // a position reached from a time-out.
    for (int i = 0; i < 2000 && server_.GetPosition(&source) < kHalf; ++i)
        Sleep(5);
    ASSERT_GE(server_.GetPosition(&source), kHalf);
    ASSERT_EQ(QOR_SUCCESS, server_.ResetSource(&source));
    EXPECT_TRUE(source.AllReported());
    // Negative throughout, from -100 to -3,099, so no sample can be taken for one of the ramp,
    // which is positive.
    const Bytes nextData =
        Pattern(kHalf / 2, [](DWORD i) { return std::int16_t(-100 - i % 3000); });
    const auto next = mixtest::AsSamples(nextData);
    RecordSource after(server_, format_, nextData);
    ASSERT_EQ(QOR_SUCCESS, after.Start());
    ASSERT_TRUE(after.WaitUntilPlayed(20000));

    const std::vector<std::int16_t> played = PlayedFromTheFirstSound();
    // The common start of the output and the ramp is what was played before the reset. It must
    // cover at least the N frames, 2N samples, that the position had passed, and must not be the
    // whole ramp.
    const auto cut = std::mismatch(played.begin(), played.end(), samples.begin(), samples.end());
    EXPECT_GE(cut.first - played.begin(), std::ptrdiff_t(2 * kHalf));
    EXPECT_NE(samples.end(), cut.second);
    // Silence of any length may lie between the cut and the second sound, so zeros are skipped.
    // The search begins at the cut itself in case there are none.
    const auto second =
        std::find_if(cut.first, played.end(), [](std::int16_t s) { return s != 0; });
    ASSERT_GE(played.end() - second, std::ptrdiff_t(next.size()));
    EXPECT_TRUE(std::equal(next.begin(), next.end(), second));
    EXPECT_TRUE(Silent(second + next.size(), played.end()));
}

// Goes through the fallbacks with the devices hidden: DirectSound fails and publishes no server,
// while CreateWaveOutSoundServer still delivers one, in memory mode. Once published, that server
// is what both later requests get, whichever kind they ask for, until it is destroyed.
TEST(SoundServerTest, WithoutASoundDeviceTheProcessTakesWaveOutOrMemory) {
    HostHideWaveOutDevices(true);
    {
        EWaveMixingServer server;
        EXPECT_EQ("DirectSoundBuffer の生成に失敗しました。",
                  MessageOf(server.OpenDirectSound(200, 33, kRate, 2, 16)));
        // A failed open leaves the server without a format, the same state that Close leaves
        // behind.
        EXPECT_EQ(nullptr, server.GetFormat());
    }
    EXPECT_EQ(nullptr, CreateDirectSoundServer(200, 33, kRate, 2, 16));
    EXPECT_EQ(nullptr, GetGlobalSoundServer());
    EWaveMixingServer* server = CreateWaveOutSoundServer(500, 33, kRate, 2, 16);
    // The devices are shown again ahead of the ASSERT, which leaves the function on failure and
    // would keep them hidden for later tests.
    HostHideWaveOutDevices(false);
    ASSERT_NE(nullptr, server);
    EXPECT_NE(nullptr, server->GetFormat()); // memory mode
    EXPECT_EQ(server, GetPublishedSoundServer());
    // The devices are back by now, and still the memory server is returned: an existing server is
    // not replaced by a better one.
    EXPECT_EQ(server, CreateDirectSoundServer(200, 33, kRate, 2, 16));
    EXPECT_EQ(server, CreateWaveOutSoundServer(500, 33, kRate, 2, 16));
    DestroyGlobalSoundServer();
    EXPECT_EQ(nullptr, GetGlobalSoundServer());
}

// Real threads: the memory mode's clock, and waveOut on SDL's dummy driver, which plays in
// real time. A second of sound ends after about a second; the bounds are generous.
class ThreadedServer : public ::testing::Test {
protected:
    void SetUp() override { HostSetAudioDriver("dummy", nullptr); }
    void TearDown() override { HostSetAudioDriver(nullptr, nullptr); }

    // An ASSERT that fails in here leaves only this helper; the calling test goes on with its next
    // line.
    static void PlaysASecond(EWaveMixingServer& server) {
        // 22,050 frames at 22,050 Hz last one second whatever the server's rate. Both callers open
        // at 44,100 Hz, so a source played without conversion would end after half a second and
        // miss the lower bound.
        RecordSource source(server, PcmFormat(22050, 2, 16), Ramp(22050), 4 * 4096);
        const DWORD start = timeGetTime();
        ASSERT_EQ(QOR_SUCCESS, source.Start(33));
        ASSERT_TRUE(source.WaitUntilPlayed(10000));
        const DWORD elapsed = source.endTime - start;
        EXPECT_GE(elapsed, 900u);
        EXPECT_LE(elapsed, 4000u);
    }
};

TEST_F(ThreadedServer, MemoryModeEndsASecondAfterASecond) {
    EWaveMixingServer server;
    ASSERT_EQ(QOR_SUCCESS, server.OpenMemoryStream(500, 33, kRate, 2, 16));
    PlaysASecond(server);
}

TEST_F(ThreadedServer, WaveOutEndsASecondAfterASecondAndClosesWithinItsBound) {
    EWaveMixingServer server;
    ASSERT_EQ(QOR_SUCCESS, server.OpenWaveOutDevice(500, 33, kRate, 2, 16));
    PlaysASecond(server);
    // Five seconds of sound, so after the 200 ms about 4.8 seconds are still to come when Close is
    // called.
    RecordSource longer(server, kStereo16, Ramp(5 * kRate), 4 * 8192);
    ASSERT_EQ(QOR_SUCCESS, longer.Start(66));
    Sleep(200);
    const DWORD start = timeGetTime();
    server.Close();
    // 500 ms at 44,100 Hz are 22,050 frames, taken up to 24,576. Two such lengths last 1,114 ms,
    // so the bound is 4,114 ms, less than the sound still left: Close may not wait for the source
    // to play out. The unsigned difference stays right when timeGetTime wraps.
    EXPECT_LE(timeGetTime() - start, 2 * 24576 * 1000 / kRate + 3000);
    // Everything the source had prepared is reported back by the time Close returns, although the
    // sound was cut short.
    EXPECT_EQ(longer.prepared.size(), longer.reported.size());
    EXPECT_EQ(nullptr, server.GetFormat());
}

} // namespace
