/*
 * Plays PCM buffers through the DirectSound host layer into a file and checks the recorded
 * samples, the cursor and the error codes. The fixture creates the object, its primary buffer and
 * its secondaries, and keeps the references until Close releases them. The sequence matters: the
 * object is initialised before a cooperative level is set, the priority level comes before the
 * primary's format, and the recording is read after Close. SDL consumes the buffers on its own
 * thread, so the tests wait on the play cursor instead of a fixed time.
 */
#include "host/dsound.h"
#include "host/kernel.h"
#include "support/SoundSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using kmwtest::PcmFormat;

constexpr DWORD kRate = 22050;
// Two channels of 16 bits make a frame of 4 bytes, which is why byte offsets in the tests are
// frame numbers times 4.
const WAVEFORMATEX kStereo16 = PcmFormat(kRate, 2, 16);
// DirectSound grants SetVolume and SetPan only to buffers that were created with the matching
// control flag.
constexpr DWORD kControls = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN;

// Every test plays on SDL's disk driver; closing the object completes its file.
class DirectSoundTest : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override {
        // The interfaces have to be released while COM is still initialised.
        Close();
        CoUninitialize();
    }

    // CoCreateInstance leaves the object uninitialised; callers run Initialize themselves. A
    // failed assertion returns only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void Create() {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                                         reinterpret_cast<LPVOID*>(&sound_)));
    }
    // Returns the result instead of asserting success, because one test expects the creation to
    // fail.
    HRESULT MakePrimary() {
        // A primary buffer is described with zero bytes and no format; the tests that need a
        // certain format set it afterwards with SetFormat.
        DSBUFFERDESC primary{36, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
        return sound_->CreateSoundBuffer(&primary, &primary_, nullptr);
    }
    // An initialised object at the priority level, with its primary buffer.
    void Open() {
        ASSERT_NO_FATAL_FAILURE(Create());
        ASSERT_EQ(DS_OK, sound_->Initialize(nullptr));
        ASSERT_EQ(DS_OK, sound_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY));
        ASSERT_EQ(DS_OK, MakePrimary());
    }
    // Creates a buffer of `frames` frames and, on success, records it in secondaries_. The fixture
    // then owns the reference, so a test must not release it too.
    HRESULT MakeSecondary(DWORD frames, DWORD flags, const WAVEFORMATEX& format,
                          IDirectSoundBuffer** buffer) {
        // The size is in bytes: 1000 frames of 4 bytes give 4000. The cast is needed because the
        // description holds a pointer to a non-const format.
        DSBUFFERDESC description{
            36, flags, frames * format.nBlockAlign, 0, const_cast<WAVEFORMATEX*>(&format), {}};
        const HRESULT result = sound_->CreateSoundBuffer(&description, buffer, nullptr);
        if (SUCCEEDED(result))
            secondaries_.push_back(*buffer);
        return result;
    }
    // Writes the samples into the buffer from `offset` on, running on from its start.
    static void Write(IDirectSoundBuffer* buffer, DWORD offset,
                      const std::vector<std::int16_t>& samples) {
        // Lock returns two regions when the range crosses the end of the buffer. Writing 4000
        // bytes at offset 2400 of a 4000-byte buffer gives 1600 bytes up to the end and 2400 from
        // the start.
        LPVOID first = nullptr, second = nullptr;
        DWORD firstBytes = 0, secondBytes = 0;
        const DWORD bytes = DWORD(samples.size() * 2);
        ASSERT_EQ(DS_OK,
                  buffer->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0));
        ASSERT_EQ(bytes, firstBytes + secondBytes);
        std::memcpy(first, samples.data(), firstBytes);
        // There is no second region without a wrap. The source index counts 16-bit samples, hence
        // the division of firstBytes by 2.
        if (second)
            std::memcpy(second, samples.data() + firstBytes / 2, secondBytes);
        ASSERT_EQ(DS_OK, buffer->Unlock(first, firstBytes, second, secondBytes));
    }
    // Waits until SDL's thread has taken at least `frames` frames of the playing buffer.
    static void WaitForFrames(IDirectSoundBuffer* buffer, DWORD frames, DWORD size) {
        // Adds up how far the play cursor moves between polls. Here `frames` counts 4-byte frames,
        // while `size` is the whole buffer in bytes.
        DWORD last = 0, taken = 0;
        buffer->GetCurrentPosition(&last, nullptr);
        // A pull is shorter than the buffer, so a missed wrap only makes the wait longer.
        for (int i = 0; i < 2000 && taken < frames * 4; ++i) {
            Sleep(5);
            DWORD now = 0;
            buffer->GetCurrentPosition(&now, nullptr);
            // Adding size first keeps the unsigned difference from going below zero after a wrap:
            // from 3600 to 400 in 4000 bytes is (400 + 4000 - 3600) % 4000 = 800.
            taken += (now + size - last) % size;
            last = now;
        }
        ASSERT_GE(taken, frames * 4) << "the buffer did not play";
    }
    // Releases the buffers before the object that made them. Clearing the list and the pointers
    // makes a second call harmless, which matters because tests call this before reading the
    // output and TearDown calls it again.
    void Close() {
        for (IDirectSoundBuffer* buffer : secondaries_)
            buffer->Release();
        secondaries_.clear();
        if (primary_)
            primary_->Release();
        primary_ = nullptr;
        if (sound_)
            sound_->Release();
        sound_ = nullptr;
    }

    // Built with the fixture, so it is in place before SetUp and the first sound object, and it
    // outlives TearDown.
    kmwtest::DiskAudio output_{"direct-sound-host"};
    IDirectSound* sound_ = nullptr;
    IDirectSoundBuffer* primary_ = nullptr;
    std::vector<IDirectSoundBuffer*> secondaries_;
};

TEST_F(DirectSoundTest, WithoutASoundDeviceTheObjectStaysUninitialised) {
    ASSERT_NO_FATAL_FAILURE(Create());
    HostHideWaveOutDevices(true);
    EXPECT_EQ(DSERR_NODRIVER, sound_->Initialize(nullptr));
    // Shown again at once, so the hiding does not leak into later tests; the next two calls still
    // fail because the object itself was never initialised.
    HostHideWaveOutDevices(false);
    EXPECT_EQ(DSERR_UNINITIALIZED, sound_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY));
    EXPECT_EQ(DSERR_UNINITIALIZED, MakePrimary());
    EXPECT_EQ(nullptr, primary_);
    EXPECT_EQ(DS_OK, sound_->Initialize(nullptr)) << "a device is there again";
}

TEST_F(DirectSoundTest, SecondariesPlayOnlyInThePrimarysFormat) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(DS_OK, primary_->SetFormat(&kStereo16));
    IDirectSoundBuffer* buffer = nullptr;
    // Differs from kStereo16 in its rate alone, which is enough for a refusal.
    const WAVEFORMATEX other = PcmFormat(44100, 2, 16);
    EXPECT_EQ(DSERR_BADFORMAT, MakeSecondary(100, kControls, other, &buffer));
    ASSERT_EQ(DS_OK, MakeSecondary(100, kControls, kStereo16, &buffer));
    // Once a secondary exists the primary cannot move to another format, though setting the same
    // one again succeeds.
    EXPECT_EQ(DSERR_INVALIDCALL, primary_->SetFormat(&other));
    EXPECT_EQ(DS_OK, primary_->SetFormat(&kStereo16));
    EXPECT_EQ(DSERR_INVALIDCALL, buffer->SetFormat(&kStereo16));
}

TEST_F(DirectSoundTest, TheFormatNeedsThePriorityLevel) {
    ASSERT_NO_FATAL_FAILURE(Create());
    ASSERT_EQ(DS_OK, sound_->Initialize(nullptr));
    // Creating the primary needs no cooperative level; only setting its format does.
    ASSERT_EQ(DS_OK, MakePrimary());
    EXPECT_EQ(DSERR_PRIOLEVELNEEDED, primary_->SetFormat(&kStereo16));
    ASSERT_EQ(DS_OK, sound_->SetCooperativeLevel(nullptr, DSSCL_NORMAL));
    EXPECT_EQ(DSERR_PRIOLEVELNEEDED, primary_->SetFormat(&kStereo16));
}

// The buffer is written across its end, started in the middle and stopped after more
// than two rounds: the output holds its frames in order, round after round, then nothing.
TEST_F(DirectSoundTest, ALoopingBufferPlaysItsFramesInOrderUntilStopped) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(DS_OK, primary_->SetFormat(&kStereo16));
    constexpr DWORD kFrames = 1000, kStart = 600;
    IDirectSoundBuffer* buffer = nullptr;
    ASSERT_EQ(DS_OK, MakeSecondary(kFrames, kControls, kStereo16, &buffer));
    // Frame k holds k on the left and -k on the right. No sample is zero, so a zero in the
    // recording can only be silence.
    std::vector<std::int16_t> round;
    for (int k = 1; k <= int(kFrames); ++k)
        round.insert(round.end(), {std::int16_t(k), std::int16_t(-k)});
    // Frame 600 of the buffer receives k = 1, frame 999 receives k = 400 and frame 0 receives k =
    // 401. Playing from frame 600 therefore yields the round from its beginning.
    Write(buffer, kStart * 4, round);
    // Two bytes past 2400 is the middle of a frame; the cursor has to come back as 2400.
    ASSERT_EQ(DS_OK, buffer->SetCurrentPosition(kStart * 4 + 2));
    DWORD play = 0, write = 0;
    buffer->GetCurrentPosition(&play, &write);
    EXPECT_EQ(kStart * 4, play) << "the cursor stays on a frame";
    ASSERT_EQ(DS_OK, buffer->Play(0, 0, DSBPLAY_LOOPING));
    WaitForFrames(buffer, 5 * kFrames / 2, kFrames * 4);
    ASSERT_EQ(DS_OK, buffer->Stop());
    DWORD status = 1;
    buffer->GetStatus(&status);
    EXPECT_EQ(0u, status);
    buffer->GetCurrentPosition(&play, nullptr);
    // At 22050 frames a second, 60 ms is about 1323 frames, so a buffer still playing would show a
    // moved cursor.
    Sleep(60);
    buffer->GetCurrentPosition(&write, nullptr);
    EXPECT_EQ(play, write) << "a stopped buffer keeps its cursor";
    Close();

    const std::vector<std::int16_t> played = output_.Samples();
    // Silence may precede the first frame, so the comparison starts at the first sample that is
    // not zero.
    const auto start = std::find_if(played.begin(), played.end(), [](auto s) { return s != 0; });
    ASSERT_NE(played.end(), start);
    const auto end = std::find(start, played.end(), 0);
    // 2500 frames were awaited and each has two samples, which makes 5 * kFrames samples.
    ASSERT_GE(end - start, std::ptrdiff_t(5 * kFrames));
    for (std::ptrdiff_t i = 0; i < end - start; ++i)
        ASSERT_EQ(round[i % round.size()], start[i]) << "at sample " << i;
    EXPECT_TRUE(std::all_of(end, played.end(), [](auto s) { return s == 0; }));
}

TEST_F(DirectSoundTest, VolumeAndPanAttenuateEachSideInHundredthsOfADecibel) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(DS_OK, primary_->SetFormat(&kStereo16));
    constexpr DWORD kFrames = 2000;
    IDirectSoundBuffer* buffer = nullptr;
    ASSERT_EQ(DS_OK, MakeSecondary(kFrames, kControls, kStereo16, &buffer));
    // A constant level per side lets one recorded frame show the attenuation in force.
    std::vector<std::int16_t> steady;
    for (DWORD i = 0; i < kFrames; ++i)
        steady.insert(steady.end(), {20000, -12000});
    Write(buffer, 0, steady);
    // -602 is -6.02 dB, a factor of about 0.5, so 20000 becomes 10000. A positive pan lowers the
    // left side and a negative one the right, on top of the volume: volume -2000 with pan -602
    // gives 20000 * 0.1 = 2000 and -12000 * 0.05 = -600.
    struct Case {
        LONG volume, pan;
        std::int16_t left, right;
    } const cases[] = {{0, 0, 20000, -12000},   {-602, 0, 10000, -6000},   {0, -10000, 20000, 0},
                       {0, 2000, 2000, -12000}, {-2000, -602, 2000, -600}, {-10000, 0, 0, 0}};
    ASSERT_EQ(DS_OK, buffer->Play(0, 0, DSBPLAY_LOOPING));
    for (const Case& c : cases) {
        ASSERT_EQ(DS_OK, buffer->SetVolume(c.volume));
        ASSERT_EQ(DS_OK, buffer->SetPan(c.pan));
        // Two pulls: the second is wholly at the new levels.
        WaitForFrames(buffer, 2 * 512, kFrames * 4);
    }
    Close();

    const std::vector<std::int16_t> played = output_.Samples();
    auto from = played.begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << ", pan " << c.pan);
        const std::int16_t frame[2] = {c.left, c.right};
        // Allows a difference of one for rounding in the scaling.
        const auto near = [](std::int16_t a, std::int16_t b) { return std::abs(a - b) <= 1; };
        const auto found = std::search(from, played.end(), frame, frame + 2, near);
        ASSERT_NE(played.end(), found);
        // An even offset means the match begins on a left sample, not across two frames.
        EXPECT_EQ(0, (found - played.begin()) % 2);
        // Later levels must follow earlier ones. It also keeps the final silent case from matching
        // silence before playback.
        from = found;
    }
}

TEST_F(DirectSoundTest, BuffersOfAnObjectThatWentAreLostForGood) {
    ASSERT_NO_FATAL_FAILURE(Open());
    IDirectSoundBuffer* buffer = nullptr;
    // No SetFormat came first, so this format has to fit the one the primary starts with.
    ASSERT_EQ(DS_OK, MakeSecondary(100, kControls, PcmFormat(22050, 2, 8), &buffer));
    sound_->Release();
    // Keeps Close from releasing the object a second time; the buffers are still the fixture's to
    // release.
    sound_ = nullptr;
    DWORD status = 0;
    ASSERT_EQ(DS_OK, buffer->GetStatus(&status));
    EXPECT_EQ(DSBSTATUS_BUFFERLOST, status);
    // Restore is the usual way back from a lost buffer, but with the object gone it fails as well.
    EXPECT_EQ(DSERR_BUFFERLOST, buffer->Restore());
    EXPECT_EQ(DSERR_BUFFERLOST, buffer->Play(0, 0, DSBPLAY_LOOPING));
    EXPECT_EQ(DSERR_BUFFERLOST, primary_->Restore());
}

} // namespace
