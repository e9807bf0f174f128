/*
 * Loads small MIDI files built in memory into an EMidiMusic, plays them, and checks the messages
 * the stream sent and the sound it made. The usual path is that a TrackWriter builds a track, Load
 * hands the file over, Play starts it, Render moves time on by a chosen number of frames, and
 * TakeMessages reads what was sent. The fixture switches hand rendering on, so music time advances
 * only with rendered frames and ticks turn into exact frame numbers. Two tests switch it off again
 * to deal with the audio device.
 */
#include "codec/EMidiMusic.h"
#include "codec/MidiFileWriter.h"
#include "runtime/EMemoryFile.h"
#include "runtime/QORHeap.h"
#include "runtime/QORSyncObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace miditest;

namespace {

// 96 ticks a quarter note at 120 beats a minute: 229.6875 frames a tick.
constexpr double kFramesPerTick = 500000.0 * kHostMidiRate / (1e6 * 96);
// 44,100 * 3 / 1000 is cut down to 132 frames, a little over half a tick, as the slack for a note
// to become audible.
constexpr DWORD kFewMilliseconds = kHostMidiRate * 3 / 1000;
constexpr int kAudible = 64;

// The by-value parameter keeps the attached bytes alive for the length of the load. File and bytes
// both end on return, so whatever Play needs must already be inside the music.
QORRESULT Load(EMidiMusic& music, Bytes bytes) {
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(bytes.size()));
    return music.LoadMidiFile(&file);
}

// Taking empties the stream's list: the pause test calls this twice, and the second call gives
// only what was sent in between. A short message packs status, first and second data byte from the
// low end up, so note 60 (0x3C) at velocity 100 (0x64) on channel 0 reads 0x643C90.
std::vector<DWORD> TakeMessages(HMIDISTRM stream) {
    std::vector<DWORD> messages(4096);
    const UINT count = HostTakeMidiMessages(stream, messages.data(), UINT(messages.size()));
    EXPECT_LE(count, messages.size());
    // The count is held to the array's size, so a larger one fails the check above without resize
    // padding the list with zeros that look like messages.
    messages.resize(std::min<size_t>(count, messages.size()));
    return messages;
}

// Stereo frames rendered by hand; the loudest sample of each frame.
std::vector<int> Render(EMidiMusic& music, DWORD frames) {
    std::vector<short> samples(size_t(frames) * 2);
    EXPECT_EQ(HostRenderMidiStream(music.GetStream(), frames, samples.data()), MMSYSERR_NOERROR);
    // int rather than short, because the absolute value of -32768 does not fit a short.
    std::vector<int> peaks(frames);
    for (DWORD i = 0; i < frames; ++i)
        peaks[i] = std::max(std::abs(samples[2 * i]), std::abs(samples[2 * i + 1]));
    return peaks;
}

// The first audible frame at or after `from`, or -1.
long FirstSound(const std::vector<int>& peaks, size_t from) {
    // A frame counts only above kAudible, so a faint tail of 64 or less is passed over. The -1 for
    // no sound fails the tests' lower bound on the onset instead of passing as a frame number.
    for (size_t i = from; i < peaks.size(); ++i)
        if (peaks[i] > kAudible)
            return long(i);
    return -1;
}

// Hand rendering goes on before a test can call Play. googletest builds a new fixture, and with it
// a new music_, for each test, so no loaded data carries over.
class EMidiMusicPlayTest : public ::testing::Test {
protected:
    void SetUp() override { HostRenderMidiStreamsByHand(true); }
    void TearDown() override {
        // The music is deleted while hand rendering is still on; the switch goes back afterwards
        // for the tests that follow.
        music_.Delete();
        HostRenderMidiStreamsByHand(false);
    }
    EMidiMusic music_;
};

// Short notes two seconds apart, each well decayed before the next.
TEST_F(EMidiMusicPlayTest, SoundStartsWithEachNoteOn) {
    TrackWriter track;
    const std::uint32_t onsets[] = {10, 394, 778};
    std::uint32_t tick = 0;
    // Event takes deltas, so the absolute onsets are turned back: 10 for the first note, then 394
    // - (10 + 24) = 360 and 778 - (394 + 24) = 360.
    for (std::uint32_t on : onsets) {
        track.Event(on - tick, {0x90, 72, 110}).Event(24, {0x80, 72, 0});
        tick = on + 24;
    }
    track.End(0);
    ASSERT_EQ(Load(music_, MidiFile({track})), QOR_SUCCESS);
    ASSERT_EQ(music_.Play(0), QOR_SUCCESS);
    // The last note-off is at tick 802, so 900 ticks run past the end of the track, which the wait
    // at the bottom relies on.
    const auto peaks = Render(music_, DWORD(900 * kFramesPerTick));
    for (std::uint32_t on : onsets) {
        SCOPED_TRACE(on);
        const auto expected = long(on * kFramesPerTick);
        // The 2,000 frames before an onset must be quiet. The first onset is at 10 * 229.6875, cut
        // to frame 2,296, so the window still starts inside the vector; an onset before tick 9
        // would put it ahead of begin().
        EXPECT_LE(*std::max_element(peaks.begin() + expected - 2000, peaks.begin() + expected),
                  kAudible);
        const long heard = FirstSound(peaks, size_t(expected));
        EXPECT_GE(heard, expected);
        EXPECT_LE(heard, expected + long(kFewMilliseconds));
    }
    EXPECT_EQ(music_.WaitForEnd(5000), QOR_WAIT_SIGNALLED);
    EXPECT_FALSE(music_.IsPlaying());
}

// Note 60 before the loop point, 72 after it: only 72 comes again. The loop's first
// event keeps its delta, counted from the last event before the end.
TEST_F(EMidiMusicPlayTest, LoopRestartsAtTheLoopPoint) {
    TrackWriter track;
    // In ticks from the start: note 60 from 0 to 24, the marker at 224, note 72 from 224 to 248,
    // the controller at 624. The second pass counts the 200 ticks of its first event from 624,
    // which puts note 72 at 824 and the controller at 1224.
    track.Event(0, {0x90, 60, 100})
        .Event(24, {0x80, 60, 0})
        .LoopMarker(200)
        .Event(0, {0x90, 72, 100})
        .Event(24, {0x80, 72, 0})
        .Event(376, {0xB0, 1, 0}) // the loop's last event
        .End(0);
    ASSERT_EQ(Load(music_, MidiFile({track})), QOR_SUCCESS);
    // The marker starts a new buffer: buffer 0 keeps the two events before it, and a repeat sends
    // from buffer 1 on.
    ASSERT_EQ(music_.GetLoopBuffer(), 1u);
    ASSERT_EQ(music_.Play(1), QOR_SUCCESS);
    // 1,250 ticks take in the second controller at 1224 and stop short of the third pass, whose
    // note would come at 1424.
    const auto peaks = Render(music_, DWORD(1250 * kFramesPerTick));
    const std::vector<DWORD> expected = {0x643C90, 0x3C80,   0x644890, 0x4880,
                                         0x01B0,   0x644890, 0x4880,   0x01B0};
    EXPECT_EQ(TakeMessages(music_.GetStream()), expected);
    for (std::uint32_t on : {224u, 824u}) {
        SCOPED_TRACE(on);
        const auto at = long(on * kFramesPerTick);
        EXPECT_LE(*std::max_element(peaks.begin() + at - 2000, peaks.begin() + at), kAudible);
        const long heard = FirstSound(peaks, size_t(at));
        EXPECT_GE(heard, at);
        EXPECT_LE(heard, at + long(kFewMilliseconds));
    }
    EXPECT_TRUE(music_.IsPlaying());
}

// The music lasts until its end-of-track event, 264 ticks after the last note-off: the
// second pass starts there, not at the note-off.
TEST_F(EMidiMusicPlayTest, LoopComesRoundAtTheEndOfTrackTime) {
    TrackWriter track;
    // With no marker in the track the whole of it repeats, so the passes begin at 0, at 24 + 264 =
    // 288 and at 576.
    track.Event(0, {0x90, 72, 110}).Event(24, {0x80, 72, 0}).End(264);
    ASSERT_EQ(Load(music_, MidiFile({track})), QOR_SUCCESS);
    ASSERT_EQ(music_.Play(1), QOR_SUCCESS);
    const auto peaks = Render(music_, DWORD(700 * kFramesPerTick));
    ASSERT_GT(*std::max_element(peaks.begin(), peaks.begin() + long(24 * kFramesPerTick)),
              kAudible);
    for (std::uint32_t on : {288u, 576u}) {
        SCOPED_TRACE(on);
        const auto at = long(on * kFramesPerTick);
        EXPECT_LE(*std::max_element(peaks.begin() + at - 2000, peaks.begin() + at), kAudible);
        // The search starts 2,000 frames early, so a pass that came round too soon gives a frame
        // below `at` and fails the lower bound.
        const long heard = FirstSound(peaks, size_t(at - 2000));
        EXPECT_GE(heard, at);
        EXPECT_LE(heard, at + long(kFewMilliseconds));
    }
}

// A caller's header with its event behind it in one heap block, sent on the music's stream
// between its two buffers: it plays, goes back to the heap, and the music goes on to its
// second buffer as if it had not been there.
TEST_F(EMidiMusicPlayTest, ACallersOneBlockHeaderIsFreedAndTheMusicGoesOn) {
    TrackWriter track;
    track.Event(0, {0x90, 60, 100})
        .Event(24, {0x80, 60, 0})
        .LoopMarker(200)
        .Event(0, {0x90, 72, 100})
        .Event(24, {0x80, 72, 0})
        .End(0);
    ASSERT_EQ(Load(music_, MidiFile({track})), QOR_SUCCESS);
    ASSERT_EQ(music_.GetLoopBuffer(), 1u);
    ASSERT_EQ(music_.Play(0), QOR_SUCCESS);
    // One allocation covers header and event, so giving back the header's address gives back both.
    // The test itself frees the block nowhere.
    auto* header = static_cast<MIDIHDR*>(
        qorHeapAllocate(nullptr, sizeof(MIDIHDR) + sizeof(MIDIEVENT), QOR_HEAP_ZERO_FILL));
    ASSERT_NE(header, nullptr);
    // Delta 0, stream id 0, then note 64 (0x40) at velocity 80 (0x50) on channel 0.
    const MIDIEVENT event = {0, 0, 0x504090};
    header->lpData = reinterpret_cast<LPSTR>(header + 1);
    std::memcpy(header->lpData, &event, sizeof event);
    // midiStreamOut plays dwBytesRecorded bytes, so that has to be set as well as the capacity.
    header->dwBufferLength = header->dwBytesRecorded = sizeof event;
    // winmm accepts a stream handle where it asks for an output handle. Preparing the header has
    // to come before midiStreamOut.
    const auto out = reinterpret_cast<HMIDIOUT>(music_.GetStream());
    ASSERT_EQ(midiOutPrepareHeader(out, header, sizeof *header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiStreamOut(music_.GetStream(), header, sizeof *header), MMSYSERR_NOERROR);
    // At tick 100 the first buffer, which ends at 24, and the caller's event are through, while
    // note 72 waits for tick 224. The wait must therefore time out: a caller's header coming back
    // is not the end of the music.
    Render(music_, DWORD(100 * kFramesPerTick));
    EXPECT_EQ(music_.WaitForEnd(300), QOR_WAIT_TIMEOUT);
    EXPECT_TRUE(music_.IsPlaying());
    // Brings the total to tick 400, past the last note-off at 248.
    Render(music_, DWORD(300 * kFramesPerTick));
    EXPECT_EQ(music_.WaitForEnd(5000), QOR_WAIT_SIGNALLED);
    const std::vector<DWORD> expected = {0x643C90, 0x3C80, 0x504090, 0x644890, 0x4880};
    EXPECT_EQ(TakeMessages(music_.GetStream()), expected);
}

// Notes on two channels are held when Stop comes: the first note-off is 9,600 ticks, or 50
// seconds, away and channel 1 has none. Stop has to end them by itself.
TEST_F(EMidiMusicPlayTest, StopSilencesAndReturns) {
    TrackWriter track;
    track.Event(0, {0x90, 60, 120}).Event(0, {0x91, 64, 120}).Event(9600, {0x80, 60, 0}).End(0);
    ASSERT_EQ(Load(music_, MidiFile({track})), QOR_SUCCESS);
    ASSERT_EQ(music_.Play(0), QOR_SUCCESS);
    auto peaks = Render(music_, kHostMidiRate / 2);
    ASSERT_GT(*std::max_element(peaks.end() - 1000, peaks.end()), kAudible);
    EXPECT_EQ(music_.Stop(), QOR_SUCCESS);
    EXPECT_FALSE(music_.IsPlaying());
    EXPECT_EQ(music_.WaitForEnd(0), QOR_WAIT_SIGNALLED);
    const auto messages = TakeMessages(music_.GetStream());
    // 0x7BB0 + channel is controller 123, all notes off, with value 0. All 16 channels must get
    // it, not just the two in use; other messages may stand in between.
    for (DWORD channel = 0; channel < 16; ++channel)
        EXPECT_NE(std::find(messages.begin(), messages.end(), 0x7BB0 + channel), messages.end());
    peaks = Render(music_, kHostMidiRate);
    // Released notes may need time to fade, so the first half second is left out, and a peak of up
    // to 4 still passes as silence.
    EXPECT_LE(*std::max_element(peaks.end() - kHostMidiRate / 2, peaks.end()), 4);
    // A stop after the end returns at once.
    EXPECT_EQ(music_.Stop(), QOR_SUCCESS);
}

// The music's own volume of 64 on channel 2 at a master volume of 0x8000 is 32.
TEST_F(EMidiMusicPlayTest, ChannelVolumesScaleByTheMasterVolume) {
    TrackWriter track;
    track.Event(0, {0xB2, 7, 64}).Event(0, {0x92, 60, 100}).Event(96, {0xB2, 7, 64}).End(0);
    ASSERT_EQ(Load(music_, MidiFile({track})), QOR_SUCCESS);
    EXPECT_EQ(music_.SetVolume(0x8000), QOR_SUCCESS);
    ASSERT_EQ(music_.Play(0), QOR_SUCCESS);
    Render(music_, DWORD(200 * kFramesPerTick));
    // The track sets volume 64 twice, at ticks 0 and 96, yet one message is expected: 64 * 0x8000
    // / 0x10000 = 32, sent as 0x2007B2. The SetVolume before Play adds none of its own.
    EXPECT_EQ(TakeMessages(music_.GetStream()), (std::vector<DWORD>{0x643C92, 0x2007B2}));
    EXPECT_EQ(music_.SetVolume(0x10000), QOR_SUCCESS);
    std::vector<DWORD> all;
    // A new master volume sends all 16 channels afresh, even after the last event has played.
    // Channel 2 goes back to its full 64 (0x4007B2), and the channels the file never set go out at
    // 100, channel 0 as 0x6407B0.
    for (DWORD c = 0; c < 16; ++c)
        all.push_back((c == 2 ? 64u : 100u) << 16 | 0x07B0 | c);
    EXPECT_EQ(TakeMessages(music_.GetStream()), all);
}

// Walks through the states in order: no data, loaded, playing, paused, playing again, ended. Each
// state relies on the step before it, so the calls cannot be reordered.
TEST_F(EMidiMusicPlayTest, PauseAndRestartNeedPlayingMusic) {
    EXPECT_EQ(music_.Play(0), QORMessageResult(kMidiNoData));
    TrackWriter track;
    track.Event(0, {0x90, 60, 100}).Event(96, {0x90, 62, 100}).End(0);
    ASSERT_EQ(Load(music_, MidiFile({track})), QOR_SUCCESS);
    EXPECT_EQ(music_.Pause(), QORMessageResult(kMidiNotPlaying));
    EXPECT_EQ(music_.Restart(), QORMessageResult(kMidiNotPlaying));
    ASSERT_EQ(music_.Play(0), QOR_SUCCESS);
    EXPECT_EQ(music_.Restart(), QOR_SUCCESS); // not paused: nothing happens
    // Ten frames are enough to send the note of tick 0 and far too few to reach tick 96, so the
    // pause falls between the two notes.
    Render(music_, 10);
    EXPECT_EQ(music_.Pause(), QOR_SUCCESS);
    EXPECT_EQ(music_.Pause(), QOR_SUCCESS);
    // 200 ticks' worth of frames pass on the paused stream, more than the 96 the second note
    // needs. Music time must stand still, so only the first note is listed.
    Render(music_, DWORD(200 * kFramesPerTick));
    EXPECT_EQ(TakeMessages(music_.GetStream()), std::vector<DWORD>{0x643C90});
    EXPECT_EQ(music_.Restart(), QOR_SUCCESS);
    Render(music_, DWORD(200 * kFramesPerTick));
    EXPECT_EQ(TakeMessages(music_.GetStream()), std::vector<DWORD>{0x643E90});
    EXPECT_EQ(music_.WaitForEnd(5000), QOR_WAIT_SIGNALLED);
    EXPECT_EQ(music_.Pause(), QORMessageResult(kMidiNotPlaying));
}

// Many buffers of one-tick events looping fast, so that done and position callbacks keep
// coming while the caller plays, stops and changes the volume.
TEST_F(EMidiMusicPlayTest, PlayStopAndVolumeRaceNoCallback) {
    TrackWriter track;
    track.LoopMarker(0);
    // 12,000 events of 12 bytes need more than two buffers, and 12,000 ticks at 32,767 to the
    // quarter note last about 0.18 seconds, so the loop comes round several times a second of
    // music.
    for (int i = 0; i < 12000; ++i)
        track.Event(1, {0xB0, 7, std::uint8_t(i & 0x7F)});
    ASSERT_EQ(Load(music_, MidiFile({track.End(0)}, {.division = 0x7FFF})), QOR_SUCCESS);
    ASSERT_GT(music_.GetBufferCount(), 2u);
    ASSERT_EQ(music_.Play(1), QOR_SUCCESS);
    // The renderer uses this one handle through every Stop and Play below, which works only as
    // long as neither replaces the stream.
    const HMIDISTRM stream = music_.GetStream();
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        while (!done.load())
            HostRenderMidiStream(stream, 256, nullptr);
    });
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(music_.Play(1), QOR_SUCCESS);
        EXPECT_EQ(music_.SetVolume(DWORD(i) * 1500), QOR_SUCCESS);
        // Every third round calls Stop from the paused state instead of the playing one.
        if (i % 3 == 0)
            EXPECT_EQ(music_.Pause(), QOR_SUCCESS);
        EXPECT_EQ(music_.Stop(), QOR_SUCCESS);
    }
    done.store(true);
    // The thread must be gone before TearDown deletes the music whose stream it renders.
    renderer.join();
    EXPECT_FALSE(music_.IsPlaying());
}

// On the audio device of the stream's own: SDL's dummy driver pulls the samples.
TEST_F(EMidiMusicPlayTest, PlaysToTheEndOnTheAudioDevice) {
    // Undoes the fixture's switch. The driver is chosen ahead of Play, since Play is what opens
    // the device.
    HostRenderMidiStreamsByHand(false);
    HostSetAudioDriver("dummy", nullptr);
    TrackWriter track;
    track.Event(0, {0x90, 60, 100}).Event(10, {0x80, 60, 0}).End(0);
    ASSERT_EQ(Load(music_, MidiFile({track})), QOR_SUCCESS);
    ASSERT_EQ(music_.Play(0), QOR_SUCCESS);
    EXPECT_EQ(music_.WaitForEnd(10000), QOR_WAIT_SIGNALLED);
    EXPECT_EQ(TakeMessages(music_.GetStream()), (std::vector<DWORD>{0x643C90, 0x3C80}));
    // Deleted here and not left to TearDown, so that the music is gone before the driver setting
    // is reset.
    music_.Delete();
    HostSetAudioDriver(nullptr, nullptr);
}

// Play opens the device, not the load, so Play is where its absence is reported. That result is
// checked with EXPECT, so the devices are shown again even when the check fails.
TEST_F(EMidiMusicPlayTest, ReportsAMachineWithoutSound) {
    HostRenderMidiStreamsByHand(false);
    ASSERT_EQ(Load(music_, MidiFile({TrackWriter().Event(0, {0x90, 60, 100}).End(0)})),
              QOR_SUCCESS);
    HostHideWaveOutDevices(true);
    EXPECT_EQ(music_.Play(0), QORMessageResult(kMidiCannotOpen));
    HostHideWaveOutDevices(false);
}

} // namespace
